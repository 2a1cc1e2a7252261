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

// Puts `f` at position `k` (0-based) of the relation, the others keeping their order. The
// store adds only at either end, so the facts are turned round: those before the place go to
// the end, the new fact follows them, then the rest go to the end after it. Turning a fact
// round moves its node; nothing is copied.
void insert_at(qf::Relation& r, std::size_t k, qf::Fact f) {
    const std::size_t n = r.size();
    if (k >= n) {
        r.add_end(std::move(f));
        return;
    }
    if (k == 0) {
        r.add_front(std::move(f));
        return;
    }
    auto keep = [](qf::Fact&) {};
    for (std::size_t i = 0; i < k; ++i) r.cycle_first(keep);
    r.add_end(std::move(f));
    for (std::size_t i = k; i < n; ++i) r.cycle_first(keep);
}

// The position of the first stored fact that `before` accepts, or the size.
template <class P>
std::size_t place(const qf::Relation& r, P before) {
    std::size_t k = 0;
    bool found = false;
    r.for_each([&](const qf::Fact& f) {
        if (found) return;
        if (before(f))
            found = true;
        else
            ++k;
    });
    return k;
}

std::optional<std::int16_t> new_record_id(const qf::Relation& live, const qf::Relation& removed,
                                          int first, int last) {
    // One flag per number of the series.
    std::vector<bool> used(std::size_t((last - first) / 10 + 1), false);
    auto mark = [&](const qf::Fact& f) {
        const int v = f[0].i;
        if (v >= first && v <= last && (v - first) % 10 == 0)
            used[std::size_t((v - first) / 10)] = true;
    };
    live.for_each(mark);
    removed.for_each(mark);
    for (std::size_t k = 0; k < used.size(); ++k)
        if (!used[k]) return std::int16_t(first + int(k) * 10);
    return std::nullopt;
}

}  // namespace

void insert_msg(Db& db, const Msg& m, std::int16_t variables) {
    qf::Relation& r = db.message();
    const std::size_t k = place(r, [&](const qf::Fact& f) { return smaller_msg(m, msg_of(f[0])); });
    insert_at(r, k, qf::terms(msg_value(m), qf::Term::integer(variables)));
}

void insert_fix(Db& db, const std::string& id, const std::vector<std::string>& segs) {
    qf::Relation& r = db.fix_strs();
    const std::size_t k = place(r, [&](const qf::Fact& f) { return smaller_id(id, f[0].s); });
    insert_at(r, k, qf::terms(qf::Term::str(id), qf::Term::strings(segs)));
}

void insert_cause(Db& db, const std::string& id, const std::string& dsc,
                  const std::vector<std::string>& segs) {
    qf::Relation& r = db.cause();
    const std::size_t k = place(r, [&](const qf::Fact& f) { return smaller_id(id, f[0].s); });
    insert_at(r, k, qf::terms(qf::Term::str(id), qf::Term::str(dsc), qf::Term::strings(segs)));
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
    return new_record_id(db.msg_to_cause(), db.del_msg_to_cause(), 1000, 10000);
}

std::optional<std::int16_t> get_new_cf_record_id(Db& db) {
    return new_record_id(db.cause_to_fix(), db.del_cause_to_fix(), 1000, 10000);
}

std::optional<std::int16_t> get_new_tr_record_id(Db& db) {
    return new_record_id(db.triggers(), db.del_triggers(), 1003, 9993);
}

std::optional<std::int16_t> get_new_im_record_id(Db& db) {
    return new_record_id(db.implies(), db.del_implies(), 1006, 9996);
}

}  // namespace qe
