/*
 * Looks up a request's code in one constant table and runs the handler of the row it finds. The
 * table, the lookup and the dispatcher share no changing state: exec_function asks find_command
 * for the row, hands the handler the context, the rest of the request and the result list, and
 * reads the row's unsaved flag only after a success. A new command therefore needs no more than a
 * row here, and the dispatcher stays as it is.
 */
#include "editor/catalogue.h"

#include "editor/commands_kb.h"

namespace qe {

namespace {

// Commands whose handlers are still to come answer as unknown codes until their file of
// handlers is added and their entry below names the handler.
constexpr Handler kPending = nullptr;

// The lookup stops at the first row whose code is equal, so a code must stand here once; a second
// row with it would never be reached. The flag is set by hand and does not follow from the name:
// "98" is called a write, yet its row leaves the knowledge base unmarked, as do the rows of load,
// save, close and the notebook cancels.
constexpr Command kCommands[] = {
    // The knowledge base as a whole (commands_kb).
    {"1", "load", cmd_load, false},
    {"99", "save_kb", cmd_save_kb, false},
    {"101", "close_vorn", cmd_close_vorn, false},

    // Messages.
    {"8", "read_msg_list", kPending, false},
    {"9", "read_msg_exists", kPending, false},
    {"11", "write_add_msg", kPending, true},
    {"12", "write_try_del_msg", kPending, true},
    {"13", "write_del_msg", kPending, true},

    // Causes.
    {"15", "read_cause_list", kPending, false},
    {"16", "read_cause_text", kPending, false},
    {"161", "read_cause_dsc", kPending, false},
    {"17", "read_new_cause_id", kPending, false},
    {"18", "write_add_cause", kPending, true},
    {"20", "write_change_cause", kPending, true},
    {"14", "write_try_del_cause", kPending, true},
    {"19", "write_del_cause", kPending, true},
    {"98", "write_sort_cause_list", kPending, false},
    {"70", "read_num_cause_vars", kPending, false},

    // Fixes.
    {"81", "read_fix_list", kPending, false},
    {"86", "read_fix_text", kPending, false},
    {"84", "read_new_fix_id", kPending, false},
    {"85", "write_add_fix", kPending, true},
    {"82", "write_try_del_fix", kPending, true},
    {"83", "write_del_fix", kPending, true},

    // Message-cause records.
    {"21", "read_msg_causes", kPending, false},
    {"51", "read_deleted_msg_causes", kPending, false},
    {"61", "read_cause_msgs", kPending, false},
    {"71", "read_deleted_cause_msgs", kPending, false},
    {"28", "write_add_msg_cause_record", kPending, true},
    {"22", "write_remove_msg_cause_record", kPending, true},
    {"54", "write_undelete_msg_cause_record", kPending, true},
    {"26", "read_msg_cause_vars", kPending, false},
    {"29", "reset_msg_cause_vars", kPending, true},
    {"27", "write_msg_cause_vars", kPending, true},

    // Trigger records.
    {"23", "read_triggering_msgs", kPending, false},
    {"24", "read_triggered_msgs", kPending, false},
    {"53", "read_deleted_triggering_msgs", kPending, false},
    {"52", "read_deleted_triggered_msgs", kPending, false},
    {"31", "write_add_trigger_record", kPending, true},
    {"32", "write_remove_trigger_record", kPending, true},
    {"55", "write_undelete_trigger_record", kPending, true},
    {"33", "read_trigger_record_vars", kPending, false},
    {"30", "reset_trigger_record_vars", kPending, true},
    {"34", "write_trigger_record_vars", kPending, true},

    // Implication records.
    {"62", "read_implying_causes", kPending, false},
    {"72", "read_deleted_implying_causes", kPending, false},
    {"63", "read_implied_causes", kPending, false},
    {"73", "read_deleted_implied_causes", kPending, false},
    {"65", "write_add_implication_record", kPending, true},
    {"66", "write_remove_implication_record", kPending, true},
    {"74", "write_undelete_implication_record", kPending, true},
    {"67", "read_implication_record_vars", kPending, false},
    {"64", "reset_implication_record_vars", kPending, true},
    {"68", "write_implication_record_vars", kPending, true},

    // Cause-fix records.
    {"87", "read_cause_fixs", kPending, false},
    {"88", "read_deleted_cause_fixs", kPending, false},
    {"80", "write_add_cause_fix_record", kPending, true},
    {"92", "write_remove_cause_fix_record", kPending, true},
    {"93", "write_undelete_cause_fix_record", kPending, true},
    {"89", "read_cause_fix_vars", kPending, false},
    {"90", "reset_cause_fix_vars", kPending, true},
    {"91", "write_cause_fix_vars", kPending, true},

    // Accompanying messages of message-cause records, then of trigger records.
    {"35", "read_msg_cause_cond", kPending, false},
    {"37", "read_mc_cond_msg_vars", kPending, false},
    {"39", "reset_mc_cond_msg_vars", kPending, true},
    {"41", "write_mc_acc_msg_vars", kPending, true},
    {"43", "write_remove_msg_from_mc_cond", kPending, true},
    {"45", "write_add_msg_to_mc_cond", kPending, true},
    {"47", "write_undelete_mc_cond_msg", kPending, true},
    {"49", "read_deleted_mc_cond_msgs", kPending, false},
    {"36", "read_trigger_cond", kPending, false},
    {"38", "read_tr_cond_msg_vars", kPending, false},
    {"40", "reset_tr_cond_msg_vars", kPending, true},
    {"42", "write_tr_acc_msg_vars", kPending, true},
    {"44", "write_remove_msg_from_tr_cond", kPending, true},
    {"46", "write_add_msg_to_tr_cond", kPending, true},
    {"48", "write_undelete_tr_cond_msg", kPending, true},
    {"50", "read_deleted_tr_cond_msgs", kPending, false},

    // Notebook cancels (commands_kb).
    {"56", "cancel_msgnb", cmd_cancel_msgnb, false},
    {"57", "cancel_causenb", cmd_cancel_causenb, false},
    {"58", "cancel_nbcnd", cmd_cancel_nbcnd, false},
};

}  // namespace

// The span takes its length from the array, so no count has to be kept in step when rows are
// added. It stays valid for the whole run, as the table has static storage.
std::span<const Command> catalogue() { return kCommands; }

// Goes through the rows in order and returns the address of the row itself. The loop variable has
// to stay a reference: with a copy, the returned pointer would dangle.
const Command* find_command(std::string_view code) {
    for (const Command& cmd : kCommands)
        if (cmd.code == code) return &cmd;
    // An empty code ends here too, since no row has one.
    return nullptr;
}

// Neither the code nor the rest is parsed here; the handler alone checks its fields.
bool exec_function(Context& c, std::string_view code, std::string_view rest,
                   std::vector<std::string>& data) {
    const Command* cmd = find_command(code);
    // The pointer is tested before the handler is read through it, and a null handler must stop
    // here because calling it would be undefined. The code is copied into a string of its own for
    // the error's insert.
    if (!cmd || !cmd->handler) return c.reply.error("0043", {std::string(code)});
    // A failed handler leaves before the mark below, so a refused request does not by itself make
    // the knowledge base count as unsaved.
    if (!cmd->handler(c, rest, data)) return false;
    // For example, a success of a row such as "11" sets the mark, while one of "8" leaves it as it
    // was.
    if (cmd->unsaved) c.db.cassert_kb_unsaved();
    return true;
}

}  // namespace qe
