// The inference engine's rules: the main loop and its eight tasks, packet intake, the duplicate
// filter, triggers and conditions, located causes, problem clusters, notifications,
// resolution, statistics and aging.
//
// The engine keeps its state in the Store's sections (run-time tables "rt", statistics "stt",
// internal task list "internal") and in indexes beside the cluster and event tables. Results
// are plain values: a bool or optional tells whether the step did its work; nothing throws on
// bad input. Failures of the clock, files and pipe are logged (and sent as error packets) by
// the parts that meet them.
//
// Threads: the engine is single-threaded. An Engine, with its Store, EngineLog, SectionFiles
// and VornPipe, is used by one thread at a time and locks nothing. Its steps call out to
// EngineEnv's now and pause, to the pipe (read_packet blocks until a packet or the next
// wake-up), and through the log back into this Engine's send_err_msg.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/node_hash_map.h>

#include "core/files.h"
#include "core/log.h"
#include "core/model.h"
#include "rules/vornpipe.h"

namespace qn {

// What the engine needs of the outside world; every member may be left empty for the host's.
struct EngineEnv {
    // Now; nullopt when the clock cannot be read (get_current_time when empty).
    std::function<std::optional<Time>()> now;
    // Sleeps in milliseconds (hrx::sleep_ms when empty).
    std::function<void(int ms)> pause;
    // The host's files, for the log file that the reset deletes (host_files() when null).
    qf::HostFiles* files = nullptr;
    // Milliseconds of the host's monotonic clock that the reload check and the log-size upkeep
    // let pass between two looks at the files (each a few path look-ups on the host); a turn
    // within that time does nothing but its trace entry. 0: they look at every turn.
    int files_check_ms = 0;
};

// The placeholder event ids of the resolution steps.
inline const std::string kCflEvent = "DON'T_CARE";
inline const std::string kTestEvent = "DONT_CARE";

class Engine {
public:
    // Sets up the indexes of the store's relations and hooks the engine into `log` (error
    // packets go out through send_err_msg) and `files` (new output levels and log directories go
    // to `pipe`). The hooks keep a pointer to this Engine: it must outlive every use of `log`
    // and `files`. Nothing is loaded and the pipe is not opened until init().
    Engine(Store& store, EngineLog& log, SectionFiles& files, VornPipe& pipe, EngineEnv env = {});

    // The whole run: init(), then one task turn after another until a turn answers "stop"
    // (command 3 from the server, or the pipe failed), then the orderly close, the closing
    // packet and a pause of five seconds. Returns at once when the pipe cannot be connected.
    void main();

    // ---- For tests and benchmarks only ------------------------------------------------------
    // The steps that main() runs, public so that a test can drive them one at a time. They
    // work on whatever the store holds: init() loads it, or a test fills the tables and calls
    // rebuild_indexes().

    // Main loop -------------------------------------------------------------------------------
    // Resets the task list, connects to the pipe, loads the three section files and rebuilds
    // the indexes. False when the pipe could not be connected (nothing is loaded then).
    bool init();
    // The next task: the task list rotated by one, its new head returned ("sfm", "trigger",
    // "cond", "clean", "test_resolution", "cfl_resolution", "reload", "log_maint"). An empty
    // task list starts again from the eight tasks.
    std::string get_stream();
    // One turn of the named task; an unknown name does nothing. "cont", or "stop" when the
    // "sfm" turn read command 3 or the pipe failed. Nullopt when the turn failed: the clock
    // could not be read (message 102), or process_triggered_event or test_resolve returned
    // false (a failed confidence step only moves on to the next ticket).
    std::optional<std::string> process_stream(const std::string& task);
    // The "sfm" turn after its read: "stop" when `rd` is "stop" or `p` is command 3; else the
    // packet goes to process_packet (its result is not looked at) and the answer is "cont".
    std::optional<std::string> process_sfm_stream(const InPacket& p, const std::string& rd);
    // The orderly close: every waiting triggered and condition event is processed, every
    // cluster not yet notified is notified, the statistics of every notified cluster are
    // recorded and the statistics section is saved (message 101 when that fails).
    void close_vorn();
    // The cluster to force next: of those neither notified, nor forced, nor waiting for a test,
    // the one with the earliest time; of several with that time, the last in table order.
    // Nullopt when there is none.
    std::optional<std::string> find_oldest_unresolved_cluster();
    // True when the cluster holds a test ticket and none of its tickets has the zero time.
    bool test_waiting(const std::string& cl);

