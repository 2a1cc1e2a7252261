/*
 * Turns engine messages and facts into log entries and appends them to a general log or, for level
 * -1, to an error log. LogFiles is the lower layer: it drops entries above OutputLevel, looks up
 * the message text, lays out the entry and retries the append. EngineLog sits on it, reads causes,
 * events and the log directory from the store, and passes them down as insertion strings. After an
 * append has failed for good, failed_this_pass_ makes later writes give up quickly, and it is not
 * cleared here, not even by a write that succeeds.
 */
#include "core/log.h"

#include <cstdio>

#include "core/tools.h"

namespace qn {

// Whatever the caller leaves empty falls back to the host's own files, messages, clock or sleep,
// so the methods below use all four without a check.
LogFiles::LogFiles(LogEnv env) : env_(std::move(env)) {
    if (!env_.files) env_.files = &qf::host_files();
    if (!env_.msgs) env_.msgs = &messages();
    if (!env_.now) env_.now = [] { return hrx::local_time(); };
    if (!env_.pause) env_.pause = [](int ms) { hrx::sleep_ms(ms); };
}

// The first character alone decides: "/tmp/x" and "a.LOG" give "/tmp/x/a.LOG", while "logs" gives
// "logs\a.LOG". An empty directory still gets the backslash.
std::string join_dir(const std::string& dir, const std::string& name) {
    // A Linux path takes its own separator; a host-style name the host's.
    return dir + (!dir.empty() && dir[0] == '/' ? "/" : "\\") + name;
}

// Exactly -1 selects the error log; any other level, lower ones included, goes to the general log.
std::string LogFiles::file_name(std::int16_t level) const {
    return join_dir(LogPath, std::string("yqvorn") + (level == -1 ? ".ERR" : ".LOG"));
}

std::string LogFiles::lookup(std::int16_t number, std::int16_t count, const std::string& i1,
                             const std::string& i2, const std::string& i3, std::size_t buffer) {
    Strings ins;
    // A count outside 1 to 3 passes no insertions at all, rather than the first three.
    if (count >= 1 && count <= 3) {
        const std::string* all[3] = {&i1, &i2, &i3};
        for (int k = 0; k < count; ++k) ins.push_back(*all[k]);
    }
    std::string text = env_.msgs->get(kEngineMsgFile, number, ins);
    if (text.size() > buffer) text.resize(buffer);  // the lookup cuts a longer text
    // Drops the CR LF that ends a message. As the cut comes first, a text that was too long loses
    // two real characters instead: a buffer of 300 leaves 298. The size test keeps the unsigned
    // subtraction from wrapping.
    if (text.size() >= 2) text.resize(text.size() - 2);
    return text;
}

// Every line end stored as CR LF.
static std::string crlf(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t k = 0; k < s.size(); ++k) {
        // Only a bare LF gains a CR: "a\nb" becomes "a\r\nb", and an existing CR LF is not
        // doubled. The k == 0 test guards the look at the previous character.
        if (s[k] == '\n' && (k == 0 || s[k - 1] != '\r')) out.push_back('\r');
        out.push_back(s[k]);
    }
    return out;
}

bool LogFiles::write(const std::string& name, const std::string& data) {
    // Up to 50 attempts with a pause after each; once an entry has failed, the rest of the
    // pass makes one attempt each, so that a missing directory does not stall the engine.
    const int attempts = failed_this_pass_ ? 1 : 50;
    for (int k = 0; k < attempts; ++k) {
        const bool ok = env_.files->append(name, data) == qf::FILE_OK;
        // The pause follows a successful append too, as the result is tested afterwards. A first
        // failure therefore waits 50 times 50 ms, 2.5 seconds in all; later writes in that pass do
        // not wait.
        if (!failed_this_pass_) env_.pause(50);
        if (ok) return true;
    }
    failed_this_pass_ = true;
    return false;
}

