// The command-line options of the three installers and their parser.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "install/codes.h"

namespace inst {

struct OptionRecord {
    char typed_name[13];            // "/S:"
    char bare_name[13];             // "S:"
    std::uint16_t min_abbrev;       // flags: least length of a shortened name; 0 for values
    const char* value = nullptr;    // the text behind the typed name, case as typed
    std::int32_t repeat_state = 0;  // -1: filled in before parsing (the early /L1: scan)
    std::uint16_t state = 0;        // 0 not given, 1 given, 2 default
    std::uint32_t takes_value = 0;  // 1 "/NAME:value", 0 a flag
    std::int32_t arg_index = -1;    // the argument taken; -1 while not given
};

// Rows of the server installer's table; the agent installer's has the same rows without
// /DISKSPACE (AgentRow), the image builder's three rows (ImageRow).
enum ServerRow {
    ROW_S,
    ROW_T,
    ROW_L1,
    ROW_TU,
    ROW_NOAPPEND,
    ROW_INSTALL,
    ROW_UNINSTALL,
    ROW_QUIET,
    ROW_DISKSPACE,
    ROW_VERSION,
    ROW_UI,
    SERVER_ROWS
};
enum AgentRow {
    AROW_S,
    AROW_T,
    AROW_L1,
    AROW_TU,
    AROW_NOAPPEND,
    AROW_INSTALL,
    AROW_UNINSTALL,
    AROW_QUIET,
    AROW_VERSION,
    AROW_UI,
    AGENT_ROWS
};
enum ImageRow { IROW_S, IROW_T, IROW_DISKSPACE, IMAGE_ROWS };

// Fresh option tables.
std::vector<OptionRecord> ServerOptionTable();
std::vector<OptionRecord> AgentOptionTable();
std::vector<OptionRecord> ImageOptionTable();

// Parses argv[1..argc-1] into `table` (see the installers' README for the rules); reports
// missing (messages 3, 4), repeated (5, 6) and unrecognised (1, 2) options; 0 or 0x1600.
// Values point into argv.
// Threads: the main thread.
Irc ParseOptions(int argc, char** argv, OptionRecord* table, int rows, const int* required,
                 int required_count);

// The row of `table` whose typed name is `typed` ("/T:"), or null.
OptionRecord* FindOption(OptionRecord* table, int rows, const char* typed);

}  // namespace inst
