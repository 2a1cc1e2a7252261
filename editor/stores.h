// The editing engine's state: the knowledge base (the ten relations of the knowledge-base file,
// on the shared fact store and schema) and the engine's own relations: the identifier lists of
// the list panels, the unsaved-changes mark, the working copies of the record being edited, the
// records removed in an open notebook (kept for undelete) and the text parser's scratch list.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "factstore/kb.h"
#include "factstore/store.h"

namespace qe {

// A message identifier: a prefix ("BLF", "GEN", "DMV", "GHW") and a message number, both texts.
// The identifier with prefix "0" and an empty number stands for no message.
struct Msg {
    std::string prefix;
    std::string number;
    bool operator==(const Msg&) const = default;
    bool none() const { return prefix == "0" && number.empty(); }
};

// The msg(prefix, number) value of an identifier, and back (a value of another form gives the
// empty identifier ("", "")).
qf::Term msg_value(const Msg& m);
Msg msg_of(const qf::Term& t);
// The message header: prefix immediately followed by the number.
std::string msg_to_header(const Msg& m);

// Message groups 0 to 3; the prefix table in its search order, each prefix with its group.
struct PrefixGroup {
    const char* prefix;
    int group;
};
constexpr std::array<PrefixGroup, 4> kMsgPrefixes{{{"BLF", 1}, {"GEN", 1}, {"GHW", 3}, {"DMV", 2}}};
constexpr int kGroups = 4;

// The prefixes of message group `group`, in table order (none for group 0 or an unknown group).
std::vector<std::string> msg_pref(int group);
// True when the fix or cause id `id` begins with the character of group `group` (1 "K",
// 2 "R", 3 "W"); false for any other group.
bool fix_pref(int group, std::string_view id);

class Db {
public:
    Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    const qf::KbDomains& domains() const { return dom_; }
    qf::Section& kb() { return kb_; }
    const qf::Section& kb() const { return kb_; }

    // The knowledge base, in its declaration (file) order.
    qf::Relation& message() { return kb_.at(0); }        // (msg, variable count)
    qf::Relation& fix_strs() { return kb_.at(1); }       // (fix id, segments)
    qf::Relation& cause() { return kb_.at(2); }          // (cause id, description, segments)
    qf::Relation& msg_to_cause() { return kb_.at(3); }   // (record, im, ic, location)
    qf::Relation& cause_to_fix() { return kb_.at(4); }   // (record, ic, fix, location)
    qf::Relation& triggers() { return kb_.at(5); }       // (record, im, im, location)
    qf::Relation& implies() { return kb_.at(6); }        // (record, ic, ic)
    qf::Relation& mc_cond() { return kb_.at(7); }        // (record, ims)
    qf::Relation& tr_cond() { return kb_.at(8); }        // (record, ims)
    qf::Relation& cause_to_test() { return kb_.at(9); }  // (ic, it)

    // Working copies, each with the fields of the relation of the same name.
    qf::Relation& temp_msg_to_cause() { return work_.at(0); }
    qf::Relation& temp_cause_to_fix() { return work_.at(1); }
    qf::Relation& temp_triggers() { return work_.at(2); }
    qf::Relation& temp_implies() { return work_.at(3); }
    qf::Relation& temp_mc_acc_msg() { return work_.at(4); }  // (record, im)
    qf::Relation& temp_tr_acc_msg() { return work_.at(5); }  // (record, im)
    // Records removed in the open notebook, for undelete.
    qf::Relation& del_msg_to_cause() { return work_.at(6); }
    qf::Relation& del_cause_to_fix() { return work_.at(7); }
    qf::Relation& del_triggers() { return work_.at(8); }
    qf::Relation& del_implies() { return work_.at(9); }
    qf::Relation& del_mc_acc_msg() { return work_.at(10); }  // (record, im)
    qf::Relation& del_tr_acc_msg() { return work_.at(11); }  // (record, im)
    qf::Section& work() { return work_; }

    // Identifier lists of groups 0 to 3, in store order (see record_lists). Null for a group
    // outside 0..3.
    const std::vector<Msg>* msg_id_list(int group) const;
    const std::vector<std::string>* fix_id_list(int group) const;
    const std::vector<std::string>& cause_id_list() const { return cause_list_; }
    void set_cause_id_list(std::vector<std::string> ids) { cause_list_ = std::move(ids); }

    // Rebuild the lists from the knowledge base: all message lists, all fix lists and the cause
    // list, in that order. Group 0 holds every item in store order; message groups 1 to 3 the
    // messages of each prefix of the group (table order), in store order; fix groups 1 to 3 the
    // fixes that fix_pref accepts, in store order.
    void record_lists();
    void record_msg_id_lists();
    void record_fix_id_lists();
    void record_cause_id_list();

    // The unsaved-changes mark.
    bool kb_unsaved() const { return unsaved_; }
    void cassert_kb_unsaved() { unsaved_ = true; }
    void retract_kb_unsaved() { unsaved_ = false; }

    // The variable numbers met so far in the fix or cause text being parsed.
    std::vector<std::string>& already_have() { return already_have_; }

    // The notebook cancels: they drop working copies and undelete stores, nothing else.
    void cancel_msgnb();    // message notebook
    void cancel_causenb();  // cause notebook
    void cancel_nbcnd();    // conditions notebook

private:
    qf::Schema schema_;
    qf::KbDomains dom_;
    qf::Section kb_;
    qf::Section work_;
    std::array<std::vector<Msg>, kGroups> msg_lists_;
    std::array<std::vector<std::string>, kGroups> fix_lists_;
    std::vector<std::string> cause_list_;
    bool unsaved_ = false;
    std::vector<std::string> already_have_;
};

}  // namespace qe
