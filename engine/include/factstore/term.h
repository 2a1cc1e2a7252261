// Typed values of the fact store: domains (value types) and terms (values).
//
// Threads: terms are plain values, usable from any thread. A Schema is filled by one thread;
// once filled, its domains may be read from any thread.
#pragma once
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A complete value. Integers are signed 16-bit; reals doubles; strings bytes without NUL.
// Lists and compounds keep their elements or arguments in `args`; a compound also its
// alternative number.
class Term {
public:
    Kind kind = Kind::string;
    std::uint16_t alt = 0;
    std::int16_t i = 0;
    double r = 0.0;
    std::string s;
    std::vector<Term> args;

    Term() = default;
    // Builders of each kind; they cannot fail.
    static Term integer(std::int16_t v);
    static Term real(double v);
    static Term str(std::string v);
    static Term list(std::vector<Term> elems);
    static Term compound(std::uint16_t alternative, std::vector<Term> arguments);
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
        std::swap(r, o.r);
        s.swap(o.s);
        args.swap(o.args);
    }
    friend void swap(Term& a, Term& b) noexcept { a.swap(b); }
};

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