// Returns 1 only when the append failed. An entry dropped for its level gives 0, just like a
// written one, so 0 does not prove that anything is in the file.
std::int16_t LogFiles::AddToFile(std::int16_t level, std::int16_t number, std::int16_t count,
                                 const std::string& i1, const std::string& i2,
                                 const std::string& i3, std::string_view title) {
    // With OutputLevel 0, levels 0 and -1 are written and 1 is not; with -2 even errors are
    // dropped.
    if (level > OutputLevel) return 0;
    const std::string name = file_name(level);
    const std::string text = lookup(number, count, i1, i2, i3, 300);
    const hrx::DateTime t = env_.now();
    char head[64];
    // The empty strings printed with a width are padding. Date 10, gap 14, time 11 and gap 13 make
    // 48 characters, which leaves room in head.
    std::snprintf(head, sizeof head, "%04d-%02d-%02d%14s%02d:%02d:%02d.%02d%13s", t.year, t.month,
                  t.day, "", t.hours, t.minutes, t.seconds, t.hundredths, "");
    std::string entry = "\r\n\r\n\r\n";
    entry += head;
    entry += title;
    entry += "\r\n";
    entry.append(70, '\xC4');
    entry += "\r\n";
    // The entry has no line end of its own; the line breaks that open the next entry separate the
    // two.
    entry += crlf(text);
    return write(name, entry) ? 0 : 1;
}

// Writes the text without date or title. The result of the write is discarded, so a caller cannot
// tell that a raw line was lost.
void LogFiles::AddToFile1(std::int16_t level, std::string_view text) {
    if (level > OutputLevel) return;
    write(file_name(level), "\r\n" + crlf(text));
}

std::string LogFiles::GenMsg(std::int16_t number, std::int16_t count, const std::string& i1,
                             const std::string& i2, const std::string& i3) {
    return lookup(number, count, i1, i2, i3, 1024);
}

void LogFiles::LogError(std::int16_t number, std::int32_t rc, std::string_view call,
                        std::string_view detail, std::string_view title) {
    AddToFile(-1, number, 3, std::to_string(rc), std::string(call), std::string(detail), title);
}

// The result has exactly three items, padded with empty strings or cut, so callers may index 0 to
// 2 whatever they were given.
Strings comp_to_three(const Strings& list) {
    Strings out(3);
    for (std::size_t k = 0; k < 3 && k < list.size(); ++k) out[k] = list[k];
    return out;
}

EngineLog::EngineLog(Store& store, LogFiles& files, qf::HostFiles* host)
    : store_(store), files_(files), host_(host ? host : &qf::host_files()) {}

void EngineLog::log_msg(std::int16_t level, std::int16_t number, const Strings& inserts) {
    const Strings three = comp_to_three(inserts);
    // The count is that of the original list, not three. A list of four thus reaches lookup as 4
    // and the message gets no insertions.
    files_.AddToFile(level, number, std::int16_t(inserts.size()), three[0], three[1], three[2],
                     "engine");
}

std::string EngineLog::gen_msg(std::int16_t number, const Strings& inserts) {
    const Strings three = comp_to_three(inserts);
    return files_.GenMsg(number, std::int16_t(inserts.size()), three[0], three[1], three[2]);
}

// The message is sent whatever OutputLevel says; only the log entry is subject to it. The two
// texts come from separate lookups, so a long one is cut later when sent (1024) than when logged
// (300).
void EngineLog::issue_err_msg(std::int16_t number, const Strings& inserts) {
    const std::string text = gen_msg(number, inserts);
    if (send_err_msg) send_err_msg(text);
    log_msg(-1, number, inserts);
}

// The directory comes from the logfile_path facts, not from LogPath. The first one that is not "."
// and already holds files wins, and done turns the remaining facts into no-ops. Without such a
// directory the bare name is returned.
std::string EngineLog::full_name(const char* ext) const {
    bool done = false;
    std::string name;
    store_.cfg["logfile_path"].for_each([&](const qf::Fact& f) {
        if (done) return;
        const std::string& dir = f[0].s;
        if (dir != "." && host_->dir_has_files(dir)) {
            name = join_dir(dir, std::string("YQVORN") + ext);
            done = true;
        }
    });
    return done ? name : std::string("YQVORN") + ext;
}

