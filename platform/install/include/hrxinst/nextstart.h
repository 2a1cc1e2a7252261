// The next start of the machine, as far as the installers' move-at-boot component is concerned:
// the start-up settings file tells whether the component is registered, and the boot-time list
// says what it does.
//
// The component is registered when CONFIG.SYS holds a DEVICE statement whose first word names a
// file VEKTRQLK.SYS and whose second word names the list, and a RUN statement whose first word
// names VEKTRQLK.EXE with the same list. The list ("VEKTRQLK.LST") holds one action a line,
// ended by CR LF, the file ended by ^Z: "MOVE staged-file destination-directory", "ERASE file",
// "RD directory"; a path holding a blank is written in double quotes.
//
// Both files come from outside (any program may have written them): the parsers check every
// bound and never read past the text they are given.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "hrx/codes.h"

namespace hrxinst {

using hrx::APIRET;

// One statement of a start-up settings file: its key (the text before the first "=" in upper
// case, blanks and tabs removed: "SET PATH" gives "SETPATH") and its value (after the "=", as
// written, without the line end). Lines without "=" are not statements.
struct StartupStatement {
    std::string key;
    std::string value;
};

// The statements of `text`, in order; a ^Z ends the text.
// Threads: any (both parsers and split_words).
std::vector<StartupStatement> parse_startup_settings(std::string_view text);

// The words of `text`: separated by blanks and tabs; double quotes group a word (and are
// dropped). An unclosed quote runs to the end of the text.
std::vector<std::string> split_words(std::string_view text);

// The list's path when `statements` register the component (see above), else "".
std::string registered_boot_list(const std::vector<StartupStatement>& statements);

struct BootAction {
    std::string verb;                // "MOVE", "ERASE" or "RD" (upper case)
    std::vector<std::string> paths;  // two for MOVE, one otherwise
    std::size_t line = 0;            // its line number, from 1
};

// The actions of a boot-time list, in order. A line with an unknown verb or the wrong number of
// paths is not an action: its number goes to `bad_lines`.
std::vector<BootAction> parse_boot_list(std::string_view text, std::vector<std::size_t>& bad_lines);

// Carries out one action on the machine's drives: MOVE replaces the file of the staged file's
// name in the destination directory by the staged file; ERASE deletes a file; RD removes an
// empty directory. The host code of the failing step.
// Threads: any.
APIRET carry_out(const BootAction& action);

}  // namespace hrxinst
