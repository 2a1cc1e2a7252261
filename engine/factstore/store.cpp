/*
 * Keeps a relation's facts in a doubly linked list in table order, with up to two indexes whose
 * chains run through the same nodes in the same order. Lookups and removals get a first node from
 * start or start_str, follow step along that chain and test each fact, since a chain may also hold
 * facts that do not match. A Walk follows the table itself, and the relation moves its walks'
 * positions when nodes go or are made again. A node must leave its chains while its fact is whole,
 * because the fact's key finds them. A Section groups relations and gives them one pool for small
 * terms.
 */
#include "factstore/store.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <stdexcept>

namespace qf {

// Compares only the positions both sides have, and an unset one matches anything: the pattern {1}
// fits (1, "a"), and an empty pattern fits every fact.
bool matches(const Pattern& p, const Fact& f) {
    const std::size_t n = std::min(p.size(), f.size());
    for (std::size_t k = 0; k < n; ++k)
        if (p[k] && !(*p[k] == f[k])) return false;
    return true;
}

static bool fits(const Pattern& p, const Filter& extra, const Fact& f) {
    return matches(p, f) && (!extra || extra(f));
}

Relation::Relation(std::string name, std::vector<const Domain*> args)
    : name_(std::move(name)), args_(std::move(args)) {
    idx_.reserve(2);  // chains are pointed at from the nodes: the indexes never move
}

// Takes over the nodes where they lie. The source keeps no nodes and no walks, so its destructor
// frees nothing, and the walks are pointed at the new object.
Relation::Relation(Relation&& o) noexcept
    : name_(std::move(o.name_)),
      args_(std::move(o.args_)),
      head_(o.head_),
      tail_(o.tail_),
      count_(o.count_),
      front_place_(o.front_place_),
      end_place_(o.end_place_),
      walks_(std::move(o.walks_)),
      idx_(std::move(o.idx_)),
      by_value_(o.by_value_),
      small_(std::move(o.small_)) {
    o.head_ = o.tail_ = nullptr;
    o.count_ = 0;
    for (Walk* w : walks_) w->rel_ = this;
    o.walks_.clear();
}

// A walk may outlive its relation: with rel_ null its destructor does not detach, and with pos_
// null next() returns nothing.
Relation::~Relation() {
    for (Walk* w : walks_) {
        w->rel_ = nullptr;
        w->pos_ = nullptr;
    }
    Node* n = head_;
    while (n) {
        Node* nx = n->next;
        free_node(n);
        n = nx;
    }
}

// One block holds the node, a Hook per index and, if an index goes by value, a ValueHook per
// index. The size follows idx_ at this moment, so older nodes have no room for an index added
// later.
Relation::Node* Relation::new_node(Fact&& f, Node* prev, Node* next) {
    static_assert(sizeof(Node) % alignof(Hook) == 0 && sizeof(Hook) % alignof(ValueHook) == 0);
    const std::size_t k = idx_.size();
    void* p =
        ::operator new(sizeof(Node) + k * sizeof(Hook) + (by_value_ ? k * sizeof(ValueHook) : 0));
    Node* n = new (p) Node{std::move(f), prev, next, 0};
    for (std::size_t j = 0; j < k; ++j) new (&hook(n, j)) Hook{};
    if (by_value_)
        for (std::size_t j = 0; j < k; ++j) new (&vhook(n, j)) ValueHook{};
    return n;
}

void Relation::free_node(Node* n) noexcept {
    n->~Node();  // the hooks are plain data
    ::operator delete(n);
}

void Relation::index_on(std::size_t arg, bool by_value) {
    // A second call for the same argument changes nothing, even if by_value differs.
    if (index_of(arg) >= 0 || idx_.size() == 2) return;
    // Every node is made again with room for the new hooks, in table order, and every chain
    // is linked again from the table (which is in table order, as the chains must be).
    Node* old = head_;
    head_ = tail_ = nullptr;
    for (auto& x : idx_) {
        x.map.clear();
        x.values.clear();
    }
    // Both members are set before the loop, because new_node sizes its blocks by them.
    idx_.push_back(Index{arg, {}, by_value, {}});
    by_value_ = by_value_ || by_value;
    while (old) {
        Node* n = new_node(std::move(old->fact), tail_, nullptr);
        n->place = old->place;
        if (tail_)
            tail_->next = n;
        else
            head_ = n;
        tail_ = n;
        // A suspended walk holds a node pointer, so it is moved over before the old node is freed.
        for (Walk* w : walks_)
            if (w->pos_ == old) w->pos_ = n;
        link_end(n);
        Node* nx = old->next;
        free_node(old);
        old = nx;
    }
}

// Leaves the chain null when the hash is 0 or the fact lacks the argument; detach_node and
// link_between read null as not linked by value. Otherwise the node keeps the chain's address,
// which saves a lookup when it leaves.
void Relation::link_value(std::size_t k, Node* n, bool at_end) {
    const std::size_t a = idx_[k].arg;
    const std::size_t h = a < n->fact.size() ? arg_hash(n->fact[a]) : kAnyHash;
    ValueHook& v = vhook(n, k);
    v.hash = h;
    v.chain = nullptr;
    if (h == 0 || h == kAnyHash) return;  // the key chain holds only equal values already
    Chain& c = idx_[k].values[h];
    v.chain = &c;
    if (at_end) {
        v.link = Link{c.tail, nullptr};
        if (c.tail)
            vhook(c.tail, k).link.next = n;
        else
            c.head = n;
        c.tail = n;
    } else {
        v.link = Link{nullptr, c.head};
        if (c.head)
            vhook(c.head, k).link.prev = n;
        else
            c.tail = n;
        c.head = n;
    }
}

std::string Relation::key(const Term& t) {
    std::string buf;
    const std::string_view v = key_view(t, buf);
    // A view into buf lets the buffer be moved out; a string term's view lies in the term and must
    // be copied.
    return v.data() == buf.data() ? std::move(buf) : std::string(v);
}

// A compound gives its first argument's key, a separator, and its second argument if that is a
// string. So ("A", ["1"]) and ("A", ["1", "2"]) have the same key and share a chain. Reals and
// lists give an empty key, and the integer 7 gives the same key as the string "7".
static void append_key(const Term& t, std::string& out) {
    switch (t.kind) {
        case Kind::string:
            out += t.s;
            return;
        case Kind::integer:
            out += std::to_string(t.i);
            return;
        case Kind::compound:
            if (t.args.empty()) return;
            append_key(t.args[0], out);
            out.push_back('\x1f');
            if (t.args.size() > 1 && t.args[1].kind == Kind::string) out += t.args[1].s;
            return;
        default:
            return;
    }
}

// The view points into t or into buf, so it holds only while both stay unchanged.
std::string_view Relation::key_view(const Term& t, std::string& buf) {
    if (t.kind == Kind::string) return t.s;
    buf.clear();
    append_key(t, buf);
    return buf;
}

static std::size_t mix(std::size_t h, std::size_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Equal terms (operator==) have equal hashes.
static std::size_t deep_hash(const Term& t) {
    std::size_t h = std::size_t(t.kind) + 1;
    switch (t.kind) {
        case Kind::integer:
            return mix(h, std::size_t(std::uint16_t(t.i)));
        case Kind::real:
            return mix(h, std::hash<double>{}(t.r == 0.0 ? 0.0 : t.r));  // 0.0 == -0.0
        case Kind::string:
            return mix(h, std::hash<std::string_view>{}(t.s));
        case Kind::compound:
            // A compound adds its alternative and then goes on as a list does: the arguments in
            // order, then their count.
            h = mix(h, t.alt);
            [[fallthrough]];
        case Kind::list:
            for (const Term& a : t.args) h = mix(h, deep_hash(a));
            return mix(h, t.args.size());
    }
    return h;
}

std::size_t Relation::arg_hash(const Term& t) {
    // A string's or an integer's key tells its value: the chain holds only equal ones.
    if (t.kind == Kind::string || t.kind == Kind::integer) return 0;
    // The shift clears the top bit, so no result lies in the upper half of the range. Should it
    // come out as 0, link_value and start both fall back to the key chain.
    return deep_hash(t) >> 1;
}

// Finds the chain for the fact's key or makes an empty one. A fact too short to have the argument
// goes under the empty key.
Relation::Chain& Relation::chain_for(std::size_t k, const Fact& f) {
    std::string buf;
    const std::size_t arg = idx_[k].arg;
    const std::string_view want = arg < f.size() ? key_view(f[arg], buf) : std::string_view();
    auto& map = idx_[k].map;
    auto it = map.find(want);
    if (it == map.end()) it = map.emplace(Text(want), Chain{}).first;
    return it->second;
}

// n must already be the last node of the table, as it goes to the end of its chains and these keep
// table order.
void Relation::link_end(Node* n) {
    for (std::size_t k = 0; k < idx_.size(); ++k) {
        Chain& c = chain_for(k, n->fact);
        Hook& h = hook(n, k);
        // Once one index goes by value, nodes have value hooks for both; link_value replaces this
        // mark where it applies.
        if (by_value_) vhook(n, k).hash = kUnknownHash;
        h.link = Link{c.tail, nullptr};
        if (c.tail)
            hook(c.tail, k).link.next = n;
        else
            c.head = n;
        c.tail = n;
        if (idx_[k].by_value) link_value(k, n, true);
    }
}

void Relation::link_front(Node* n) {
    for (std::size_t k = 0; k < idx_.size(); ++k) {
        Chain& c = chain_for(k, n->fact);
        Hook& h = hook(n, k);
        if (by_value_) vhook(n, k).hash = kUnknownHash;
        h.link = Link{nullptr, c.head};
        if (c.head)
            hook(c.head, k).link.prev = n;
        else
            c.tail = n;
        c.head = n;
        if (idx_[k].by_value) link_value(k, n, false);
    }
}

// Takes the first index whose argument the pattern sets. via tells step what to follow: 0 or 1 for
// a key chain, 2 or 3 for a value chain, -1 for the whole table. A value without a chain gives
// null, so the search ends at once.
Relation::Node* Relation::start(const Pattern& p, int& via, std::size_t& hash) const {
    for (std::size_t k = 0; k < idx_.size(); ++k) {
        const std::size_t a = idx_[k].arg;
        if (a < p.size() && p[a]) {
            via = int(k);
            hash = arg_hash(*p[a]);
            if (idx_[k].by_value && hash != 0) {
                via = int(k) + 2;
                const auto v = idx_[k].values.find(hash);
                return v == idx_[k].values.end() ? nullptr : v->second.head;
            }
            std::string buf;
            const auto it = idx_[k].map.find(key_view(*p[a], buf));
            return it == idx_[k].map.end() ? nullptr : it->second.head;
        }
    }
    via = -1;
    return head_;
}

void Relation::share_small(Fact& f) {
    // A relation declared in a Section already has the section's pool; one that stands alone makes
    // its own with its first fact.
    if (!small_) small_ = std::make_shared<TermPool>();
    for (Term& t : f) small_->share_small(t);
    small_->sweep_when_grown();
}

void Relation::add_end(Fact f) {
    share_small(f);
    Node* n = new_node(std::move(f), tail_, nullptr);
    if (tail_)
        tail_->next = n;
    else
        head_ = n;
    tail_ = n;
    ++count_;
    // Places go up at the end and down at the front, and index_on carries them over, so facts
    // added at either end can be sorted back into table order.
    n->place = ++end_place_;
    link_end(n);
}

void Relation::add_front(Fact f) {
    share_small(f);
    Node* n = new_node(std::move(f), nullptr, head_);
    if (head_)
        head_->prev = n;
    else
        tail_ = n;
    head_ = n;
    ++count_;
    n->place = --front_place_;
    link_front(n);
}

// f must be the address of a fact stored in a node, as find_first returns it, and not of a copy.
Relation::Node* Relation::node_of(const Fact* f) {
    // A node begins with its fact, so the fact's address is the node's.
    static_assert(std::is_standard_layout_v<Node> && offsetof(Node, fact) == 0);
    return reinterpret_cast<Node*>(const_cast<Fact*>(f));
}

// Looks back through the table for the nearest earlier node with the same key and links n after
// it, which keeps the chain in table order. If a and c share a key in the table a, b, c, an x of
// that key put before b finds a, and the chain becomes a, x, c. The search may run back to the
// head of the table.
void Relation::link_between(Node* n) {
    for (std::size_t k = 0; k < idx_.size(); ++k) {
        Chain& c = chain_for(k, n->fact);
        Hook& h = hook(n, k);
        if (by_value_) vhook(n, k).hash = kUnknownHash;
        Node* p = nullptr;
        if (c.head) {
            std::string want_buf, buf;
            const std::size_t a = idx_[k].arg;
            const std::string_view want =
                a < n->fact.size() ? key_view(n->fact[a], want_buf) : std::string_view();
            for (p = n->prev; p && !has_key(p->fact, a, want, buf);) p = p->prev;
        }
        h.link = Link{p, p ? hook(p, k).link.next : c.head};
        if (p)
            hook(p, k).link.next = n;
        else
            c.head = n;
        if (h.link.next)
            hook(h.link.next, k).link.prev = n;
        else
            c.tail = n;
        if (!idx_[k].by_value) continue;
        link_value(k, n, true);  // sets the hash; relinked below when others share the value
        ValueHook& vh = vhook(n, k);
        Chain* v = vh.chain;
        if (!v || v->head == n) continue;
        // Undo the link at the end, then link after the nearest earlier node of the chain.
        v->tail = vh.link.prev;
        vhook(v->tail, k).link.next = nullptr;
        // Nodes of one value chain hold the same chain pointer, so pointers are compared here
        // instead of terms.
        Node* q = n->prev;
        while (q && vhook(q, k).chain != v) q = q->prev;
        vh.link = Link{q, q ? vhook(q, k).link.next : v->head};
        if (q)
            vhook(q, k).link.next = n;
        else
            v->head = n;
        if (vh.link.next)
            vhook(vh.link.next, k).link.prev = n;
        else
            v->tail = n;
    }
}

// A null at means the end of the table. A walk standing on at does not deliver the new fact, which
// lies before its place.
const Fact* Relation::add_before(const Fact* at, Fact f) {
    if (!at) {
        add_end(std::move(f));
        return &tail_->fact;
    }
    Node* a = node_of(at);
    share_small(f);
    Node* n = new_node(std::move(f), a->prev, a);
    if (a->prev)
        a->prev->next = n;
    else
        head_ = n;
    a->prev = n;
    ++count_;
    link_between(n);
    return &n->fact;
}

void Relation::remove_fact(const Fact* f) { unlink(node_of(f)); }

void Relation::unlink(Node* n) {
    detach_node(n);
    free_node(n);
}

// Uses the same node again. change may alter the key: the node leaves its chains under the old
// value, and link_end files it under the new one. Walks on this fact move to its successor, and
// finished walks stay finished.
void Relation::cycle_first(const std::function<void(Fact&)>& change) {
    Node* n = head_;
    if (!n) return;
    detach_node(n);
    change(n->fact);
    n->prev = tail_;
    n->next = nullptr;
    if (tail_)
        tail_->next = n;
    else
        head_ = n;
    tail_ = n;
    ++count_;
    n->place = ++end_place_;
    link_end(n);
}

// Takes n out of the table and its chains but does not free it; the caller then changes, moves out
// or frees the fact.
void Relation::detach_node(Node* n) {
    // A walk on the last fact gets null here and stays ended, even if a fact is added later.
    for (Walk* w : walks_)
        if (w->pos_ == n) w->pos_ = n->next;
    if (n->prev)
        n->prev->next = n->next;
    else
        head_ = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        tail_ = n->prev;
    for (std::size_t k = 0; k < idx_.size(); ++k) {
        const Link l = hook(n, k).link;
        if (l.prev) hook(l.prev, k).link.next = l.next;
        if (l.next) hook(l.next, k).link.prev = l.prev;
        // Only a node at an end of its chain changes the Chain itself, so one in the middle needs
        // no key lookup.
        if (!l.prev || !l.next) {
            // The chain is the fact's key's: found again from the fact, which is still whole.
            std::string buf;
            const std::size_t a = idx_[k].arg;
            const auto it = idx_[k].map.find(a < n->fact.size() ? key_view(n->fact[a], buf)
                                                                : std::string_view());
            Chain& c = it->second;
            if (!l.prev) c.head = l.next;
            if (!l.next) c.tail = l.prev;
            if (!c.head) idx_[k].map.erase(it);
        }
        if (!idx_[k].by_value) continue;
        ValueHook& vh = vhook(n, k);
        if (Chain* v = vh.chain) {
            const Link vl = vh.link;
            if (vl.prev)
                vhook(vl.prev, k).link.next = vl.next;
            else
                v->head = vl.next;
            if (vl.next)
                vhook(vl.next, k).link.prev = vl.prev;
            else
                v->tail = vl.prev;
            // The stored hash is the map's key, so the term is not hashed again.
            if (!v->head) idx_[k].values.erase(vh.hash);
            vh.chain = nullptr;
        }
    }
    --count_;
}

void Relation::attach(Walk* w) { walks_.push_back(w); }

void Relation::detach(Walk* w) {
    auto it = std::find(walks_.begin(), walks_.end(), w);
    if (it != walks_.end()) walks_.erase(it);
}

Walk Relation::walk(Pattern p, Filter extra) {
    return Walk(this, std::move(p), std::move(extra), false);
}

Walk Relation::take(Pattern p, Filter extra) {
    return Walk(this, std::move(p), std::move(extra), true);
}

std::optional<Fact> Relation::first(const Pattern& p, const Filter& extra) const {
    if (const Fact* f = find_first(p, extra)) return *f;
    return std::nullopt;
}

// The pointer leads into the node: it is valid until the fact is removed or index_on makes the
// nodes again. first gives a copy instead.
const Fact* Relation::find_first(const Pattern& p, const Filter& extra) const {
    int via = -1;
    std::size_t h = 0;
    for (Node* n = start(p, via, h); n; n = step(n, via))
        if (may_match(n, via, h) && fits(p, extra, n->fact)) return &n->fact;
    return nullptr;
}

std::optional<Fact> Relation::remove_first(const Pattern& p, const Filter& extra) {
    int via = -1;
    std::size_t h = 0;
    for (Node* n = start(p, via, h); n; n = step(n, via))
        if (may_match(n, via, h) && fits(p, extra, n->fact)) {
            detach_node(n);  // while the fact is whole: its key finds its chains
            Fact f = std::move(n->fact);
            free_node(n);
            return f;
        }
    return std::nullopt;
}

std::size_t Relation::remove_all(const Pattern& p, const Filter& extra) {
    std::size_t k = 0;
    int via = -1;
    std::size_t h = 0;
    Node* n = start(p, via, h);
    while (n) {
        // Read before unlink, which frees n along with its hooks.
        Node* nx = step(n, via);
        if (may_match(n, via, h) && fits(p, extra, n->fact)) {
            unlink(n);
            ++k;
        }
        n = nx;
    }
    return k;
}

// A fact without the argument matches as it does a pattern (missing positions match anything).
static bool is_str(const Fact& f, std::size_t arg, std::string_view s) {
    return arg >= f.size() || (f[arg].kind == Kind::string && f[arg].s == s);
}

// Follows the key chain even when the index goes by value. The chain for "7" may also hold the
// integer 7, so callers test each fact with is_str.
Relation::Node* Relation::start_str(std::size_t arg, std::string_view s, int& via) const {
    via = index_of(arg);
    if (via < 0) return head_;
    const auto it = idx_[std::size_t(via)].map.find(s);
    return it == idx_[std::size_t(via)].map.end() ? nullptr : it->second.head;
}

const Fact* Relation::find_str(std::size_t arg, std::string_view s) const {
    int via = -1;
    for (Node* n = start_str(arg, s, via); n; n = step(n, via))
        if (is_str(n->fact, arg, s)) return &n->fact;
    return nullptr;
}

std::size_t Relation::remove_str(std::size_t arg, std::string_view text) {
    const std::string s(text);  // the text may belong to a fact that goes
    std::size_t k = 0;
    int via = -1;
    Node* n = start_str(arg, s, via);
    while (n) {
        Node* nx = step(n, via);
        if (is_str(n->fact, arg, s)) {
            unlink(n);
            ++k;
        }
        n = nx;
    }
    return k;
}

std::optional<Fact> Relation::remove_first_str(std::size_t arg, std::string_view s) {
    int via = -1;
    for (Node* n = start_str(arg, s, via); n; n = step(n, via))
        if (is_str(n->fact, arg, s)) {
            detach_node(n);
            Fact f = std::move(n->fact);
            free_node(n);
            return f;
        }
    return std::nullopt;
}

void Relation::clear() {
    // The walks stay attached but have ended for good: facts added after the clear do not reach
    // them.
    for (Walk* w : walks_) w->pos_ = nullptr;
    Node* n = head_;
    while (n) {
        Node* nx = n->next;
        free_node(n);
        n = nx;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
    for (auto& x : idx_) {
        x.map.clear();
        x.values.clear();
    }
}

std::vector<Fact> Relation::facts() const {
    std::vector<Fact> out;
    out.reserve(count_);
    for (Node* n = head_; n; n = n->next) out.push_back(n->fact);
    return out;
}

// The position is taken now and not at the first next(): a fact put in front afterwards is not
// delivered, and a walk made on an empty relation has already ended.
Walk::Walk(Relation* r, Pattern p, Filter extra, bool take)
    : rel_(r), pos_(r->head_), pat_(std::move(p)), extra_(std::move(extra)), take_(take) {
    rel_->attach(this);
}

// The relation knows its walks by address, so the new object is registered in place of the old
// one.
Walk::Walk(Walk&& o) noexcept
    : rel_(o.rel_),
      pos_(o.pos_),
      pat_(std::move(o.pat_)),
      extra_(std::move(o.extra_)),
      take_(o.take_) {
    if (rel_) {
        rel_->detach(&o);
        rel_->attach(this);
    }
    o.rel_ = nullptr;
    o.pos_ = nullptr;
}

Walk::~Walk() {
    if (rel_) rel_->detach(this);
}

std::optional<Fact> Walk::next() {
    while (pos_) {
        Relation::Node* n = pos_;
        if (fits(pat_, extra_, n->fact)) {
            // pos_ is the fact to look at next, not the one delivered. If 2 is removed from 1, 2,
            // 3 after 1 was delivered, detach_node moves pos_ to 3; once 3 is delivered it is
            // null, and later additions are not seen.
            pos_ = n->next;
            if (!take_) return n->fact;
            rel_->detach_node(n);
            Fact f = std::move(n->fact);
            Relation::free_node(n);
            return f;
        }
        pos_ = n->next;
    }
    return std::nullopt;
}

Section::Section(std::string name, Schema& schema) : name_(std::move(name)) {
    dom_ = schema.compound(name_);
}

std::size_t Section::declare(std::string rel, std::vector<const Domain*> args) {
    // Copies both arguments, because the next line moves them away.
    dom_->alts.push_back(Alternative{rel, args});
    rels_.emplace_back(std::move(rel), std::move(args));
    // Set before the relation has facts, so share_small uses this pool and equal small terms are
    // shared across the section.
    rels_.back().small_ = small_;
    return rels_.size() - 1;
}

Relation* Section::find(std::string_view rel) {
    for (auto& r : rels_)
        if (r.name() == rel) return &r;
    return nullptr;
}

const Relation* Section::find(std::string_view rel) const {
    for (const auto& r : rels_)
        if (r.name() == rel) return &r;
    return nullptr;
}

// Throws for an unknown name, where find returns null.
Relation& Section::operator[](std::string_view rel) {
    Relation* r = find(rel);
    if (!r) throw std::out_of_range("no relation " + std::string(rel));
    return *r;
}

const Relation& Section::operator[](std::string_view rel) const {
    const Relation* r = find(rel);
    if (!r) throw std::out_of_range("no relation " + std::string(rel));
    return *r;
}

void Section::clear() {
    for (auto& r : rels_) r.clear();
    small_->sweep();
    small_->sweep();  // a time let go frees its date and clock time at the next sweep
}

std::size_t Section::fact_count() const {
    std::size_t n = 0;
    for (const auto& r : rels_) n += r.size();
    return n;
}

}  // namespace qf
