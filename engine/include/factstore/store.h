// Relations as ordered tables of facts, grouped into sections, with walks that stay correct
// while the table changes under them.
//
// Walk rules: a walk keeps the next fact to look at, or "end". A delivered fact moves the walk to
// that fact's successor at that moment. Removing a fact moves every suspended walk positioned on
// it to its successor. So: a removed fact is never delivered; a fact added at the end is
// delivered only when the walk is not yet at "end"; a fact added at the front is never delivered
// by a walk already started; clearing a relation ends every walk over it.
//
// Facts are not checked against the relation's argument domains: the callers build them from
// those domains (the text reader does).
//
// Threads: one at a time. A Section, its relations and their walks belong to one thread (the
// engine's) and lock nothing; even a lookup may fill the lazy hashes of the index chains.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/node_hash_map.h>

#include "factstore/term.h"

namespace qf {

using Fact = std::vector<Term>;  // the arguments of one fact
// Given arguments by position; an absent (or missing trailing) position matches anything.
using Pattern = std::vector<std::optional<Term>>;
// An extra test on the whole fact, for matches that the positions cannot express.
using Filter = std::function<bool(const Fact&)>;

// True when every position the pattern gives equals the fact's argument there (positions
// beyond the fact's end are not looked at).
bool matches(const Pattern& p, const Fact& f);

class Walk;

class Relation {
public:
    Relation(std::string name, std::vector<const Domain*> args);
    // Ends every walk over the relation.
    ~Relation();
    Relation(Relation&&) noexcept;
    Relation(const Relation&) = delete;
    Relation& operator=(const Relation&) = delete;

