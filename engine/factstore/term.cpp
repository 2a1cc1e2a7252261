/*
 * Keeps a term's value in one tagged word: empty, a text of up to seven bytes, or the address of a
 * heap block holding a longer text, a double or child terms. A term's text, real and argument
 * readings all use that same word, so assigning through one releases whatever another had stored.
 * word::copy and word::release are the ownership pair beneath them: copying shares a long text but
 * duplicates a double or an argument block. TermPool makes equal argument blocks one block, which
 * works only if children are pooled before their parents and a shared block is duplicated before
 * it is changed. Schema separately owns the domains that describe terms.
 */
#include "factstore/term.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace qf {

namespace word {

// A long text's block: its length, the count of words sharing it, then its bytes.
static std::uint32_t long_length(Word w) noexcept {
    std::uint32_t n = 0;
    std::memcpy(&n, reinterpret_cast<const void*>(w - kLong), sizeof n);
    return n;
}

static std::atomic<std::uint32_t>& long_sharers(Word w) noexcept {
    return *reinterpret_cast<std::atomic<std::uint32_t>*>(w - kLong + sizeof(std::uint32_t));
}

// Gives up one share of what the word holds. Freeing an argument block destroys its terms, which
// in turn give up their own words, so a whole tree can go in one call. A double's box has no count
// and a short text has no block.
void release(Word w) noexcept {
    switch (w & kTag) {
        case kArgs:
            // The empty word carries the same tag as an argument block, so zero is ruled out
            // before the address is followed. The acquire-release decrement lets the last holder
            // free the block only after the other holders' uses of it are finished.
            if (w && reinterpret_cast<Args::Block*>(w)->sharers.fetch_sub(
                         1, std::memory_order_acq_rel) == 1)
                Args::free_block(reinterpret_cast<Args::Block*>(w));
            return;
        case kLong:
            if (long_sharers(w).fetch_sub(1, std::memory_order_acq_rel) == 1)
                std::free(reinterpret_cast<void*>(w - kLong));
            return;
        case kReal:
            std::free(reinterpret_cast<void*>(w - kReal));
            return;
        default:
            return;
    }
}

// Returns a word the caller must release. Argument blocks are duplicated here even when pooled,
// because unshare() relies on this to get a block of its own; only TermPool::share adds sharers to
// them. Allocation can throw, so callers copy first and release the old word afterwards.
Word copy(Word w) {
    switch (w & kTag) {
        case kArgs: {
            if (!w) return 0;
            const auto* b = reinterpret_cast<const Args::Block*>(w);
            const auto* from = reinterpret_cast<const Term*>(b + 1);
            Args::Block* c = Args::make(b->n);
            return reinterpret_cast<Word>(
                Args::fill(c, from, b->n, [](Term* p, const Term& t) { new (p) Term(t); }));
        }
        case kLong: {
            // Shared; a block with as many sharers as the count holds is copied instead.
            auto& c = long_sharers(w);
            std::uint32_t n = c.load(std::memory_order_relaxed);
            // The caller's word already holds a share, so the block cannot vanish meanwhile and
            // relaxed order is enough. A failed exchange reloads n, so the limit is tested again
            // before each attempt.
            while (n != UINT32_MAX)
                if (c.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return w;
            return Text::make(std::string_view(
                reinterpret_cast<const char*>(w - kLong) + Text::kLongHead, long_length(w)));
        }
        case kReal: {
            double v = 0;
            std::memcpy(&v, reinterpret_cast<const void*>(w - kReal), sizeof v);
            return Real::make(v);
        }
        default:
            return w;  // held in the word
    }
}

}  // namespace word

// Text: a long text's block is its length (32 bits) followed by its bytes.

word::Word Text::make(std::string_view v) {
    // The low byte holds the tag and the size, which leaves seven bytes of the word for text.
    // "BLF" stores 3 << 2 = 12 beside the tag, then its letters in bytes 1 to 3. This needs the
    // low byte to come first in memory.
    if (v.size() <= 7) {
        word::Word w = word::kShort | (word::Word(v.size()) << 2);
        if (!v.empty()) std::memcpy(reinterpret_cast<char*>(&w) + 1, v.data(), v.size());
        return w;
    }
    if (v.size() > 0xffffffffu) throw std::length_error("text too long");
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
    const auto n = static_cast<std::uint32_t>(v.size());
    char* p = static_cast<char*>(std::malloc(kLongHead + v.size()));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, &n, sizeof n);
    new (p + sizeof n) std::atomic<std::uint32_t>(1);
    std::memcpy(p + kLongHead, v.data(), v.size());
    // Works because malloc's alignment leaves the low bits of the address clear for the tag;
    // readers subtract the tag to get the address back.
    return reinterpret_cast<word::Word>(p) | word::kLong;
}

