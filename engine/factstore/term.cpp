#include "factstore/term.h"

namespace qf {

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

Term Term::str(std::string v) {
    Term t;
    t.kind = Kind::string;
    t.s = std::move(v);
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

Term Term::strings(const std::vector<std::string>& v) {
    std::vector<Term> e;
    e.reserve(v.size());
    for (const auto& x : v) e.push_back(str(x));
    return list(std::move(e));
}

std::vector<std::string> Term::as_strings() const {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const auto& e : args) out.push_back(e.s);
    return out;
}

bool operator==(const Term& a, const Term& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Kind::integer:
            return a.i == b.i;
        case Kind::real:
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

const Domain* Schema::list_of(const Domain* element) {
    for (const auto& d : owned_)
        if (d.kind == Kind::list && d.element == element) return &d;
    owned_.push_back(Domain{Kind::list, "list", element, {}});
    return &owned_.back();
}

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
