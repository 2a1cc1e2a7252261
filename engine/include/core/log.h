// The engine's log (".LOG") and error log (".ERR"), its message texts, and the entries that
// the inference record writes.
//
// Writing an entry cannot fail to the caller: a file that cannot be written is retried, then
// given up (AddToFile alone returns a code).
//
// Threads: one. LogFiles and EngineLog are used by the engine's thread and lock nothing. They
// call LogEnv's services and the host files; EngineLog::issue_err_msg also calls send_err_msg,
// which the engine points at its pipe.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "factstore/host_files.h"
#include "hrx/clock.h"
#include "core/messages.h"
#include "core/model.h"

namespace qn {

inline constexpr const char* kEngineMsgFile = "ENGINE.MSG";

// What the file functions need of the outside world.
struct LogEnv {
    qf::HostFiles* files = nullptr;      // host_files() when null
    MessageSource* msgs = nullptr;       // messages() when null
    std::function<hrx::DateTime()> now;  // hrx::local_time when empty
    std::function<void(int ms)> pause;   // hrx::sleep_ms when empty
};

// The file functions: dated entries and raw lines, filtered by the current output level.
class LogFiles {
public:
    explicit LogFiles(LogEnv env = {});

    // Entries of a level above OutputLevel are filtered out; level -1 is the error log.
    std::int16_t OutputLevel = 1;
    // The directory of the two files ("yqvorn.LOG", "yqvorn.ERR").
    std::string LogPath = ".";

    // A dated entry with the title and the text of message `number` (`count` of the three
    // insertions used, none unless 1..3), its line ends as CR LF. A file that cannot be
    // written is tried 50 times, 50 ms apart; after such a failure, every entry of the same
    // pass is tried once. 0 when written or filtered out, 1 when the file could not be written.
    std::int16_t AddToFile(std::int16_t level, std::int16_t number, std::int16_t count,
                           const std::string& i1, const std::string& i2, const std::string& i3,
                           std::string_view title);
    // A raw line (CR LF before it), filtered and retried as AddToFile; a failure is not
    // reported.
    void AddToFile1(std::int16_t level, std::string_view text);
    // The message text (at most 1022 characters, without its line end); a missing message
    // gives the message source's text that says so.
    std::string GenMsg(std::int16_t number, std::int16_t count, const std::string& i1,
                       const std::string& i2, const std::string& i3);
    // A dated error-log entry (level -1): the return code, the failing call and the detail as
    // insertions.
    void LogError(std::int16_t number, std::int32_t rc, std::string_view call,
                  std::string_view detail, std::string_view title);

    // A new pass of the main loop: after a failed entry, entries fail fast until then.
    void begin_pass() { failed_this_pass_ = false; }
    // The file name for an entry of `level`.
    std::string file_name(std::int16_t level) const;

private:
    std::string lookup(std::int16_t number, std::int16_t count, const std::string& i1,
                       const std::string& i2, const std::string& i3, std::size_t buffer);
    bool write(const std::string& name, const std::string& data);

    LogEnv env_;
    bool failed_this_pass_ = false;
};

// A file name in a directory: "dir\name", or "dir/name" when the directory is a Linux path.
std::string join_dir(const std::string& dir, const std::string& name);

// The three texts of an insertion list: the first three, missing ones empty.
Strings comp_to_three(const Strings& list);

// The rule procedures over the store.
class EngineLog {
public:
    // `host` null: host_files(). `store`, `files` and `host` must outlive the EngineLog.
    EngineLog(Store& store, LogFiles& files, qf::HostFiles* host = nullptr);

    // Sends an error packet's text to the server (the pipe link's send; none in tests).
    std::function<void(const std::string& text)> send_err_msg;

    LogFiles& files() { return files_; }

    // An entry of message `number` at `level` (title "engine"). Insertions: at most three are
    // used, and none when more than three are given.
    void log_msg(std::int16_t level, std::int16_t number, const Strings& inserts);
    // The message's text to send_err_msg (when set), then an error-log entry of it.
    void issue_err_msg(std::int16_t number, const Strings& inserts);
    // The message's text, insertions as log_msg.
    std::string gen_msg(std::int16_t number, const Strings& inserts);
    // A trace entry (level 3) without insertions.
    void log_trace(std::int16_t number) { log_msg(3, number, {}); }

    // "YQVORN" with the extension in the first configured log directory, other than ".", that
    // holds files; otherwise in the current directory.
    std::string get_full_log_name() const { return full_name(".LOG"); }
    std::string get_full_backlog_name() const { return full_name(".BLG"); }
    std::string get_full_err_name() const { return full_name(".ERR"); }
    std::string get_full_backerr_name() const { return full_name(".BER"); }

    // A located cause as message 153 (its blank values shown as "?"); nullopt when the
    // knowledge base has no text for the cause.
    std::optional<std::string> lc_str(const Lc& lc);
    // The texts of the causes that have one, a line each.
    std::string lcs_str(const std::vector<Lc>& lcs);
    // Message 162 for no causes; empty otherwise.
    std::string no_causes_str(const std::vector<Lc>& lcs);

    // The entries of the inference record at `level`. log_event, log_trig_proc and
    // log_cond_proc write nothing when no event of that id is stored; log_modified_cl nothing
    // when the causes did not change.
    void log_event(std::int16_t level, const std::string& event);
    void log_been_notified(std::int16_t level, const std::string& cluster);
    void log_cond_wait(std::int16_t level, const std::string& event);
    void log_trig_wait(std::int16_t level, const std::string& event);
    void log_trig(std::int16_t level, const std::string& triggered, const std::string& companion);
    void log_trig_proc(std::int16_t level, const std::string& event);
    void log_cond_proc(std::int16_t level, const std::string& event);
    // Fails (false) when either cause has no text.
    bool log_imply(std::int16_t level, const Lc& a, const Lc& b);
    void log_lcs(std::int16_t level, const std::vector<Lc>& lcs);
    void log_new_cl(std::int16_t level, const std::string& cluster, const std::vector<Lc>& lcs);
    void log_modified_cl(std::int16_t level, const std::string& cluster,
                         const std::vector<Lc>& old_lcs, const std::vector<Lc>& new_lcs);

private:
    std::string full_name(const char* ext) const;
    void log_event_msg(std::int16_t level, std::int16_t number, const std::string& event);

    Store& store_;
    LogFiles& files_;
    qf::HostFiles* host_;
};

}  // namespace qn
