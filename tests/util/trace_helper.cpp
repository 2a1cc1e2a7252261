// Test helper: holds a trace object and, for each line "trace N" on its standard input, writes
// the detail message "helper detail N" when bit 0x10 is set, then answers "bits X" with the
// switch word in hexadecimal. Ends at the end of its input.
#include <cstdio>
#include <iostream>
#include <string>

#include "zrtrace.h"

int main() {
    Trace_Class trace(1);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("trace ", 0) != 0) continue;
        if (Trace_Class::active_trace_items & Trace_Class::kDetail) {
            trace.Stream() << "helper detail " << line.substr(6) << std::endl;
            trace.Log();
        }
        std::printf("bits %x\n", unsigned(Trace_Class::active_trace_items.load()));
        std::fflush(stdout);
    }
    return 0;
}
