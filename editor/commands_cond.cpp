// The condition commands: the accompanying messages of message-cause and trigger records.
#include "editor/commands.h"
#include "editor/records.h"
#include "editor/textform.h"
#include "editor/wire.h"

namespace qe {

namespace {

// A family of conditions: its relations, the record whose own messages may not join, and the
// error of a read without a condition.
struct CondKind {
    // One fact for a condition: the record number, then the list of its message entries.
    qf::Relation& (Db::*cond)();
    // The entry as read_vars last sent it, under the record number; reset_vars puts it back.
    qf::Relation& (Db::*temp)();
    // One fact for each removal: the record number and a single entry, so a number can occur
    // several times.
    qf::Relation& (Db::*removed)();
    // Searched by add_msg, which compares the record's arguments from 1 up to own_messages.
    qf::Relation& (Db::*records)();
    std::size_t own_messages;  // how many messages of the record are its own (1 or 2)
    const char* no_condition;  // error of a read without a condition
};

// Only argument 1 of a message-cause record is a message, as argument 2 is the cause; a trigger
// record has messages at both, hence the 2 below.
const CondKind kMc{&Db::mc_cond, &Db::temp_mc_acc_msg, &Db::del_mc_acc_msg, &Db::msg_to_cause, 1,
                   "0049"};
const CondKind kTr{&Db::tr_cond, &Db::temp_tr_acc_msg, &Db::del_tr_acc_msg, &Db::triggers, 2,
                   "0051"};

// The record number and the rest of a request.
bool number_and_rest(std::string_view rest, std::int16_t& n, std::string_view& tail) {
    std::string_view num;
    peel_st(rest, num, tail);
    const auto v = number_field(num);
    if (!v) return false;
    n = *v;
    return true;
}

// The condition's list (a copy); nothing without a condition.
std::optional<std::vector<qf::Term>> condition(Db& db, const CondKind& k, std::int16_t n) {
    const qf::Fact* f = numbered((db.*k.cond)(), n);
    if (!f) return std::nullopt;
    // Callers change or replace the condition while they still use its old list, so they get a
    // copy and not a reference into the fact.
    return (*f)[1].args;
}

// Replaces the condition whose list was `old` by one with `now`, at the end of the relation.
void replace_condition(Db& db, const CondKind& k, std::int16_t n, const std::vector<qf::Term>& old,
                       std::vector<qf::Term> now) {
    qf::Relation& conds = (db.*k.cond)();
    // Matches the number together with the whole old list, so `old` must be the list as stored; an
    // edited one would match nothing and leave the old condition beside the new.
    conds.remove_all({qf::Term::integer(n), qf::Term::list(old)});
    conds.add_end(qf::terms(qf::Term::integer(n), qf::Term::list(std::move(now))));
}

std::vector<std::string> values_of(const qf::Term& im) { return item_values(im); }

// A record without a condition gives an empty list and succeeds, whereas read_vars answers the
// same case with an error.
bool read_cond(Context& c, const CondKind& k, std::string_view rest, Data& data) {
    const auto n = number_field(rest);
    if (!n) return false;
    std::vector<std::string> headers;
    if (const auto ims = condition(c.db, k, *n))
        for (const qf::Term& t : *ims) headers.push_back(msg_to_header(im_msg(t)));
    data.push_back(encode_sts(headers));
    return true;
}

// Reading also sets up a later reset: the entry sent is kept as the working copy. A missing
// condition, an unusable header and a message that is not in the condition all end at the one
// error below.
bool read_vars(Context& c, const CondKind& k, std::string_view rest, Data& data) {
    std::int16_t n = 0;
    std::string_view header;
    if (!number_and_rest(rest, n, header)) return false;
    const auto ims = condition(c.db, k, n);
    if (ims) {
        if (const auto m = header_to_msg(c, header))
            if (const qf::Term* im = get_im(c, *ims, *m)) {
                // `im` points into the local copy of the list, so storing the working copy doesn't
                // disturb it.
                replace_all((c.db.*k.temp)(), qf::terms(qf::Term::integer(n), *im));
                data.push_back(encode_sts(values_of(*im)));
                return true;
            }
    }
    // Sent only when nothing else was.
    return c.reply.error(k.no_condition, {std::to_string(n)});
}

// Undoes write_vars by putting the working copy back into the condition, and sends the restored
// values. It fails when read_vars has left no working copy for the number.
bool reset_vars(Context& c, const CondKind& k, std::string_view rest, Data& data) {
    std::int16_t n = 0;
    std::string_view header;
    if (!number_and_rest(rest, n, header)) return false;
    const auto m = header_to_msg(c, header);
    if (!m) return false;
    const auto ims = condition(c.db, k, n);
    if (!ims) return false;
    const qf::Fact* w = numbered((c.db.*k.temp)(), n);
    // The working copy may be of another message of the same condition; restoring it under this
    // header would bring back the wrong values.
    if (!w || im_msg((*w)[1]) != *m) return false;
    const qf::Term restored = (*w)[1];
    std::vector<qf::Term> now = *ims;
    // Works on the local list, so the stored condition is unchanged if the entry can't be
    // replaced.
    if (!replace_im(c, now, restored)) return false;
    replace_condition(c.db, k, n, *ims, std::move(now));
    data.push_back(encode_sts(values_of(restored)));
    return true;
}

// The request holds the number, the header and the list of values, in that order; everything is
// parsed and found before the condition is touched.
bool write_vars(Context& c, const CondKind& k, std::string_view rest) {
    std::int16_t n = 0;
    std::string_view tail, header;
    if (!number_and_rest(rest, n, tail)) return false;
    peel_st(tail, header, tail);
    std::vector<std::string> values;
    if (!peel_sts(tail, values, tail)) return false;
    const auto ims = condition(c.db, k, n);
    if (!ims) return false;
    const auto m = header_to_msg(c, header);
    if (!m) return false;
    std::vector<qf::Term> now = *ims;
    // The entry is built anew from the message and the values sent. The working copy is left
    // alone, so after a read of "a" and writes of "b" and "c", a reset gives "a" again.
    if (!replace_im(c, now, qf::im_term(m->prefix, m->number, values))) return false;
    replace_condition(c.db, k, n, *ims, std::move(now));
    return true;
}

// One copy of the first entry of the message goes to the undelete store, every entry of it
// leaves the condition.
bool remove_msg(Context& c, const CondKind& k, std::string_view rest) {
    std::int16_t n = 0;
    std::string_view header;
    if (!number_and_rest(rest, n, header)) return false;
    const auto ims = condition(c.db, k, n);
    // Nothing to remove counts as success, here and when the message isn't in the list.
    if (!ims) return true;
    const auto m = header_to_msg(c, header);
    if (!m) return false;
    // Points into the local copy `ims`, so it stays valid while the relations change.
    const qf::Term* first = nullptr;
    for (const qf::Term& t : *ims)
        if (im_msg(t) == *m) {
            first = &t;
            break;
        }
    if (!first) return true;
    (c.db.*k.removed)().add_end(qf::terms(qf::Term::integer(n), *first));
    // With the list A, B, A and a request for A, the undelete store gains one A and B alone is
    // left.
    std::vector<qf::Term> left = diff_im(*ims, *m);
    qf::Relation& conds = (c.db.*k.cond)();
    conds.remove_all({qf::Term::integer(n), qf::Term::list(*ims)});
    // An empty list is never stored here: when the last message goes, the condition goes with it,
    // and add_msg or undelete_msg starts a new one.
    if (!left.empty()) conds.add_end(qf::terms(qf::Term::integer(n), qf::Term::list(left)));
    return true;
}

// Refuses a message that is one of the record's own ("0057") or is already in the condition
// ("0045"); otherwise puts it in with an empty entry, at the front.
bool add_msg(Context& c, const CondKind& k, std::string_view rest) {
    std::int16_t n = 0;
    std::string_view header;
    if (!number_and_rest(rest, n, header)) return false;
    const auto m = header_to_msg(c, header);
    if (!m) return false;
    const std::vector<std::string> inserts{std::string(header), std::to_string(n)};
    // For a trigger record of messages A and B, adding either is refused; for a message-cause
    // record only the message at argument 1 is compared.
    if (const qf::Fact* r = numbered((c.db.*k.records)(), n))
        for (std::size_t a = 1; a <= k.own_messages; ++a)
            if (im_msg((*r)[a]) == *m) return c.reply.error("0057", inserts);
    const auto ims = condition(c.db, k, n);
    if (ims)
        for (const qf::Term& t : *ims)
            if (im_msg(t) == *m) return c.reply.error("0045", inserts);
    // Made only after both refusals; if it fails, the condition is still as it was.
    auto im = gen_empty_im(c, *m);
    if (!im) return false;
    std::vector<qf::Term> now{std::move(*im)};
    if (!ims) {
        (c.db.*k.cond)().add_end(qf::terms(qf::Term::integer(n), qf::Term::list(std::move(now))));
        return true;
    }
    // The old entries follow the new one: B, C with A added becomes A, B, C.
    now.insert(now.end(), ims->begin(), ims->end());
    replace_condition(c.db, k, n, *ims, std::move(now));
    return true;
}

// The oldest removed copy comes back, at the front of the list; every copy of it goes.
bool undelete_msg(Context& c, const CondKind& k, std::string_view rest) {
    std::int16_t n = 0;
    std::string_view header;
    if (!number_and_rest(rest, n, header)) return false;
    const auto m = header_to_msg(c, header);
    if (!m) return false;
    qf::Relation& removed = (c.db.*k.removed)();
    // The number narrows the search and this test picks the message, so removed entries of the
    // record's other messages stay in the store.
    auto of_msg = [&](const qf::Fact& f) { return f[0].i == n && im_msg(f[1]) == *m; };
    const qf::Fact* oldest = removed.find_first({qf::Term::integer(n)}, of_msg);
    if (!oldest) return false;
    // Copied before the removal below, which takes away the fact that `oldest` points to.
    std::vector<qf::Term> now{(*oldest)[1]};
    removed.remove_all({qf::Term::integer(n)}, of_msg);
    qf::Relation& conds = (c.db.*k.cond)();
    if (const auto ims = condition(c.db, k, n)) now.insert(now.end(), ims->begin(), ims->end());
    // Matches by number alone, so it also works when there was no condition: nothing is removed
    // and the list holds just the restored entry.
    conds.remove_all({qf::Term::integer(n)});
    conds.add_end(qf::terms(qf::Term::integer(n), qf::Term::list(std::move(now))));
    return true;
}

// Lists the undelete store of one record in stored order; a message removed twice appears twice
// until undelete_msg clears its copies.
bool read_removed(Context& c, const CondKind& k, std::string_view rest, Data& data) {
    const auto n = number_field(rest);
    if (!n) return false;
    std::vector<std::string> headers;
    (c.db.*k.removed)().for_each([&](const qf::Fact& f) {
        if (f[0].i == *n) headers.push_back(msg_to_header(im_msg(f[1])));
    });
    data.push_back(encode_sts(headers));
    return true;
}

}  // namespace

// The commands from here on only choose the family: these eight pass kMc, the eight after them
// kTr. A change to a shared function above therefore affects both.
bool cmd_read_msg_cause_cond(Context& c, std::string_view rest, Data& data) {
    return read_cond(c, kMc, rest, data);
}
bool cmd_read_mc_cond_msg_vars(Context& c, std::string_view rest, Data& data) {
    return read_vars(c, kMc, rest, data);
}
bool cmd_reset_mc_cond_msg_vars(Context& c, std::string_view rest, Data& data) {
    return reset_vars(c, kMc, rest, data);
}
bool cmd_write_mc_acc_msg_vars(Context& c, std::string_view rest, Data&) {
    return write_vars(c, kMc, rest);
}
bool cmd_write_remove_msg_from_mc_cond(Context& c, std::string_view rest, Data&) {
    return remove_msg(c, kMc, rest);
}
bool cmd_write_add_msg_to_mc_cond(Context& c, std::string_view rest, Data&) {
    return add_msg(c, kMc, rest);
}
bool cmd_write_undelete_mc_cond_msg(Context& c, std::string_view rest, Data&) {
    return undelete_msg(c, kMc, rest);
}
bool cmd_read_deleted_mc_cond_msgs(Context& c, std::string_view rest, Data& data) {
    return read_removed(c, kMc, rest, data);
}

// The same eight operations on the conditions of trigger records, where a read without a condition
// answers "0051" in place of "0049".
bool cmd_read_trigger_cond(Context& c, std::string_view rest, Data& data) {
    return read_cond(c, kTr, rest, data);
}
bool cmd_read_tr_cond_msg_vars(Context& c, std::string_view rest, Data& data) {
    return read_vars(c, kTr, rest, data);
}
bool cmd_reset_tr_cond_msg_vars(Context& c, std::string_view rest, Data& data) {
    return reset_vars(c, kTr, rest, data);
}
bool cmd_write_tr_acc_msg_vars(Context& c, std::string_view rest, Data&) {
    return write_vars(c, kTr, rest);
}
bool cmd_write_remove_msg_from_tr_cond(Context& c, std::string_view rest, Data&) {
    return remove_msg(c, kTr, rest);
}
bool cmd_write_add_msg_to_tr_cond(Context& c, std::string_view rest, Data&) {
    return add_msg(c, kTr, rest);
}
bool cmd_write_undelete_tr_cond_msg(Context& c, std::string_view rest, Data&) {
    return undelete_msg(c, kTr, rest);
}
bool cmd_read_deleted_tr_cond_msgs(Context& c, std::string_view rest, Data& data) {
    return read_removed(c, kTr, rest, data);
}

}  // namespace qe
