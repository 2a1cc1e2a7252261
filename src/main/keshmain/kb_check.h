// What the server says at start about the engine's files in its working directory: whether the
// knowledge base is there, how many of its lines the engine will reject, and whether the
// message files of the components it names can be found.
//
// Threads: any; reads files only, locks nothing.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace keshmain {

struct KbCheck {
    bool found = false;                          // the knowledge-base file exists and can be read
    std::size_t facts = 0;                       // lines read as facts
    std::size_t damaged = 0;                     // lines the engine rejects (each logged by it)
    std::vector<std::string> prefixes;           // component prefixes of its messages, sorted
    std::vector<std::string> missing_msg_files;  // "<PREFIX>.MSG" not on the message path
};

// Reads `kb` as the engine does and looks up the message file of each component prefix of its
// `message` facts. A file that cannot be read gives `found` false and nothing else.
KbCheck check_knowledge_base(const std::filesystem::path& kb);

// The engine's log directory as YQVORN.cfg in `dir` sets it ("LogFilePath="), else `dir`.
std::filesystem::path engine_log_dir(const std::filesystem::path& dir);

}  // namespace keshmain