    const std::string& name() const { return name_; }
    const std::vector<const Domain*>& arg_domains() const { return args_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Keeps an index on an argument (at most two per relation: a third, or a second on the same
    // argument, is ignored), by the argument's key (below). Facts already held are moved to
    // make room for their links: a fact given in place before an index_on that adds an index
    // is no longer valid (walks stay correct).
    // Lookups whose pattern gives that argument then visit only the facts with that key, still
    // in table order; nothing else changes. With `by_value` the index also chains the facts of
    // equal compound values, so that a pattern giving a whole value (a cause with its values)
    // visits only those, where the key would lead through every fact of its identifier.
    void index_on(std::size_t arg, bool by_value = false);
    // The index key of a value: a string itself, an integer in decimal, a compound the key of
    // its first argument and its second argument when that is a string (so msg("BLF","2102"),
    // and im(msg("BLF","2102"), any values), have keys of their own); otherwise empty. Equal
    // values have equal keys.
    static std::string key(const Term& t);
    // The same key without a copy where it can: a view of a string's own text, otherwise of
    // `buf`, which holds the built key.
    static std::string_view key_view(const Term& t, std::string& buf);

    // Adds a fact at the end or the front of the table (see the walk rules above).
    void add_end(Fact f);
    void add_front(Fact f);
    // Adds a fact immediately before `at`, a fact of this relation given in place (as
    // find_first, find_key or add_before gives it), or at the end when `at` is null; every
    // other fact keeps its place. A walk positioned on `at` does not deliver the new fact. The
    // index chains stay in table order: when other facts share the new fact's key, the table is
    // looked through backwards from the new fact to the nearest of them. Returns the added fact
    // in place, valid as find_first's.
    const Fact* add_before(const Fact* at, Fact f);
    // Removes `f`, a fact of this relation given in place; walks move on as for any removal.
    void remove_fact(const Fact* f);
    // A walk over the matching facts, in table order.
    Walk walk(Pattern p = {}, Filter extra = nullptr);
    // The first match, copied.
    std::optional<Fact> first(const Pattern& p = {}, const Filter& extra = nullptr) const;
    // The first match in place; nullptr when none matches. The fact stays valid until it is
    // removed or the relation is cleared.
    const Fact* find_first(const Pattern& p = {}, const Filter& extra = nullptr) const;
    // Removes the first match in table order and delivers it; nullopt when none matches. For
    // further removals of matches use a walk made with take().
    std::optional<Fact> remove_first(const Pattern& p = {}, const Filter& extra = nullptr);
    // A walk that unlinks each fact as it delivers it (remove-first-match asked again).
    Walk take(Pattern p = {}, Filter extra = nullptr);
    // Takes the first fact out, lets `change` alter it and adds it at the end: the same as
    // remove_first() and then add_end() of the changed fact. Nothing when the table is empty.
    void cycle_first(const std::function<void(Fact&)>& change);
    // Removes every match in one pass; returns how many.
    std::size_t remove_all(const Pattern& p = {}, const Filter& extra = nullptr);
    // The same as remove_all with a pattern that gives argument `arg` as the string `s`.
    std::size_t remove_str(std::size_t arg, std::string_view s);
    // The same as remove_first with a pattern that gives argument `arg` as the string `s`.
    std::optional<Fact> remove_first_str(std::size_t arg, std::string_view s);
    // Removes every fact; every walk over the relation ends.
    void clear();
    // Every fact in table order (copies).
    std::vector<Fact> facts() const;

    template <class F>
    void for_each(F f) const {
        for (Node* n = head_; n; n = n->next) f(n->fact);
    }
    // Every fact whose argument `arg` has the key `want` (a string's key is the string), in
    // table order (through the index on that argument when there is one); the caller tests the
    // rest. `f` must not change the relation.
    template <class F>
    void for_each_key(std::size_t arg, std::string_view want, F f) const {
        if (const int k = index_of(arg); k >= 0) {
            const auto it = idx_[std::size_t(k)].map.find(want);
            if (it == idx_[std::size_t(k)].map.end()) return;
            for (Node* n = it->second.head; n; n = hook(n, std::size_t(k)).link.next) f(n->fact);
            return;
        }
        std::string buf;
        for (Node* n = head_; n; n = n->next)
            if (arg < n->fact.size() && key_view(n->fact[arg], buf) == want) f(n->fact);
    }
    // The same for the key of `probe`.
    template <class F>
    void for_each_key(std::size_t arg, const Term& probe, F f) const {
        std::string buf;
        for_each_key(arg, key_view(probe, buf), f);
    }
    // The same with each fact's place: a number that orders the facts of the relation as the
    // table does (a fact added at the end has a higher place than every fact held then, one
    // added at the front a lower one), so that matches gathered from several keys can be put
    // back in table order. `f(fact, place)` must not change the relation.
    template <class F>
    void for_each_key_placed(std::size_t arg, std::string_view want, F f) const {
        if (const int k = index_of(arg); k >= 0) {
            const auto it = idx_[std::size_t(k)].map.find(want);
            if (it == idx_[std::size_t(k)].map.end()) return;
            for (Node* n = it->second.head; n; n = hook(n, std::size_t(k)).link.next)
                f(n->fact, n->place);
            return;
        }
        std::string buf;
        for (Node* n = head_; n; n = n->next)
            if (arg < n->fact.size() && key_view(n->fact[arg], buf) == want) f(n->fact, n->place);
    }
    // The first fact in table order whose argument `arg` has the key `want` and that `pred`
    // accepts; nullptr when there is none. Valid as find_first's.
    template <class P>
    const Fact* find_key(std::size_t arg, std::string_view want, P pred) const {
        if (const int k = index_of(arg); k >= 0) {
            const auto it = idx_[std::size_t(k)].map.find(want);
            if (it == idx_[std::size_t(k)].map.end()) return nullptr;
            for (Node* n = it->second.head; n; n = hook(n, std::size_t(k)).link.next)
                if (pred(n->fact)) return &n->fact;
            return nullptr;
        }
        std::string buf;
        for (Node* n = head_; n; n = n->next)
            if (arg < n->fact.size() && key_view(n->fact[arg], buf) == want && pred(n->fact))
                return &n->fact;
        return nullptr;
    }
    // The same as find_first with a pattern that gives argument `arg` as the string `s`.
    const Fact* find_str(std::size_t arg, std::string_view s) const;

private:
    friend class Walk;
    struct Node;
    struct Link {
        Node* prev = nullptr;
        Node* next = nullptr;
    };
    struct Chain {
        Node* head = nullptr;
        Node* tail = nullptr;
    };
    // A fact in the table. Its hooks into the chains of the relation's indexes follow it in the
    // same allocation (one Hook per index, then one ValueHook per index when an index is kept
    // by value), so that a relation pays only for the indexes it keeps.
    struct Node {
        Fact fact;
        Node* prev = nullptr;
        Node* next = nullptr;
        std::int64_t place = 0;  // see for_each_key_placed
    };
    // A fact's links in the chain of its key; the chain itself is found again from the fact's
    // key when the fact becomes the chain's first or last.
    struct Hook {
        Link link;
    };
    // In a relation with an index kept by value, for each index: the chain of equal values
    // (chain nullptr: none; only for the index kept by value) and a hash of the whole argument
    // (0 where the key is the value itself), so that a lookup of an exact value passes over
    // the other facts of a chain without reading them again; worked out when a lookup first
    // meets the fact.
    struct ValueHook {
        Link link;
        Chain* chain = nullptr;
        std::size_t hash = kUnknownHash;
    };
    Hook& hook(Node* n, std::size_t k) const { return reinterpret_cast<Hook*>(n + 1)[k]; }
    ValueHook& vhook(Node* n, std::size_t k) const {
        return reinterpret_cast<ValueHook*>(reinterpret_cast<Hook*>(n + 1) + idx_.size())[k];
    }
    Node* new_node(Fact&& f, Node* prev, Node* next);
    static void free_node(Node* n) noexcept;
    // Keys are looked up by view, without building a string.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    // The chains by key are kept in an open-addressed table (one probe of a group of control
    // bytes, then the key itself), those by value in one of stable nodes: a ValueHook points
    // at its chain.
    struct Index {
        std::size_t arg = 0;
        absl::flat_hash_map<Text, Chain, KeyHash, std::equal_to<>> map;
        bool by_value = false;
        absl::node_hash_map<std::size_t, Chain> values;  // by the hash of the whole value
    };
    void link_value(std::size_t k, Node* n, bool at_end);
    Chain& chain_for(std::size_t k, const Fact& f);
    // True when argument `arg` of `f` has the key `want` (a fact without it has the empty key).
    static bool has_key(const Fact& f, std::size_t arg, std::string_view want, std::string& buf) {
        return (arg < f.size() ? key_view(f[arg], buf) : std::string_view()) == want;
    }
    int index_of(std::size_t arg) const {
        for (std::size_t k = 0; k < idx_.size(); ++k)
            if (idx_[k].arg == arg) return int(k);
        return -1;
    }
    // The first node that can match `p`, the index whose chain leads on from it (-1: the
    // table itself; 2 + k: the chain of equal values of index k) and the argument hash that a
    // match has in that index; nullptr when no fact can match.
    Node* start(const Pattern& p, int& via, std::size_t& hash) const;
    static std::size_t arg_hash(const Term& t);
    // The first node that can have the string `s` as argument `arg`, as start() for a pattern
    // giving only that argument.
    Node* start_str(std::size_t arg, std::string_view s, int& via) const;
    // Argument hashes leave the top bit clear; these two have it set.
    static constexpr std::size_t kAnyHash = ~std::size_t(0);      // a fact without the argument
    static constexpr std::size_t kUnknownHash = ~std::size_t(1);  // not worked out yet
    bool may_match(Node* n, int via, std::size_t hash) const {
        if (via < 0 || via >= 2 || !by_value_) return true;
        std::size_t& h = vhook(n, std::size_t(via)).hash;
        if (h == kUnknownHash) {
            const std::size_t a = idx_[std::size_t(via)].arg;
            h = a < n->fact.size() ? arg_hash(n->fact[a]) : kAnyHash;
        }
        return h == hash || h == kAnyHash;
    }
    Node* step(Node* n, int via) const {
        return via < 0   ? n->next
               : via < 2 ? hook(n, std::size_t(via)).link.next
                         : vhook(n, std::size_t(via - 2)).link.next;
    }
    void link_end(Node* n);
    // Links a node that is already in the table into its chains, after the nearest earlier
    // node of each chain.
    void link_between(Node* n);
    static Node* node_of(const Fact* f);
    void link_front(Node* n);
    void unlink(Node* n);
    // Unlinks a node from the table and its chains without freeing it.
    void detach_node(Node* n);
    void attach(Walk* w);
    void detach(Walk* w);

    std::string name_;
    std::vector<const Domain*> args_;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    std::size_t count_ = 0;
    std::int64_t front_place_ = 0, end_place_ = 0;  // the lowest and highest places given
    std::vector<Walk*> walks_;  // suspended walks, moved along when their fact goes
    std::vector<Index> idx_;
    bool by_value_ = false;  // an index is kept by value: the nodes carry value hooks
    // The small values of the facts added (their times, above all) share blocks, through the
    // pool of the relation's section (or one of its own); the pool is swept as it grows.
    friend class Section;
    void share_small(Fact& f);
    std::shared_ptr<TermPool> small_;
};

class Walk {
public:
    ~Walk();
    Walk(Walk&& o) noexcept;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    Walk& operator=(Walk&&) = delete;

    // The next match (a copy), or nullopt when the walk has ended.
    std::optional<Fact> next();
    bool at_end() const { return pos_ == nullptr; }

private:
    friend class Relation;
    Walk(Relation* r, Pattern p, Filter extra, bool take);
    Relation* rel_;
    Relation::Node* pos_;
    Pattern pat_;
    Filter extra_;
    bool take_;
};

// Runs a walk to exhaustion and collects `make(fact)` of every match, in the order found.
template <class F>
auto collect_all(Walk w, F make) {
    std::vector<decltype(make(std::declval<const Fact&>()))> out;
    while (auto f = w.next()) out.push_back(make(*f));
    return out;
}

// A named set of relations in declaration order.
class Section {
public:
    // Relations' domains and the fact domain are owned by `schema`, which must outlive it.
    Section(std::string name, Schema& schema);
    const std::string& name() const { return name_; }
    // Declares a relation; returns its index.
    std::size_t declare(std::string rel, std::vector<const Domain*> args);
    std::size_t size() const { return rels_.size(); }
    Relation& at(std::size_t k) { return rels_[k]; }
    const Relation& at(std::size_t k) const { return rels_[k]; }
    // The relation named exactly `rel`; nullptr when the section has none.
    Relation* find(std::string_view rel);
    const Relation* find(std::string_view rel) const;
    // The same for a relation that must exist: throws std::out_of_range when there is none.
    Relation& operator[](std::string_view rel);
    const Relation& operator[](std::string_view rel) const;
    // The compound domain whose alternatives are the relations (used to read fact lines).
    const Domain* fact_domain() const { return dom_; }
    // Clears every relation (they stay declared).
    void clear();
    // The facts of every relation together.
    std::size_t fact_count() const;

private:
    std::string name_;
    Domain* dom_;
    std::deque<Relation> rels_;  // stable addresses: walks point at their relation
    std::shared_ptr<TermPool> small_ = std::make_shared<TermPool>();  // shared by rels_
};

}  // namespace qf
