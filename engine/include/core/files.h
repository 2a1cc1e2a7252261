// The configuration, knowledge-base and statistics files: loading, the key-and-value
// configuration form, file dates for the reload check, the statistics save, the settings'
// accessors, and the log-size upkeep.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "factstore/host_files.h"
#include "core/log.h"
#include "core/model.h"

namespace qn {

class SectionFiles {
public:
    SectionFiles(Store& store, EngineLog& log, qf::HostFiles* host = nullptr);

    // Hand the settings to the pipe link; by default they only become the log filter and
    // directory of the file functions.
    std::function<void(std::int16_t)> on_output_level;
    std::function<void(const std::string&)> on_log_path;

    static std::string dft_filename_() { return "YQVORN"; }
    static std::string file_of(std::string_view section) {
        return dft_filename_() + "." + std::string(section);
    }

    // All three section files, then the log directory and the output level.
    void ld();
    // One section's file only.
    void ld(std::string_view section);
    void consult_(const std::string& file, std::string_view section);
    void tolr_consult(const std::string& file, std::string_view section);
    void record_last_update(const std::string& file, std::string_view section);
    // The file's last-write time; the zero time after message 105 when it cannot be read
    // (reported once while the file stays unreadable).
    Time chk_last_update(std::string_view section);
    // True when the section's file changed since it was last loaded (the reload check).
    bool changed(std::string_view section);
    void sv(const std::string& base, const std::string& ext);
    void save_ext(const std::string& file, std::string_view section);

    // Writes the file's text without comments to "temp.cfg" and returns it.
    std::string clean_file(const std::string& file);
    std::string clean_str(const std::string& file, std::string_view text);
    void consult_cfg_line(std::string_view line);
    std::optional<std::int16_t> str_int_(std::string_view text);
    void handle_rt_error(const std::string& file, const std::string& line);

    void set_output_level();
    void set_log_path();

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

    // Log-size upkeep: a file beyond max_log_size_ kilobytes is copied to its backup and deleted.
    void maintain_logfile_size();
    void maintain_errfile_size();
    std::optional<double> get_size(const std::string& file);

private:
    std::int16_t int_setting(const char* rel, std::int16_t dflt) const;
    void maintain(const std::string& file, const std::string& backup);
    static std::string upper(std::string s);

    Store& store_;
    EngineLog& log_;
    qf::HostFiles* host_;
    std::set<std::string> missing_reported_;
};

}  // namespace qn
