// The request handlers of the knowledge base's items, one file for each kind: messages
// (commands_msg), fixes (commands_fix), causes (commands_cause), message-cause records
// (commands_mc), trigger records (commands_trigger), implication records (commands_implies),
// cause-fix records (commands_cf) and the conditions of message-cause and trigger records
// (commands_cond). Each reads its fields from the rest of its request (catalogue.h), and fails
// without a reply of its own when a number field is no 16-bit integer or an item it needs is
// missing (the loop then answers "0065").
// Threads: the engine's one thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/context.h"

namespace qe {

using Data = std::vector<std::string>;

// Messages: the list page ("8"), existence ("9"), add ("11"), try-delete ("12", warning
// "0017" when a record or condition names it) and delete with everything that names it ("13").
bool cmd_read_msg_list(Context& c, std::string_view rest, Data& data);
bool cmd_read_msg_exists(Context& c, std::string_view rest, Data& data);
bool cmd_write_add_msg(Context& c, std::string_view rest, Data& data);
bool cmd_write_try_del_msg(Context& c, std::string_view rest, Data& data);
bool cmd_write_del_msg(Context& c, std::string_view rest, Data& data);
// True when a message-cause or trigger record or a condition names the message.
bool kb_msg(Db& db, const Msg& m);
// Removes the message, its records with their conditions, its condition entries, and what the
// working copies and undelete stores hold of it.
void del_msg(Db& db, const Msg& m);

// Fixes: list page ("81"), text ("86"), number of variables ("read_num_fix_vars_type"), new id
// ("84"), store ("85"), try-delete ("82", warning "0018") and delete ("83").
bool cmd_read_fix_list(Context& c, std::string_view rest, Data& data);
bool cmd_read_fix_text(Context& c, std::string_view rest, Data& data);
bool cmd_read_num_fix_vars(Context& c, std::string_view rest, Data& data);
bool cmd_read_new_fix_id(Context& c, std::string_view rest, Data& data);
bool cmd_write_add_fix(Context& c, std::string_view rest, Data& data);
bool cmd_write_try_del_fix(Context& c, std::string_view rest, Data& data);
bool cmd_write_del_fix(Context& c, std::string_view rest, Data& data);
bool kb_fix(Db& db, std::string_view id);
// The first of prefix + "0010", "0020" ... "1000" that no fact of `items` bears as its first
// argument, the prefix chosen by the type "1", "2" or "3"; nothing for another type or when
// every one is taken.
std::optional<std::string> new_item_id(const qf::Relation& items, std::string_view type,
                                       const char* const (&prefixes)[3]);
void del_fix(Db& db, std::string_view id);

// Causes: list page ("15"), text ("16"), description and text ("161"), new id ("17"), add
// ("18"), change ("20"), try-delete ("14", warning "0035"), delete ("19"), sort ("98") and
// number of variables ("70").
bool cmd_read_cause_list(Context& c, std::string_view rest, Data& data);
bool cmd_read_cause_text(Context& c, std::string_view rest, Data& data);
bool cmd_read_cause_dsc(Context& c, std::string_view rest, Data& data);
bool cmd_read_new_cause_id(Context& c, std::string_view rest, Data& data);
bool cmd_write_add_cause(Context& c, std::string_view rest, Data& data);
bool cmd_write_change_cause(Context& c, std::string_view rest, Data& data);
bool cmd_write_try_del_cause(Context& c, std::string_view rest, Data& data);
bool cmd_write_del_cause(Context& c, std::string_view rest, Data& data);
bool cmd_write_sort_cause_list(Context& c, std::string_view rest, Data& data);
bool cmd_read_num_cause_vars(Context& c, std::string_view rest, Data& data);
bool kb_cause(Db& db, std::string_view id);
void del_cause(Db& db, std::string_view id);

// Message-cause records.
bool cmd_read_msg_causes(Context& c, std::string_view rest, Data& data);
bool cmd_read_deleted_msg_causes(Context& c, std::string_view rest, Data& data);
bool cmd_read_cause_msgs(Context& c, std::string_view rest, Data& data);
bool cmd_read_deleted_cause_msgs(Context& c, std::string_view rest, Data& data);
bool cmd_write_add_msg_cause_record(Context& c, std::string_view rest, Data& data);
bool cmd_write_remove_msg_cause_record(Context& c, std::string_view rest, Data& data);
bool cmd_write_undelete_msg_cause_record(Context& c, std::string_view rest, Data& data);
bool cmd_read_msg_cause_vars(Context& c, std::string_view rest, Data& data);
bool cmd_reset_msg_cause_vars(Context& c, std::string_view rest, Data& data);
bool cmd_write_msg_cause_vars(Context& c, std::string_view rest, Data& data);

// Trigger records.
bool cmd_read_triggering_msgs(Context& c, std::string_view rest, Data& data);
bool cmd_read_triggered_msgs(Context& c, std::string_view rest, Data& data);
bool cmd_read_deleted_triggering_msgs(Context& c, std::string_view rest, Data& data);
bool cmd_read_deleted_triggered_msgs(Context& c, std::string_view rest, Data& data);
bool cmd_write_add_trigger_record(Context& c, std::string_view rest, Data& data);
bool cmd_write_remove_trigger_record(Context& c, std::string_view rest, Data& data);
bool cmd_write_undelete_trigger_record(Context& c, std::string_view rest, Data& data);
bool cmd_read_trigger_record_vars(Context& c, std::string_view rest, Data& data);
bool cmd_reset_trigger_record_vars(Context& c, std::string_view rest, Data& data);
bool cmd_write_trigger_record_vars(Context& c, std::string_view rest, Data& data);

// Implication records.
bool cmd_read_implying_causes(Context& c, std::string_view rest, Data& data);
bool cmd_read_deleted_implying_causes(Context& c, std::string_view rest, Data& data);
bool cmd_read_implied_causes(Context& c, std::string_view rest, Data& data);
bool cmd_read_deleted_implied_causes(Context& c, std::string_view rest, Data& data);
bool cmd_write_add_implication_record(Context& c, std::string_view rest, Data& data);
bool cmd_write_remove_implication_record(Context& c, std::string_view rest, Data& data);
bool cmd_write_undelete_implication_record(Context& c, std::string_view rest, Data& data);
bool cmd_read_implication_record_vars(Context& c, std::string_view rest, Data& data);
bool cmd_reset_implication_record_vars(Context& c, std::string_view rest, Data& data);
bool cmd_write_implication_record_vars(Context& c, std::string_view rest, Data& data);

// Cause-fix records.
bool cmd_read_cause_fixs(Context& c, std::string_view rest, Data& data);
bool cmd_read_deleted_cause_fixs(Context& c, std::string_view rest, Data& data);
bool cmd_write_add_cause_fix_record(Context& c, std::string_view rest, Data& data);
bool cmd_write_remove_cause_fix_record(Context& c, std::string_view rest, Data& data);
bool cmd_write_undelete_cause_fix_record(Context& c, std::string_view rest, Data& data);
bool cmd_read_cause_fix_vars(Context& c, std::string_view rest, Data& data);
bool cmd_reset_cause_fix_vars(Context& c, std::string_view rest, Data& data);
bool cmd_write_cause_fix_vars(Context& c, std::string_view rest, Data& data);

// Conditions: of message-cause records ("35" ... "49", odd) and of trigger records ("36" ...
// "50", even).
bool cmd_read_msg_cause_cond(Context& c, std::string_view rest, Data& data);
bool cmd_read_mc_cond_msg_vars(Context& c, std::string_view rest, Data& data);
bool cmd_reset_mc_cond_msg_vars(Context& c, std::string_view rest, Data& data);
bool cmd_write_mc_acc_msg_vars(Context& c, std::string_view rest, Data& data);
bool cmd_write_remove_msg_from_mc_cond(Context& c, std::string_view rest, Data& data);
bool cmd_write_add_msg_to_mc_cond(Context& c, std::string_view rest, Data& data);
bool cmd_write_undelete_mc_cond_msg(Context& c, std::string_view rest, Data& data);
bool cmd_read_deleted_mc_cond_msgs(Context& c, std::string_view rest, Data& data);
bool cmd_read_trigger_cond(Context& c, std::string_view rest, Data& data);
bool cmd_read_tr_cond_msg_vars(Context& c, std::string_view rest, Data& data);
bool cmd_reset_tr_cond_msg_vars(Context& c, std::string_view rest, Data& data);
bool cmd_write_tr_acc_msg_vars(Context& c, std::string_view rest, Data& data);
bool cmd_write_remove_msg_from_tr_cond(Context& c, std::string_view rest, Data& data);
bool cmd_write_add_msg_to_tr_cond(Context& c, std::string_view rest, Data& data);
bool cmd_write_undelete_tr_cond_msg(Context& c, std::string_view rest, Data& data);
bool cmd_read_deleted_tr_cond_msgs(Context& c, std::string_view rest, Data& data);

}  // namespace qe
