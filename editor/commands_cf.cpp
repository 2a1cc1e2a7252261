// The cause-fix record commands.
#include "editor/commands.h"
#include "editor/ordering.h"
#include "editor/records.h"
#include "editor/textform.h"
#include "editor/wire.h"

namespace qe {

namespace {

// Tells the shared record functions where cause-fix records live: the stored relation, the working
// copies and the undelete store, in that order. The first function takes the item's id from
// argument 1, the cause.
const RecordKind kCauseFix{
    &Db::cause_to_fix,
    &Db::temp_cause_to_fix,
    &Db::del_cause_to_fix,
    [](const qf::Fact& r) { return item_id(r[1]); },
    [](std::string_view q, const std::string& v) { return ui_var1(q, v); },
    [](std::string_view q, const std::string& v) { return cause_kb_var(q, v); },
    true};

// Argument 2 is the fix; both lists below search by the cause and show this side.
std::string fix_of(const qf::Fact& f) { return item_id(f[2]); }

}  // namespace

bool cmd_read_cause_fixs(Context& c, std::string_view rest, Data& data) {
    data.push_back(link_rows(facts_naming_id(c.db.cause_to_fix(), 1, rest), fix_of));
    return true;
}

bool cmd_read_deleted_cause_fixs(Context& c, std::string_view rest, Data& data) {
    data.push_back(link_rows(facts_naming_id(c.db.del_cause_to_fix(), 1, rest), fix_of));
    return true;
}

// Both items are built before a number is asked for, and the record is added last, so a failure on
// the way stores nothing.
bool cmd_write_add_cause_fix_record(Context& c, std::string_view rest, Data&) {
    std::string_view cause, fix;
    peel_st(rest, cause, fix);
    auto ic = gen_empty_ic(c, cause);
    if (!ic) return false;
    auto fx = gen_empty_fix(c, fix);
    if (!fx) return false;
    const auto n = get_new_cf_record_id(c.db);
    if (!n) return false;
    c.db.cause_to_fix().add_end(
        qf::terms(qf::Term::integer(*n), std::move(*ic), std::move(*fx), qf::Term::str("%101")));
    return true;
}

// The working copy is dropped first, even when no record of that number is found and the command
// then fails.
bool cmd_write_remove_cause_fix_record(Context& c, std::string_view rest, Data&) {
    const auto n = number_field(rest);
    if (!n) return false;
    remove_numbered(c.db.temp_cause_to_fix(), *n);
    auto r = take_numbered(c.db.cause_to_fix(), *n);
    if (!r) return false;
    // An older deleted record of the same number gives way, so the undelete store holds at most
    // this one under the number.
    remove_numbered(c.db.del_cause_to_fix(), *n);
    c.db.del_cause_to_fix().add_end(std::move(*r));
    return true;
}

// This and the three commands below differ from those of other record kinds only by the kCauseFix
// they pass.
bool cmd_write_undelete_cause_fix_record(Context& c, std::string_view rest, Data&) {
    return undelete_record(c, kCauseFix, rest);
}

bool cmd_read_cause_fix_vars(Context& c, std::string_view rest, Data& data) {
    return read_record_vars(c, kCauseFix, rest, data);
}

bool cmd_reset_cause_fix_vars(Context& c, std::string_view rest, Data& data) {
    return reset_record_vars(c, kCauseFix, rest, data);
}

bool cmd_write_cause_fix_vars(Context& c, std::string_view rest, Data&) {
    return write_record_vars(c, kCauseFix, rest);
}

}  // namespace qe
