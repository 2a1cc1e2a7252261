// Outside programs and modules of the installers, and the tone.
//
// Outside programs (the command processor "CMD.EXE", "XCOPY", the archiver) are programs of the
// project found only in the running program's own directory (a name matches the file whose
// name, without ".EXE", is the same in any case), never in the current directory or PATH. They
// are started with an argument vector, never through a shell, inherit standard input, output,
// error and the environment, and are waited for.
//
// Modules (the install-routine library "TRQIROUT") are shared libraries "<name>.so" (any case)
// in the first directory of $QUILLON_MODULE_PATH (colon-separated) that has one, else in the
// running program's own directory.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hrx/codes.h"
#include "hrx/seam.h"

namespace hrxinst {

using hrx::APIRET;

// The Linux path of the outside program `name`; ERROR_FILE_NOT_FOUND when the own directory
// has none, ERROR_INVALID_NAME for a name with a path separator or drive.
// Threads: any.
APIRET find_outside_program(std::string_view name, std::filesystem::path& out);

// The result of a program that ran: its exit code, or `abnormal` when a signal ended it.
struct ProgramResult {
    int code = 0;
    bool abnormal = false;
};

// Runs `name` with `args` and waits for its end. ERROR_FILE_NOT_FOUND (no such program), or the
// host code of a failed start. A keyboard interrupt meanwhile ends the program too.
// Threads: the main thread (one program at a time).
APIRET run_outside_program(std::string_view name, const std::vector<std::string>& args,
                           ProgramResult& result);

using HMODULE = void*;

// Loads module `name`. ERROR_FILE_NOT_FOUND when no directory holds it, ERROR_BAD_EXE_FORMAT
// when it cannot be loaded.
// Threads: any.
APIRET load_module(std::string_view name, HMODULE& out);
// The entry `name` of a loaded module; ERROR_PROC_NOT_FOUND when it has none.
APIRET query_proc_addr(HMODULE module, const char* name, void*& out);
// Unloads a module.
APIRET free_module(HMODULE module);

// The tone generator: a beep of `hz` for `ms`. The default rings the terminal bell when
// standard error is a terminal, and does nothing (and does not wait) otherwise.
class Tones {
public:
    virtual ~Tones() = default;
    virtual void beep(unsigned hz, unsigned ms) = 0;
};
extern hrx::Seam<Tones> tones;

}  // namespace hrxinst
