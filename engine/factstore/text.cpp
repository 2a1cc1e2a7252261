/*
 * Turns facts and their values into one-line text and back, with a Domain saying what kind of
 * value stands at each place. Writing recurses through write_value and appends to one string;
 * reading recurses through read_term, which moves a single position along the line. A whole fact
 * is read as a compound value of the section's fact domain, and the number of the alternative
 * found is the relation's index. FactReader joins the file's lines, this parser and a pool for
 * shared texts; load appends what it yields to the Section, and save writes the Section back as
 * one text.
 */
#include "factstore/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "factstore/intread.h"

namespace qf {

std::string write_real(double v) {
    char buf[64];
    // A whole number below a million (counts are) is what "%g" prints in decimal; -0 is not.
    if (v > -1e6 && v < 1e6 && v == double(long(v)) && !(v == 0 && std::signbit(v))) {
        // The range test runs before the cast, so a NaN, an infinity or a huge value never reaches
        // long(v). to_chars writes no closing NUL, hence the length from r.ptr.
        const auto r = std::to_chars(buf, buf + sizeof buf, long(v));
        return std::string(buf, r.ptr);
    }
    // Six significant digits: 1234567.0 becomes "1.23457e+06" and would read back as 1234570.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Escapes the three characters that read_string turns back. A raw newline would split the fact in
// two, since LineReader cuts at every '\n'.
static void write_string(std::string& out, const std::string& s) {
    out.push_back('"');
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else
            out.push_back(c);
    }
    out.push_back('"');
}

// The domain, not the term, decides which field of `v` is used, so `v` must have been built for
// `d`.
void write_value(std::string& out, const Term& v, const Domain& d) {
    switch (d.kind) {
        case Kind::integer:
            out += std::to_string(v.i);
            break;
        case Kind::real:
            out += write_real(v.r);
            break;
        case Kind::string:
            write_string(out, v.s);
            break;
        case Kind::list:
            out.push_back('[');
            for (std::size_t k = 0; k < v.args.size(); ++k) {
                if (k) out.push_back(',');
                write_value(out, v.args[k], *d.element);
            }
            out.push_back(']');
            break;
        case Kind::compound: {
            // A compound term holds only the alternative's number; the name comes from the domain,
            // so the number means nothing under another one.
            const Alternative& a = d.alts.at(v.alt);
            out += a.name;
            // An alternative without arguments is its bare name; read_term likewise expects no
            // "()" after it.
            if (!a.args.empty()) {
                out.push_back('(');
                for (std::size_t k = 0; k < a.args.size(); ++k) {
                    if (k) out.push_back(',');
                    write_value(out, v.args.at(k), *a.args[k]);
                }
                out.push_back(')');
            }
            break;
        }
    }
}

std::string write_value(const Term& v, const Domain& d) {
    std::string s;
    write_value(s, v, d);
    return s;
}

// Gives the same form as a compound value, relation name first, so that read_fact can parse the
// line as one.
std::string write_fact(const Relation& r, const Fact& f) {
    std::string out = r.name();
    if (!r.arg_domains().empty()) {
        out.push_back('(');
        for (std::size_t k = 0; k < r.arg_domains().size(); ++k) {
            if (k) out.push_back(',');
            write_value(out, f.at(k), *r.arg_domains()[k]);
        }
        out.push_back(')');
    }
    return out;
}

namespace {

void skip_blanks(std::string_view l, std::size_t& p) {
    while (p < l.size() && l[p] == ' ') ++p;
}

// Blanks are skipped even when the answer is false, but `c` is consumed only on a match, so a
// caller can try ',' and then ']' in turn.
bool expect(std::string_view l, std::size_t& p, char c) {
    skip_blanks(l, p);
    if (p < l.size() && l[p] == c) {
        ++p;
        return true;
    }
    return false;
}

// Finds the extent of the number itself, because strtod alone would also take forms such as "inf"
// or hexadecimal. `p` stays put on failure.
bool read_real(std::string_view l, std::size_t& p, double& out) {
    std::size_t q = p;
    if (q < l.size() && (l[q] == '+' || l[q] == '-')) ++q;
    // Counts digits on both sides of the point: "5." and ".5" pass, "-" and "." do not.
    std::size_t digits = 0;
    while (q < l.size() && l[q] >= '0' && l[q] <= '9') ++q, ++digits;
    if (q < l.size() && l[q] == '.') {
        ++q;
        while (q < l.size() && l[q] >= '0' && l[q] <= '9') ++q, ++digits;
    }
    if (digits == 0) return false;
    if (q < l.size() && (l[q] == 'e' || l[q] == 'E')) {
        // The exponent is taken only if it has digits. For "1e" the number ends after the 1 and
        // the caller then meets the 'e'.
        std::size_t e = q + 1;
        if (e < l.size() && (l[e] == '+' || l[e] == '-')) ++e;
        std::size_t ed = 0;
        while (e < l.size() && l[e] >= '0' && l[e] <= '9') ++e, ++ed;
        if (ed) q = e;
    }
    std::string num(l.substr(p, q - p));
    char* end = nullptr;
    out = std::strtod(num.c_str(), &end);
    p = q;
    return true;
}

// Without an opening quote `p` is unchanged; for an unclosed string it ends at the end of the
// line, which becomes the error position.
bool read_string(std::string_view l, std::size_t& p, std::string& out) {
    if (p >= l.size() || l[p] != '"') return false;
    std::size_t q = p + 1;
    out.clear();
    while (q < l.size()) {
        const char c = l[q];
        if (c == '"') {
            p = q + 1;
            return true;
        }
        // Known escapes are consumed as pairs, otherwise the quote in \" would close the string.
        // An unknown one falls through: the backslash is kept and the next turn takes the
        // character after it.
        if (c == '\\' && q + 1 < l.size()) {
            const char n = l[q + 1];
            if (n == 'n') {
                out.push_back('\n');
                q += 2;
                continue;
            }
            if (n == '\\') {
                out.push_back('\\');
                q += 2;
                continue;
            }
            if (n == '"') {
                out.push_back('"');
                q += 2;
                continue;
            }
        }
        out.push_back(c);
        ++q;
    }
    p = q;
    return false;  // not closed before the end of the line
}

}  // namespace

// As read_value; with `pool` and `pooled` the value's own argument block is pooled too (a
// fact's block is not: it becomes the fact's vector).
static bool read_term(std::string_view l, std::size_t& p, const Domain& d, Term& out,
                      TermPool* pool, bool pooled) {
    skip_blanks(l, p);
    switch (d.kind) {
        case Kind::integer: {
            std::int64_t v = 0;
            // Scanning with a copy leaves `p` at the start of the number on failure, also when it
            // is out of range.
            std::size_t q = p;
            if (!scan_integer(l, q, v)) return false;
            // Must precede the narrowing cast: 32768 is refused instead of turning into another
            // number.
            if (!in_int16(v)) return false;
            p = q;
            out = Term::integer(static_cast<std::int16_t>(v));
            return true;
        }
        case Kind::real: {
            double v = 0;
            if (!read_real(l, p, v)) return false;
            out = Term::real(v);
            return true;
        }
        case Kind::string: {
            std::string s;
            if (!read_string(l, p, s)) return false;
            if (pool) {
                Term t;
                t.s = pool->text(s);
                out = std::move(t);
            } else {
                out = Term::str(std::move(s));
            }
            return true;
        }
        case Kind::list: {
            if (p >= l.size() || l[p] != '[') return false;
            ++p;
            std::vector<Term> elems;
            elems.reserve(4);
            std::size_t save = p;
            if (expect(l, p, ']')) {
                out = Term::list({});
                return true;
            }
            p = save;
            // At least one element is due here, the empty list being handled above. After a comma
            // another value must follow, so ["a",] fails.
            for (;;) {
                Term e;
                if (!read_term(l, p, *d.element, e, pool, true)) return false;
                elems.push_back(std::move(e));
                if (expect(l, p, ',')) continue;
                if (expect(l, p, ']')) break;
                return false;
            }
            out = Term::list(std::move(elems));
            // Elements were read with `pooled` true, so inner blocks are shared before the block
            // that holds them.
            if (pool && pooled) pool->share(out.args);
            return true;
        }
        case Kind::compound: {
            // Blanks count as part of the name: "message (" looks up "message " and is refused.
            std::size_t q = p;
            while (q < l.size() && l[q] != ',' && l[q] != '(' && l[q] != ')' && l[q] != ']') ++q;
            const int alt = d.find_alt(l.substr(p, q - p));
            if (alt < 0) return false;
            p = q;
            const Alternative& a = d.alts[static_cast<std::size_t>(alt)];
            std::vector<Term> args;
            if (!a.args.empty()) {
                if (!expect(l, p, '(')) return false;
                args.reserve(a.args.size());
                for (std::size_t k = 0; k < a.args.size(); ++k) {
                    Term v;
                    if (!read_term(l, p, *a.args[k], v, pool, true)) return false;
                    args.push_back(std::move(v));
                    // With two arguments this wants ',' after the first and ')' after the second,
                    // so a wrong argument count fails here.
                    if (!expect(l, p, k + 1 < a.args.size() ? ',' : ')')) return false;
                }
            }
            out = Term::compound(static_cast<std::uint16_t>(alt), std::move(args));
            if (pool && pooled) pool->share(out.args);
            return true;
        }
    }
    return false;
}

bool read_value(std::string_view l, std::size_t& p, const Domain& d, Term& out, TermPool* pool) {
    return read_term(l, p, d, out, pool, true);
}

// Reading stops at the end of the value, so text after the closing ")" is ignored. `rel` and `out`
// are set only on success, `errpos` only on failure.
bool read_fact(const Section& s, std::string_view line, std::size_t& rel, Fact& out,
               std::size_t& errpos, TermPool* pool) {
    std::size_t p = 0;
    Term t;
    if (!read_term(line, p, *s.fact_domain(), t, pool, false)) {
        errpos = p;
        return false;
    }
    rel = t.alt;
    out = std::move(t.args);
    return true;
}

// A last line without '\n' is still returned, and `pos_` then rests at the end of the text. For
// "a\r\nb" the calls give "a", then "b".
std::string LineReader::next() {
    const std::size_t end = text_.find('\n', pos_);
    const std::size_t stop = end == std::string::npos ? text_.size() : end;
    std::string line = text_.substr(pos_, stop - pos_);
    pos_ = end == std::string::npos ? text_.size() : end + 1;
    if (line.find('\r') != std::string::npos) std::erase(line, '\r');
    return line;
}

std::uint32_t FactReader::open(std::string_view name, HostFiles& files) {
    std::string text;
    const std::uint32_t rc = files.read(name, text);
    // A failed read installs an empty text, so lines of a file opened earlier cannot be read on.
    lines_ = LineReader(rc == FILE_OK ? std::move(text) : std::string());
    return rc;
}

bool FactReader::read(const Section& s, std::size_t& rel, Fact& out) {
    std::string line = lines_.next();
    std::size_t pos = 0;
    if (read_fact(s, line, rel, out, pos, &pool_)) return true;
    err_ = ReadError{std::move(line), pos};
    return false;
}

// Adds to what the section holds. Facts before a malformed line stay in it, and the lines after
// are not read.
LoadStatus load(std::string_view name, Section& s, ReadError* err, HostFiles& files) {
    FactReader r;
    if (r.open(name, files) != FILE_OK) return LoadStatus::cannot_open;
    while (!r.at_end()) {
        std::size_t rel = 0;
        Fact f;
        if (!r.read(s, rel, f)) {
            if (err) *err = r.last_error();
            return LoadStatus::malformed;
        }
        s.at(rel).add_end(std::move(f));
    }
    return LoadStatus::ok;
}

// Relations go out in index order; the '\r' of each line end is dropped again by LineReader::next.
std::string save_text(const Section& s) {
    std::string out;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const Relation& r = s.at(k);
        r.for_each([&](const Fact& f) {
            out += write_fact(r, f);
            out += "\r\n";
        });
    }
    return out;
}

std::uint32_t save(std::string_view name, const Section& s, HostFiles& files) {
    return files.replace(name, save_text(s));
}

}  // namespace qf