    // Pipe link ------------------------------------------------------------------------------
    // Up to 21 attempts of VornPipe::ConnectToPipe, 100 ms apart. True when connected.
    bool connect_to_pipe();
    // Up to 21 attempts of VornPipe::WriteToPipe, 100 ms apart. 0 when written; 1 when every
    // attempt failed.
    std::int16_t write_to_pipe(const std::string& text);
    // Encodes and writes a packet. False when it cannot be encoded (an unresolved or late event
    // whose id names no stored event); true otherwise, also when the write failed (the pipe
    // link has logged that).
    bool write_packet(const OutPacket& p);
    // An error packet with the text; a failure is not reported (the log calls this).
    void send_err_msg(const std::string& text);
    // Waits for the next packet, asking for a wake-up after next_suspended_dist() seconds.
    // The packet with "cont"; command 3 with "stop"; NullStr with "cont" for a wake-up or a
    // packet that cannot be decoded; Command{3} with "stop" when the wait failed.
    std::pair<InPacket, std::string> read_packet();
    // Seconds until the earliest of the three wake-ups below; -1 when none is due. When the
    // clock cannot be read (message 102): -1 when nothing waits, else the distance last
    // computed, or 0 when that was -1.
    std::int16_t next_suspended_dist();
    // Seconds until the first waiting triggered event (the first in table order that is stored)
    // has waited max_trig_time; 0 when it has; -1 when none waits. At most 32767.
    std::int16_t next_trig_dist(const Time& now);
    // The same for the first event waiting for its conditions and max_cond_time.
    std::int16_t next_cond_dist(const Time& now);
    // Seconds until find_oldest_unresolved_cluster() is forced (the start of the minute at
    // which its age in whole minutes reaches max_cluster_time); 0 when due; -1 when none.
    std::int16_t next_res_dist(const Time& now);

    // Intake ---------------------------------------------------------------------------------
    // Commands 1 and 2 reload the configuration or the knowledge base; 4 clears statistics and
    // run-time tables and deletes the log file (left as it is when that fails); 5 records the
    // statistics of every notified cluster and clears the run-time tables: true. Any other
    // command, and NullStr: false. An event is stamped with now, recorded, passed through the
    // duplicate filter and then the rules: false when the clock cannot be read or the event was
    // a duplicate; otherwise the result of process_event.
    bool process_packet(const InPacket& p);
    // Stores `e` as the temporary event `id` (replacing one of that id), its message as
    // replace_im gives it.
    void record_temp_event(const std::string& id, Ev e);
    // The message the event is handled as: when its raw data starts with four hexadecimal
    // digits naming a message of a message-cause record ("BLF" and the number, as chk_msg
    // finds it; for 2247, the rest of the raw data names it), that message with blank values;
    // else the one received. With raw data of four characters or more, the received message is
    // also kept as the event's original.
    Im replace_im(const std::string& id, const Imr& imr);
    // The message "BLF" `n` with blank values when a message-cause record names it; nullopt
    // otherwise, and always for `kind` 1 with 2247 (which names the message in the next digits).
    std::optional<Im> chk_msg(int kind, std::int16_t n);

    // Duplicates -----------------------------------------------------------------------------
    // The duplicate filter on the temporary event `id`. When a held event has the same message,
    // values, raw data and origin and was reported within rs_dist seconds, `id` is merged into
    // it (the later reported time kept with its receipt time, the count raised up to 32767, the
    // held event moved to the end of the table) and dropped: false. Otherwise `id` moves to the
    // event table: true. False when there is no temporary event `id`.
    bool df(const std::string& id);
    // How many times the event was received: 1 until a duplicate was merged into it.
    std::int16_t event_mult_(const std::string& id);

    // Triggers and conditions ----------------------------------------------------------------
    // A stored event into the rules. Without a trigger rule for its message it goes into a
    // cluster (true). With one it is linked to a companion found now, or held to wait for one
    // (true). A link answers true when a late event was reported for one of the companion's
    // clusters or none was due, false when the companion is in no cluster or no late-event
    // packet could be encoded.
    bool process_event(const std::string& e);
    // A triggered event whose wait is over: linked to a companion when one has come (result as
    // for process_event), else into a cluster (true).
    bool process_triggered_event(const std::string& e);
    // An event whose wait for its conditions is over: into a cluster. Always true.
    bool process_cond_event(const std::string& e);
    // True when a trigger rule has the event's message as the message it triggers; false also
    // when no event `e` is stored.
    bool triggered(const std::string& e);
    // The first stored companion of `e`: an event of a rule's triggering message, reported
    // within max_trig_time seconds of `e`, whose values unify as the rule carries them over, on
    // `e`'s node (its domain controller for rule "%102"). Nullopt when none, or no event `e`.
    std::optional<std::string> trig_chk(const std::string& e);
    // True when the cause record has no conditions, or one of its condition lists is met: for
    // each message, an event within max_cond_time seconds whose values unify. When one is not
    // met and the event's wait has not matured, the event is put to wait for its conditions.
    bool chk_mc_conds(const std::string& e, std::int16_t record);

