// An in-memory file system for the engine's tests: names fold case and "\" equals "/".
#pragma once
#include <map>
#include <set>
#include <string>

#include "core/messages.h"
#include "factstore/host_files.h"

namespace qn::fakes {

// Keeps files in a map from folded name to contents and stamp. Each operation folds its name
// through key first, so callers may spell a path in either case and with either slash. Writes need
// the directory part to be in dirs and stamp the file with now, which only moves when a test sets
// it. Entries that a test puts straight into files, dirs or unreadable must already be folded, or
// no lookup will match them.
class MemFiles : public qf::HostFiles {
public:
    struct File {
        std::string data;
        qf::Stamp stamp;
    };
    std::map<std::string, File> files;
    // dir_of gives "." for a name without a slash; without this entry, writes to plain names would
    // fail with PATH_NOT_FOUND.
    std::set<std::string> dirs{"."};
    std::set<std::string> unreadable;  // info and read fail with access denied
    qf::Stamp now{2026, 12, 21, 10, 0, 0};
    // Counts the calls of append, including those that fail for a missing directory.
    int appends = 0;

    // Slashes are folded before the prefix loop, so ".\.\Log.TXT" becomes "log.txt". Only ASCII
    // letters change case, and "." or ".." parts further inside stay as they are.
    static std::string key(std::string_view n) {
        std::string k(n);
        for (char& c : k) {
            if (c == '\\') c = '/';
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        while (k.rfind("./", 0) == 0) k = k.substr(2);
        return k;
    }
    // Expects a name already folded by key, since it looks for "/" only: "logs/a.txt" gives
    // "logs".
    static std::string dir_of(const std::string& k) {
        const auto p = k.rfind('/');
        return p == std::string::npos ? "." : k.substr(0, p);
    }
    bool dir_exists(const std::string& k) const { return dirs.count(dir_of(k)) > 0; }

    std::uint32_t read(std::string_view name, std::string& out) override {
        const auto k = key(name);
        // Tested before existence, so a listed name is denied even when there is no such file.
        if (unreadable.count(k)) return qf::ACCESS_DENIED;
        auto it = files.find(k);
        if (it == files.end()) return qf::FILE_NOT_FOUND;
        out = it->second.data;
        return qf::FILE_OK;
    }
    std::uint32_t replace(std::string_view name, std::string_view contents) override {
        const auto k = key(name);
        if (!dir_exists(k)) return qf::PATH_NOT_FOUND;
        files[k] = File{std::string(contents), now};
        return qf::FILE_OK;
    }
    std::uint32_t append(std::string_view name, std::string_view data) override {
        ++appends;
        const auto k = key(name);
        if (!dir_exists(k)) return qf::PATH_NOT_FOUND;
        // Creates an empty file when the name is new, so append also serves as create.
        auto& f = files[k];
        f.data += data;
        f.stamp = now;
        return qf::FILE_OK;
    }
    std::uint32_t info(std::string_view name, std::uint64_t& size, qf::Stamp& written) override {
        const auto k = key(name);
        if (unreadable.count(k)) return qf::ACCESS_DENIED;
        auto it = files.find(k);
        if (it == files.end()) return qf::FILE_NOT_FOUND;
        size = it->second.data.size();
        written = it->second.stamp;
        return qf::FILE_OK;
    }
    bool dir_has_files(std::string_view dir) override {
        const auto d = key(dir);
        // Only files directly in the directory count: "logs/old/x" does not make "logs" non-empty.
        for (const auto& [k, f] : files)
            if (dir_of(k) == d) return true;
        return false;
    }
    std::uint32_t copy(std::string_view from, std::string_view to) override {
        std::string data;
        if (auto rc = read(from, data)) return rc;
        // The copy gets the stamp now, not that of its source.
        return replace(to, data);
    }
    std::uint32_t remove(std::string_view name) override {
        return files.erase(key(name)) ? qf::FILE_OK : qf::FILE_NOT_FOUND;
    }
    std::string text(std::string_view name) const {
        auto it = files.find(key(name));
        return it == files.end() ? std::string() : it->second.data;
    }
    bool has(std::string_view name) const { return files.count(key(name)) > 0; }
};

// Message texts that show their number and insertions: "M<n>[a|b|c]" and CR LF.
class FakeMessages : public qn::MessageSource {
public:
    // The file name plays no part, so equal numbers from two files look alike; no insertions give
    // empty brackets.
    std::string get(std::string_view, int number, const qn::Strings& ins) override {
        std::string s(1, 'M');
        s += std::to_string(number);
        s += '[';
        for (std::size_t k = 0; k < ins.size(); ++k) s += (k ? "|" : "") + ins[k];
        return s + "]\r\n";
    }
};

}  // namespace qn::fakes
