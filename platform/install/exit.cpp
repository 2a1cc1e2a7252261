/*
 * Ends an installer with a 16-bit code that a Linux exit status cannot hold: exit_status narrows
 * it through a fixed table, and exit_installer first writes the full code to a file when one is
 * named, then flushes the streams and leaves through hrx::exit_process.
 */
#include "hrxinst/exit.h"

#include <cstdio>
#include <cstdlib>

#include "exit_internal.h"
#include "hrx/thread.h"

namespace hrxinst {

std::uint8_t exit_status(std::uint16_t code) {
    switch (code) {
        case 0x0000:
            return 0;
        case 0xFE00:
            return 10;  // success; the machine must be restarted
        case 0x0800:
            return 20;
        case 0x0804:
            return 21;
        case 0x0808:
            return 22;
        case 0x0812:
            return 23;
        case 0x0816:
            return 24;
        case 0x1200:
            return 30;
        case 0x1204:
            return 31;
        case 0x1208:
            return 32;
        case 0x1600:
            return 40;
        case 0x1604:
            return 41;
        default:
            return 99;  // a code the table does not know: still a failure
    }
}

namespace detail {

void format_code(std::uint16_t code, char out[6]) {
    static const char hex[] = "0123456789ABCDEF";
    // Takes the digits from the top down: 0x1604 shifted by 12, 8, 4 and 0 gives 1, 6, 0 and 4.
    for (int i = 0; i < 4; ++i) out[i] = hex[(code >> (12 - 4 * i)) & 0xF];
    out[4] = '\n';
    out[5] = '\0';
}

}  // namespace detail

[[noreturn]] void exit_installer(std::uint16_t code) {
    if (const char* f = std::getenv("QUILLON_EXITCODE_FILE"); f && *f) {
        char text[6];
        detail::format_code(code, text);
        // A file that cannot be opened is passed over; the exit status still tells the result.
        if (FILE* out = std::fopen(f, "w")) {
            std::fputs(text, out);
            std::fclose(out);
        }
    }
    std::fflush(nullptr);
    hrx::exit_process(exit_status(code));
}

}  // namespace hrxinst
