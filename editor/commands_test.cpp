// The request handlers over a small knowledge base: every reply exact, every unsaved mark, and
// the knowledge base as the saved file shows it.
#include <gtest/gtest.h>

#include <cstdio>

#include "editor/commands.h"
#include "editor/rig_test.h"

namespace qe {
namespace {

using Strs = std::vector<std::string>;

// Five messages, four fixes... of every kind of record one or two, and two conditions, the one
// of record 1010 naming BLF2102 twice.
const std::string kMessages =
    "message(msg(\"BLF\",\"2102\"),1)\r\n"
    "message(msg(\"BLF\",\"2105\"),2)\r\n"
    "message(msg(\"GEN\",\"5\"),0)\r\n"
    "message(msg(\"DMV\",\"7\"),1)\r\n"
    "message(msg(\"GHW\",\"3\"),0)\r\n";
// The empty last segment of KPF0010 puts its variable at the end, "Restart %1 ", and KPF0020 has
// no variable. KPF0010 alone is used by a record, so the other two can be changed or deleted
// without a refusal.
const std::string kFixes =
    "fix_strs(\"KPF0010\",[\"Restart\",\"\"])\r\n"
    "fix_strs(\"KPF0020\",[\"Check the cable\"])\r\n"
    "fix_strs(\"RTF0010\",[\"Call\",\"now\"])\r\n";
// WZC0010 has no segments at all, so it gets no row in a list and its text cannot be read, yet its
// identifier counts as taken.
const std::string kCauses =
    "cause(\"KPC0010\",\"Server down\",[\"The server\",\"is down\"])\r\n"
    "cause(\"KPC0020\",\"Cable fault\",[\"Cable\"])\r\n"
    "cause(\"RTC0010\",\"Adapter\",[\"Adapter\",\"of\",\"broken\"])\r\n"
    "cause(\"WZC0010\",\"Empty\",[])\r\n";
// The terms are the record's number, the message with its values, the cause with its values, and
// the role, "%101" being shown as "Reporting machine".
const std::string kMc1000 =
    "msg_to_cause(1000,im(msg(\"BLF\",\"2102\"),[\"%1\"]),ic(\"KPC0010\",[\"%1\"]),\"%101\")\r\n";
const std::string kMc1010 =
    "msg_to_cause(1010,im(msg(\"BLF\",\"2105\"),[\"\",\"\"]),ic(\"KPC0020\",[]),\"%102\")\r\n";
// The one use of KPF0010, and so the reason that deleting it warns and that its number of
// variables is fixed.
const std::string kCf1000 =
    "cause_to_fix(1000,ic(\"KPC0010\",[\"%1\"]),fix(\"KPF0010\",[\"%1\"]),\"%101\")\r\n";
// Trigger numbers end in 3 and step by 10: the next record added beside this one gets 1013.
const std::string kTr1003 =
    "triggers(1003,im(msg(\"BLF\",\"2102\"),[\"\"]),im(msg(\"GEN\",\"5\"),[]),\"%101\")\r\n";
const std::string kIm1006 =
    "implies(1006,ic(\"KPC0010\",[\"\"]),ic(\"RTC0010\",[\"%1\",\"\"]))\r\n";
// The number ties the condition to message-cause record 1000. No other record or condition names
// DMV7, so this entry alone makes its delete warn.
const std::string kMcCond1000 =
    "mc_cond(1000,[im(msg(\"GEN\",\"5\"),[]),im(msg(\"DMV\",\"7\"),[\"x\"])])\r\n";
// GEN5 stands between the two entries of BLF2102, so a delete has to take both the first and the
// last entry of the list.
const std::string kMcCond1010 =
    "mc_cond(1010,[im(msg(\"BLF\",\"2102\"),[\"a\"]),im(msg(\"GEN\",\"5\"),[]),"
    "im(msg(\"BLF\",\"2102\"),[\"b\"])])\r\n";
const std::string kTrCond1003 = "tr_cond(1003,[im(msg(\"GHW\",\"3\"),[])])\r\n";
// The pieces stand in the order in which a save writes them. Tests build the expected file from
// the same pieces, leaving out those that must be gone.
const std::string kKb = kMessages + kFixes + kCauses + kMc1000 + kMc1010 + kCf1000 + kTr1003 +
                        kIm1006 + kMcCond1000 + kMcCond1010 + kTrCond1003;

// In a reply the field after the command is 0 for success, 1 for an error and 2 for a warning; the
// last two go on with a code, a count and that many arguments. So "12$2$0017$1$BLF2102" is warning
// 0017 to command 12 with one argument. Code 0065 answers a command that fails without naming an
// error.
struct Step {
    std::string request;
    std::string reply;
    bool marks;  // the knowledge base is marked unsaved after it
};

// A rig loaded with `kb`; requests are served in order, each checked for its one reply and
// for whether it set the unsaved mark.
struct Kb {
    testing::Rig rig;
    // Takes another file text where a test needs its own records. Each Kb starts from a fresh
    // load, so tests share no state through it.
    explicit Kb(const std::string& kb = kKb) {
        rig.files.files["YQVORN.kb"] = kb;
        EXPECT_EQ(rig.serve("1"), (Strs{"1$0"}));
    }
    // Steps build on one another: the state left by one request is what the next one meets, so
    // rows cannot be reordered freely.
    void run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            // Cleared before each step, or the first change would leave the mark set for the reads
            // after it.
            rig.db().retract_kb_unsaved();
            EXPECT_EQ(rig.serve(s.request), (Strs{s.reply})) << s.request;
            EXPECT_EQ(rig.db().kb_unsaved(), s.marks) << s.request;
        }
    }
    // The knowledge base as the file saves it.
    std::string saved() {
        EXPECT_EQ(rig.serve("99"), (Strs{"99$0"}));
        return rig.files.files["YQVORN.kb"];
    }
};

