#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "factstore/host_files.h"
#include "factstore/text.h"

namespace qn {

namespace stdfs = std::filesystem;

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

namespace {

std::string find_file(std::string_view file) {
    std::vector<stdfs::path> dirs;
    if (const char* mp = std::getenv("QUILLON_MSGPATH")) {
        std::string s(mp);
        std::size_t b = 0;
        while (b <= s.size()) {
            std::size_t e = s.find(':', b);
            if (e == std::string::npos) e = s.size();
            if (e > b) dirs.emplace_back(s.substr(b, e - b));
            b = e + 1;
        }
    }
    std::error_code ec;
    const stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
    if (!ec) dirs.push_back(exe.parent_path());
    dirs.emplace_back(".");
    for (const auto& d : dirs) {
        std::string text;
        const std::string name = (d / std::string(file)).string();
        if (qf::host_files().read(name, text) == qf::FILE_OK) return text;
    }
    return {};
}

}  // namespace

std::string FileMessages::get(std::string_view file, int number, const Strings& inserts) {
    return format_message(find_file(file), file, number, inserts);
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
