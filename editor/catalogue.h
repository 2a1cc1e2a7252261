// The command catalogue: every request code the engine serves, with its handler and whether a
// success marks the knowledge base unsaved, and the dispatcher over it.
// Threads: the engine's one thread.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "editor/context.h"

namespace qe {

// A command's handler: reads its fields from `rest` (what follows the code and its "$"), does
// its work and puts its one result text, if it has one, in `data`. False when it fails; an
// error or warning it raised is then the request's reply.
using Handler = bool (*)(Context& c, std::string_view rest, std::vector<std::string>& data);

struct Command {
    std::string_view code;  // compared whole and case-sensitively: "16" is not "161"
    const char* name;
    Handler handler;  // null: not served yet, answered as an unknown code
    bool unsaved;     // a success marks the knowledge base unsaved
};

// Every command, in catalogue order.
std::span<const Command> catalogue();
// The command of `code`; null when the catalogue has none.
const Command* find_command(std::string_view code);

// Dispatches one request: the command of the code runs with the rest; a code without a command
// (or without a handler yet) gets error "0043" with the code. After a success the knowledge
// base is marked unsaved when the command's row says so. False when the command failed.
bool exec_function(Context& c, std::string_view code, std::string_view rest,
                   std::vector<std::string>& data);

}  // namespace qe
