/*
 * Sets up the knowledge-base relations and the engine's working relations over one schema, and
 * derives the identifier lists of the panels from the knowledge base. The lists are copies: adding
 * or removing a message, fix or cause does not change them until the matching record method runs
 * again. The cancels empty chosen working relations and leave the knowledge base and the lists as
 * they are.
 */
#include "editor/stores.h"

namespace qe {

qf::Term msg_value(const Msg& m) { return qf::msg_term(m.prefix, m.number); }

Msg msg_of(const qf::Term& t) {
    if (t.kind != qf::Kind::compound || t.args.size() != 2) return Msg{};
    return Msg{t.args[0].s, t.args[1].s};
}

std::string msg_to_header(const Msg& m) { return m.prefix + m.number; }

std::vector<std::string> msg_pref(int group) {
    std::vector<std::string> out;
    for (const PrefixGroup& p : kMsgPrefixes)
        if (p.group == group) out.emplace_back(p.prefix);
    // Group 1 is "BLF" then "GEN", as the table has them; groups 2 and 3 have one prefix each.
    return out;
}

bool fix_pref(int group, std::string_view id) {
    // Slot 0 only fills the place of group 0, so that the group number can index the table; the
    // range check below keeps group 0 out.
    static constexpr char kFirst[] = {0, 'K', 'R', 'W'};
    if (group < 1 || group > 3 || id.empty()) return false;
    return id.front() == kFirst[group];
}

// schema_ is declared ahead of dom_, kb_ and work_ in the class, so it already exists when they
// are built from it. Keep that member order.
Db::Db() : dom_(qf::declare_kb_domains(schema_)), kb_("kb", schema_), work_("editor", schema_) {
    qf::declare_kb(kb_, dom_, qf::KbOrder::editor);
    const qf::Domain* integer = schema_.integer();
    const qf::Domain* str = schema_.string();
    // The accessors find these relations by position, from temp_msg_to_cause() at 0 to
    // del_tr_acc_msg() at 11. Inserting or reordering a declaration means renumbering them.
    work_.declare("temp_msg_to_cause", {integer, dom_.im, dom_.ic, str});
    work_.declare("temp_cause_to_fix", {integer, dom_.ic, dom_.fix, str});
    work_.declare("temp_triggers", {integer, dom_.im, dom_.im, str});
    work_.declare("temp_implies", {integer, dom_.ic, dom_.ic});
    work_.declare("temp_mc_acc_msg", {integer, dom_.im});
    work_.declare("temp_tr_acc_msg", {integer, dom_.im});
    work_.declare("del_msg_to_cause", {integer, dom_.im, dom_.ic, str});
    work_.declare("del_cause_to_fix", {integer, dom_.ic, dom_.fix, str});
    work_.declare("del_triggers", {integer, dom_.im, dom_.im, str});
    work_.declare("del_implies", {integer, dom_.ic, dom_.ic});
    work_.declare("del_mc_acc_msg", {integer, dom_.im});
    work_.declare("del_tr_acc_msg", {integer, dom_.im});
}

const std::vector<Msg>* Db::msg_id_list(int group) const {
    // The pointer outlasts a rebuild, but the list behind it is replaced, so iterators and
    // references to its elements do not.
    return group >= 0 && group < kGroups ? &msg_lists_[std::size_t(group)] : nullptr;
}

const std::vector<std::string>* Db::fix_id_list(int group) const {
    return group >= 0 && group < kGroups ? &fix_lists_[std::size_t(group)] : nullptr;
}

void Db::record_lists() {
    record_msg_id_lists();
    record_fix_id_lists();
    record_cause_id_list();
}

void Db::record_msg_id_lists() {
    std::array<std::vector<Msg>, kGroups> lists;
    // One walk: each message goes to group 0 and to the bucket of its prefix.
    std::array<std::vector<Msg>, kMsgPrefixes.size()> by_prefix;
    message().for_each([&](const qf::Fact& f) {
        Msg m = msg_of(f[0]);
        for (std::size_t p = 0; p < kMsgPrefixes.size(); ++p)
            if (m.prefix == kMsgPrefixes[p].prefix) by_prefix[p].push_back(m);
        // The move comes last because the buckets above copy m. A message whose prefix is not in
        // the table ends up in group 0 alone.
        lists[0].push_back(std::move(m));
    });
    // Joining whole buckets puts table order before store order: a store of GEN5, BLF7, BLF3 gives
    // group 1 as BLF7, BLF3, GEN5.
    for (int g = 1; g < kGroups; ++g)
        for (std::size_t p = 0; p < kMsgPrefixes.size(); ++p)
            if (kMsgPrefixes[p].group == g)
                lists[std::size_t(g)].insert(lists[std::size_t(g)].end(), by_prefix[p].begin(),
                                             by_prefix[p].end());
    msg_lists_ = std::move(lists);
}

void Db::record_fix_id_lists() {
    std::array<std::vector<std::string>, kGroups> lists;
    fix_strs().for_each([&](const qf::Fact& f) {
        const std::string& id = f[0].s;
        for (int g = 1; g < kGroups; ++g)
            if (fix_pref(g, id)) lists[std::size_t(g)].push_back(id);
        lists[0].push_back(id);
    });
    fix_lists_ = std::move(lists);
}

void Db::record_cause_id_list() {
    std::vector<std::string> ids;
    ids.reserve(cause().size());
    cause().for_each([&](const qf::Fact& f) { ids.push_back(f[0].s); });
    cause_list_ = std::move(ids);
}

void Db::cancel_msgnb() {
    del_triggers().clear();
    temp_triggers().clear();
    del_msg_to_cause().clear();
    temp_msg_to_cause().clear();
    del_mc_acc_msg().clear();
    del_tr_acc_msg().clear();
}

// The message-cause stores are shared with the message notebook, so either cancel empties them for
// both.
void Db::cancel_causenb() {
    del_implies().clear();
    temp_implies().clear();
    del_msg_to_cause().clear();
    temp_msg_to_cause().clear();
    del_cause_to_fix().clear();
    temp_cause_to_fix().clear();
}

void Db::cancel_nbcnd() {
    del_mc_acc_msg().clear();
    del_tr_acc_msg().clear();
}

}  // namespace qe
