/*
 * Loads the sections "cfg", "kb" and "stt" from files into the store, notices newer files, saves
 * sections and moves oversized logs to backups. consult_ tries a strict load first and falls back
 * to tolr_consult, which goes on past bad lines and reports them. Each load records the file's
 * time in "current_version", and changed() compares that with the file. look_ahead stores file
 * information that info() hands out once; maintain drops it before changing files.
 */
#include "core/files.h"

#include "factstore/intread.h"
#include "factstore/text.h"
#include "core/timecalc.h"
#include "core/tools.h"

namespace qn {

using qf::Term;

namespace {
const Time kNone{};  // the date of a file that was missing when last loaded

// Ties a word of the cfg file to the relation that holds its number. "logfilepath" is not here, as
// its value is text.
struct Key {
    const char* key;
    const char* rel;
};
const Key kKeys[] = {
    {"duplicationfiltering", "rs_dist"},      {"triggerwait", "max_trig_time"},
    {"forcedresolution", "max_cluster_time"}, {"problemlifetime", "problem_life_time"},
    {"conditionwait", "max_cond_time"},       {"confidencelevel", "cfl_res_factor"},
    {"maxlogsize", "max_log_size"},           {"outputlevel", "output_level"}};
}  // namespace

// Without a host, the one from qf::host_files() is used, so host_ is not null.
SectionFiles::SectionFiles(Store& store, EngineLog& log, qf::HostFiles* host)
    : store_(store), log_(log), host_(host ? host : &qf::host_files()) {}

// Changes only a to z; other bytes, accented letters among them, stay as they are.
std::string SectionFiles::upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The default serves when the relation holds no fact, as before a load or when the file does not
// set it.
std::int16_t SectionFiles::int_setting(const char* rel, std::int16_t dflt) const {
    const qf::Fact* f = store_.cfg[rel].find_first();
    return f ? (*f)[0].i : dflt;
}

std::string SectionFiles::log_path_() const {
    const auto f = store_.cfg["logfile_path"].first();
    return f ? (*f)[0].s.str() : std::string(".");
}

// The log path and the output level come from "cfg", so they are applied after the sections are
// loaded.
void SectionFiles::ld() {
    for (const char* s : {"cfg", "kb", "stt"}) consult_(file_of(s), s);
    set_log_path();
    set_output_level();
}

// Loads one section only; a new log path or output level is not applied here.
void SectionFiles::ld(std::string_view section) { consult_(file_of(section), section); }

// A file that cannot be looked up is recorded with the time kNone, which makes changed() true once
// the file exists.
void SectionFiles::record_last_update(const std::string& file, std::string_view section) {
    std::uint64_t size = 0;
    qf::Stamp st;
    Time t = kNone;
    if (host_->info(file, size, st) == qf::FILE_OK)
        t = Time{std::int16_t(st.year),  std::int16_t(st.month),   std::int16_t(st.day),
                 std::int16_t(st.hours), std::int16_t(st.minutes), std::int16_t(st.seconds)};
    auto& cv = store_.internal["current_version"];
    cv.remove_all({Term::str(std::string(section))});
    cv.add_end({Term::str(std::string(section)), to_term(t)});
}

void SectionFiles::consult_(const std::string& file, std::string_view section) {
    qf::Section* sec = store_.section(section);
    std::uint64_t size = 0;
    qf::Stamp st;
    if (!sec || host_->info(file, size, st) != qf::FILE_OK) {
        log_.issue_err_msg(100, {upper(file)});
        // Recorded as "none", so that the file is loaded by the reload check once it appears.
        if (sec) record_last_update(file, section);
        return;
    }
    if (section == "kb" || section == "cfg" || section == "stt") {
        report_if_says_nothing(file);
        // Recorded before the file is read, so a write in a later second while loading still
        // counts as a change.
        record_last_update(file, section);
        sec->clear();
        // Only a full success ends here. A cfg file of "key=value" lines is not made of facts and
        // goes on to tolr_consult.
        if (qf::load(file, *sec, nullptr, *host_) == qf::LoadStatus::ok) return;
    }
    // The file is about to be read a second time, so its time is taken again.
    record_last_update(file, section);
    tolr_consult(file, section);
}

// Only reports: number 111 for an empty file, 112 with the offset of the first zero byte. The load
// goes ahead either way.
void SectionFiles::report_if_says_nothing(const std::string& file) {
    std::string text;
    if (host_->read(file, text) != qf::FILE_OK) return;  // the load reports it
    std::int16_t number = 0;
    Strings inserts{upper(file)};
    if (text.empty()) {
        number = 111;
    } else if (const auto nul = text.find('\0'); nul != std::string::npos) {
        number = 112;
        inserts.push_back(std::to_string(nul));
    } else {
        return;
    }
    log_.issue_err_msg(number, inserts);
    if (on_unusable_file) on_unusable_file(log_.gen_msg(number, inserts));
}

void SectionFiles::tolr_consult(const std::string& file, std::string_view section) {
    qf::Section* sec = store_.section(section);
    if (!sec) return;
    if (section == "cfg") {
        // The lines come from the text just written to "temp.cfg", so that a work file that
        // could not be replaced is never read stale.
        std::string text = clean_file(file);
        sec->clear();
        qf::LineReader lines(std::move(text));
        while (!lines.at_end()) consult_cfg_line(lines.next());
        return;
    }
    // The strict load may have added facts before it failed; without this they would be there
    // twice.
    sec->clear();
    qf::FactReader r;
    if (r.open(file, *host_) != qf::FILE_OK) return;
    do {
        std::size_t rel = 0;
        qf::Fact f;
        // A line that cannot be read is reported and skipped, and the facts after it still load.
        if (r.read(*sec, rel, f))
            sec->at(rel).add_end(std::move(f));
        else
            handle_rt_error(file, r.last_error().line);
    } while (!r.at_end());
}

void SectionFiles::handle_rt_error(const std::string& file, const std::string& line) {
    // The old end-of-file character on a line of its own is no error.
    if (line == "\x1a") return;
    log_.issue_err_msg(107, {line, upper(file)});
}

std::string SectionFiles::clean_str(const std::string& file, std::string_view text) {
    std::string out;
    bool on = false;
    while (true) {
        if (!on) {
            const std::size_t b = text.find("/*");
            if (b == std::string_view::npos) {
                out += text;
                return out;
            }
            out += text.substr(0, b);
            text = text.substr(b);
            on = true;
        } else {
            const std::size_t e = text.find("*/");
            if (e == std::string_view::npos) {
                out += text;
                log_.issue_err_msg(108, {file});
                return out;
            }
            text = text.substr(e + 2);
            on = false;
        }
    }
}

std::string SectionFiles::clean_file(const std::string& file) {
    std::string text;
    host_->read(file, text);
    const std::size_t eof = text.find('\x1a');
    // Cut before the comments are removed, so a comment that runs past the end-of-file character
    // counts as unclosed.
    if (eof != std::string::npos) text.resize(eof);
    // Replaced as a whole; an existing entry or link of that name is never written through.
    std::string clean = clean_str(file, text);
    host_->replace("temp.cfg", clean);
    return clean;
}

// A blank text gives nothing without a report; other texts that are not 16-bit integers are
// reported as 110.
std::optional<std::int16_t> SectionFiles::str_int_(std::string_view text) {
    const auto v = qf::read_int_text(text);
    if (!v && !blank(text)) log_.issue_err_msg(110, {deblank_dup(text).value_or("")});
    return v;
}

// Handles one "key=value" line. A line without "=" is passed over in silence, and an unknown key
// is reported as 109.
void SectionFiles::consult_cfg_line(std::string_view raw) {
    const std::size_t eq = raw.find('=');
    if (eq == std::string_view::npos) return;
    // The whole line is put in lower case, a log path included. The length stays the same, so `eq`
    // found in `raw` still fits.
    std::string line(raw);
    for (char& c : line)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // Keeps the "=", so a line without a key, such as "=5", yields "=" as its key and is reported.
    const std::string_view head = std::string_view(line).substr(0, eq + 1);
    const std::string value = line.substr(eq + 1);
    std::size_t p = 0;
    while (p < head.size() && (head[p] == ' ' || head[p] == '\t')) ++p;
    std::size_t q = p;
    auto is_letter = [](char c) { return c >= 'a' && c <= 'z'; };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // The key is the first token: a word that starts with a letter, a run of digits, or one other
    // character. The rest of the head is ignored.
    if (q < head.size() && is_letter(head[q])) {
        while (q < head.size() && (is_letter(head[q]) || is_digit(head[q]) || head[q] == '_')) ++q;
    } else if (q < head.size() && is_digit(head[q])) {
        while (q < head.size() && is_digit(head[q])) ++q;
    } else if (q < head.size()) {
        ++q;
    }
    const std::string key(head.substr(p, q - p));

    for (const auto& k : kKeys) {
        if (key != k.key) continue;
        // A blank value leaves the setting untouched, as does one that str_int_ refuses.
        if (blank(value)) return;
        const auto v = str_int_(value);
        if (!v) return;
        auto& r = store_.cfg[k.rel];
        // Cleared only once the new value is known to be good; of repeated keys the last one wins.
        r.clear();
        r.add_end({Term::integer(*v)});
        return;
    }
    if (key == "logfilepath") {
        const auto v = deblank_dup(value);
        if (!v) {
            log_.issue_err_msg(109, {"logfilepath"});
            return;
        }
        auto& r = store_.cfg["logfile_path"];
        r.clear();
        r.add_end({Term::str(*v)});
        return;
    }
    log_.issue_err_msg(109, {key});
}

// Asks for both files in one host call and replaces answers kept from before.
void SectionFiles::look_ahead(const std::string& a, const std::string& b) {
    const std::string_view names[] = {a, b};
    qf::HostFiles::Info got[2];
    host_->infos(names, got);
    looked_.assign({Looked{a, got[0]}, Looked{b, got[1]}});
}

std::uint32_t SectionFiles::info(const std::string& file, std::uint64_t& size, qf::Stamp& st) {
    for (auto it = looked_.begin(); it != looked_.end(); ++it) {
        if (it->file != file) continue;
        const qf::HostFiles::Info got = it->info;
        // An answer serves once; the next question about the same file goes to the host.
        looked_.erase(it);
        if (got.rc == qf::FILE_OK) {
            size = got.size;
            st = got.written;
        }
        return got.rc;
    }
    return host_->info(file, size, st);
}

Time SectionFiles::chk_last_update(std::string_view section) {
    const std::string file = file_of(section);
    std::uint64_t size = 0;
    qf::Stamp st;
    if (info(file, size, st) != qf::FILE_OK) {
        // A missing file is a normal state: reported once when it goes missing.
        if (missing_reported_.insert(file).second) log_.issue_err_msg(105, {file});
        return kNone;
    }
    // Forgets the report once the file is there, so that its next disappearance is reported again.
    missing_reported_.erase(file);
    return Time{std::int16_t(st.year),  std::int16_t(st.month),   std::int16_t(st.day),
                std::int16_t(st.hours), std::int16_t(st.minutes), std::int16_t(st.seconds)};
}

// True only if the file is newer than the recorded time, so an older copy put in its place goes
// unnoticed. A missing file gives kNone, which is not later than any recorded time. A section that
// was never recorded counts as unchanged.
bool SectionFiles::changed(std::string_view section) {
    const qf::Fact* f = store_.internal["current_version"].find_str(0, section);
    if (!f) return false;
    const Time recorded = time_of((*f)[1]);
    return earlier(recorded, chk_last_update(section));
}

// The extension doubles as the section name: with "STT" the section "stt" is saved to a file
// ending in ".STT".
void SectionFiles::sv(const std::string& base, const std::string& ext) {
    std::string lower = ext;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    save_ext(base + "." + ext, lower);
}

void SectionFiles::save_ext(const std::string& file, std::string_view section) {
    qf::Section* sec = store_.section(section);
    if (!sec || qf::save(file, *sec, *host_) != qf::FILE_OK) log_.issue_err_msg(101, {upper(file)});
}

// A handler, when set, takes the place of the direct change to the log files.
void SectionFiles::set_output_level() {
    const std::int16_t v = output_level_();
    if (on_output_level)
        on_output_level(v);
    else
        log_.files().OutputLevel = v;
}

void SectionFiles::set_log_path() {
    const std::string v = log_path_();
    if (on_log_path)
        on_log_path(v);
    else
        log_.files().LogPath = v;
}

std::optional<double> SectionFiles::get_size(const std::string& file) {
    std::uint64_t size = 0;
    qf::Stamp st;
    if (host_->info(file, size, st) != qf::FILE_OK) {
        log_.issue_err_msg(100, {file});
        return std::nullopt;
    }
    return double(std::uint32_t(size));
}

// Moves the file to its backup when it is larger than the limit, which counts units of 1024 bytes:
// with 64, a file of 65536 bytes stays and one of 65537 is moved. True means that something was
// tried or reported, not that the move worked.
bool SectionFiles::maintain(const std::string& file, BackupName backup) {
    std::uint64_t size = 0;
    qf::Stamp st;
    const auto rc = info(file, size, st);
    if (rc == qf::FILE_NOT_FOUND) return false;
    const double limit = double(max_log_size_()) * 1024.0;
    if (rc == qf::FILE_OK && !(double(std::uint32_t(size)) > limit)) return false;
    // What follows reports or changes files: answers looked at before it no longer serve.
    forget_looked();
    // The size just read serves; only a failed look-up is made again, for its report.
    const auto bytes =
        rc == qf::FILE_OK ? std::optional<double>(double(std::uint32_t(size))) : get_size(file);
    // Removed only after the copy succeeded, so a failed backup loses no entries.
    if (bytes && *bytes > limit && host_->copy(file, (log_.*backup)()) == qf::FILE_OK)
        host_->remove(file);
    return true;
}

void SectionFiles::maintain_logfile_size() {
    maintain(log_.get_full_log_name(), &EngineLog::get_full_backlog_name);
}

void SectionFiles::maintain_errfile_size() {
    maintain(log_.get_full_err_name(), &EngineLog::get_full_backerr_name);
}

void SectionFiles::maintain_log_sizes() {
    const std::string log = log_.get_full_log_name();
    std::string err = log_.get_full_err_name();
    // Both files are looked up at once. If the first log needs nothing, the answer for the second
    // still serves.
    look_ahead(log, err);
    // A moved log can leave its directory without files, which changes where the error log is.
    if (maintain(log, &EngineLog::get_full_backlog_name)) err = log_.get_full_err_name();
    maintain(err, &EngineLog::get_full_backerr_name);
    // Drops an answer that was not used, so that a later info() does not get an old one.
    forget_looked();
}

}  // namespace qn