std::size_t Text::long_size() const noexcept { return word::long_length(w_); }

Text TermPool::text(std::string_view v) {
    // A short text has no block to share, so it bypasses the set. For a longer one the set keeps
    // its own share, and the returned text stays valid after the pool is cleared or destroyed.
    if (v.size() <= 7) return Text(v);
    if (const auto it = set_.find(v); it != set_.end()) return *it;
    return *set_.insert(Text(v)).first;
}

// Blocks are compared by their terms' kinds, alternatives, integers and words: equal words
// are equal values, and the pool gives equal values (made by it) equal words.
std::size_t TermPool::BlockHash::operator()(word::Word w) const noexcept {
    const auto* b = reinterpret_cast<const Args::Block*>(w);
    const auto* t = reinterpret_cast<const Term*>(b + 1);
    std::size_t h = b->n;
    for (std::uint32_t k = 0; k < b->n; ++k) {
        // The integer is narrowed to 16 unsigned bits so that a negative one does not spread its
        // sign over the bits of kind and alt: -1 contributes 0xffff.
        const std::size_t x = (std::size_t(t[k].kind) << 48) ^ (std::size_t(t[k].alt) << 16) ^
                              std::uint16_t(t[k].i) ^ (t[k].s.w_ * 0x9e3779b97f4a7c15u);
        h = (h ^ x) * 0x100000001b3u + (h >> 29);
    }
    // Every bit of the result mixed: the table takes its control bits from the low ones.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdu;
    h ^= h >> 33;
    return h;
}

// Compares child words, not child values. Two equal trees whose children are separate, unpooled
// blocks therefore count as different, as do two terms with separately boxed equal doubles.
// Whatever is compared here has to be hashed consistently by BlockHash.
bool TermPool::BlockEq::operator()(word::Word a, word::Word b) const noexcept {
    const auto* x = reinterpret_cast<const Args::Block*>(a);
    const auto* y = reinterpret_cast<const Args::Block*>(b);
    if (x->n != y->n) return false;
    const auto* s = reinterpret_cast<const Term*>(x + 1);
    const auto* t = reinterpret_cast<const Term*>(y + 1);
    for (std::uint32_t k = 0; k < x->n; ++k)
        if (s[k].kind != t[k].kind || s[k].alt != t[k].alt || s[k].i != t[k].i ||
            s[k].s.w_ != t[k].s.w_)
            return false;
    return true;
}

// Makes `a` hold the pool's block for its contents, adding its own block if none matches. Nested
// blocks must have been shared already, or equal contents will not be found.
void TermPool::share(Args& a) {
    if (!word::is_args(a.w_)) return;
    auto& mine = a.block()->sharers;
    if (const auto it = blocks_.find(a.w_); it != blocks_.end()) {
        auto& c = reinterpret_cast<Args::Block*>(*it)->sharers;
        std::uint32_t n = c.load(std::memory_order_relaxed);
        while (n != UINT32_MAX)
            if (c.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) {
                // The new share is taken before the old one is dropped. If `a` already holds the
                // pooled block, the two steps cancel out: a count of 2 goes to 3 and back to 2.
                word::release(std::exchange(a.w_, *it));
                return;
            }
        return;  // as many sharers as the count holds: `a` keeps its own block
    }
    // The insertion can throw, so the count is raised only afterwards. A block held by `a` alone
    // then goes from 1 to 2, which marks it as shared.
    blocks_.insert(a.w_);
    mine.fetch_add(1, std::memory_order_relaxed);  // the pool's share
}

bool TermPool::inline_scalar(const Term& t) noexcept {
    return t.kind == Kind::integer ||
           (t.kind == Kind::string && (t.s.w_ == 0 || (t.s.w_ & word::kTag) == word::kShort));
}

