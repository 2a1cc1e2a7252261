// The implication record commands.
#include "editor/commands.h"
#include "editor/ordering.h"
#include "editor/records.h"
#include "editor/textform.h"
#include "editor/wire.h"

namespace qe {

namespace {

// Tells the shared record functions which relations hold the live records, the working copies and
// the deleted ones, which name leads a shown value, and how values are turned for display and
// back. That name is the first cause's id: a stored "%1" is shown as "KPC0010 %1". The closing
// false goes with records of three terms, which end without a role.
const RecordKind kImplies{
    &Db::implies,
    &Db::temp_implies,
    &Db::del_implies,
    [](const qf::Fact& r) { return item_id(r[1]); },
    [](std::string_view q, const std::string& v) { return ui_cause_var(q, v); },
    [](std::string_view q, const std::string& v) { return cause_kb_var(q, v); },
    false};

std::string first_of(const qf::Fact& f) { return item_id(f[1]); }
std::string second_of(const qf::Fact& f) { return item_id(f[2]); }

// A cause may be recorded as implying itself; such a record is kept out of the lists of implying
// causes but stays in those of implied ones.
bool self(const qf::Fact& f) { return item_id(f[1]) == item_id(f[2]); }

// The records of `r` that the cause `id` is implied by, without those of it implying itself.
std::vector<const qf::Fact*> implying(const qf::Relation& r, std::string_view id) {
    // Holds pointers to the facts rather than copies, so it is to be used up before the relation
    // changes.
    std::vector<const qf::Fact*> out;
    for (const qf::Fact* f : facts_naming_id(r, 2, id))
        if (!self(*f)) out.push_back(f);
    return out;
}

}  // namespace

bool cmd_read_implying_causes(Context& c, std::string_view rest, Data& data) {
    std::string_view id, mode;
    peel_st(rest, id, mode);
    // Only mode "11" turns a self-implication into warning 0040; with another mode, or none, the
    // list is sent without it.
    if (mode == "11")
        for (const qf::Fact* f : facts_naming_id(c.db.implies(), 1, id))
            if (self(*f)) return c.reply.warn("0040", {std::string(id)});
    data.push_back(link_rows(implying(c.db.implies(), id), first_of));
    return true;
}

bool cmd_read_deleted_implying_causes(Context& c, std::string_view rest, Data& data) {
    data.push_back(link_rows(implying(c.db.del_implies(), rest), first_of));
    return true;
}

bool cmd_read_implied_causes(Context& c, std::string_view rest, Data& data) {
    data.push_back(link_rows(facts_naming_id(c.db.implies(), 1, rest), second_of));
    return true;
}

bool cmd_read_deleted_implied_causes(Context& c, std::string_view rest, Data& data) {
    data.push_back(link_rows(facts_naming_id(c.db.del_implies(), 1, rest), second_of));
    return true;
}

bool cmd_write_add_implication_record(Context& c, std::string_view rest, Data&) {
    std::string_view id1, id2;
    peel_st(rest, id1, id2);
    auto ic1 = gen_empty_ic(c, id1);
    if (!ic1) return false;
    auto ic2 = gen_empty_ic(c, id2);
    if (!ic2) return false;
    // A number is asked for once both causes have passed, and nothing is stored before that, so a
    // failure leaves the relation as it was.
    const auto n = get_new_im_record_id(c.db);
    if (!n) return false;
    c.db.implies().add_end(qf::terms(qf::Term::integer(*n), std::move(*ic1), std::move(*ic2)));
    return true;
}

bool cmd_write_remove_implication_record(Context& c, std::string_view rest, Data&) {
    const auto n = number_field(rest);
    if (!n) return false;
    auto r = take_numbered(c.db.implies(), *n);
    if (!r) return false;
    c.db.del_implies().add_end(std::move(*r));
    // Without this a reset could still find the working copy of a record that is no longer live.
    remove_numbered(c.db.temp_implies(), *n);
    return true;
}

bool cmd_write_undelete_implication_record(Context& c, std::string_view rest, Data&) {
    return undelete_record(c, kImplies, rest);
}

bool cmd_read_implication_record_vars(Context& c, std::string_view rest, Data& data) {
    return read_record_vars(c, kImplies, rest, data);
}

bool cmd_reset_implication_record_vars(Context& c, std::string_view rest, Data& data) {
    return reset_record_vars(c, kImplies, rest, data);
}

bool cmd_write_implication_record_vars(Context& c, std::string_view rest, Data&) {
    return write_record_vars(c, kImplies, rest);
}

}  // namespace qe
