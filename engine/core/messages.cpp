#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "factstore/text.h"
#include "hrx/msg.h"

namespace qn {

std::string format_message(std::string_view file_text, std::string_view file, int number,
                           const Strings& inserts) {
    qf::LineReader lines{std::string(file_text)};
    std::string prefix, text;
    bool found = false;
    char type = 'N';
    while (!lines.at_end()) {
        const std::string line = lines.next();
        if (found) {
            if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
                std::size_t p = line.find_first_not_of(" \t");
                text += "\r\n" + line.substr(p == std::string::npos ? line.size() : p);
                continue;
            }
            break;
        }
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("prefix ", 0) == 0) {
            prefix = line.substr(7);
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(line.c_str(), &end, 10);
        if (end == line.c_str() || n != number) continue;
        std::string rest(end);
        std::size_t p = rest.find_first_not_of(' ');
        if (p == std::string::npos) rest.clear(); else rest = rest.substr(p);
        if (!rest.empty()) {
            type = rest[0];
            rest = rest.size() > 2 ? rest.substr(2) : std::string();
        }
        text = rest;
        found = true;
    }
    char id[32];
    if (!found) {
        std::snprintf(id, sizeof id, "%04d", number);
        return "SYS0317: The system cannot find message " + std::string(id) + " in message file " +
               std::string(file) + ".\r\n";
    }
    // Insertions %1..%9 in one pass.
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '%' && k + 1 < text.size() && text[k + 1] >= '1' && text[k + 1] <= '9') {
            const std::size_t idx = std::size_t(text[k + 1] - '1');
            if (idx < inserts.size()) {
                out += inserts[idx];
                ++k;
                continue;
            }
        }
        out.push_back(text[k]);
    }
    if (type == 'E' || type == 'W' || type == 'I' || type == 'P' || type == 'H') {
        std::snprintf(id, sizeof id, "%s%04d%c: ", prefix.c_str(), number, type);
        out = id + out;
    }
    return out + "\r\n";
}

std::string FileMessages::get(std::string_view file, int number, const Strings& inserts) {
    std::vector<const char*> ins;
    for (const auto& i : inserts) ins.push_back(i.c_str());
    std::string out;
    hrx::get_message(out, ins.data(), ins.size(), file, std::uint32_t(number));
    return out;
}

namespace {
std::mutex g_mu;
std::shared_ptr<MessageSource> g_msgs;
}  // namespace

MessageSource& messages() {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_msgs) g_msgs = std::make_shared<FileMessages>();
    return *g_msgs;
}

void set_messages(std::shared_ptr<MessageSource> m) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_msgs = std::move(m);
}

}  // namespace qn