// The fields are group, count and start row, and a page begins after the start. Count 0 gives the
// whole group even when the start is not in it (DMV99), and -1 gives the rest. GEN5 as the start
// is an empty page in group 1, where it is last, but error 0027 in group 2, which does not hold
// it.
TEST(Messages, ListPages) {
    Kb kb;
    kb.run({
        {"8$0$0$", "8$0$5$BLF2102$BLF2105$GEN5$DMV7$GHW3", false},
        {"8$0$0$DMV99\tnot there", "8$0$5$BLF2102$BLF2105$GEN5$DMV7$GHW3", false},
        {"8$1$2$", "8$0$2$BLF2102$BLF2105", false},
        {"8$1$2$BLF2105\tany text$ignored", "8$0$1$GEN5", false},
        {"8$1$-1$BLF2102\tx", "8$0$2$BLF2105$GEN5", false},
        {"8$1$99$", "8$0$3$BLF2102$BLF2105$GEN5", false},
        {"8$1$2$GEN5\tx", "8$0$0", false},
        {"8$2$5$", "8$0$1$DMV7", false},
        {"8$2$5$GEN5\tx", "8$1$0027$1$GEN5", false},
        {"8$5$1$", "8$1$0027$1$0", false},
        {"8$5$0$", "8$1$0027$1$0", false},
        {"8$1$1$XYZ1\tx", "8$1$0011$1$XYZ1", false},
        {"8$1$1$BLF2102", "8$1$0013$1$BLF2102", false},
        {"8$1$x$", "8$1$0065$0", false},
        {"8$1", "8$1$0065$0", false},
        {"9$blf2102", "9$0$YES", false},
        {"9$BLF9", "9$0$NO", false},
        {"9$ABC", "9$1$0011$1$ABC", false},
        {"9$BLF2102$x", "9$1$0011$1$BLF2102$x", false},
    });
}

// A new message is sorted in rather than added at the end: BLF2103 lands between BLF2102 and
// BLF2105, GEN4 before GEN5.
TEST(Messages, AddAtItsPlace) {
    Kb kb;
    kb.run({
        {"11$BLF2103$1", "11$0", true},
        {"11$GEN4$0", "11$0", true},
        {"11$BLF9$-1", "11$1$0065$0", false},  // no negative count of variables
        {"11$BLF9$x", "11$1$0065$0", false},
        {"11$XYZ$1", "11$1$0011$1$XYZ", false},
        {"8$1$0$", "8$0$5$BLF2102$BLF2103$BLF2105$GEN4$GEN5", false},
        {"8$0$0$", "8$0$7$BLF2102$BLF2103$BLF2105$GEN4$GEN5$DMV7$GHW3", false},
    });
}

// DMV8, named by no record, can be deleted after the four refusals; 13 then takes DMV7 without
// asking, and condition 1000 keeps just GEN5.
TEST(Messages, TryDeleteWarnsForEachKindOfUse) {
    Kb kb;
    // Texts with "%8", "%9" or a lone "%" do not stop a delete: the text is not kept.
    kb.run({
        {"12$BLF2102\tText %8 %", "12$2$0017$1$BLF2102", false},  // message-cause record
        {"12$GEN5\tx", "12$2$0017$1$GEN5", false},                // triggered message
        {"12$DMV7\tx", "12$2$0017$1$DMV7", false},                // in a message-cause condition
        {"12$GHW3\t50% done", "12$2$0017$1$GHW3", false},         // in a trigger condition
        {"12$GHW3", "12$1$0013$1$GHW3", false},
        {"11$DMV8$0", "11$0", true},
        {"12$DMV8\t100% sure %9", "12$0", true},
        {"9$DMV8", "9$0$NO", false},
        {"13$DMV7\tliteral % sign", "13$0", true},
        {"35$1000", "35$0$1$GEN5", false},
    });
}

