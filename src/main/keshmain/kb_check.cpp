/*
 * Inspects the engine's knowledge base and configuration file for the server's start-up report.
 * The check reads the facts into a local store, counting good and bad lines and gathering message
 * prefixes, and only then searches the message directories for one file per distinct prefix. The
 * log directory lookup is separate and shares no state with it.
 */
#include "kb_check.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "core/model.h"
#include "factstore/text.h"
#include "hrx/msg.h"

namespace keshmain {

KbCheck check_knowledge_base(const std::filesystem::path& kb) {
    KbCheck out;
    qn::Store store;
    qf::FactReader reader;
    if (reader.open(kb.string()) != 0) return out;
    out.found = true;
    std::set<std::string> prefixes;
    const qf::Relation* message_rel = store.kb.find("message");
    while (!reader.at_end()) {
        std::size_t rel = 0;
        qf::Fact f;
        // A failed read counts as damage only if its line is neither empty nor a lone 0x1A, the
        // DOS end-of-file mark.
        if (reader.read(store.kb, rel, f)) {
            ++out.facts;
            if (&store.kb.at(rel) == message_rel && !f.empty())
                prefixes.insert(qn::msg_of(f[0]).prefix);
        } else if (reader.last_error().line != "\x1a" && !reader.last_error().line.empty()) {
            ++out.damaged;  // the engine reports each of these lines
        }
    }
    out.prefixes.assign(prefixes.begin(), prefixes.end());
    const auto dirs = hrx::message_path();
    for (const std::string& p : out.prefixes) {
        const std::string name = p + ".MSG";
        bool found = false;
        for (const auto& d : dirs) {
            // With the error code, a directory that cannot be opened yields no entries instead of
            // throwing.
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(d, ec)) {
                std::string n = e.path().filename().string();
                // Upper-casing the file's name lets "abc.msg" satisfy prefix "ABC", which looks
                // for "ABC.MSG".
                std::transform(n.begin(), n.end(), n.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                if (n == name) found = true;
            }
            if (found) break;
        }
        if (!found) out.missing_msg_files.push_back(name);
    }
    return out;
}

std::filesystem::path engine_log_dir(const std::filesystem::path& dir) {
    std::ifstream in(dir / "YQVORN.cfg");
    std::string line;
    std::filesystem::path out = dir;
    while (std::getline(in, line)) {
        std::string low = line;
        std::transform(low.begin(), low.end(), low.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto eq = low.find('=');
        if (eq == std::string::npos) continue;
        std::string key = low.substr(0, eq);
        key.erase(0, key.find_first_not_of(" \t"));
        // For an all-blank key, npos + 1 wraps to 0, so the erase stays valid.
        key.erase(key.find_last_not_of(" \t") + 1);
        if (key != "logfilepath") continue;
        std::string v = line.substr(eq + 1);
        v.erase(0, v.find_first_not_of(" \t"));
        v.erase(v.find_last_not_of(" \t\r") + 1);
        // There is no break, so the last usable setting wins; an empty value or "." leaves the
        // earlier result. "LogFilePath = logs" gives dir/logs, while an absolute path replaces
        // dir.
        if (!v.empty() && v != ".")
            out = std::filesystem::path(v).is_absolute() ? std::filesystem::path(v) : dir / v;
    }
    return out;
}

}  // namespace keshmain
