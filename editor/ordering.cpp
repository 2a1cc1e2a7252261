#include "editor/ordering.h"

#include "factstore/intread.h"

namespace qe {

bool smaller_msg(const Msg& n, const Msg& s) {
    if (n.prefix != s.prefix) return false;
    const auto a = qf::read_int_text(n.number);
    const auto b = qf::read_int_text(s.number);
    if (a && b) return *a <= *b;
    return n.number <= s.number;
}

bool smaller_id(std::string_view n, std::string_view s) {
    if (!n.empty() && !s.empty()) {
        const auto a = qf::read_int_text(n.substr(1));
        const auto b = qf::read_int_text(s.substr(1));
        if (a && b) return *a <= *b;
    }
    return n <= s;
}

namespace {

// The position of the first identifier of `ids` that `before` accepts, or the size.
template <class T, class P>
std::size_t place(const std::vector<T>& ids, P before) {
    std::size_t k = 0;
    while (k < ids.size() && !before(ids[k])) ++k;
    return k;
}

// A number is used when the live relation, the undelete store or (for the kinds with
// conditions) a condition bears it: a new record must not take over a removed one's condition.
std::optional<std::int16_t> new_record_id(const qf::Relation& live, const qf::Relation& removed,
                                          const qf::Relation* conds, int first, int last) {
    // One flag per number of the series.
    std::vector<bool> used(std::size_t((last - first) / 10 + 1), false);
    auto mark = [&](const qf::Fact& f) {
        const int v = f[0].i;
        if (v >= first && v <= last && (v - first) % 10 == 0)
            used[std::size_t((v - first) / 10)] = true;
    };
    live.for_each(mark);
    removed.for_each(mark);
    if (conds) conds->for_each(mark);
    for (std::size_t k = 0; k < used.size(); ++k)
        if (!used[k]) return std::int16_t(first + int(k) * 10);
    return std::nullopt;
}

}  // namespace

void insert_msg(Db& db, const Msg& m, std::int16_t variables) {
    const std::size_t k =
        place(*db.msg_id_list(0), [&](const Msg& s) { return smaller_msg(m, s); });
    db.insert_message_at(k, m, variables);
}

void insert_fix(Db& db, const std::string& id, const std::vector<std::string>& segs) {
    const std::size_t k =
        place(*db.fix_id_list(0), [&](const std::string& s) { return smaller_id(id, s); });
    db.insert_fix_at(k, id, segs);
}

void insert_cause(Db& db, const std::string& id, const std::string& dsc,
                  const std::vector<std::string>& segs) {
    const std::size_t k =
        place(db.cause_ids(), [&](const std::string& s) { return smaller_id(id, s); });
    db.insert_cause_at(k, id, dsc, segs);
}

std::optional<Msg> first_msg(Db& db) {
    const qf::Fact* f = db.message().find_first();
    if (!f) return std::nullopt;
    return msg_of((*f)[0]);
}

std::optional<std::string> first_fix(Db& db) {
    const qf::Fact* f = db.fix_strs().find_first();
    if (!f) return std::nullopt;
    return (*f)[0].s;
}

std::optional<std::string> first_cause(Db& db) {
    const qf::Fact* f = db.cause().find_first();
    if (!f) return std::nullopt;
    return (*f)[0].s;
}

std::optional<std::int16_t> get_new_mc_record_id(Db& db) {
    return new_record_id(db.msg_to_cause(), db.del_msg_to_cause(), &db.mc_cond(), 1000, 10000);
}

std::optional<std::int16_t> get_new_cf_record_id(Db& db) {
    return new_record_id(db.cause_to_fix(), db.del_cause_to_fix(), nullptr, 1000, 10000);
}

std::optional<std::int16_t> get_new_tr_record_id(Db& db) {
    return new_record_id(db.triggers(), db.del_triggers(), &db.tr_cond(), 1003, 9993);
}

std::optional<std::int16_t> get_new_im_record_id(Db& db) {
    return new_record_id(db.implies(), db.del_implies(), nullptr, 1006, 9996);
}

}  // namespace qe
