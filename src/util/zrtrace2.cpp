// zrtrace2: shows and changes the trace switches of every running process of the computer and
// rewrites the trace configuration file. The exit code is the trace command's result, except
// that an option the command cannot take makes it 2 (the others are still applied), and
// --help and --version are answered here.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "hrx/program.h"
#include "zrtrace.h"

namespace {

constexpr int kBadOption = 2;
constexpr int kFileFailed = 220;

// Whether `entry` is an option of the trace command's language; `level` is the trace level
// accepted so far (a level can only be raised within one command line).
bool valid_option(const std::string& entry, int& level) {
    if (entry.size() < 2 || (entry[0] != '-' && entry[0] != '/')) return false;
    const char letter = entry[1];
    std::string rest = entry.substr(1);
    if (letter != 'f' && letter != 'F')
        for (char& c : rest) c = char(std::tolower(static_cast<unsigned char>(c)));
    switch (std::tolower(static_cast<unsigned char>(letter))) {
        case 'a':
        case 'r':
        case 'm':
        case 'g':
        case 'i':
        case 'd':
            return true;
        case 'o':
            return rest.find("on") != std::string::npos || rest.find("off") != std::string::npos;
        case 'x':
            if (rest.find("x3") != std::string::npos && level < 4) return level = 4, true;
            if (rest.find("x2") != std::string::npos && level < 2) return level = 2, true;
            if (rest.find("x1") != std::string::npos && level < 1) return level = 1, true;
            return false;
        case 'f':
            return rest.find("f:") != std::string::npos || rest.find("F:") != std::string::npos;
        default:
            return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zrtrace2 %s\n", hrx::system_version());
        return 0;
    }
    const bool help =
        argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    bool status = false, bad = false;
    int level = 0;
    for (int i = 1; i < argc && !help; ++i) {
        if (argv[i][0] == '?')
            status = true;
        else if (!valid_option(argv[i], level))
            bad = true;
    }
    int r;
    {
        Trace_Class trace(0);  // never empties the trace file, even as the first object
        r = TraceFix(&trace, help ? 1 : argc, argv);  // one argument: the usage message
    }
    if (r == kFileFailed)
        std::fprintf(stderr,
                     "zrtrace2: the trace file or qntrace.cfg beside the program cannot be "
                     "written (see the error log)\n");
    if (r == 0 && bad && !status) r = kBadOption;
    return r;
}
