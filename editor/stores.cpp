#include "editor/stores.h"

#include <algorithm>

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
    static constexpr char kFirst[] = {0, 'K', 'R', 'W'};
    if (group < 1 || group > 3 || id.empty()) return false;
    return id.front() == kFirst[group];
}

Db::Db() : dom_(qf::declare_kb_domains(schema_)), kb_("kb", schema_), work_("editor", schema_) {
    qf::declare_kb(kb_, dom_, qf::KbOrder::editor);
    const qf::Domain* integer = schema_.integer();
    const qf::Domain* str = schema_.string();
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
    // Lookups by identifier and by the items a record names go through indexes; the record
    // relations are looked up by their items, the conditions by record number.
    message().index_on(0);
    fix_strs().index_on(0);
    cause().index_on(0);
    for (qf::Relation* r : {&msg_to_cause(), &cause_to_fix(), &triggers(), &implies()}) {
        r->index_on(1);
        r->index_on(2);
    }
    mc_cond().index_on(0);
    tr_cond().index_on(0);
    cause_to_test().index_on(0);
}

const std::vector<Msg>* Db::msg_id_list(int group) const {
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

namespace {

// The list of group `g` of the messages of store order `all`: the messages of each prefix of
// the group in table order, each in store order.
std::vector<Msg> msg_group(const std::vector<Msg>& all, int g) {
    std::vector<Msg> out;
    for (const PrefixGroup& p : kMsgPrefixes)
        if (p.group == g)
            for (const Msg& m : all)
                if (m.prefix == p.prefix) out.push_back(m);
    return out;
}

// Where message `m` goes in the list of its group when it goes before store position `k`: after
// the messages of the group's earlier prefixes and after those of its own prefix before k.
std::size_t group_place(const std::vector<Msg>& all, std::size_t k, const Msg& m, int g) {
    std::size_t place = 0;
    for (const PrefixGroup& p : kMsgPrefixes) {
        if (p.group != g) continue;
        const bool own = m.prefix == p.prefix;
        for (std::size_t i = 0; i < all.size() && (!own || i < k); ++i)
            if (all[i].prefix == p.prefix) ++place;
        if (own) return place;
    }
    return place;
}

int group_of(const Msg& m) {
    for (const PrefixGroup& p : kMsgPrefixes)
        if (m.prefix == p.prefix) return p.group;
    return 0;
}

template <class T>
void erase_equal(std::vector<T>& v, const T& e) {
    std::erase(v, e);
}

}  // namespace

void Db::record_msg_id_lists() {
    std::vector<Msg> all;
    std::vector<const qf::Fact*> facts;
    message().for_each([&](const qf::Fact& f) {
        all.push_back(msg_of(f[0]));
        facts.push_back(&f);
    });
    for (int g = 1; g < kGroups; ++g) msg_lists_[std::size_t(g)] = msg_group(all, g);
    msg_lists_[0] = std::move(all);
    msg_facts_ = std::move(facts);
}

void Db::record_fix_id_lists() {
    std::array<std::vector<std::string>, kGroups> lists;
    std::vector<const qf::Fact*> facts;
    fix_strs().for_each([&](const qf::Fact& f) {
        const std::string& id = f[0].s;
        for (int g = 1; g < kGroups; ++g)
            if (fix_pref(g, id)) lists[std::size_t(g)].push_back(id);
        lists[0].push_back(id);
        facts.push_back(&f);
    });
    fix_lists_ = std::move(lists);
    fix_facts_ = std::move(facts);
}

void Db::record_cause_id_list() {
    std::vector<std::string> ids;
    std::vector<const qf::Fact*> facts;
    ids.reserve(cause().size());
    facts.reserve(cause().size());
    cause().for_each([&](const qf::Fact& f) {
        ids.push_back(f[0].s);
        facts.push_back(&f);
    });
    cause_ids_ = std::move(ids);
    cause_facts_ = std::move(facts);
    sorted_ = false;
    cause_sorted_.clear();
}

void Db::insert_message_at(std::size_t k, const Msg& m, std::int16_t variables) {
    std::vector<Msg>& all = msg_lists_[0];
    k = std::min(k, all.size());
    const int g = group_of(m);
    std::vector<Msg>* group = g > 0 ? &msg_lists_[std::size_t(g)] : nullptr;
    const std::size_t gk = group ? group_place(all, k, m, g) : 0;
    // Room first, so that nothing fails once the fact is stored.
    all.reserve(all.size() + 1);
    msg_facts_.reserve(msg_facts_.size() + 1);
    if (group) group->reserve(group->size() + 1);
    const qf::Fact* at = k < msg_facts_.size() ? msg_facts_[k] : nullptr;
    const qf::Fact* f =
        message().add_before(at, qf::terms(msg_value(m), qf::Term::integer(variables)));
    all.insert(all.begin() + long(k), m);
    msg_facts_.insert(msg_facts_.begin() + long(k), f);
    if (group) group->insert(group->begin() + long(gk), m);
}

void Db::insert_fix_at(std::size_t k, const std::string& id, const std::vector<std::string>& segs) {
    std::vector<std::string>& all = fix_lists_[0];
    k = std::min(k, all.size());
    std::array<std::size_t, kGroups> gk{};
    for (int g = 1; g < kGroups; ++g) {
        if (!fix_pref(g, id)) continue;
        for (std::size_t i = 0; i < k; ++i)
            if (fix_pref(g, all[i])) ++gk[std::size_t(g)];
        fix_lists_[std::size_t(g)].reserve(fix_lists_[std::size_t(g)].size() + 1);
    }
    all.reserve(all.size() + 1);
    fix_facts_.reserve(fix_facts_.size() + 1);
    const qf::Fact* at = k < fix_facts_.size() ? fix_facts_[k] : nullptr;
    const qf::Fact* f =
        fix_strs().add_before(at, qf::terms(qf::Term::str(id), qf::Term::strings(segs)));
    all.insert(all.begin() + long(k), id);
    fix_facts_.insert(fix_facts_.begin() + long(k), f);
    for (int g = 1; g < kGroups; ++g)
        if (fix_pref(g, id)) {
            auto& l = fix_lists_[std::size_t(g)];
            l.insert(l.begin() + long(gk[std::size_t(g)]), id);
        }
}

void Db::insert_cause_at(std::size_t k, const std::string& id, const std::string& dsc,
                         const std::vector<std::string>& segs) {
    k = std::min(k, cause_ids_.size());
    cause_ids_.reserve(cause_ids_.size() + 1);
    cause_facts_.reserve(cause_facts_.size() + 1);
    const qf::Fact* at = k < cause_facts_.size() ? cause_facts_[k] : nullptr;
    const qf::Fact* f = cause().add_before(
        at, qf::terms(qf::Term::str(id), qf::Term::str(dsc), qf::Term::strings(segs)));
    cause_ids_.insert(cause_ids_.begin() + long(k), id);
    cause_facts_.insert(cause_facts_.begin() + long(k), f);
    sorted_ = false;
    cause_sorted_.clear();
}

namespace {

// Drops the entries of `ids` equal to `id`, and the facts beside them.
template <class T, class U>
void drop_entries(std::vector<T>& ids, std::vector<const qf::Fact*>& facts, const U& id) {
    std::size_t w = 0;
    for (std::size_t r = 0; r < ids.size(); ++r) {
        if (ids[r] == id) continue;
        if (w != r) {
            ids[w] = std::move(ids[r]);
            facts[w] = facts[r];
        }
        ++w;
    }
    ids.resize(w);
    facts.resize(w);
}

}  // namespace

void Db::remove_messages(const Msg& m) {
    message().remove_all({msg_value(m)});
    drop_entries(msg_lists_[0], msg_facts_, m);
    for (int g = 1; g < kGroups; ++g) erase_equal(msg_lists_[std::size_t(g)], m);
}

void Db::remove_fixes(std::string_view id) {
    const std::string s(id);
    fix_strs().remove_str(0, s);
    drop_entries(fix_lists_[0], fix_facts_, s);
    for (int g = 1; g < kGroups; ++g) erase_equal(fix_lists_[std::size_t(g)], s);
}

void Db::remove_causes(std::string_view id) {
    const std::string s(id);
    cause().remove_str(0, s);
    drop_entries(cause_ids_, cause_facts_, s);
    sorted_ = false;
    cause_sorted_.clear();
}

void Db::cancel_msgnb() {
    del_triggers().clear();
    temp_triggers().clear();
    del_msg_to_cause().clear();
    temp_msg_to_cause().clear();
    del_mc_acc_msg().clear();
    del_tr_acc_msg().clear();
}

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
