// The message-cause record commands.
#include "editor/commands.h"
#include "editor/ordering.h"
#include "editor/records.h"
#include "editor/textform.h"
#include "editor/wire.h"

namespace qe {

namespace {

// Message-cause records lead shown values with the message's header, and the closing true goes
// with their fourth term, the role. With the bound 100 a stored "%5" is shown as "BLF2102 %5",
// while "%100" stays bare.
const RecordKind kMsgCause{
    &Db::msg_to_cause,
    &Db::temp_msg_to_cause,
    &Db::del_msg_to_cause,
    [](const qf::Fact& r) { return msg_to_header(im_msg(r[1])); },
    [](std::string_view q, const std::string& v) { return ui_var(q, v, 100); },
    [](std::string_view q, const std::string& v) { return kb_var(q, v); },
    true};

std::string cause_of(const qf::Fact& f) { return item_id(f[2]); }
std::string header_of(const qf::Fact& f) { return msg_to_header(im_msg(f[1])); }

// Serves the live and the deleted records alike: the message is sought in term 1 and the cause is
// taken from term 2. An unreadable header ends the command before any data is added.
bool msg_rows(Context& c, const qf::Relation& r, std::string_view header, Data& data) {
    const auto m = header_to_msg(c, header);
    if (!m) return false;
    data.push_back(link_rows(facts_naming_msg(r, 1, *m), cause_of));
    return true;
}

}  // namespace

bool cmd_read_msg_causes(Context& c, std::string_view rest, Data& data) {
    return msg_rows(c, c.db.msg_to_cause(), rest, data);
}

bool cmd_read_deleted_msg_causes(Context& c, std::string_view rest, Data& data) {
    return msg_rows(c, c.db.del_msg_to_cause(), rest, data);
}

bool cmd_read_cause_msgs(Context& c, std::string_view rest, Data& data) {
    // The id is not checked, so one that no record names gives an empty list, not an error.
    data.push_back(link_rows(facts_naming_id(c.db.msg_to_cause(), 2, rest), header_of));
    return true;
}

bool cmd_read_deleted_cause_msgs(Context& c, std::string_view rest, Data& data) {
    data.push_back(link_rows(facts_naming_id(c.db.del_msg_to_cause(), 2, rest), header_of));
    return true;
}

bool cmd_write_add_msg_cause_record(Context& c, std::string_view rest, Data&) {
    std::string_view header, cause;
    peel_st(rest, header, cause);
    const auto m = header_to_msg(c, header);
    if (!m) return false;
    auto im = gen_empty_im(c, *m);
    if (!im) return false;
    auto ic = gen_empty_ic(c, cause);
    if (!ic) return false;
    // Comes last, once message and cause have both passed, so a refused request stores nothing.
    const auto n = get_new_mc_record_id(c.db);
    if (!n) return false;
    c.db.msg_to_cause().add_end(
        qf::terms(qf::Term::integer(*n), std::move(*im), std::move(*ic), qf::Term::str("%101")));
    return true;
}

bool cmd_write_remove_msg_cause_record(Context& c, std::string_view rest, Data&) {
    const auto n = number_field(rest);
    if (!n) return false;
    // Happens before the record is looked for, so the working copy under this number goes even
    // when the command then fails.
    remove_numbered(c.db.temp_msg_to_cause(), *n);
    auto r = take_numbered(c.db.msg_to_cause(), *n);
    if (!r) return false;
    // Clears an older deleted entry of the same number, so that an undelete finds the record
    // removed last.
    remove_numbered(c.db.del_msg_to_cause(), *n);
    c.db.del_msg_to_cause().add_end(std::move(*r));
    return true;
}

bool cmd_write_undelete_msg_cause_record(Context& c, std::string_view rest, Data&) {
    return undelete_record(c, kMsgCause, rest);
}

bool cmd_read_msg_cause_vars(Context& c, std::string_view rest, Data& data) {
    return read_record_vars(c, kMsgCause, rest, data);
}

bool cmd_reset_msg_cause_vars(Context& c, std::string_view rest, Data& data) {
    return reset_record_vars(c, kMsgCause, rest, data);
}

bool cmd_write_msg_cause_vars(Context& c, std::string_view rest, Data&) {
    return write_record_vars(c, kMsgCause, rest);
}

}  // namespace qe
