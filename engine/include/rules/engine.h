// The inference engine's rules: the main loop and its eight tasks, packet intake, the duplicate
// filter, triggers and conditions, located causes, problem clusters, notifications,
// resolution, statistics and aging.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/model.h"
#include "rules/vornpipe.h"

namespace qn {

struct EngineEnv {
    // Now; nullopt when the clock cannot be read (get_current_time when empty).
    std::function<std::optional<Time>()> now;
    // Sleeps in milliseconds (hrx::sleep_ms when empty).
    std::function<void(int ms)> pause;
    // The host's files, for the log file that the reset deletes (host_files() when null).
    qf::HostFiles* files = nullptr;
};

// The placeholder event ids of the resolution steps.
inline const std::string kCflEvent = "DON'T_CARE";
inline const std::string kTestEvent = "DONT_CARE";

class Engine {
public:
    Engine(Store& store, EngineLog& log, SectionFiles& files, VornPipe& pipe, EngineEnv env = {});

    // Main loop -------------------------------------------------------------------------------
    void main();
    bool init();
    std::string get_stream();
    // "cont" or "stop"; nullopt when the turn failed.
    std::optional<std::string> process_stream(const std::string& task);
    std::optional<std::string> process_sfm_stream(const InPacket& p, const std::string& rd);
    void close_vorn();
    std::optional<std::string> find_oldest_unresolved_cluster();
    bool test_waiting(const std::string& cl);

    // Pipe link ------------------------------------------------------------------------------
    bool connect_to_pipe();
    std::int16_t write_to_pipe(const std::string& text);
    bool write_packet(const OutPacket& p);
    void send_err_msg(const std::string& text);
    std::pair<InPacket, std::string> read_packet();
    std::int16_t next_suspended_dist();
    std::int16_t next_trig_dist(const Time& now);
    std::int16_t next_cond_dist(const Time& now);
    std::int16_t next_res_dist(const Time& now);

    // Intake ---------------------------------------------------------------------------------
    bool process_packet(const InPacket& p);
    void record_temp_event(const std::string& id, Ev e);
    Im replace_im(const std::string& id, const Imr& imr);
    std::optional<Im> chk_msg(int kind, std::int16_t n);

    // Duplicates -----------------------------------------------------------------------------
    bool df(const std::string& id);
    std::int16_t event_mult_(const std::string& id);

    // Triggers and conditions ----------------------------------------------------------------
    bool process_event(const std::string& e);
    bool process_triggered_event(const std::string& e);
    bool process_cond_event(const std::string& e);
    bool triggered(const std::string& e);
    std::optional<std::string> trig_chk(const std::string& e);
    bool chk_mc_conds(const std::string& e, std::int16_t record);

    // Located causes -------------------------------------------------------------------------
    std::optional<std::vector<Lc>> event_lcs(const std::string& e);
    std::optional<Lc> unify_lc(const Lc& a, const Lc& b);
    std::optional<Lc> imply(const Lc& a, const Lc& b);
    std::vector<Lc> unify_lcs(const std::vector<Lc>& l1, const std::vector<Lc>& l2);
    std::vector<Lc> imply_filter(const std::vector<Lc>& l);

    // Clusters -------------------------------------------------------------------------------
    void embed_in_cluster(const std::string& e);
    std::string get_new_cl_id();
    // The events of a cluster: its own, then those linked to them as triggered, once per path.
    Strings cluster_events(const std::string& cl);

    // Notifications --------------------------------------------------------------------------
    bool handle_notification(const std::string& cl, const std::vector<Lc>& lcs,
                             const std::string& e);
    bool better_resolution(const std::vector<Lc>& now, const std::vector<Lc>& reported);
    bool report_late_event(const std::string& e, const std::string& cl);
    bool record_notification(const std::string& cl, const std::vector<Lc>& lcs);
    bool record_late_notification(const std::string& cl, const std::vector<Lc>& lcs);
    bool record_cfl_notification(const std::string& cl, const std::vector<Lc>& lcs);
    std::optional<std::string> cause_text(const Lc& lc);
    std::string fix_text(const Lc& lc);

    // Resolution and statistics --------------------------------------------------------------
    bool test_resolve(const std::string& cl);
    bool cfl_resolve(const std::string& cl);
    void record_stat(const std::string& cl);
    double res_weight(const Lc& lc, const Time& t);

