/*
 * Passes the arguments and the standard streams to run and exits with its result.
 */
#include <iostream>

#include "gthcapture_cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return gthpsi32::cli::run(args, std::cout, std::cerr);
}