    // Located causes -------------------------------------------------------------------------
    // The located causes of a stored event: for each message-cause record whose message and
    // values unify with it and whose conditions are met, the cause with the values carried
    // over and the rule's location; repeated ones once (the last kept). Nullopt when no event
    // `e` is stored or it waits for its conditions.
    std::optional<std::vector<Lc>> event_lcs(const std::string& e);
    // The two as one cause: the same cause and location with values that unify, else the
    // completion by an implication of either by the other; nullopt when neither applies.
    std::optional<Lc> unify_lc(const Lc& a, const Lc& b);
    // When an implication rule says `a` implies `b` at the same location with values that
    // agree: `a` with its blank values completed from `b` (the implication is logged). Nullopt
    // when no rule applies or either cause has no text.
    std::optional<Lc> imply(const Lc& a, const Lc& b);
    // Every unification of a cause of `l1` with one of `l2`, in that order; empty when either
    // is empty.
    std::vector<Lc> unify_lcs(const std::vector<Lc>& l1, const std::vector<Lc>& l2);
    // The causes with every one implied by another left out and the implying one completed;
    // order as the causes are inserted from the back of `l`.
    std::vector<Lc> imply_filter(const std::vector<Lc>& l);

    // Clusters -------------------------------------------------------------------------------
    // Puts the event's causes (implications filtered) into the first cluster in table order
    // whose causes unify with them, or else a new cluster, and notifies as due. Nothing when
    // event_lcs() gives nullopt.
    void embed_in_cluster(const std::string& e);
    // The next cluster id: the last one plus 1, back to 1 after 99999 (written with "%g"). A
    // cluster still held under that id is cleaned away first (its statistics recorded).
    std::string get_new_cl_id();
    // The events of a cluster: its own, then those linked to them as triggered, once per path.
    Strings cluster_events(const std::string& cl);

    // Notifications --------------------------------------------------------------------------
    // Whether cluster `cl` with causes `lcs` is reported now, after event `e` joined it.
    // Without causes: an unresolved-event packet for its first stored event and the
    // notification recorded. Already notified: a late notification when `lcs` is the better
    // resolution, else a late-event packet for `e`. One cause with every value given, or a
    // forced cluster: the notification. Otherwise nothing (true). False when the cluster is not
    // stored or a late-event packet cannot be encoded.
    bool handle_notification(const std::string& cl, const std::vector<Lc>& lcs,
                             const std::string& e);
    // True when `now` has fewer causes than `reported`, or both have one and `now`'s has every
    // value given where `reported`'s has not, or `now`'s implies `reported`'s.
    bool better_resolution(const std::vector<Lc>& now, const std::vector<Lc>& reported);
    // A late-event packet when the cluster has been notified. False when it cannot be encoded
    // (no event `e` stored); true otherwise.
    bool report_late_event(const std::string& e, const std::string& cl);
    // Send the report (a plain notification only when there are causes) and record the cluster
    // as notified with `lcs`, moved to the front of the cluster table. False when the cluster is
    // not stored (the packet has gone out by then).
    bool record_notification(const std::string& cl, const std::vector<Lc>& lcs);
    bool record_late_notification(const std::string& cl, const std::vector<Lc>& lcs);
    bool record_cfl_notification(const std::string& cl, const std::vector<Lc>& lcs);
    // The cause's description with the values put in; nullopt when the knowledge base has no
    // cause of that id.
    std::optional<std::string> cause_text(const Lc& lc);
    // The texts of every fix for the cause whose values unify, each followed by "\n\t", joined;
    // empty when there is none.
    std::string fix_text(const Lc& lc);

    // Resolution and statistics --------------------------------------------------------------
    // A cluster forced by its age: with one cause it goes to handle_notification; with several
    // it gets a test ticket of the zero time (no test applies, so the confidence step follows):
    // true. False when the cluster is not stored.
    bool test_resolve(const std::string& cl);
    // The confidence step: with several causes, when one cause has at least cfl_res_factor
    // percent of the resolution weights, a confidence notification with that cause first;
    // otherwise handle_notification. False when the cluster is not stored or the notification
    // failed.
    bool cfl_resolve(const std::string& cl);
    // Counts each cause of the cluster once more in the statistics, at the cluster's time.
    // Nothing when the cluster is not stored.
    void record_stat(const std::string& cl);
    // The sum, over the statistics of the same cause and location with values that unify, of
    // the count divided by the hours from the last sighting to `t` plus one.
    double res_weight(const Lc& lc, const Time& t);