// Tells whether a value consists only of integers, short texts and nested blocks of at most three
// terms. The depth bounds the recursion: starting from 8, eight levels of blocks are accepted and
// a ninth is refused.
bool TermPool::small_value(const Term& t, int depth) noexcept {
    if (inline_scalar(t)) return true;
    if ((t.kind != Kind::list && t.kind != Kind::compound) || depth == 0) return false;
    if (t.args.size() > 3) return false;
    for (const Term& a : t.args)
        if (!small_value(a, depth - 1)) return false;
    return true;
}

// Pools the small values inside t from the innermost outwards and returns whether t as a whole is
// small. A false result can still have pooled some of its parts.
bool TermPool::share_small(Term& t) {
    if (inline_scalar(t)) return true;
    if (t.kind != Kind::list && t.kind != Kind::compound) return false;
    if (!word::is_args(t.args.w_)) return true;
    Args::Block* b = t.args.block();
    // Shared already (pooled when it was added before, or by a reader's pool): left as it is.
    if (b->sharers.load(std::memory_order_acquire) != 1) return small_value(t, 8);
    // The terms are reached through the raw block, and only while it has one sharer, since the
    // recursion may replace their words in place.
    auto* p = reinterpret_cast<Term*>(b + 1);
    bool small = b->n <= 3;
    // The recursive call stands first so that it runs even once `small` is false. In a pair of a
    // long text and a time, the text makes the pair unfit, yet the time is still pooled.
    for (std::uint32_t k = 0; k < b->n; ++k) small = share_small(p[k]) && small;
    if (small) share(t.args);
    return small;
}

// Drops the blocks that nobody but the pool holds. Freeing a parent lowers its children's counts,
// but a child already passed in this round stays until the next sweep, so a nested value may need
// several calls.
void TermPool::sweep() noexcept {
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        auto& c = reinterpret_cast<Args::Block*>(*it)->sharers;
        if (c.load(std::memory_order_acquire) == 1) {
            const word::Word w = *it;
            // The word is saved and the iterator moved on before the entry goes, and the block is
            // released last, so the table never refers to freed memory.
            blocks_.erase(it++);
            word::release(w);
        } else {
            ++it;
        }
    }
}

void TermPool::clear() noexcept {
    // Order does not matter here: a pooled child keeps the pool's share until its own turn, even
    // if its parent is freed first. Blocks still held by terms outside live on.
    for (const word::Word w : blocks_) word::release(w);
    blocks_.clear();
    set_.clear();
}

Text& Text::operator=(const Text& o) {
    if (this != &o) {
        // `o` may be the text reading of a term that holds another kind, which counts as empty.
        // The copy is made before the release because it can throw, and because `o` may lie inside
        // the block being released.
        const word::Word n = word::is_text(o.w_) ? word::copy(o.w_) : 0;
        word::release(w_);
        w_ = n;
    }
    return *this;
}

Text& Text::operator=(Text&& o) noexcept {
    if (this != &o) {
        // Taking the word out first leaves `o` empty and keeps the value alive if the release
        // below frees the block that `o` sits in. A word of another kind is left with its owner.
        const word::Word n = word::is_text(o.w_) ? std::exchange(o.w_, 0) : 0;
        word::release(w_);
        w_ = n;
    }
    return *this;
}

Text& Text::operator=(std::string_view v) {
    const word::Word n = make(v);  // before the release: `v` may be this text's own
    word::release(w_);
    w_ = n;
    return *this;
}

std::string operator+(const std::string& a, const Text& b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out += a;
    out += b.view();
    return out;
}

std::string operator+(std::string&& a, const Text& b) {
    a += b.view();
    return std::move(a);
}

std::string operator+(const char* a, const Text& b) { return std::string(a) + b; }

std::string operator+(const Text& a, const std::string& b) {
    std::string out(a.view());
    out += b;
    return out;
}

std::string operator+(const Text& a, const char* b) {
    std::string out(a.view());
    out += b;
    return out;
}

std::ostream& operator<<(std::ostream& o, const Text& t) { return o << t.view(); }

// Real: a box of one double; 0.0 itself (not -0.0) needs none.

word::Word Real::make(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    // The bits are tested because -0.0 == 0.0 is true: a comparison of values would lose the sign
    // that a box preserves.
    if (bits == 0) return 0;
    void* p = std::malloc(sizeof v);
    if (!p) throw std::bad_alloc();
    std::memcpy(p, &v, sizeof v);
    return reinterpret_cast<word::Word>(p) | word::kReal;
}