    // Aging ----------------------------------------------------------------------------------
    // Rebuilds the indexes kept beside the run-time tables (after the tables were changed from
    // outside the engine, as tests do).
    void rebuild_indexes();
    void clean_rt();
    void clean_cluster(const std::string& cl);
    void clean_event(const std::string& e);

private:
    std::optional<Time> now();
    void pause(int ms);
    // Whether an entry of the level would be written: entries that would not are not built.
    bool logs(std::int16_t level) const { return level <= log_.files().OutputLevel; }
    void trace(std::int16_t number) {
        if (logs(3)) log_.log_trace(number);
    }
    qf::Relation& rt(const char* name) { return store_.rt[name]; }
    static bool has(const qf::Relation& rel, const std::string& id) {
        return rel.find_str(0, id) != nullptr;
    }
    // Beside the cluster table: each cluster's place in table order, its time, whether it is
    // still unresolved (neither reported nor forced), and which clusters hold a cause of a
    // given identifier and location. Beside the event table: each event's receipt time.
    using TimeKey = long long;
    static TimeKey key_of(const Time& t);
    struct ClusterSide {
        long lo = 0, hi = 0;
        std::unordered_map<std::string, long> seq;
        std::unordered_map<std::string, TimeKey> time;
        std::set<std::pair<TimeKey, std::string>> by_time;
        std::set<std::pair<TimeKey, std::string>> unresolved;
        std::unordered_map<std::string, std::vector<std::string>> keys;
        std::unordered_map<std::string, std::unordered_set<std::string>> by_key;  // id, location
        std::unordered_map<std::string, std::unordered_set<std::string>>
            by_exact;  // and all values
        std::unordered_map<std::string, std::unordered_set<std::string>> by_blank;  // a blank value
    } cl_;
    struct EvSide {
        TimeKey time = 0;
        long seq = 0;
        std::string sig;
    };
    long ev_hi_ = 0;
    std::unordered_map<std::string, EvSide> ev_;
    std::set<std::pair<TimeKey, std::string>> ev_by_time_;
    std::unordered_map<std::string, std::unordered_set<std::string>> ev_by_sig_;
    static std::string ev_sig(const Ev& e);
    static std::string cause_key(const std::string& cause, const std::string& loc) {
        return cause + '\x1f' + loc;
    }
    void cl_added(const std::string& id, const Time& t, const std::vector<Lc>& lcs, bool front);
    void cl_moved(const std::string& id, const std::vector<Lc>& lcs, bool front);
    void cl_resolved(const std::string& id);
    void cl_removed(const std::string& id);
    void cl_set_causes(const std::string& id, const std::vector<Lc>& lcs);
    void ev_set(const std::string& id, const Ev& e);
    void ev_set(const std::string& id, const Ev& e, const std::string& sig);
    void ev_removed(const std::string& id);
    void clear_rt();
    std::optional<std::pair<Time, std::vector<Lc>>> cluster_of(const std::string& cl);
    bool link_to_companion(const std::string& e, const std::string& k);
    bool full_trig_chk(const Ev& x, const Ev& e, const std::string& rule);
    bool trig_var_chk(const Ev& x, const Ev& e);
    bool chk_mc_cond(const std::string& e, const Ev& ev, const qf::Term& ims);
    std::string intersect_causes(const std::string& e, const std::vector<Lc>& lcs);
    std::optional<std::string> record_new_cluster(const std::string& e, const std::vector<Lc>& lcs);
    void process_intersection(const std::string& e, const std::string& cl);
    bool record_with(NotifKind kind, const std::string& cl, const std::vector<Lc>& lcs);
    Notif cluster_data(NotifKind kind, const std::string& cl, const std::vector<Lc>& lcs);
    bool cfl_resolve1(const std::string& cl, const Time& t, const std::vector<Lc>& lcs);
    void inc_times(const Lc& lc, const Time& t);
    void reload_step(const char* section, int trace, bool send_settings);
    int event_paths(const std::string& e, const std::string& cl, std::vector<std::string>& path);

    Store& store_;
    EngineLog& log_;
    SectionFiles& files_;
    VornPipe& pipe_;
    EngineEnv env_;
    // The relations the rules use, found once (a section's relations never move).
    struct Rels {
        explicit Rels(Store& s);
        qf::Relation &event, &temp_event, &event_mult, &event_cluster, &cluster, &notified_cl,
            &forced_cl, &treq, &trig_waiting, &triggered_ev, &cond_waiting, &cond_mature,
            &test_ticket, &event_original_im;
        qf::Relation &cause, &fix_strs, &msg_to_cause, &cause_to_fix, &triggers, &implies, &mc_cond;
        qf::Relation &cause_times, &last_cl_id, &streams, &current_version;
    } rel_;
};

// Value patterns, free of the store.
std::optional<std::string> unify_var(const std::string& a, const std::string& b);
std::optional<Strings> unify_list(const Strings& a, const Strings& b);
std::optional<std::int16_t> get_variable_number_from_kb_var(const std::string& s);
std::optional<std::string> transfer_var(const Strings& v, const std::string& s);
std::optional<Strings> transfer_list(const Strings& v, const Strings& pattern);
std::optional<std::string> ev_transfer_var(const Ev& e, const Strings& v, const std::string& s);
std::optional<Strings> ev_transfer_list(const Ev& e, const Strings& v, const Strings& pattern);
std::string get_loc(const std::string& rule, const Ev& e);
bool all_inst(const Strings& v);
// The engine's integer reading of "0x" followed by the text, as a 16-bit value.
std::optional<std::int16_t> read_hex16(const std::string& digits);

}  // namespace qn