    // Aging ----------------------------------------------------------------------------------
    // Rebuilds the indexes kept beside the run-time tables (after the tables were changed from
    // outside the engine, as tests do).
    void rebuild_indexes();
    // Removes the clusters, then the events, older than problem_life_time minutes. Nothing when
    // the clock cannot be read (message 102).
    void clean_rt();
    // Records the cluster's statistics and removes it with its tickets, requests and events.
    void clean_cluster(const std::string& cl);
    // Removes the event with its count, original message, cluster links, trigger links and
    // waits.
    void clean_event(const std::string& e);

private:
    std::optional<Time> now();
    void pause(int ms);
    // The wake-up distance next_suspended_dist() last computed from the clock.
    std::int16_t last_dist_ = -1;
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
    // Each id is held once, as the key of its record; the ordered sets point at that entry
    // (by time, then the entry's address: who needs the order of ids sorts by them). Texts looked
    // up (cause keys, event signatures, a message at a machine) are held as 64-bit hashes: every
    // candidate found through one is checked against the stored facts by its user, so a collision
    // can only add a candidate that the check turns down.
    using TimeKey = long long;
    using Hash = std::uint64_t;
    static TimeKey key_of(const Time& t);
    static Hash hash_of(std::string_view s) { return std::hash<std::string_view>{}(s); }
    // The neighbours of a side record in a list through the records (Entry: the map entry).
    template <class Entry>
    struct Links {
        Entry* prev = nullptr;
        Entry* next = nullptr;
    };
    template <class Entry>
    struct Chain {
        Entry* head = nullptr;
        Entry* tail = nullptr;
    };
    struct ClRec;
    using ClEntry = std::pair<const qf::Text, ClRec>;
    struct ClRec {
        long seq = 0;
        TimeKey time = 0;
        std::vector<Hash> keys;  // its entries in by_cause, two per cause
        Links<ClEntry> by_time, unresolved;  // the neighbours in those lists
        bool is_unresolved = false;          // linked in `unresolved`
    };
    // Ids are keys of one word (an id of up to seven bytes is held in the key itself), looked
    // up by view.
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return hash_of(s); }
    };
    // Stable nodes: the lists and multimaps point at the entries.
    template <class V>
    using IdMap = absl::node_hash_map<qf::Text, V, IdHash, std::equal_to<>>;

    // Several held entries to a bucket of the multimaps: the buckets cost a word each, and a
    // chain of a few cached hashes costs a look-up little.
    static constexpr float kSideKeysPerBucket = 8.0f;
    struct ClusterSide {
        ClusterSide() {
            by_cause.max_load_factor(kSideKeysPerBucket);
        }
        long lo = 0, hi = 0;
        IdMap<ClRec> rec;
        // Lists by time (equal times in the order added); clusters are made in time order,
        // so each is linked at or near the end.
        Chain<ClEntry> by_time;
        Chain<ClEntry> unresolved;
        // By the hash of 'k' + cause key (every cause), and of 'e' + exact key (a cause with
        // all values) or 'b' + cause key (one with a blank value).
        std::unordered_multimap<Hash, const ClEntry*> by_cause;
    } cl_;
    // The clusters whose entry in by_cause is `h`, with their place in table order.
    template <class F>
    void cl_each_with(Hash h, F f) const {
        for (auto [it, end] = cl_.by_cause.equal_range(h); it != end; ++it)
            f(it->second->second.seq, it->second->first);
    }
    // The cluster's place in table order (0 when it is not held).
    long cl_seq(const std::string& id) const {
        const auto it = cl_.rec.find(id);
        return it == cl_.rec.end() ? 0 : it->second.seq;
    }
    struct EvSide;
    using EvEntry = std::pair<const qf::Text, EvSide>;
    using EvLinks = Links<EvEntry>;
    struct EvSide {
        TimeKey time = 0;
        long seq = 0;
        Hash sig = 0;
        Hash at_node = 0, at_dc = 0;  // keys of ev_by_node_ and ev_by_dc_
        EvLinks by_node, by_dc;       // the neighbours in those lists
        EvLinks by_time;              // the neighbours in ev_by_time_
    };
    long ev_hi_ = 0;
    IdMap<EvSide> ev_;
    std::unordered_multimap<Hash, const EvEntry*> ev_by_sig_;
    // The events of a message at a node, and of a message from a domain controller, in table
    // order within each key: the companions that a trigger rule can find. Each key's events are
    // a list through their side records; an event set or moved goes to the end of its lists,
    // as it does in the table.
    using EvChain = Chain<EvEntry>;
    // Every event by receipt time (equal times in the order set): a list through the side
    // records. Events come in time order, so an event is linked after the last one not later
    // than it, which is nearly always the last one.
    EvChain ev_by_time_;
    // Links `e` into `c` after the last entry not later than it, by the `time` of the records;
    // unlinks it.
    template <class Entry, class Rec>
    static void time_link(Chain<Entry>& c, Entry* e, Links<Entry> Rec::*l);
    template <class Entry, class Rec>
    static void time_unlink(Chain<Entry>& c, Entry* e, Links<Entry> Rec::*l);
    using EvOrder = absl::flat_hash_map<Hash, EvChain>;
    EvOrder ev_by_node_, ev_by_dc_;
    // The ids of the events at `at` (ev_by_node_ or ev_by_dc_) whose key hashes as that of
    // message `m` at `machine`, in table order, until `f` answers true. `f` must not change
    // the event table.
    template <class F>
    void ev_each_at(const EvOrder& at, const Msg& m, const std::string& machine, F f) const {
        const auto it = at.find(hash_of(at_key(m, machine)));
        if (it == at.end()) return;
        const EvLinks EvSide::*l = &at == &ev_by_dc_ ? &EvSide::by_dc : &EvSide::by_node;
        for (const EvEntry* e = it->second.head; e; e = (e->second.*l).next)
            if (f(e->first)) return;
    }
    static void ev_link(EvOrder& at, Hash h, EvEntry* e, EvLinks EvSide::*l);
    static void ev_unlink(EvOrder& at, Hash h, EvEntry* e, EvLinks EvSide::*l);
    static std::string at_key(const Msg& m, const std::string& machine) {
        return m.prefix + '\x1f' + m.number + '\x1f' + machine;
    }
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
    // The cluster's time alone (cluster_of without its causes).
    std::optional<Time> cluster_time(const std::string& cl);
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
    // Loads section `section` again when its file changed (SectionFiles::changed); `look` false
    // skips the look this turn (see files_check_ms).
    void reload_step(const char* section, int trace, bool send_settings, bool look);
    // Whether a task that looks at the files does so this turn (see files_check_ms); `last` is
    // when it last did.
    bool files_due(std::int64_t& last);
    std::int64_t reload_looked_ = -1, upkeep_looked_ = -1;
    int event_paths(const std::string& e, const std::string& cl, std::vector<std::string>& path,
                    const std::unordered_set<std::string>& reach);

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