Real& Real::operator=(Real&& o) noexcept {
    if (this != &o) {
        const word::Word n = word::is_real(o.w_) ? std::exchange(o.w_, 0) : 0;
        word::release(w_);
        w_ = n;
    }
    return *this;
}

Real& Real::operator=(double v) {
    const word::Word n = make(v);
    word::release(w_);
    w_ = n;
    return *this;
}

// Args: a block is its count followed by the terms, made in place.

Args::Block* Args::make(std::size_t n) {
    // The terms start directly behind the header, at b + 1, so the header's size and alignment
    // must suit them.
    static_assert(alignof(Term) <= alignof(Block) && sizeof(Block) % alignof(Term) == 0);
    static_assert(sizeof(Term) == 16);
    if (n > UINT32_MAX) throw std::length_error("too many terms");
    void* p = std::malloc(sizeof(Block) + n * sizeof(Term));
    if (!p) throw std::bad_alloc();
    return new (p) Block;  // n counts the terms made so far, so that a failure frees only those
}

void Args::free_block(Block* b) noexcept {
    Term* t = reinterpret_cast<Term*>(b + 1);
    // Destroys just the n terms counted so far, last first, so it also serves a block whose
    // filling stopped halfway.
    for (std::size_t k = b->n; k-- > 0;) t[k].~Term();
    b->~Block();
    std::free(b);
}

// Replaces the block by a duplicate with a single sharer, then drops the share in the old one. If
// copying throws, w_ still holds the old block.
void Args::unshare() {
    const word::Word c = word::copy(w_);
    word::release(std::exchange(w_, c));
}

template <class It, class Put>
Args::Block* Args::fill(Block* b, It first, std::size_t n, Put put) {
    Term* at = reinterpret_cast<Term*>(b + 1);
    try {
        // The count rises only after a term is complete. If the third of five throws, n is 2, so
        // the handler destroys two terms, frees the block and passes the exception on; the caller
        // never owns a failed block.
        for (std::size_t k = 0; k < n; ++k, ++first, ++b->n) put(at + k, *first);
    } catch (...) {
        free_block(b);
        throw;
    }
    return b;
}

static word::Word block_word(void* b) { return reinterpret_cast<word::Word>(b); }

Args::Args(std::vector<Term>&& v) : Args(std::span<Term>(v)) {}

Args::Args(std::span<Term> moved) {
    // No terms means no block: empty arguments are the zero word, which other methods test for.
    if (moved.empty()) return;
    w_ = block_word(fill(make(moved.size()), moved.begin(), moved.size(),
                         [](Term* p, Term& t) { new (p) Term(std::move(t)); }));
}

Args::Args(const std::vector<Term>& v) {
    if (v.empty()) return;
    w_ = block_word(
        fill(make(v.size()), v.begin(), v.size(), [](Term* p, const Term& t) { new (p) Term(t); }));
}

Args::Args(std::initializer_list<Term> v) {
    if (v.size() == 0) return;
    w_ = block_word(
        fill(make(v.size()), v.begin(), v.size(), [](Term* p, const Term& t) { new (p) Term(t); }));
}

Args& Args::operator=(const Args& o) {
    if (this != &o) {
        // The copy may throw, and does so before this object is touched. After the swap the old
        // value leaves with `c`.
        Args c(o);
        swap(c);
    }
    return *this;
}

Args& Args::operator=(Args&& o) noexcept {
    if (this != &o) {
        const word::Word n = word::is_args(o.w_) ? std::exchange(o.w_, 0) : 0;
        word::release(w_);
        w_ = n;
    }
    return *this;
}

Args& Args::operator=(std::vector<Term>&& v) {
    Args c(std::move(v));
    swap(c);
    return *this;
}

Args& Args::operator=(const std::vector<Term>& v) {
    Args c(v);
    swap(c);
    return *this;
}

Term& Args::at(std::size_t k) {
    // The range is checked before begin() is called, so a bad index does not cause a shared block
    // to be duplicated.
    if (k >= size()) throw std::out_of_range("argument " + std::to_string(k));
    return begin()[k];
}

const Term& Args::at(std::size_t k) const {
    if (k >= size()) throw std::out_of_range("argument " + std::to_string(k));
    return begin()[k];
}

std::vector<Term> Args::vec() const { return std::vector<Term>(begin(), end()); }

