// Typed values of the fact store: domains (value types) and terms (values).
//
// Threads: terms are plain values, usable from any thread. A Schema is filled by one thread;
// once filled, its domains may be read from any thread.
#pragma once
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

namespace qf {

enum class Kind : std::uint8_t { integer, real, string, list, compound };

struct Domain;

// One alternative (functor) of a compound domain with its argument types.
struct Alternative {
    std::string name;
    std::vector<const Domain*> args;
};

struct Domain {
    Kind kind = Kind::string;
    std::string name;
    const Domain* element = nullptr;  // lists
    std::vector<Alternative> alts;    // compounds, numbered from 0 in declaration order
    // Index of the alternative named exactly `n`, or -1.
    int find_alt(std::string_view n) const;
};

class Term;
class Args;

// A value's payload is one word (see Term). Its two low bits tell what it holds:
//   00  nothing (the word 0) or an argument block (Args), 16-aligned; a block read through a
//       TermPool may be shared by equal values, and is copied before it is first changed;
//   01  a text of up to seven bytes in the word itself (its length in bits 2 to 4);
//   10  a longer text: a heap block of its length, a count of the words that share it and its
//       bytes (a text never changes in place, so copies share the block);
//   11  a real: a heap box with the double.
// Text, Args and Real each read a word of another sort as empty (or 0.0).
namespace word {
using Word = std::uintptr_t;
inline constexpr Word kTag = 3, kArgs = 0, kShort = 1, kLong = 2, kReal = 3;
inline bool is_text(Word w) noexcept { return (w & kTag) == kShort || (w & kTag) == kLong; }
inline bool is_args(Word w) noexcept { return w != 0 && (w & kTag) == kArgs; }
inline bool is_real(Word w) noexcept { return (w & kTag) == kReal; }
// Frees what the word holds (of any sort).
void release(Word w) noexcept;
// A copy of what the word holds (of any sort).
Word copy(Word w);
}  // namespace word

// The text of a string value: up to seven bytes in its word, a longer text in one heap block
// that its copies share (the count of sharers is atomic: copies may go on any thread).
// Reads like a constant std::string: it converts to std::string_view and std::string and
// compares with either.
class Text {
public:
    Text() noexcept = default;
    Text(std::string_view v) : w_(make(v)) {}  // NOLINT: a text converts as std::string does
    Text(const std::string& v) : w_(make(v)) {}
    Text(const char* v) : w_(make(v)) {}
    Text(const Text& o) : w_(word::is_text(o.w_) ? word::copy(o.w_) : 0) {}
    Text(Text&& o) noexcept : w_(word::is_text(o.w_) ? std::exchange(o.w_, 0) : 0) {}
    ~Text() { word::release(w_); }
    Text& operator=(const Text& o);
    Text& operator=(Text&& o) noexcept;
    Text& operator=(std::string_view v);
    Text& operator=(const std::string& v) { return *this = std::string_view(v); }
    Text& operator=(const char* v) { return *this = std::string_view(v); }

    std::size_t size() const noexcept {
        switch (w_ & word::kTag) {
            case word::kShort:
                return (w_ >> 2) & 7;
            case word::kLong:
                return long_size();
            default:
                return 0;
        }
    }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    // The bytes (not NUL-terminated), valid until the text changes, moves or goes.
    const char* data() const noexcept {
        switch (w_ & word::kTag) {
            case word::kShort:
                return reinterpret_cast<const char*>(&w_) + 1;
            case word::kLong:
                return reinterpret_cast<const char*>(w_ - word::kLong) + kLongHead;
            default:
                return "";
        }
    }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](std::size_t k) const noexcept { return data()[k]; }
    std::string_view view() const noexcept { return {data(), size()}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }
    void swap(Text& o) noexcept { std::swap(w_, o.w_); }

    friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Text& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const Text& a, const char* b) noexcept { return a.view() == b; }
    friend auto operator<=>(const Text& a, const Text& b) noexcept { return a.view() <=> b.view(); }

private:
    friend class Term;
    friend class TermPool;
    friend word::Word word::copy(word::Word);
    static constexpr std::size_t kLongHead = 2 * sizeof(std::uint32_t);  // length, sharers
    static word::Word make(std::string_view v);
    std::size_t long_size() const noexcept;
    word::Word w_ = 0;
};