// The first cause fact with this identifier supplies the text pieces in its third argument, and
// the variables are set between them. A cause absent from the knowledge base gives no text, and
// each caller decides what that means.
std::optional<std::string> EngineLog::lc_str(const Lc& lc) {
    const auto cause = store_.kb["cause"].first({qf::Term::str(lc.cause)});
    if (!cause) return std::nullopt;
    const std::string text = interleave_strs((*cause)[2].as_strings(), add_qmark(lc.vars));
    return gen_msg(153, {lc.cause, text, lc.location});
}

// Unknown causes are left out silently, so the result may have fewer lines than the list has
// items, or be empty.
std::string EngineLog::lcs_str(const std::vector<Lc>& lcs) {
    Strings texts;
    for (const auto& lc : lcs)
        if (auto s = lc_str(lc)) texts.push_back(*s);
    return list_to_string(texts, "\n");
}

std::string EngineLog::no_causes_str(const std::vector<Lc>& lcs) {
    return lcs.empty() ? gen_msg(162, {}) : std::string();
}

void EngineLog::log_event_msg(std::int16_t level, std::int16_t number, const std::string& event) {
    // Without a stored event there is no message identifier, and no entry.
    if (const auto m = event_msg(store_, event)) log_msg(level, number, {event, msg_str(*m)});
}

void EngineLog::log_event(std::int16_t level, const std::string& event) {
    log_event_msg(level, 151, event);
}
void EngineLog::log_trig_proc(std::int16_t level, const std::string& event) {
    log_event_msg(level, 158, event);
}
void EngineLog::log_cond_proc(std::int16_t level, const std::string& event) {
    log_event_msg(level, 159, event);
}

void EngineLog::log_been_notified(std::int16_t level, const std::string& cluster) {
    log_msg(level, 152, {cluster});
}

void EngineLog::log_cond_wait(std::int16_t level, const std::string& event) {
    log_msg(level, 154, {event});
}
void EngineLog::log_trig_wait(std::int16_t level, const std::string& event) {
    log_msg(level, 155, {event});
}

void EngineLog::log_trig(std::int16_t level, const std::string& triggered,
                         const std::string& companion) {
    log_msg(level, 156, {triggered, companion});
}

// False means that one of the causes is unknown and nothing was logged. True says only that both
// texts were found: the entry may still be dropped for its level.
bool EngineLog::log_imply(std::int16_t level, const Lc& a, const Lc& b) {
    const auto sa = lc_str(a), sb = lc_str(b);
    if (!sa || !sb) return false;
    log_msg(level, 157, {*sa + "\n", "\n" + *sb});
    return true;
}

void EngineLog::log_lcs(std::int16_t level, const std::vector<Lc>& lcs) {
    files_.AddToFile1(level, lcs_str(lcs));
}

void EngineLog::log_new_cl(std::int16_t level, const std::string& cluster,
                           const std::vector<Lc>& lcs) {
    // The middle part is empty when there are causes, which leaves a blank line before them. An
    // empty list gives message 162 there instead.
    files_.AddToFile1(level,
                      gen_msg(161, {cluster}) + "\n" + no_causes_str(lcs) + "\n" + lcs_str(lcs));
}

void EngineLog::log_modified_cl(std::int16_t level, const std::string& cluster,
                                const std::vector<Lc>& old_lcs, const std::vector<Lc>& new_lcs) {
    // The comparison depends on order: the same causes in another sequence count as a change.
    if (old_lcs == new_lcs) return;
    files_.AddToFile1(level, gen_msg(160, {cluster}) + "\n" + lcs_str(new_lcs));
}

}  // namespace qn
