// The command-line program gthcapture: submits one failure record described by its options to
// this computer's capture store, lists the store, and dumps one record in hexadecimal.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "gthpsi32/record.h"

namespace gthpsi32::cli {

// Exit codes of the program.
inline constexpr int kOk = 0;
inline constexpr int kUsage = 1;   // bad command line or a record that cannot be built
inline constexpr int kFailed = 2;  // the store failed

// Turns the options of "submit" into a record description. The time, when not given, is the
// clock's local time now. False and a one-line reason for a bad option.
bool parse_submit(const std::vector<std::string>& args, FailureRecord& out, std::string& why);

// Runs the program with its arguments (without the program name).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gthpsi32::cli
