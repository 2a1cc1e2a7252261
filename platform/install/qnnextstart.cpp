// qnnextstart: plays the next start of the machine of $QUILLON_MACHINE for the installers'
// move-at-boot component (a test tool of the project; nothing on Linux reads CONFIG.SYS).
//
// When CONFIG.SYS of the boot drive registers the component (hrxinst/nextstart.h) and the
// component's files are where the statements say, it carries out the boot-time list line by
// line, reports each action on standard output, and deletes the list. Exit codes: 0 done (also
// when there is nothing to do), 1 some action failed or a line was not an action, 2 the
// component is registered but its files are missing, 3 CONFIG.SYS cannot be read.
#include <cstdio>
#include <string>

#include "hrx/file.h"
#include "hrxinst/drives.h"
#include "hrxinst/nextstart.h"

int main() {
    char boot = 0;
    if (hrxinst::query_boot_drive(boot) != hrx::NO_ERROR) {
        std::fprintf(stderr, "qnnextstart: the machine has no boot drive\n");
        return 3;
    }
    const std::string config = std::string(1, boot) + ":\\CONFIG.SYS";
    std::string text;
    if (hrx::APIRET rc = hrx::read_text_file(config, text)) {
        std::fprintf(stderr, "qnnextstart: %s cannot be read (host error %u)\n", config.c_str(),
                     static_cast<unsigned>(rc));
        return 3;
    }
    const auto statements = hrxinst::parse_startup_settings(text);
    const std::string list = hrxinst::registered_boot_list(statements);
    if (list.empty()) {
        std::printf("qnnextstart: the move-at-boot component is not registered in %s\n",
                    config.c_str());
        return 0;
    }
    // The driver and the program must be in place, or the machine would not run them.
    for (const auto& s : statements) {
        if (s.key != "DEVICE" && s.key != "RUN") continue;
        const auto words = hrxinst::split_words(s.value);
        if (words.size() < 2 || words[1] != list) continue;
        if (!hrx::file_exists(words[0])) {
            std::fprintf(stderr, "qnnextstart: %s is missing\n", words[0].c_str());
            return 2;
        }
    }
    std::string actions;
    if (hrx::APIRET rc = hrx::read_text_file(list, actions)) {
        if (rc == hrx::ERROR_FILE_NOT_FOUND || rc == hrx::ERROR_PATH_NOT_FOUND) {
            std::printf("qnnextstart: no boot-time list %s\n", list.c_str());
            return 0;
        }
        std::fprintf(stderr, "qnnextstart: %s cannot be read (host error %u)\n", list.c_str(),
                     static_cast<unsigned>(rc));
        return 1;
    }
    std::vector<std::size_t> bad;
    const auto parsed = hrxinst::parse_boot_list(actions, bad);
    int status = 0;
    for (std::size_t line : bad) {
        std::fprintf(stderr, "qnnextstart: line %zu of %s is not an action\n", line, list.c_str());
        status = 1;
    }
    for (const auto& a : parsed) {
        std::string what = a.verb;
        for (const auto& p : a.paths) what += " " + p;
        const hrx::APIRET rc = hrxinst::carry_out(a);
        if (rc) {
            std::fprintf(stderr, "qnnextstart: %s failed (host error %u)\n", what.c_str(),
                         static_cast<unsigned>(rc));
            status = 1;
        } else {
            std::printf("qnnextstart: %s\n", what.c_str());
        }
    }
    // The component consumes the list at the start.
    if (hrx::APIRET rc = hrx::file_delete(list)) {
        std::fprintf(stderr, "qnnextstart: %s cannot be deleted (host error %u)\n", list.c_str(),
                     static_cast<unsigned>(rc));
        status = 1;
    }
    return status;
}
