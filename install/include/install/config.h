// The start-up settings file editor: CONFIG.SYS held in memory as one text.
//
// The text always ends with CR LF and one ^Z (the loader makes it so); lines are separated by
// CR, LF or any run of them, and every search ends at the first ^Z. A statement is found by its
// key: the keyword of its kind in upper case, the blank after "SET" or "REM" removed, then "=".
// Lines are matched by their normalized text (NormalizeStatement). Positions are offsets into
// the text; kNone is "no such line". The file comes from outside: every operation stays inside
// the text it is given, whatever the file holds.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "hrx/file.h"
#include "install/codes.h"

namespace inst {

enum StatementKind : unsigned {
    KIND_NAME = 200,        // NAME=value
    KIND_SET = 201,         // SET NAME=value
    KIND_SET_LIST = 202,    // SET NAME=a;b
    KIND_PATH = 203,        // SET PATH=
    KIND_DPATH = 204,       // SET DPATH=
    KIND_LIBPATH = 205,     // LIBPATH=
    KIND_DEVICE = 206,      // DEVICE=
    KIND_RUN = 207,         // RUN=
    KIND_IFS = 208,         // IFS=
    KIND_PROTSHELL = 209,   // PROTSHELL= (a list separated by blanks)
    KIND_BOOKSHELF = 210,   // SET BOOKSHELF=
    KIND_CALL = 211,        // CALL=
    KIND_REM_DEVICE = 212,  // REM DEVICE=
    KIND_REM_CALL = 213,    // REM CALL=
    KIND_REM_IFS = 214,     // REM IFS=
    KIND_REM_RUN = 215,     // REM RUN=
    KIND_HELP = 216,        // SET HELP=
};

constexpr std::size_t kNone = std::string::npos;
// Where AddConfigValue puts a new statement or list element (any other value is an offset).
constexpr std::size_t kAtEnd = kNone - 1;       // at the end
constexpr std::size_t kAtStart = kNone - 2;     // at the start
constexpr std::size_t kBeforeKind = kNone - 3;  // before the first statement of the kind
constexpr std::size_t kAfterKind = kNone - 4;   // after the last statement of the kind

// The key of `kind` ("SETPATH="); for the kinds 200 to 202 `name` is the variable's name. Any
// other kind gives "=".
// Threads: any (all the text operations).
std::string BuildStatementKey(unsigned kind, const std::string& name);
// What a line is matched by: up to its line end, upper case (double-byte aware), leading
// blanks and tabs removed, and every blank and tab before the first "=" removed
// ("set  path = E:\X" gives "SETPATH= E:\X").
std::string NormalizeStatement(std::string_view line);
// Whether the ";"-list holds the element (both compared in upper case by the caller); an
// element holding ";" must stand as consecutive elements.
bool ContainsListElement(const std::string& list, const std::string& element);
// The start of the first non-empty line after the line at `pos`; kNone at the ^Z.
std::size_t NextStatementLine(const std::string& text, std::size_t pos);

// The first line from `from` whose normalized text begins with the key of `kind` (built with
// `match` as the name for the kinds 200 to 202) and, for the value-matched kinds (206, 207, 208,
// 211 to 215) with a non-empty `match`, holds `match` in upper case. `value` (when given) gets
// the line's text after its first "=", as written. kNone when there is none.
std::size_t FindStatement(const std::string& text, std::size_t from, unsigned kind,
                          const std::string& match, std::string* value);
// Makes sure the statement exists (searched from `from`) and holds `value`: a single-value
// statement gets `value` as its whole value, a list gets the element unless it holds it already.
// Returns the start of the statement's line.
std::size_t AddConfigValue(std::string& text, std::size_t from, unsigned kind,
                           const std::string& match, const std::string& value,
                           std::size_t position);
// Takes `value` out of a list statement, or whole statements out (all of them for the
// value-matched kinds, else the first). The start of the first line touched, or kNone.
std::size_t RemoveConfigValue(std::string& text, unsigned kind, const std::string& name,
                              const std::string& value);
// Adds the two statements of the move-at-boot component on start-up drive `drive` ("C:").
void AddBootTimeStatements(std::string& text, const std::string& drive);

// The file held open, locked against every other opener, from the load to the write-back.
struct ConfigImage {
    std::string path;
    std::string text;
    hrx::HFILE handle = hrx::INVALID_HFILE;
};
// Loads the file; trailing bytes 0 to 13, 26 and 32 are dropped and CR LF ^Z appended. The host
// code (2 when the file is missing, 30 when it is empty).
// Threads: the main thread (this and the rest).
hrx::APIRET LoadConfigImage(const std::string& path, ConfigImage& image);
// Replaces the file atomically by the text, inside a must-complete section, and releases it.
hrx::APIRET WriteConfigImage(ConfigImage& image);
// Releases the file unchanged.
void CloseConfigImage(ConfigImage& image);

// The whole update of the run's mode: backup CONFIG.QVD first, then the target directory added
// to (or taken out of) the search-path statements, and with boot actions pending the
// move-at-boot component. The agent installer changes SET PATH, SET DPATH and LIBPATH only.
// 0 or an installer code after message 32.
Irc UpdateConfigSys();

}  // namespace inst
