// The message commands.
#include "editor/commands.h"
#include "editor/ordering.h"
#include "editor/records.h"
#include "editor/textform.h"
#include "editor/tools.h"
#include "editor/wire.h"

namespace qe {

namespace {

bool cond_names(const qf::Relation& conds, const Msg& m) {
    bool found = false;
    conds.for_each([&](const qf::Fact& f) {
        for (const qf::Term& t : f[1].args) found = found || im_msg(t) == m;
    });
    return found;
}

// Drops the entries of message `m` from every condition of `conds`; a condition that keeps
// others goes to the front of the relation, an emptied one goes.
void drop_from_conds(qf::Relation& conds, const Msg& m) {
    for (auto w = conds.walk(); auto f = w.next();) {
        const std::vector<qf::Term> left = diff_im((*f)[1].args, m);
        if (left.size() == (*f)[1].args.size()) continue;
        const qf::Term number = (*f)[0];
        conds.remove_all({number});
        if (!left.empty()) conds.add_front(qf::terms(number, qf::Term::list(left)));
    }
}

}  // namespace

bool kb_msg(Db& db, const Msg& m) {
    return !facts_naming_msg(db.msg_to_cause(), 1, m).empty() ||
           !facts_naming_msg(db.triggers(), 1, m).empty() ||
           !facts_naming_msg(db.triggers(), 2, m).empty() || cond_names(db.mc_cond(), m) ||
           cond_names(db.tr_cond(), m);
}

void del_msg(Db& db, const Msg& m) {
    db.remove_messages(m);
    const auto mc = facts_naming_msg(db.msg_to_cause(), 1, m);
    for (const qf::Fact* f : mc) remove_numbered(db.mc_cond(), (*f)[0].i);
    remove_facts(db.msg_to_cause(), mc);
    auto tr = facts_naming_msg(db.triggers(), 1, m);
    const auto second = facts_naming_msg(db.triggers(), 2, m);
    tr.insert(tr.end(), second.begin(), second.end());
    for (const qf::Fact* f : tr) remove_numbered(db.tr_cond(), (*f)[0].i);
    remove_facts(db.triggers(), tr);
    drop_from_conds(db.mc_cond(), m);
    drop_from_conds(db.tr_cond(), m);
    purge_msg(db, m);
}

bool cmd_read_msg_list(Context& c, std::string_view rest, Data& data) {
    const auto req = page_request(rest);
    if (!req) return false;
    Msg from;
    std::string text;
    if (!parse_pref_msg(c, req->start, from, text)) return false;
    const std::vector<Msg>* list = c.db.msg_id_list(req->group);
    const auto page =
        list ? page_of(*list, from.none() ? nullptr : &from, req->count) : std::nullopt;
    if (!page) return c.reply.error("0027", {msg_to_header(from)});
    std::vector<std::string> headers;
    headers.reserve(page->size());
    for (const Msg& m : *page) headers.push_back(msg_to_header(m));
    data.push_back(encode_sts(headers));
    return true;
}

bool cmd_read_msg_exists(Context& c, std::string_view rest, Data& data) {
    const auto m = header_to_msg(c, rest);
    if (!m) return false;
    data.push_back(c.db.message().find_first({msg_value(*m)}) ? "YES" : "NO");
    return true;
}

bool cmd_write_add_msg(Context& c, std::string_view rest, Data&) {
    std::string_view header, count_f;
    peel_st(rest, header, count_f);
    const auto count = number_field(count_f);
    // A message has no fewer than no variables.
    if (!count || *count < 0) return false;
    const auto m = header_to_msg(c, header);
    if (!m) return false;
    insert_msg(c.db, *m, *count);
    return true;
}

// The text of a message row is not kept: a text whose "%" is no variable of ours (a "%8", or a
// literal "%") must not keep its message from being deleted, so only the header is read.
bool cmd_write_try_del_msg(Context& c, std::string_view rest, Data&) {
    Msg m;
    std::string text;
    if (!parse_pref_msg(c, rest, m, text)) return false;
    if (kb_msg(c.db, m)) return c.reply.warn("0017", {msg_to_header(m)});
    del_msg(c.db, m);
    return true;
}

bool cmd_write_del_msg(Context& c, std::string_view rest, Data&) {
    Msg m;
    std::string text;
    if (!parse_pref_msg(c, rest, m, text)) return false;
    del_msg(c.db, m);
    return true;
}

}  // namespace qe
