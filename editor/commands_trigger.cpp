// The trigger record commands.
#include "editor/commands.h"
#include "editor/ordering.h"
#include "editor/records.h"
#include "editor/textform.h"
#include "editor/wire.h"

namespace qe {

namespace {

// The shared undelete and vars functions reach the trigger relations through this. A record's
// header is taken from its first message, r[1], the same argument that first_of reads.
const RecordKind kTrigger{
    &Db::triggers,
    &Db::temp_triggers,
    &Db::del_triggers,
    [](const qf::Fact& r) { return msg_to_header(im_msg(r[1])); },
    [](std::string_view q, const std::string& v) { return ui_var(q, v, 100); },
    [](std::string_view q, const std::string& v) { return kb_var(q, v); },
    true};

std::string first_of(const qf::Fact& f) { return msg_to_header(im_msg(f[1])); }
std::string second_of(const qf::Fact& f) { return msg_to_header(im_msg(f[2])); }

// The rows of the records of `r` whose message `key_arg` is the header's message.
template <class Col>
bool rows(Context& c, const qf::Relation& r, std::size_t key_arg, std::string_view header, Col col1,
          Data& data) {
    // A header that does not resolve returns false with `data` untouched; otherwise all matching
    // rows go in as a single entry.
    const auto m = header_to_msg(c, header);
    if (!m) return false;
    data.push_back(link_rows(facts_naming_msg(r, key_arg, *m), col1));
    return true;
}

}  // namespace

// A record holds the triggering message in argument 1 and the triggered one in argument 2, so the
// given message is matched on 2 and the rows show 1.
bool cmd_read_triggering_msgs(Context& c, std::string_view rest, Data& data) {
    return rows(c, c.db.triggers(), 2, rest, first_of, data);
}

// The mirror image: matches on 1 and shows 2.
bool cmd_read_triggered_msgs(Context& c, std::string_view rest, Data& data) {
    return rows(c, c.db.triggers(), 1, rest, second_of, data);
}

bool cmd_read_deleted_triggering_msgs(Context& c, std::string_view rest, Data& data) {
    return rows(c, c.db.del_triggers(), 2, rest, first_of, data);
}

bool cmd_read_deleted_triggered_msgs(Context& c, std::string_view rest, Data& data) {
    return rows(c, c.db.del_triggers(), 1, rest, second_of, data);
}

// Both headers, both message terms and a number must be obtained before the one add at the end, so
// an early return leaves no partial record among the triggers.
bool cmd_write_add_trigger_record(Context& c, std::string_view rest, Data&) {
    std::string_view h1, h2;
    peel_st(rest, h1, h2);
    const auto m1 = header_to_msg(c, h1);
    if (!m1) return false;
    const auto m2 = header_to_msg(c, h2);
    if (!m2) return false;
    if (*m1 == *m2) return c.reply.error("0059", {msg_to_header(*m1)});
    auto im1 = gen_empty_im(c, *m1);
    if (!im1) return false;
    auto im2 = gen_empty_im(c, *m2);
    if (!im2) return false;
    const auto n = get_new_tr_record_id(c.db);
    if (!n) return false;
    // The read commands' key numbers, first_of and second_of all rely on this argument order.
    c.db.triggers().add_end(
        qf::terms(qf::Term::integer(*n), std::move(*im1), std::move(*im2), qf::Term::str("%101")));
    return true;
}

bool cmd_write_remove_trigger_record(Context& c, std::string_view rest, Data&) {
    const auto n = number_field(rest);
    if (!n) return false;
    // Older entries under this number go first, so the record appended to the deleted ones below
    // does not join an earlier one.
    remove_numbered(c.db.temp_triggers(), *n);
    remove_numbered(c.db.del_triggers(), *n);
    auto r = take_numbered(c.db.triggers(), *n);
    // take_numbered has no access to the replies, so the engine answers this failure with its
    // general error.
    if (!r) return false;
    c.db.del_triggers().add_end(std::move(*r));
    return true;
}

bool cmd_write_undelete_trigger_record(Context& c, std::string_view rest, Data&) {
    return undelete_record(c, kTrigger, rest);
}

bool cmd_read_trigger_record_vars(Context& c, std::string_view rest, Data& data) {
    return read_record_vars(c, kTrigger, rest, data);
}

bool cmd_reset_trigger_record_vars(Context& c, std::string_view rest, Data& data) {
    return reset_record_vars(c, kTrigger, rest, data);
}

bool cmd_write_trigger_record_vars(Context& c, std::string_view rest, Data&) {
    return write_record_vars(c, kTrigger, rest);
}

}  // namespace qe