// Makes equal long texts and equal argument blocks share one block: a reader of many values
// keeps one pool, so that a value met again costs little memory of its own. Texts of up to
// seven bytes need no pool.
// Threads: one at a time; the values it gives are ordinary values.
class TermPool {
public:
    TermPool() = default;
    TermPool(const TermPool&) = delete;
    TermPool& operator=(const TermPool&) = delete;
    ~TermPool() { clear(); }
    // A text equal to `v`, sharing the block of an equal text made through this pool before.
    Text text(std::string_view v);
    // Makes `a` share the block of an equal Args given to this pool before (or keeps its
    // block for the next). The terms of `a` must themselves have come from this pool (a
    // reader pools values from the innermost out), as they are compared by their words.
    void share(Args& a);
    // Lets go of the pool's own share of every block (values given out keep theirs).
    void clear() noexcept;
    // Pools the small values within `t`, bottom up: a list or compound of at most three terms,
    // each an integer, a text of up to seven bytes (held in its word) or such a value (a time
    // and its date and clock time, a message, a short list of values, a located cause),
    // shares the block of an equal one given to this pool before. Blocks that are already
    // shared (pooled before, or by another pool) are left as they are, and other values keep
    // their blocks. Nothing that a reader of `t` sees changes. True when `t` itself is such a
    // value (or an integer or short text).
    bool share_small(Term& t);
    // Lets go of the pool's share of every block that no value holds any more.
    void sweep() noexcept;
    // The blocks the pool holds a share of.
    std::size_t blocks() const noexcept { return blocks_.size(); }
    // A sweep once the pool has doubled since the last one (from 1,024 blocks on), so that
    // it holds at most about twice the blocks still held, at a constant cost per block added.
    void sweep_when_grown() noexcept {
        if (blocks_.size() < sweep_at_) return;
        sweep();
        sweep_at_ = blocks_.size() * 2 < 1024 ? 1024 : blocks_.size() * 2;
    }

private:
    static bool inline_scalar(const Term& t) noexcept;
    static bool small_value(const Term& t, int depth) noexcept;
    struct BlockHash {
        std::size_t operator()(word::Word w) const noexcept;
    };
    struct BlockEq {
        bool operator()(word::Word a, word::Word b) const noexcept;
    };
    absl::flat_hash_set<word::Word, BlockHash, BlockEq> blocks_;  // each holds one share
    std::size_t sweep_at_ = 1024;
    struct ViewHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    struct ViewEq {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };
    std::unordered_set<Text, ViewHash, ViewEq> set_;
};

std::string operator+(const std::string& a, const Text& b);
std::string operator+(std::string&& a, const Text& b);
std::string operator+(const char* a, const Text& b);
std::string operator+(const Text& a, const std::string& b);
std::string operator+(const Text& a, const char* b);
std::ostream& operator<<(std::ostream& o, const Text& t);

// The value of a real term: a double in a heap box of its own (0.0 needs none). Reads and
// assigns like a double.
class Real {
public:
    Real() noexcept = default;
    explicit Real(double v) : w_(make(v)) {}
    Real(const Real& o) : w_(word::is_real(o.w_) ? word::copy(o.w_) : 0) {}
    Real(Real&& o) noexcept : w_(word::is_real(o.w_) ? std::exchange(o.w_, 0) : 0) {}
    ~Real() { word::release(w_); }
    Real& operator=(const Real& o) { return *this = double(o); }
    Real& operator=(Real&& o) noexcept;
    Real& operator=(double v);
    operator double() const noexcept {
        return word::is_real(w_) ? *reinterpret_cast<const double*>(w_ - word::kReal) : 0.0;
    }

private:
    friend class Term;
    friend word::Word word::copy(word::Word);
    static word::Word make(double v);
    word::Word w_ = 0;
};

// The elements of a list or the arguments of a compound in one heap block with their count
// (none: no block). Reads like a std::vector<Term> and converts to one. A block that a
// TermPool made shared between equal values is copied by the first access that may change it
// (the non-const accessors, which can therefore throw std::bad_alloc); a copy of an Args is
// always a block of its own.
class Args {
public:
    Args() noexcept = default;
    Args(std::vector<Term>&& v);  // NOLINT: the elements move in
    explicit Args(std::span<Term> moved);  // the elements move in
    Args(const std::vector<Term>& v);
    Args(std::initializer_list<Term> v);
    Args(const Args& o) : w_(word::is_args(o.w_) ? word::copy(o.w_) : 0) {}
    Args(Args&& o) noexcept : w_(word::is_args(o.w_) ? std::exchange(o.w_, 0) : 0) {}
    ~Args() { word::release(w_); }
    Args& operator=(const Args& o);
    Args& operator=(Args&& o) noexcept;
    Args& operator=(std::vector<Term>&& v);
    Args& operator=(const std::vector<Term>& v);

    std::size_t size() const noexcept { return word::is_args(w_) ? block()->n : 0; }
    bool empty() const noexcept { return size() == 0; }
    inline Term* begin();
    inline Term* end();
    inline const Term* begin() const noexcept;
    inline const Term* end() const noexcept;
    Term* data() { return begin(); }
    const Term* data() const noexcept { return begin(); }
    inline Term& operator[](std::size_t k);
    inline const Term& operator[](std::size_t k) const noexcept;
    // Throws std::out_of_range past the end.
    Term& at(std::size_t k);
    const Term& at(std::size_t k) const;
    Term& front() { return *begin(); }
    const Term& front() const noexcept { return *begin(); }
    inline Term& back();
    inline const Term& back() const noexcept;
    std::vector<Term> vec() const;
    operator std::vector<Term>() const&;
    operator std::vector<Term>() &&;
    void swap(Args& o) noexcept { std::swap(w_, o.w_); }