// Two steps first put records where a delete could miss them: 26 makes a working copy of record
// 1000 and 32 moves trigger 1003 to the deleted ones. Record 1010 stays, since it names BLF2105.
TEST(Messages, DeleteTakesEverythingThatNamesTheMessage) {
    Kb kb;
    kb.run({
        {"26$1000", "26$0$1$%1$1$BLF2102 %1$Reporting machine", false},  // a working copy
        {"32$1003", "32$0", true},                                       // an undelete entry
        {"13$BLF2102\tx", "13$0", true},
        // Neither the working copy nor the removed record comes back.
        {"29$1000", "29$1$0065$0", false},
        {"55$1003", "55$1$0065$0", false},
        {"52$BLF2102", "52$0$0", false},
    });
    // The record's condition went with it; the other condition lost both entries of the
    // message and stands first.
    EXPECT_EQ(kb.saved(), kMessages.substr(kMessages.find("message(msg(\"BLF\",\"2105\")")) +
                              kFixes + kCauses + kMc1010 + kCf1000 + kIm1006 +
                              "mc_cond(1010,[im(msg(\"GEN\",\"5\"),[])])\r\n");
}

// Command 11 refuses a negative count, but a file can still bring one in. Records added for such a
// message must get an empty list of values.
TEST(Messages, NegativeCountFromTheFileReadsAsNoVariables) {
    Kb kb(kMessages + "message(msg(\"GEN\",\"9\"),-3)\r\n" + kCauses);
    kb.run({
        {"28$GEN9$KPC0020", "28$0", true},
        {"31$GEN9$BLF2102", "31$0", true},
    });
    const std::string saved = kb.saved();
    // 1000 is the first number given in an empty relation. The text looked for stops before the
    // role, which this test leaves open.
    EXPECT_NE(saved.find("msg_to_cause(1000,im(msg(\"GEN\",\"9\"),[]),ic(\"KPC0020\",[]),"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("triggers(1003,im(msg(\"GEN\",\"9\"),[]),"), std::string::npos);
}

// New identifiers take the lowest free number of their series, 30 after KPF0010 and KPF0020, and a
// type outside 1 to 3 or an empty one fails. A start row needs its tab, or the answer is 0034.
TEST(Fixes, ListTextAndNewIdentifiers) {
    Kb kb;
    kb.run({
        {"81$0$0$", "81$0$3$KPF0010\tRestart %1 $KPF0020\tCheck the cable$RTF0010\tCall %1 now",
         false},
        {"81$1$1$KPF0010\tRestart %1 ", "81$0$1$KPF0020\tCheck the cable", false},
        {"81$1$-1$", "81$0$2$KPF0010\tRestart %1 $KPF0020\tCheck the cable", false},
        {"81$2$5$", "81$0$1$RTF0010\tCall %1 now", false},
        {"81$2$5$RTF0010\tx", "81$0$0", false},
        {"81$1$1$RTF0010\tx", "81$1$0027$1$RTF0010", false},
        {"81$1$1$KPF0010", "81$1$0034$1$KPF0010", false},
        {"81$7$1$", "81$1$0027$1$", false},
        {"81$x$1$", "81$1$0065$0", false},
        {"86$KPF0010", "86$0$Restart %1 ", false},
        {"86$KPF9", "86$1$0065$0", false},
        {"read_num_fix_vars_type$RTF0010", "read_num_fix_vars_type$0$1", false},
        {"read_num_fix_vars_type$KPF0020", "read_num_fix_vars_type$0$0", false},
        {"84$1", "84$0$KPF0030", false},
        {"84$2", "84$0$RTF0020", false},
        {"84$3", "84$0$WZF0010", false},
        {"84$4", "84$1$0065$0", false},
        {"84$", "84$1$0065$0", false},
    });
    // A used-up series.
    for (int n = 10; n <= 1000; n += 10) {
        char row[32];
        std::snprintf(row, sizeof row, "85$WZF%04d\tx", n);
        // Stops at the first failure, as a number left free would make the check after the loop
        // meaningless.
        ASSERT_EQ(kb.rig.serve(row), (Strs{"85$0"}));
    }
    // With the 100 identifiers from WZF0010 to WZF1000 stored, the search in new_item_id runs out.
    kb.run({{"84$3", "84$1$0065$0", false}});
}

// The digits in a text mark places and are not kept: "Fix the %2 of %1" comes back numbered from
// left to right, and runs of spaces shrink to one. The four bad texts for RTF0010 each bring their
// own error, and the final list shows its text untouched.
TEST(Fixes, StoreChecksTheTextAndTheVariablesOfAUsedFix) {
    Kb kb;
    kb.run({
        {"85$KPF0015\tFix the %2 of %1", "85$0", true},
        {"85$KPF0010\tNo variables now", "85$1$0038$1$KPF0010", false},  // used: keeps its one
        {"85$KPF0010\tStart   again %3", "85$0", true},
        {"85$KPF0020\tNow %1 has one", "85$0", true},  // unused: may change
        {"85$RTF0010\tbad %4", "85$1$0061$1$4", false},
        {"85$RTF0010\t%1 and %1", "85$1$0063$1$1", false},
        {"85$RTF0010\tend %", "85$1$0008$1$%", false},
        {"85$RTF0010", "85$1$0034$1$RTF0010", false},
        {"81$0$0$",
         "81$0$4$KPF0010\tStart again %1 $KPF0015\tFix the %1 of %2 $KPF0020\tNow %1 has one$"
         "RTF0010\tCall %1 now",
         false},
    });
}

// Command 89 comes first to leave a working copy behind. 82 refuses the used KPF0010 but takes
// KPF0020; 83 takes KPF0010 together with record 1000.
TEST(Fixes, TryDeleteAndDeleteWithItsRecords) {
    Kb kb;
    kb.run({
        {"89$1000", "89$0$1$%1$1$KPC0010 %1$Reporting machine", false},
        {"82$KPF0010", "82$2$0018$1$KPF0010", false},
        {"82$KPF0020", "82$0", true},
        {"86$KPF0020", "86$1$0065$0", false},
        {"83$KPF0010", "83$0", true},
        {"87$KPC0010", "87$0$0", false},
        {"90$1000", "90$1$0065$0", false},  // the working copy went with the fix
        {"81$0$0$", "81$0$1$RTF0010\tCall %1 now", false},
    });
}

// Unlike the message and fix lists, count 0 gives no rows here. The page is cut before the screen
// is applied: the first two causes hold nothing for screen 2, so count 2 is empty while count 3
// reaches RTC0010. WZC0010 has no row but still serves as a start.
TEST(Causes, ListPagesScreensAndTexts) {
    Kb kb;
    const std::string k10 = "KPC0010\tServer down\tThe server %1 is down";
    const std::string k20 = "KPC0020\tCable fault\tCable";
    const std::string r10 = "RTC0010\tAdapter\tAdapter %1 of %2 broken";
    kb.run({
        {"15$0$30$", "15$0$3$" + k10 + "$" + k20 + "$" + r10, false},  // no text: no row
        {"15$0$1$KPC0010", "15$0$1$" + k20, false},
        {"15$0$-1$KPC0020", "15$0$1$" + r10, false},
        {"15$2$2$", "15$0$0", false},  // the screen thins the page out
        {"15$2$3$", "15$0$1$" + r10, false},
        {"15$4$30$", "15$0$0", false},
        {"15$0$0$", "15$0$0", false},
        {"15$0$0$KPC0010", "15$0$0", false},
        {"15$0$0$XX", "15$1$0029$1$XX", false},
        {"15$0$30$WZC0010", "15$0$0", false},
        {"15$x$30$", "15$1$0065$0", false},
        {"16$KPC0020", "16$0$Cable", false},
        {"16$NONE", "16$1$0029$1$NONE", false},
        {"16$WZC0010", "16$1$0029$1$WZC0010", false},
        {"161$KPC0010", "161$0$Server down$The server %1 is down", false},
        {"161$WZC0010", "161$1$0029$1$WZC0010", false},
        {"70$RTC0010", "70$0$2", false},
        {"70$WZC0010", "70$0$0", false},
        {"70$NONE", "70$1$0065$0", false},
        {"17$1", "17$0$KPC0030", false},
        {"17$3", "17$0$WZC0020", false},
        {"17$0", "17$1$0065$0", false},
    });
}

// 98$1 orders the list by title, and equal titles by identifier: KPC0005 comes before KPC0020,
// both "Cable fault". Sorting changes the shown order alone, so it sets no mark. KPC0010 is used,
// so its new text must have one variable, whatever its digit.
TEST(Causes, AddChangeAndSort) {
    Kb kb;
    kb.run({
        {"18$KPC0015\t  Disk   full .\tThe disk %2 is full", "18$0", true},
        {"20$KPC0010\tServer down\tNo vars", "20$1$0053$1$KPC0010", false},
        {"20$KPC0010\tServer gone\tThe host %3 is gone", "20$0", true},
        {"20$WZC0010\tEmpty no more\ta %1 b %2", "20$0", true},  // unused: may change
        {"18$KPC0010\tx", "18$1$0033$1$KPC0010\tx", false},
        {"18$KPC1\td\ta %", "18$1$0031$1$%", false},
        {"18$KPC1\td\ta %0", "18$1$0061$1$0", false},
        {"18$KPC1\td\ta %2 %2", "18$1$0063$1$2", false},
        {"18$KPC0005\tCable fault\tx", "18$0", true},
        {"98$1", "98$0", false},
        {"15$0$2$", "15$0$2$RTC0010\tAdapter\tAdapter %1 of %2 broken$KPC0005\tCable fault\tx",
         false},
        {"15$0$9$KPC0005",
         "15$0$4$KPC0020\tCable fault\tCable$KPC0015\tDisk full.\tThe disk %1 "
         "is full$WZC0010\tEmpty no more\ta %1 b %2 $KPC0010\tServer gone\tThe "
         "host %1 is gone",
         false},
        {"98$2", "98$1$0065$0", false},
        {"98$0", "98$0", false},
        {"15$0$1$", "15$0$1$KPC0005\tCable fault\tx", false},
        {"98$1", "98$0", false},
        {"18$KPC0001\td\tt", "18$0", true},  // any change brings back the stored order
        {"15$0$2$", "15$0$2$KPC0001\td\tt$KPC0005\tCable fault\tx", false},
    });
}

// 14 refuses a cause on either side of a record; 19 deletes KPC0010 with the records that name it.
// The working copy made by 67 must go as well, so the reset by 64 fails.
TEST(Causes, TryDeleteAndDeleteWithTheCascade) {
    Kb kb;
    kb.run({
        {"14$KPC0010", "14$2$0035$1$KPC0010", false},  // message-cause, implying, cause-fix
        {"14$KPC0020", "14$2$0035$1$KPC0020", false},  // message-cause
        {"14$RTC0010", "14$2$0035$1$RTC0010", false},  // implied
        {"14$WZC0010", "14$0", true},
        {"67$1006", "67$0$1$$2$KPC0010 %1$", false},  // a working copy
        {"19$KPC0010", "19$0", true},
        {"64$1006", "64$1$0065$0", false},
        {"63$KPC0010", "63$0$0", false},
    });
    // Condition 1000 went with its record. Record 1010 names KPC0020 and the trigger names no
    // cause, so both stay with their conditions.
    EXPECT_EQ(kb.saved(), kMessages + kFixes +
                              "cause(\"KPC0020\",\"Cable fault\",[\"Cable\"])\r\n"
                              "cause(\"RTC0010\",\"Adapter\",[\"Adapter\",\"of\",\"broken\"])\r\n" +
                              kMc1010 + kTr1003 + kMcCond1010 + kTrCond1003);
}

// 21 and 61 list the live records by message and by cause, 51 and 71 the deleted ones. The first
// record added gets 1020, as 1000 and 1010 are taken.
TEST(MsgCauseRecords, ListAddRemoveUndeleteAndNumbers) {
    Kb kb;
    kb.run({
        {"21$BLF2102", "21$0$1$KPC0010\t1000", false},
        {"21$GEN5", "21$0$0", false},
        {"21$XYZ", "21$1$0011$1$XYZ", false},
        {"61$KPC0020", "61$0$1$BLF2105\t1010", false},
        {"28$GEN5$KPC0010", "28$0", true},
        {"28$XYZ9$KPC0010", "28$1$0011$1$XYZ9", false},
        {"28$BLF9$KPC0010", "28$1$0005$1$BLF9", false},
        {"28$GEN5$NONE", "28$1$0065$0", false},
        {"61$KPC0010", "61$0$2$BLF2102\t1000$GEN5\t1020", false},
        {"22$1000", "22$0", true},
        {"22$1234", "22$1$0065$0", false},
        {"21$BLF2102", "21$0$0", false},
        {"51$BLF2102", "51$0$1$KPC0010\t1000", false},
        {"71$KPC0010", "71$0$1$BLF2102\t1000", false},
        {"54$1000", "54$0", true},
        {"54$1000", "54$1$0065$0", false},
        {"61$KPC0010", "61$0$2$GEN5\t1020$BLF2102\t1000", false},  // back at the end
        {"51$BLF2102", "51$0$0", false},
        // Removed and cancelled: gone for good; its condition stays and keeps its number.
        {"22$1000", "22$0", true},
        {"56", "56$0", false},
        {"54$1000", "54$1$0065$0", false},
        {"51$BLF2102", "51$0$0", false},
        {"28$DMV7$KPC0020", "28$0", true},
        {"21$DMV7", "21$0$1$KPC0020\t1030", false},
        {"35$1000", "35$0$2$GEN5$DMV7", false},
    });
}

// Reading by 26 keeps a copy of the record, and 29 puts that copy back after 27 has changed it.
// There is one copy at a time, so reading 1010 ends the way back for 1000. The number of values is
// not held to the message's own: BLF2105 has two variables and takes three values.
TEST(MsgCauseRecords, VariablesReadWrittenAndReset) {
    Kb kb;
    kb.run({
        {"26$1000", "26$0$1$%1$1$BLF2102 %1$Reporting machine", false},
        {"27$1000$1$v$1$BLF2102 %1$Domain Controller", "27$0", true},
        {"26$1234", "26$1$0065$0", false},
        {"27$1000$1$v$1$x$Nobody", "27$1$0065$0", false},
        {"27$1000$x", "27$1$0065$0", false},
        {"29$1000", "29$0$1$%1$1$BLF2102 %1$Reporting machine", true},
        {"26$1010", "26$0$2$$$0$Domain Controller", false},
        {"29$1000", "29$1$0065$0", false},  // the working copy is now record 1010's
        {"27$1010$3$a$b$c$2$BLF2105  %2$BLF2105$Unknown machine", "27$0", true},
    });
    const std::string saved = kb.saved();
    // Record 1000 is looked for in its first form right before 1010, which shows that the reset
    // restored its values and its place. In 1010 the header before "%2" is stripped, while
    // "BLF2105" alone is kept as a value.
    EXPECT_NE(
        saved.find(kMc1000 + "msg_to_cause(1010,im(msg(\"BLF\",\"2105\"),[\"a\",\"b\",\"c\"]),"
                             "ic(\"KPC0020\",[\"%2\",\"BLF2105\"]),\"%105\")\r\n"),
        std::string::npos)
        << saved;
}

// Values read and written back unchanged are stored as they were, also those that begin with
// the message's header or the cause's id.
TEST(RecordVariables, ReadThenWrittenBackRewritesNoValue) {
    // A value that itself begins with the header is shown with a second one, so that stripping one
    // on the way back gives the stored text: "BLF2102 x" goes out as "BLF2102 BLF2102 x". The
    // empty value, "disk" and the bare header go out unchanged.
    const std::string mc =
        "msg_to_cause(1040,im(msg(\"BLF\",\"2102\"),[\"a\"]),ic(\"KPC0010\",[\"%5\",\"%100\","
        "\"\",\"disk\",\"BLF2102 x\",\"BLF21023\",\"BLF2102\"]),\"%105\")\r\n";
    // Here the bound lies lower: "%9" is shown with the cause's id and "%10" without.
    const std::string cf =
        "cause_to_fix(1040,ic(\"KPC0010\",[]),fix(\"KPF0010\",[\"%9\",\"%10\",\"KPC0010 x\","
        "\"KPC0010\"]),\"%102\")\r\n";
    // The values of the second message are shown with the header of the first, so "%1" under DMV7
    // reads "GEN5 %1".
    const std::string tr =
        "triggers(1043,im(msg(\"GEN\",\"5\"),[]),im(msg(\"DMV\",\"7\"),[\"GEN5%1\",\"%1\"]),"
        "\"%101\")\r\n";
    const std::string im =
        "implies(1046,ic(\"KPC0010\",[\"q\"]),ic(\"RTC0010\",[\"%x\",\"KPC0010 y\",\"z\"]))\r\n";
    const std::string base = kMessages + kFixes + kCauses;
    Kb kb(base + mc + cf + tr + im);
    kb.run({
        {"26$1040",
         "26$0$1$a$7$BLF2102 %5$%100$$disk$BLF2102 BLF2102 x$BLF2102 BLF21023$BLF2102$"
         "Unknown machine",
         false},
        {"27$1040$1$a$7$BLF2102 %5$%100$$disk$BLF2102 BLF2102 x$BLF2102 BLF21023$BLF2102$"
         "Unknown machine",
         "27$0", true},
        {"89$1040", "89$0$0$4$KPC0010 %9$%10$KPC0010 KPC0010 x$KPC0010$Domain Controller", false},
        {"91$1040$0$4$KPC0010 %9$%10$KPC0010 KPC0010 x$KPC0010$Domain Controller", "91$0", true},
        {"33$1043", "33$0$0$2$GEN5 GEN5%1$GEN5 %1$Reporting machine", false},
        {"34$1043$0$2$GEN5 GEN5%1$GEN5 %1$Reporting machine", "34$0", true},
        {"67$1046", "67$0$1$q$3$KPC0010 %x$KPC0010 KPC0010 y$z", false},
        {"68$1046$1$q$3$KPC0010 %x$KPC0010 KPC0010 y$z$ignored", "68$0", true},
    });
    // The writes set the mark, yet the saved text must equal the loaded one to the last character.
    EXPECT_EQ(kb.saved(), base + mc + cf + tr + im);
}

// Reading again after a write renews the working copy, so 90 returns to the values of the last
// read, not to those of the file. A deleted record holds its number until 57 cancels it: KPF0020
// gets 1020 while 1000 lies deleted, and RTF0010 gets 1000 after the cancel.
TEST(CauseFixRecords, ListAddRemoveUndeleteVariables) {
    Kb kb;
    kb.run({
        {"87$KPC0010", "87$0$1$KPF0010\t1000", false},
        {"80$KPC0020$KPF0010", "80$0", true},
        {"80$KPC0020$NONE", "80$1$0006$1$NONE", false},
        {"80$NONE$KPF0010", "80$1$0065$0", false},
        {"87$KPC0020", "87$0$1$KPF0010\t1010", false},
        {"89$1010", "89$0$0$1$$Reporting machine", false},
        {"89$1000", "89$0$1$%1$1$KPC0010 %1$Reporting machine", false},
        {"91$1000$1$a$2$KPC0010 %9$%10$Unknown machine", "91$0", true},
        {"91$1000$0$0$Bad role", "91$1$0065$0", false},  // refused before any change
        {"89$1000", "89$0$1$a$2$KPC0010 %9$%10$Unknown machine", false},
        {"90$1000", "90$0$1$a$2$KPC0010 %9$%10$Unknown machine", true},
        {"92$1000", "92$0", true},
        {"88$KPC0010", "88$0$1$KPF0010\t1000", false},
        {"90$1000", "90$1$0065$0", false},
        {"93$1000", "93$0", true},
        {"87$KPC0010", "87$0$1$KPF0010\t1000", false},
        {"88$KPC0010", "88$0$0", false},
        // A number handed out and cancelled is free again.
        {"92$1000", "92$0", true},
        {"80$KPC0010$KPF0020", "80$0", true},
        {"87$KPC0010", "87$0$1$KPF0020\t1020", false},
        {"57", "57$0", false},
        {"93$1000", "93$1$0065$0", false},
        {"80$KPC0010$RTF0010", "80$0", true},
        {"87$KPC0010", "87$0$2$KPF0020\t1020$RTF0010\t1000", false},
    });
}

// 24 lists what a message triggers and 23 what triggers it. A message cannot be made to trigger
// itself, and the check ignores case: "blf2102" equals "BLF2102".
TEST(TriggerRecords, ListAddRemoveUndeleteVariables) {
    Kb kb;
    kb.run({
        {"24$BLF2102", "24$0$1$GEN5\t1003", false},
        {"23$GEN5", "23$0$1$BLF2102\t1003", false},
        {"23$BLF2102", "23$0$0", false},
        {"31$blf2102$BLF2102", "31$1$0059$1$BLF2102", false},
        {"31$XYZ$BLF2102", "31$1$0011$1$XYZ", false},
        {"31$BLF9$GEN5", "31$1$0005$1$BLF9", false},
        {"31$GEN5$BLF9", "31$1$0005$1$BLF9", false},
        {"31$GEN5$DMV7", "31$0", true},
        {"24$GEN5", "24$0$1$DMV7\t1013", false},
        {"23$GEN5", "23$0$1$BLF2102\t1003", false},
        {"33$1013", "33$0$0$1$$Reporting machine", false},
        {"34$1013$0$1$GEN5 %3$Unknown machine", "34$0", true},
        {"33$1013", "33$0$0$1$GEN5 %3$Unknown machine", false},
        {"30$1013", "30$0$0$1$GEN5 %3$Unknown machine", true},
        {"32$1003", "32$0", true},
        {"53$GEN5", "53$0$1$BLF2102\t1003", false},
        {"52$BLF2102", "52$0$1$GEN5\t1003", false},
        {"32$1003", "32$1$0065$0", false},  // only removed: its entry goes as well
        {"55$1003", "55$1$0065$0", false},
        {"31$DMV7$GHW3", "31$0", true},
        {"24$DMV7", "24$0$1$GHW3\t1023", false},  // 1003 keeps its condition: not taken
    });
}

// KPC0020 implies itself as 1016: 63 lists that, while 62 warns in mode 11 and otherwise leaves it
// out. An undelete works once, since it takes the deleted entry away.
TEST(ImplicationRecords, ListAddRemoveUndeleteVariables) {
    Kb kb;
    kb.run({
        {"63$KPC0010", "63$0$1$RTC0010\t1006", false},
        {"62$RTC0010$11", "62$0$1$KPC0010\t1006", false},
        {"65$KPC0020$KPC0020", "65$0", true},
        {"65$KPC0020$NONE", "65$1$0065$0", false},
        {"62$KPC0020$11", "62$2$0040$1$KPC0020", false},
        {"62$KPC0020$12", "62$0$0", false},
        {"62$KPC0020", "62$0$0", false},
        {"63$KPC0020", "63$0$1$KPC0020\t1016", false},
        {"67$1006", "67$0$1$$2$KPC0010 %1$", false},
        {"68$1006$1$a$1$KPC0010 %x", "68$0", true},
        {"67$1006", "67$0$1$a$1$KPC0010 %x", false},
        {"64$1006", "64$0$1$a$1$KPC0010 %x", true},
        {"66$1006", "66$0", true},
        {"73$KPC0010", "73$0$1$RTC0010\t1006", false},
        {"72$RTC0010", "72$0$1$KPC0010\t1006", false},
        {"64$1006", "64$1$0065$0", false},
        {"74$1006", "74$0", true},
        {"74$1006", "74$1$0065$0", false},
        {"63$KPC0010", "63$0$1$RTC0010\t1006", false},
        {"66$1016", "66$0", true},
        {"72$KPC0020", "72$0$0", false},  // a self-implication is no implying cause
        {"73$KPC0020", "73$0$1$KPC0020\t1016", false},
    });
}

// Odd commands act on message-cause conditions and even ones on trigger conditions. A message
// joins at the front, and is refused with 0045 when listed already and with 0057 when the record
// itself names it. Number 1234 has no record, yet a condition may be added under it. Removed
// entries are listed newest first, while undelete brings back the oldest: of the two copies of
// BLF2102, the one with the value "a" returns.
TEST(Conditions, ReadWriteResetAddRemoveUndelete) {
    Kb kb;
    kb.run({
        {"35$1000", "35$0$2$GEN5$DMV7", false},
        {"35$1234", "35$0$0", false},
        {"35$x", "35$1$0065$0", false},
        {"37$1000$DMV7", "37$0$1$x", false},
        {"37$1000$BLF9", "37$1$0047$1$BLF9", false},
        {"37$1234$GEN5", "37$1$0049$1$1234", false},
        {"37$1000$XYZ", "37$1$0011$1$XYZ", false},
        {"41$1000$DMV7$2$y$z$ignored", "41$0", true},
        {"37$1000$DMV7", "37$0$2$y$z", false},
        {"41$1000$BLF9$0", "41$1$0047$1$BLF9", false},
        {"41$1234$GEN5$0", "41$1$0065$0", false},
        {"39$1000$DMV7", "39$0$2$y$z", true},
        {"39$1000$GEN5", "39$1$0065$0", false},  // the working copy is DMV7's
        {"45$1000$BLF2102", "45$1$0057$2$BLF2102$1000", false},
        {"45$1000$gen5", "45$1$0045$2$gen5$1000", false},
        {"45$1000$BLF9", "45$1$0005$1$BLF9", false},
        {"45$1000$BLF2105", "45$0", true},
        {"35$1000", "35$0$3$BLF2105$GEN5$DMV7", false},
        {"45$1234$GHW3", "45$0", true},
        {"35$1234", "35$0$1$GHW3", false},
        // A message listed twice: one copy of the first entry is kept, both entries go.
        {"43$1010$BLF2102", "43$0", true},
        {"35$1010", "35$0$1$GEN5", false},
        {"49$1010", "49$0$1$BLF2102", false},
        {"43$1010$BLF9", "43$0", true},
        {"43$1010$GEN5", "43$0", true},  // the last entry: the condition goes
        {"35$1010", "35$0$0", false},
        {"45$1010$BLF2102", "45$0", true},
        {"43$1010$BLF2102", "43$0", true},
        {"49$1010", "49$0$3$BLF2102$GEN5$BLF2102", false},
        {"47$1010$BLF2102", "47$0", true},  // the oldest copy, and every copy goes
        {"49$1010", "49$0$1$GEN5", false},
        {"37$1010$BLF2102", "37$0$1$a", false},
        {"47$1010$BLF2102", "47$1$0065$0", false},
        {"58", "58$0", false},
        {"49$1010", "49$0$0", false},
        {"39$1010$BLF2102", "39$0$1$a", true},  // working copies outlive the cancel
        // Trigger conditions.
        {"36$1003", "36$0$1$GHW3", false},
        {"46$1003$GEN5", "46$1$0057$2$GEN5$1003", false},
        {"46$1003$BLF2102", "46$1$0057$2$BLF2102$1003", false},
        {"38$1003$GHW3", "38$0$0", false},
        {"38$1234$GHW3", "38$1$0051$1$1234", false},
        {"42$1003$GHW3$1$w", "42$0", true},
        {"44$1003$GHW3", "44$0", true},
        {"50$1003", "50$0$1$GHW3", false},
        {"36$1003", "36$0$0", false},
        {"48$1003$GHW3", "48$0", true},
        {"36$1003", "36$0$1$GHW3", false},
        {"40$1003$GHW3", "40$0$0", true},
    });
}

}  // namespace
}  // namespace qe