// Value patterns, free of the store. An empty value is a blank that unifies with any value; a
// value "%n" in a rule refers to the n-th value of what the rule is applied to.
// Threads: any; they touch no shared state.

// The common value of the two: the other one when either is blank; nullopt when both are given
// and differ.
std::optional<std::string> unify_var(const std::string& a, const std::string& b);
// unify_var position by position; nullopt when the lengths differ or a position does not unify.
std::optional<Strings> unify_list(const Strings& a, const Strings& b);
// The n of a reference "%n"; nullopt when `s` does not start with "%" or n is not an integer.
std::optional<std::int16_t> get_variable_number_from_kb_var(const std::string& s);
// A reference "%n" with n up to 3 as the n-th value of `v` (nullopt when there is none); any
// other text as it stands.
std::optional<std::string> transfer_var(const Strings& v, const std::string& s);
// transfer_var of every element; nullopt when one of them fails.
std::optional<Strings> transfer_list(const Strings& v, const Strings& pattern);
// transfer_var, with "%100", "%102" and "%103" the event's program, domain controller and
// domain.
std::optional<std::string> ev_transfer_var(const Ev& e, const Strings& v, const std::string& s);
// ev_transfer_var of every element; nullopt when one of them fails.
std::optional<Strings> ev_transfer_list(const Ev& e, const Strings& v, const Strings& pattern);
// The location a rule names: "%101" the event's node, "%102" its domain controller, "%105"
// "REMOTE NODE", any other text as it stands.
std::string get_loc(const std::string& rule, const Ev& e);
// True when no value is blank.
bool all_inst(const Strings& v);
// The engine's integer reading of "0x" followed by the text, as a 16-bit value (the low 16
// bits); nullopt when no hexadecimal number starts the text or anything but blanks follows it.
std::optional<std::int16_t> read_hex16(const std::string& digits);

}  // namespace qn