    friend bool operator==(const Args& a, const Args& b) noexcept;
    friend bool operator==(const Args& a, const std::vector<Term>& b) noexcept;

private:
    friend class Term;
    friend class TermPool;
    friend word::Word word::copy(word::Word);
    friend void word::release(word::Word) noexcept;
    struct alignas(alignof(std::uintptr_t)) Block {
        std::uint32_t n = 0;                    // the terms follow the block's head
        std::atomic<std::uint32_t> sharers{1};  // the words that hold the block
    };
    Block* block() const noexcept { return reinterpret_cast<Block*>(w_); }
    // A block for `n` terms, none made yet.
    static Block* make(std::size_t n);
    // Makes `n` terms in `b` from `first` on with `put(place, term)`; frees `b` on failure.
    template <class It, class Put>
    static Block* fill(Block* b, It first, std::size_t n, Put put);
    static void free_block(Block* b) noexcept;
    // Gives this Args a block of its own when it shares one.
    void unshare();
    Term* own() {
        if (!word::is_args(w_)) return nullptr;
        if (block()->sharers.load(std::memory_order_acquire) != 1) unshare();
        return reinterpret_cast<Term*>(block() + 1);
    }
    word::Word w_ = 0;
};

// A complete value. Integers are signed 16-bit; reals doubles; strings bytes without NUL.
// Lists and compounds keep their elements or arguments in `args`; a compound also its
// alternative number.
//
// `s`, `args` and `r` share one word: each holds its kind's value, and reads as empty (0.0)
// in a term of another kind. A term is 16 bytes.
class Term {
public:
    Kind kind = Kind::string;
    std::uint16_t alt = 0;
    std::int16_t i = 0;
    union {
        Text s{};
        Args args;
        Real r;
    };

    Term() noexcept {}
    Term(const Term& o) : kind(o.kind), alt(o.alt), i(o.i) { s.w_ = word::copy(o.s.w_); }
    Term(Term&& o) noexcept : kind(o.kind), alt(o.alt), i(o.i) { s.w_ = std::exchange(o.s.w_, 0); }
    Term& operator=(const Term& o) {
        Term t(o);
        swap(t);
        return *this;
    }
    Term& operator=(Term&& o) noexcept {
        Term t(std::move(o));
        swap(t);
        return *this;
    }
    ~Term() { s.~Text(); }  // frees the word whatever it holds

    // Builders of each kind; they cannot fail.
    static Term integer(std::int16_t v);
    static Term real(double v);
    static Term str(std::string_view v);
    static Term list(std::vector<Term> elems);
    static Term compound(std::uint16_t alternative, std::vector<Term> arguments);
    // The same compound from a fixed set of arguments, which move in (no vector in between).
    static Term compound_of(std::uint16_t alternative, std::span<Term> arguments);
    static Term strings(const std::vector<std::string>& v);  // a list of strings

    // The elements of a list of strings (an element that is no string gives the empty text).
    std::vector<std::string> as_strings() const;

    // Equal kind and value: integers, reals and strings by value, lists by every element,
    // compounds by alternative and every argument.
    friend bool operator==(const Term& a, const Term& b);
    friend bool operator!=(const Term& a, const Term& b) { return !(a == b); }

    void swap(Term& o) noexcept {
        std::swap(kind, o.kind);
        std::swap(alt, o.alt);
        std::swap(i, o.i);
        std::swap(s.w_, o.s.w_);
    }
    friend void swap(Term& a, Term& b) noexcept { a.swap(b); }
};

inline Term* Args::begin() { return own(); }
inline const Term* Args::begin() const noexcept {
    return word::is_args(w_) ? reinterpret_cast<const Term*>(block() + 1) : nullptr;
}
inline Term* Args::end() { return begin() + size(); }
inline const Term* Args::end() const noexcept { return begin() + size(); }
inline Term& Args::back() { return end()[-1]; }
inline const Term& Args::back() const noexcept { return end()[-1]; }
inline Term& Args::operator[](std::size_t k) { return begin()[k]; }
inline const Term& Args::operator[](std::size_t k) const noexcept { return begin()[k]; }

// The terms given, moved into a vector (a braced list would copy each of them).
template <class... T>
std::vector<Term> terms(T&&... t) {
    std::vector<Term> v;
    v.reserve(sizeof...(t));
    (v.push_back(std::forward<T>(t)), ...);
    return v;
}

// Owns domains so that they can refer to each other (also recursively) by pointer.
// Domains live as long as their Schema; their addresses never change.
class Schema {
public:
    // The three basic domains.
    const Domain* integer() const { return &basic_[0]; }
    const Domain* real() const { return &basic_[1]; }
    const Domain* string() const { return &basic_[2]; }
    // The list domain of the element type: one per element type, made at first use.
    const Domain* list_of(const Domain* element);
    // A compound domain; fill its alternatives with `define`.
    Domain* compound(std::string name);
    Domain* compound(std::string name, std::vector<Alternative> alts);
    Schema();
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

private:
    std::deque<Domain> basic_;
    std::deque<Domain> owned_;
};

}  // namespace qf
