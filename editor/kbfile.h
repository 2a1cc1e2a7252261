// The knowledge-base file "YQVORN.kb" in the current directory: loading it (at start-up and on
// request "1"), saving it (request "99") and the orderly close (request "101").
// Threads: the engine's one thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "editor/context.h"

namespace qe {

constexpr const char* kKbBase = "YQVORN";
constexpr const char* kKbDatabase = "kb";

// How a load found the file.
enum class Consulted { loaded, missing, unreadable };

// Loads the file into the knowledge base, tolerantly: every line that is a fact is added at the
// end of its relation in file order, a line that is not is skipped, and the first such line is
// reported with error "0002" (the line as read, the file name in capitals). A line that is only
// the end-of-file mark 0x1A is skipped without a report. A missing file gives error "0001"
// (the name in capitals), a file that exists but cannot be read error "0067" (the same
// insert); in both cases the knowledge base stays as it was.
Consulted consult_(Context& c, const std::string& file);

// Request "1" and start-up: consult_ the file; when it was found the knowledge base counts as
// saved (a reload that finds no file keeps the unsaved mark); the identifier lists are rebuilt.
// Always true.
bool load(Context& c);

// Writes the knowledge base to "<base>.<ext lower-cased>", replacing the file atomically, so
// that the inference engine never reads half a file. Error "0003" with the name and false when
// it cannot be written (the old file then stays as it was).
bool sv(Context& c, std::string_view base, std::string_view ext);

// Request "99": sv, then the knowledge base counts as saved. False (the mark kept) when the save
// failed.
bool save_kb(Context& c);

// Request "101": with unsaved changes warning "0055" ("Knowledge Base"); otherwise the reply
// "101$0", a pause of 500 ms, and Context::end is set. False when the reply could not be written
// (the engine then goes on serving).
bool close_vorn(Context& c);

}  // namespace qe
