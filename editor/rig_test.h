// Test rig of the editing engine: an editor pipe in memory, a file store in memory, pauses
// that are only counted, and an engine over them.
#pragma once
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "editor/engine.h"
#include "factstore/host_files.h"

namespace qe::testing {

class FakePipe : public EditorPipe {
public:
    std::deque<std::string> requests;  // what the editor has written, in order
    std::vector<std::string> replies;  // what the engine wrote
    int open_failures = 0;             // opens that fail before one succeeds
    int opens = 0;
    int write_failures = 0;  // writes that fail before writes succeed again
    bool connected = true;

    std::uint32_t open() override {
        ++opens;
        if (open_failures > 0) {
            --open_failures;
            return 231;
        }
        return 0;
    }
    std::uint32_t peek(std::uint32_t& waiting, bool& conn) override {
        conn = connected;
        waiting = requests.empty() ? 0 : std::uint32_t(requests.front().size());
        return 0;
    }
    std::uint32_t read(std::string& out, std::uint32_t max, bool& truncated) override {
        out = requests.front();
        requests.pop_front();
        truncated = out.size() > max;
        if (truncated) out.resize(max);
        return 0;
    }
    std::uint32_t write(const std::string& bytes) override {
        if (write_failures > 0) {
            --write_failures;
            return 109;
        }
        replies.push_back(bytes);
        return 0;
    }
};

class MemFiles : public qf::HostFiles {
public:
    std::map<std::string, std::string> files;
    bool deny_read = false;     // reading an existing file fails with "access denied"
    bool deny_replace = false;  // replacing fails with "access denied"

    std::uint32_t read(std::string_view name, std::string& out) override {
        auto it = files.find(std::string(name));
        if (it == files.end()) return qf::FILE_NOT_FOUND;
        if (deny_read) return qf::ACCESS_DENIED;
        out = it->second;
        return qf::FILE_OK;
    }
    std::uint32_t replace(std::string_view name, std::string_view contents) override {
        if (deny_replace) return qf::ACCESS_DENIED;
        files[std::string(name)] = std::string(contents);
        return qf::FILE_OK;
    }
    std::uint32_t append(std::string_view, std::string_view) override { return qf::ACCESS_DENIED; }
    std::uint32_t info(std::string_view name, std::uint64_t& size, qf::Stamp&) override {
        auto it = files.find(std::string(name));
        if (it == files.end()) return qf::FILE_NOT_FOUND;
        size = it->second.size();
        return qf::FILE_OK;
    }
    bool dir_has_files(std::string_view) override { return !files.empty(); }
    std::uint32_t copy(std::string_view, std::string_view) override { return qf::ACCESS_DENIED; }
    std::uint32_t remove(std::string_view name) override {
        return files.erase(std::string(name)) ? qf::FILE_OK : qf::FILE_NOT_FOUND;
    }
};

// An engine whose pipe, files and pauses are all in memory.
struct Rig {
    FakePipe pipe;
    MemFiles files;
    std::vector<int> pauses;
    Engine engine{pipe, [this](int ms) { pauses.push_back(ms); }, files};

    Context& ctx() { return engine.context(); }
    Db& db() { return engine.db(); }
    // Serves one request as the loop would and gives the replies it wrote.
    std::vector<std::string> serve(const std::string& request) {
        pipe.replies.clear();
        engine.process_packet(request, request.size() > PipeLink::kRequestMax);
        return pipe.replies;
    }
    // Starts a request without serving it, so that a test can call procedures inside it.
    void begin(const std::string& code) {
        pipe.replies.clear();
        engine.replies().record_ft(code, false);
    }
    std::string last_reply() const { return pipe.replies.empty() ? "" : pipe.replies.back(); }
};

}  // namespace qe::testing