Args::operator std::vector<Term>() const& { return vec(); }

// Moves the terms out only if no one else holds the block; otherwise they are copied, since the
// other holders still read them. The copy goes through a const reference to avoid duplicating the
// block first. Either way this object ends up empty.
Args::operator std::vector<Term>() && {
    const Args& self = *this;
    std::vector<Term> v =
        block() && block()->sharers.load(std::memory_order_acquire) != 1
            ? self.vec()
            : std::vector<Term>(std::make_move_iterator(begin()), std::make_move_iterator(end()));
    word::release(std::exchange(w_, 0));
    return v;
}

bool operator==(const Args& a, const Args& b) noexcept {
    // The four-iterator form also compares lengths. Terms are compared by value, so unlike the
    // pool's test this finds equal trees in separate blocks.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const Args& a, const std::vector<Term>& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Returns the index of the first alternative with this name, or -1 if there is none.
int Domain::find_alt(std::string_view n) const {
    for (std::size_t k = 0; k < alts.size(); ++k)
        if (alts[k].name == n) return static_cast<int>(k);
    return -1;
}

Term Term::integer(std::int16_t v) {
    Term t;
    t.kind = Kind::integer;
    t.i = v;
    return t;
}

Term Term::real(double v) {
    Term t;
    t.kind = Kind::real;
    t.r = v;
    return t;
}

Term Term::str(std::string_view v) {
    Term t;
    t.kind = Kind::string;
    t.s = v;
    return t;
}

Term Term::list(std::vector<Term> elems) {
    Term t;
    t.kind = Kind::list;
    t.args = std::move(elems);
    return t;
}

Term Term::compound(std::uint16_t alternative, std::vector<Term> arguments) {
    Term t;
    t.kind = Kind::compound;
    t.alt = alternative;
    t.args = std::move(arguments);
    return t;
}

// Moves the terms out of the caller's array straight into the block, leaving moved-from terms
// behind and needing no temporary vector.
Term Term::compound_of(std::uint16_t alternative, std::span<Term> arguments) {
    Term t;
    t.kind = Kind::compound;
    t.alt = alternative;
    t.args = Args(arguments);
    return t;
}

Term Term::strings(const std::vector<std::string>& v) {
    Term t;
    t.kind = Kind::list;
    if (!v.empty())
        t.args.w_ = block_word(Args::fill(Args::make(v.size()), v.begin(), v.size(),
                                          [](Term* p, const std::string& x) {
                                              new (p) Term(str(x));
                                          }));
    return t;
}

// An element that is not a string gives an empty string, because its text reading is empty; the
// result has as many entries as the list.
std::vector<std::string> Term::as_strings() const {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const auto& e : args) out.emplace_back(e.s.view());
    return out;
}

bool operator==(const Term& a, const Term& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Kind::integer:
            return a.i == b.i;
        case Kind::real:
            // Compared as doubles: 0.0 equals -0.0, and a NaN differs even from itself.
            return a.r == b.r;
        case Kind::string:
            return a.s == b.s;
        case Kind::list:
            return a.args == b.args;
        case Kind::compound:
            return a.alt == b.alt && a.args == b.args;
    }
    return false;
}

Schema::Schema() {
    basic_.push_back(Domain{Kind::integer, "integer", nullptr, {}});
    basic_.push_back(Domain{Kind::real, "real", nullptr, {}});
    basic_.push_back(Domain{Kind::string, "string", nullptr, {}});
}

// Returns the existing list domain for this element or adds one. Elements are matched by address,
// so two separate domains with the same name get separate list domains.
const Domain* Schema::list_of(const Domain* element) {
    for (const auto& d : owned_)
        if (d.kind == Kind::list && d.element == element) return &d;
    owned_.push_back(Domain{Kind::list, "list", element, {}});
    // Callers keep this address, so owned_ must not move its elements when it grows.
    return &owned_.back();
}

// Adds a new domain on every call, even for a name already used. It starts without alternatives;
// the caller can fill them in through the returned pointer.
Domain* Schema::compound(std::string name) {
    owned_.push_back(Domain{Kind::compound, std::move(name), nullptr, {}});
    return &owned_.back();
}

Domain* Schema::compound(std::string name, std::vector<Alternative> alts) {
    Domain* d = compound(std::move(name));
    d->alts = std::move(alts);
    return d;
}

}  // namespace qf
