/*
 * Builds the option tables of the programs and matches command line arguments against them.
 * ParseOptions records each accepted argument in its table row, while ScanLogOption may have
 * filled the /L1: row before it. Bad arguments are collected and reported together at the end, so
 * the user sees them in one run.
 */
#include "install/options.h"

#include <cstring>

#include "install/messages.h"
#include "install/run_state.h"
#include "zrdbcs.h"

namespace inst {

namespace {

OptionRecord row(const char* typed, std::uint16_t min_abbrev, bool takes_value) {
    OptionRecord r{};
    // The record starts zeroed and the copy leaves the last byte alone, so a long name is cut but
    // still terminated.
    std::strncpy(r.typed_name, typed, sizeof r.typed_name - 1);
    std::strncpy(r.bare_name, typed + 1, sizeof r.bare_name - 1);
    r.min_abbrev = takes_value ? 0 : min_abbrev;
    r.takes_value = takes_value ? 1 : 0;
    return r;
}

OptionRecord value(const char* typed) { return row(typed, 0, true); }
OptionRecord flag(const char* typed) { return row(typed, 1, false); }

bool matches(const OptionRecord& r, const std::string& word) {
    const std::size_t bare = std::strlen(r.bare_name);
    if (r.takes_value) return word.compare(0, bare, r.bare_name) == 0;
    return word.size() >= r.min_abbrev && word.size() <= bare &&
           std::strncmp(r.bare_name, word.c_str(), word.size()) == 0;
}

}  // namespace

// Row order matters: the first matching row wins, and ParseOptions takes required options as row
// indexes.
std::vector<OptionRecord> ServerOptionTable() {
    return {value("/S:"),       value("/T:"),     value("/L1:"),      value("/TU:"),
            flag("/NOAPPEND"),  flag("/INSTALL"), flag("/UNINSTALL"), flag("/QUIET"),
            flag("/DISKSPACE"), flag("/VERSION"), value("/UI:")};
}

std::vector<OptionRecord> AgentOptionTable() {
    return {value("/S:"),      value("/T:"),     value("/L1:"),      value("/TU:"),
            flag("/NOAPPEND"), flag("/INSTALL"), flag("/UNINSTALL"), flag("/QUIET"),
            flag("/VERSION"),  value("/UI:")};
}

std::vector<OptionRecord> ImageOptionTable() {
    return {value("/S:"), value("/T:"), flag("/DISKSPACE")};
}

OptionRecord* FindOption(OptionRecord* table, int rows, const char* typed) {
    for (int i = 0; table && i < rows; ++i)
        if (std::strcmp(table[i].typed_name, typed) == 0) return &table[i];
    return nullptr;
}

Irc ParseOptions(int argc, char** argv, OptionRecord* table, int rows, const int* required,
                 int required_count) {
    Irc result = IRC_OK;
    std::string unrecognised, repeated, missing;
    for (int i = 1; i < argc; ++i) {
        std::string copy = argv[i];
        // Matching uses an upper-case copy; the value is taken from argv and keeps its case.
        mc_strupr(copy.data());
        if (copy.size() < 2 || (copy[0] != '/' && copy[0] != '-')) {
            unrecognised += std::string(argv[i]) + " ";
            result = IRC_COMMAND_LINE;
            continue;
        }
        const std::string word = copy.substr(1);
        int hit = -1;
        for (int r = 0; r < rows && hit < 0; ++r)
            if (matches(table[r], word)) hit = r;
        if (hit < 0) {
            unrecognised += std::string(argv[i]) + " ";
            result = IRC_COMMAND_LINE;
            continue;
        }
        OptionRecord& r = table[hit];
        // Only value options can be repeated by mistake; giving a flag twice is accepted. A row
        // filled in advance passes once, after which its mark is cleared.
        if (r.takes_value && r.value && r.repeat_state != -1) {
            repeated += std::string(r.typed_name) + " ";
            result = IRC_COMMAND_LINE;
            continue;
        }
        r.repeat_state = 0;
        r.state = 1;
        r.arg_index = i;
        // The pointer leads into argv, past the name: /S:C:\SRC skips 3 characters and gives
        // C:\SRC.
        r.value = r.takes_value ? argv[i] + std::strlen(r.typed_name) : nullptr;
    }
    for (int k = 0; k < required_count; ++k) {
        const OptionRecord& r = table[required[k]];
        // An empty value such as a bare /S: is not null and counts as given. Flags have no value,
        // so the required indexes must name value options.
        if (!r.value) {
            missing += std::string(r.typed_name) + " ";
            result = IRC_COMMAND_LINE;
        }
    }
    const std::string& name = ShownProgramName();
    if (!missing.empty()) {
        ShowMessage(3, {name});
        ShowMessage(4, {missing});
    }
    if (!repeated.empty()) {
        ShowMessage(5, {name});
        ShowMessage(6, {repeated});
    }
    if (!unrecognised.empty()) {
        ShowMessage(1, {name});
        ShowMessage(2, {unrecognised});
    }
    return result;
}

}  // namespace inst
