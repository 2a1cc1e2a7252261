#include "editor/catalogue.h"

#include "editor/commands.h"
#include "editor/commands_kb.h"

namespace qe {

namespace {

constexpr Command kCommands[] = {
    // The knowledge base as a whole (commands_kb).
    {"1", "load", cmd_load, false},
    {"99", "save_kb", cmd_save_kb, false},
    {"101", "close_vorn", cmd_close_vorn, false},

    // Messages (commands_msg).
    {"8", "read_msg_list", cmd_read_msg_list, false},
    {"9", "read_msg_exists", cmd_read_msg_exists, false},
    {"11", "write_add_msg", cmd_write_add_msg, true},
    {"12", "write_try_del_msg", cmd_write_try_del_msg, true},
    {"13", "write_del_msg", cmd_write_del_msg, true},

    // Causes (commands_cause).
    {"15", "read_cause_list", cmd_read_cause_list, false},
    {"16", "read_cause_text", cmd_read_cause_text, false},
    {"161", "read_cause_dsc", cmd_read_cause_dsc, false},
    {"17", "read_new_cause_id", cmd_read_new_cause_id, false},
    {"18", "write_add_cause", cmd_write_add_cause, true},
    {"20", "write_change_cause", cmd_write_change_cause, true},
    {"14", "write_try_del_cause", cmd_write_try_del_cause, true},
    {"19", "write_del_cause", cmd_write_del_cause, true},
    {"98", "write_sort_cause_list", cmd_write_sort_cause_list, false},
    {"70", "read_num_cause_vars", cmd_read_num_cause_vars, false},

    // Fixes (commands_fix).
    {"81", "read_fix_list", cmd_read_fix_list, false},
    {"86", "read_fix_text", cmd_read_fix_text, false},
    {"read_num_fix_vars_type", "read_num_fix_vars", cmd_read_num_fix_vars, false},
    {"84", "read_new_fix_id", cmd_read_new_fix_id, false},
    {"85", "write_add_fix", cmd_write_add_fix, true},
    {"82", "write_try_del_fix", cmd_write_try_del_fix, true},
    {"83", "write_del_fix", cmd_write_del_fix, true},

    // Message-cause records (commands_mc).
    {"21", "read_msg_causes", cmd_read_msg_causes, false},
    {"51", "read_deleted_msg_causes", cmd_read_deleted_msg_causes, false},
    {"61", "read_cause_msgs", cmd_read_cause_msgs, false},
    {"71", "read_deleted_cause_msgs", cmd_read_deleted_cause_msgs, false},
    {"28", "write_add_msg_cause_record", cmd_write_add_msg_cause_record, true},
    {"22", "write_remove_msg_cause_record", cmd_write_remove_msg_cause_record, true},
    {"54", "write_undelete_msg_cause_record", cmd_write_undelete_msg_cause_record, true},
    {"26", "read_msg_cause_vars", cmd_read_msg_cause_vars, false},
    {"29", "reset_msg_cause_vars", cmd_reset_msg_cause_vars, true},
    {"27", "write_msg_cause_vars", cmd_write_msg_cause_vars, true},

    // Trigger records (commands_trigger).
    {"23", "read_triggering_msgs", cmd_read_triggering_msgs, false},
    {"24", "read_triggered_msgs", cmd_read_triggered_msgs, false},
    {"53", "read_deleted_triggering_msgs", cmd_read_deleted_triggering_msgs, false},
    {"52", "read_deleted_triggered_msgs", cmd_read_deleted_triggered_msgs, false},
    {"31", "write_add_trigger_record", cmd_write_add_trigger_record, true},
    {"32", "write_remove_trigger_record", cmd_write_remove_trigger_record, true},
    {"55", "write_undelete_trigger_record", cmd_write_undelete_trigger_record, true},
    {"33", "read_trigger_record_vars", cmd_read_trigger_record_vars, false},
    {"30", "reset_trigger_record_vars", cmd_reset_trigger_record_vars, true},
    {"34", "write_trigger_record_vars", cmd_write_trigger_record_vars, true},

    // Implication records (commands_implies).
    {"62", "read_implying_causes", cmd_read_implying_causes, false},
    {"72", "read_deleted_implying_causes", cmd_read_deleted_implying_causes, false},
    {"63", "read_implied_causes", cmd_read_implied_causes, false},
    {"73", "read_deleted_implied_causes", cmd_read_deleted_implied_causes, false},
    {"65", "write_add_implication_record", cmd_write_add_implication_record, true},
    {"66", "write_remove_implication_record", cmd_write_remove_implication_record, true},
    {"74", "write_undelete_implication_record", cmd_write_undelete_implication_record, true},
    {"67", "read_implication_record_vars", cmd_read_implication_record_vars, false},
    {"64", "reset_implication_record_vars", cmd_reset_implication_record_vars, true},
    {"68", "write_implication_record_vars", cmd_write_implication_record_vars, true},

    // Cause-fix records (commands_cf).
    {"87", "read_cause_fixs", cmd_read_cause_fixs, false},
    {"88", "read_deleted_cause_fixs", cmd_read_deleted_cause_fixs, false},
    {"80", "write_add_cause_fix_record", cmd_write_add_cause_fix_record, true},
    {"92", "write_remove_cause_fix_record", cmd_write_remove_cause_fix_record, true},
    {"93", "write_undelete_cause_fix_record", cmd_write_undelete_cause_fix_record, true},
    {"89", "read_cause_fix_vars", cmd_read_cause_fix_vars, false},
    {"90", "reset_cause_fix_vars", cmd_reset_cause_fix_vars, true},
    {"91", "write_cause_fix_vars", cmd_write_cause_fix_vars, true},

    // Accompanying messages of message-cause records, then of trigger records (commands_cond).
    {"35", "read_msg_cause_cond", cmd_read_msg_cause_cond, false},
    {"37", "read_mc_cond_msg_vars", cmd_read_mc_cond_msg_vars, false},
    {"39", "reset_mc_cond_msg_vars", cmd_reset_mc_cond_msg_vars, true},
    {"41", "write_mc_acc_msg_vars", cmd_write_mc_acc_msg_vars, true},
    {"43", "write_remove_msg_from_mc_cond", cmd_write_remove_msg_from_mc_cond, true},
    {"45", "write_add_msg_to_mc_cond", cmd_write_add_msg_to_mc_cond, true},
    {"47", "write_undelete_mc_cond_msg", cmd_write_undelete_mc_cond_msg, true},
    {"49", "read_deleted_mc_cond_msgs", cmd_read_deleted_mc_cond_msgs, false},
    {"36", "read_trigger_cond", cmd_read_trigger_cond, false},
    {"38", "read_tr_cond_msg_vars", cmd_read_tr_cond_msg_vars, false},
    {"40", "reset_tr_cond_msg_vars", cmd_reset_tr_cond_msg_vars, true},
    {"42", "write_tr_acc_msg_vars", cmd_write_tr_acc_msg_vars, true},
    {"44", "write_remove_msg_from_tr_cond", cmd_write_remove_msg_from_tr_cond, true},
    {"46", "write_add_msg_to_tr_cond", cmd_write_add_msg_to_tr_cond, true},
    {"48", "write_undelete_tr_cond_msg", cmd_write_undelete_tr_cond_msg, true},
    {"50", "read_deleted_tr_cond_msgs", cmd_read_deleted_tr_cond_msgs, false},

    // Notebook cancels (commands_kb).
    {"56", "cancel_msgnb", cmd_cancel_msgnb, false},
    {"57", "cancel_causenb", cmd_cancel_causenb, false},
    {"58", "cancel_nbcnd", cmd_cancel_nbcnd, false},
};

}  // namespace

std::span<const Command> catalogue() { return kCommands; }

const Command* find_command(std::string_view code) {
    for (const Command& cmd : kCommands)
        if (cmd.code == code) return &cmd;
    return nullptr;
}

bool exec_function(Context& c, std::string_view code, std::string_view rest,
                   std::vector<std::string>& data) {
    const Command* cmd = find_command(code);
    if (!cmd || !cmd->handler) return c.reply.error("0043", {std::string(code)});
    if (!cmd->handler(c, rest, data)) return false;
    if (cmd->unsaved) c.db.cassert_kb_unsaved();
    return true;
}

}  // namespace qe
