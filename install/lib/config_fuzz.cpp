// Fuzzes the installers' reading and editing of the start-up settings file CONFIG.SYS: any file
// is loaded as the installers load it, then edited as an installation and a removal edit it
// (the search-path statements, the move-at-boot statements), without a crash, a leak or
// undefined behaviour. Every edit keeps the text's end mark, and a list statement the
// installation adds the target to holds the target afterwards.
//
// Byte 0 of an input picks the run (bit 0: removal, bit 1: the agent's installer, bit 2: boot
// actions pending, bit 3: a target with a blank, so quoted); the rest is the file.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/config.h"
#include "install/fileinst.h"
#include "install/paths.h"

namespace {

namespace fs = std::filesystem;

// A machine of the installers' own: drive C only, in a directory of its own.
fs::path make_machine() {
    char tmpl[] = "/tmp/qninst-fuzz-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "C");
    std::ofstream(dir / "machine.cfg") << "drive C type=fixed fs=HPFS root=C\nboot=C\n";
    ::setenv("QUILLON_MACHINE", dir.c_str(), 1);
    return dir;
}

bool holds(const std::string& text, unsigned kind, const std::string& value) {
    std::string list;
    if (inst::FindStatement(text, 0, kind, "", &list) == inst::kNone) return false;
    return inst::ContainsListElement(inst::upper(list), inst::upper(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace inst;
    static const fs::path machine = make_machine();
    if (size == 0) return 0;
    const unsigned run = data[0];
    std::ofstream(machine / "C" / "CONFIG.SYS", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data) + 1, std::streamsize(size - 1));
    ConfigImage image;
    if (LoadConfigImage("C:\\CONFIG.SYS", image) != hrx::NO_ERROR) return 0;
    std::string& text = image.text;
    if (text.size() < 3 || text.compare(text.size() - 3, 3, "\r\n\x1A") != 0) std::abort();

    std::string value;
    QuoteIfNeeded((run & 8) ? "C:\\MY PROD\\VEKQN" : "C:\\VEKQN", value);
    std::vector<unsigned> kinds{KIND_PATH, KIND_DPATH, KIND_LIBPATH};
    if (!(run & 2)) kinds.insert(kinds.end(), {KIND_HELP, KIND_BOOKSHELF});
    for (unsigned k : kinds) {
        if (run & 1) {
            RemoveConfigValue(text, k, "", value);
        } else {
            AddConfigValue(text, 0, k, "", value, kAtEnd);
            if (!holds(text, k, value)) std::abort();
        }
    }
    if (run & 4) AddBootTimeStatements(text, "C:");
    if (text.empty() || text.back() != '\x1A') std::abort();
    // The other statements the file may hold, looked up as the installers look them up.
    for (unsigned k = KIND_NAME; k <= KIND_HELP; ++k) {
        std::string v;
        for (std::size_t at = FindStatement(text, 0, k, "VEKTRQLK", &v); at != kNone;
             at = FindStatement(text, NextStatementLine(text, at), k, "VEKTRQLK", &v))
            if (at >= text.size()) std::abort();
    }
    CloseConfigImage(image);
    return 0;
}
