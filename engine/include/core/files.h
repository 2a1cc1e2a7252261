// The configuration, knowledge-base and statistics files: loading, the key-and-value
// configuration form, file dates for the reload check, the statistics save, the settings'
// accessors, and the log-size upkeep.
//
// Problems with the files are not returned: they are issued as numbered messages through the
// EngineLog (an error packet and an error-log entry), and the engine goes on with what it has.
//
// Threads: one. A SectionFiles is used by the thread that owns its Store (the engine's) and
// locks nothing. It calls the host files, the EngineLog (whose error hook writes to the engine
// pipe) and its own on_output_level and on_log_path hooks.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>
#include <string_view>

#include "factstore/host_files.h"
#include "core/log.h"
#include "core/model.h"

namespace qn {

class SectionFiles {
public:
    // `host` null: host_files(). `store`, `log` and `host` must outlive the SectionFiles.
    SectionFiles(Store& store, EngineLog& log, qf::HostFiles* host = nullptr);

    // Hand the settings to the pipe link; by default they only become the log filter and
    // directory of the file functions.
    std::function<void(std::int16_t)> on_output_level;
    std::function<void(const std::string&)> on_log_path;
    // Called with the text of message 111 or 112 when a section file is empty or holds a NUL
    // byte (qnengine shows it on standard error); the message is logged either way.
    std::function<void(const std::string&)> on_unusable_file;

    // The base name of the section files, and a section's file ("YQVORN.kb").
    static std::string dft_filename_() { return "YQVORN"; }
    static std::string file_of(std::string_view section) {
        return dft_filename_() + "." + std::string(section);
    }

    // All three section files, then the log directory and the output level.
    void ld();
    // One section's file only.
    void ld(std::string_view section);
    // Loads the file into the section in place of what it held, and records the file's date.
    // A missing file or unknown section: message 100, and the file recorded as missing so that
    // the reload check loads it once it appears. A file that the strict load rejects is loaded
    // again by tolr_consult.
    void consult_(const std::string& file, std::string_view section);
    // The tolerant load. "cfg": the key-and-value form, comments dropped (see clean_file).
    // Other sections: line by line, each malformed line reported (handle_rt_error) and skipped.
    // The section is emptied first, also when the file cannot be read.
    void tolr_consult(const std::string& file, std::string_view section);
    // Records the file's last-write time as the section's loaded version (the zero time when
    // it cannot be read).
    void record_last_update(const std::string& file, std::string_view section);
    // The file's last-write time; the zero time after message 105 when it cannot be read
    // (reported once while the file stays unreadable).
    Time chk_last_update(std::string_view section);
    // True when the section's file changed since it was last loaded (the reload check); false
    // for a section never loaded.
    bool changed(std::string_view section);
    // Saves section `ext` (any case) to "base.ext", replacing the file atomically. Message 101
    // when the section is unknown or the save fails (the old file then stays).
    void sv(const std::string& base, const std::string& ext);
    // The same with the file named whole.
    void save_ext(const std::string& file, std::string_view section);

    // Writes the file's text without comments to "temp.cfg" and returns it. The text ends at
    // the first Ctrl-Z; an unreadable file gives the empty text; a failed write of "temp.cfg"
    // is not reported.
    std::string clean_file(const std::string& file);
    // The text without its /* */ comments; an unclosed comment stays in, with message 108.
    std::string clean_str(const std::string& file, std::string_view text);
    // One configuration line "key = value" (keys in any case). A known setting takes the
    // value; a blank value leaves it, a value that is no 16-bit integer gives message 110.
    // "logfilepath" sets the log directory (message 109 when blank). Any other key gives
    // message 109; a line without "=" is ignored.
    void consult_cfg_line(std::string_view line);
    // A 16-bit integer text (blanks around it allowed); nullopt otherwise, with message 110
    // unless the text is blank.
    std::optional<std::int16_t> str_int_(std::string_view text);
    // Message 107 for a malformed line of the file, unless the line is a lone Ctrl-Z.
    void handle_rt_error(const std::string& file, const std::string& line);
    // Message 111 for a section file that is empty, 112 for one that holds a NUL byte (the
    // offset of the first one given), also handed to on_unusable_file. The file is not changed
    // and is loaded as it is; a file that cannot be read is left to the load to report.
    void report_if_says_nothing(const std::string& file);

    // Hand the current output level, or log directory, to on_output_level (on_log_path), or
    // when that is empty to the log's file functions.
    void set_output_level();
    void set_log_path();

    // The settings: the configured value, or the default shown when none is configured.

    std::int16_t rs_dist_() const { return int_setting("rs_dist", 5); }
    std::int16_t max_trig_time_() const { return int_setting("max_trig_time", 10); }
    std::int16_t max_cluster_time_() const { return int_setting("max_cluster_time", 1); }
    std::int16_t problem_life_time_() const { return int_setting("problem_life_time", 500); }
    std::int16_t max_cond_time_() const { return int_setting("max_cond_time", 10); }
    std::int16_t test_wait_time_() const { return int_setting("test_wait_time", 40); }
    std::int16_t cfl_res_factor_() const { return int_setting("cfl_res_factor", 80); }
    std::int16_t max_log_size_() const { return int_setting("max_log_size", 1000); }
    std::int16_t output_level_() const { return int_setting("output_level", 1); }
    std::string log_path_() const;

    // Looks at the files `a` and `b` together (HostFiles::infos: one look of the host at the
    // files for both) and keeps the answers for the next look-up of each name made here
    // (chk_last_update, changed, the log-size upkeep), until forget_looked. The upkeep forgets
    // them itself before it changes or reports anything; other callers forget them as soon as
    // anything may have changed the files, and at the end of their turn (maintain_log_sizes
    // does all of it for the two logs).
    void look_ahead(const std::string& a, const std::string& b);
    void forget_looked() { looked_.clear(); }

    // Log-size upkeep: a file beyond max_log_size_ kilobytes is copied to its backup and deleted.
    // A missing file is left alone; when the copy fails the file stays as it is.
    void maintain_logfile_size();
    void maintain_errfile_size();
    // Both, the log first, with one look at the two files (look_ahead); each file name is
    // worked out once, a backup's only when a file is moved.
    void maintain_log_sizes();
    // The file's size in bytes (as a 32-bit count); nullopt with message 100 when it cannot be
    // read.
    std::optional<double> get_size(const std::string& file);

private:
    std::int16_t int_setting(const char* rel, std::int16_t dflt) const;
    // True when it did more than look (moved, or reported a size it could not read).
    using BackupName = std::string (EngineLog::*)() const;
    bool maintain(const std::string& file, BackupName backup);
    static std::string upper(std::string s);
    // host_->info, or the answer look_ahead kept for `file` (given once).
    std::uint32_t info(const std::string& file, std::uint64_t& size, qf::Stamp& st);
    struct Looked {
        std::string file;
        qf::HostFiles::Info info;
    };
    std::vector<Looked> looked_;

    Store& store_;
    EngineLog& log_;
    qf::HostFiles* host_;
    std::set<std::string> missing_reported_;
};

}  // namespace qn
