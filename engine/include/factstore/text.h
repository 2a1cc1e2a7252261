// The fact-file text form: one fact a line, "name(arg,...)", strings in double quotes with
// backslash escapes, lists in brackets, integers in decimal, reals with six significant digits.
//
// Threads: the writers and readers of values any (the domains and sections read must not change
// meanwhile); load and save as the Section they fill or read, on its owner's thread. The file
// calls go to the HostFiles given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "factstore/host_files.h"
#include "factstore/store.h"

namespace qf {

// Appends the text of a value of domain `d`.
void write_value(std::string& out, const Term& v, const Domain& d);
std::string write_value(const Term& v, const Domain& d);
// The real as written in fact files: at most six significant digits, plain notation for a
// decimal exponent from -4 to 5, else exponent form ("1.23457e+06"); no trailing zeros.
std::string write_real(double v);
// One fact line without its line end.
std::string write_fact(const Relation& r, const Fact& f);

// Reads one value of domain `d` from `line` at `pos`. On failure `pos` is where parsing stopped.
// With a pool, its long texts share the blocks of equal texts read through the pool before.
bool read_value(std::string_view line, std::size_t& pos, const Domain& d, Term& out,
                TermPool* pool = nullptr);
// Reads one fact of section `s` from a line: `rel` is the relation's index. Text after the
// fact's end is ignored. On failure `errpos` is where parsing stopped. `pool` as read_value's.
bool read_fact(const Section& s, std::string_view line, std::size_t& rel, Fact& out,
               std::size_t& errpos, TermPool* pool = nullptr);

// The line that the last failed read stopped on, and where.
struct ReadError {
    std::string line;
    std::size_t position = 0;
};

// Lines of a text: every CR dropped, LF ends a line, a last line without LF still a line.
class LineReader {
public:
    explicit LineReader(std::string text) : text_(std::move(text)) {}
    bool at_end() const { return pos_ >= text_.size(); }
    // The next line (empty at the end).
    std::string next();

private:
    std::string text_;
    std::size_t pos_ = 0;
};

// Reads a fact file line by line (the tolerant load is built from it). Equal long texts of the
// facts it reads share one block.
class FactReader {
public:
    // Opens the file; FILE_OK, or the host code when it cannot be read.
    std::uint32_t open(std::string_view name, HostFiles& files = host_files());
    bool at_end() const { return lines_.at_end(); }
    // Parses the next line as a fact of `s`; false for a malformed line (see last_error).
    // Past the end it reads the empty line, which fails.
    bool read(const Section& s, std::size_t& rel, Fact& out);
    const ReadError& last_error() const { return err_; }

private:
    LineReader lines_{std::string()};
    ReadError err_;
    TermPool pool_;
};

enum class LoadStatus { ok, cannot_open, malformed };

// Adds every fact of the file at the end of its relation, without clearing the section first.
// The first malformed line stops the load; facts before it stay; `err` tells the line.
LoadStatus load(std::string_view name, Section& s, ReadError* err = nullptr,
                HostFiles& files = host_files());
// The whole section's text: relations in declaration order, facts in table order, CR LF each.
std::string save_text(const Section& s);
// Writes the section to the file, replacing it atomically; a host code on failure (the old
// file then stays as it was).
std::uint32_t save(std::string_view name, const Section& s, HostFiles& files = host_files());

}  // namespace qf
