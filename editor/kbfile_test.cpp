/*
 * Runs load and save against the rig's in-memory files and checks the replies, the facts and the
 * unsaved mark. Each request starts with rig.begin and its number, which then leads the reply, as
 * in "1$1$0001$1$YQVORN.KB"; the figure after the error number counts the inserts. An empty last
 * reply stands for a load without a report. The deny switches of the rig make a read or a replace
 * fail while the file itself stays in place.
 */
#include "editor/kbfile.h"

#include <gtest/gtest.h>

#include "editor/rig_test.h"
#include "factstore/text.h"

namespace qe {
namespace {

const char* kName = "YQVORN.kb";

// A small base in canonical form, one fact of every relation.
const std::string kGood =
    "message(msg(\"BLF\",\"2102\"),1)\r\n"
    "fix_strs(\"KPF0010\",[\"Restart \",\"\"])\r\n"
    "cause(\"KPC0010\",\"Server down\",[\"The server \",\" is down\"])\r\n"
    "msg_to_cause(1000,im(msg(\"BLF\",\"2102\"),[\"%1\"]),ic(\"KPC0010\",[\"%1\"]),\"%101\")\r\n"
    "cause_to_fix(1000,ic(\"KPC0010\",[\"%1\"]),fix(\"KPF0010\",[\"%1\"]),\"%101\")\r\n"
    "triggers(1003,im(msg(\"BLF\",\"2102\"),[\"\"]),im(msg(\"BLF\",\"2102\"),[\"\"]),\"%102\")\r\n"
    "implies(1006,ic(\"KPC0010\",[\"\"]),ic(\"KPC0010\",[\"\"]))\r\n"
    "mc_cond(1000,[im(msg(\"BLF\",\"2102\"),[\"x\"])])\r\n"
    "tr_cond(1003,[])\r\n"
    "cause_to_test(ic(\"KPC0010\",[\"\"]),it(1,[\"a\",\"b\\\"c\\\\\"]))\r\n";

struct KbFile : ::testing::Test {
    testing::Rig rig;
    Context& c = rig.ctx();
    std::string reply() const { return rig.last_reply(); }
};

TEST_F(KbFile, GoodFilesLoadWholeAndSaveByteForByte) {
    // The empty text comes second on purpose: it is loaded over the ten facts of the first round,
    // so a count of 0 also shows that a load replaces the base instead of adding to it.
    for (const std::string& text : {kGood, std::string()}) {
        rig.files.files[kName] = text;
        rig.begin("1");
        EXPECT_TRUE(load(c));
        EXPECT_EQ(reply(), "");
        EXPECT_EQ(c.db.kb().fact_count(), text.empty() ? 0u : 10u);
        // With the file gone, the comparison below can only succeed on text that the save wrote.
        rig.files.files.erase(kName);
        rig.begin("99");
        ASSERT_TRUE(save_kb(c));
        EXPECT_EQ(rig.files.files[kName], text);
    }
}

TEST_F(KbFile, LooseFileIsSavedInCanonicalForm) {
    // The input strays in blanks, a hexadecimal number, a bare line feed and words after the fact.
    // All of it is accepted without a report, and the save writes 2 for 0x2 and drops the trailing
    // words.
    rig.files.files[kName] =
        "message( msg( \"BLF\" , \"1\" ) , 0x2 )\n"
        "cause(\"KPC0010\", \"d\", [ \"a\" , \"b\" ])   trailing words\r\n";
    rig.begin("1");
    load(c);
    EXPECT_EQ(reply(), "");
    rig.begin("99");
    ASSERT_TRUE(save_kb(c));
    EXPECT_EQ(rig.files.files[kName],
              "message(msg(\"BLF\",\"1\"),2)\r\ncause(\"KPC0010\",\"d\",[\"a\",\"b\"])\r\n");
}

TEST_F(KbFile, BadLinesAreSkippedAndTheFirstReported) {
    // Lines 3 and 7 are damaged; the end-of-file mark of older editors is skipped silently.
    rig.files.files[kName] =
        "message(msg(\"BLF\",\"1\"),0)\r\n"
        "message(msg(\"BLF\",\"2\"),0)\r\n"
        "message(msg(\"BLF\",\"3\",0)\r\n"
        "message(msg(\"BLF\",\"4\"),0)\r\n"
        "fix_strs(\"KPF0010\",[\"a\"])\r\n"
        "cause(\"KPC0010\",\"d\",[\"a\"])\r\n"
        "nonsense\r\n"
        "message(msg(\"BLF\",\"5\"),0)\r\n"
        "\x1a";
    rig.begin("0");
    load(c);
    EXPECT_EQ(rig.pipe.replies,
              (std::vector<std::string>{"0$1$0002$2$message(msg(\"BLF\",\"3\",0)$YQVORN.KB"}));
    c.db.record_lists();
    std::vector<std::string> got;
    for (const Msg& m : *c.db.msg_id_list(0)) got.push_back(m.number);
    // Message 3 is missing, while 4 and 5, which follow the two bad lines, are there: loading
    // resumes after each fault.
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "4", "5"}));
    EXPECT_EQ(c.db.fix_strs().size(), 1u);
    EXPECT_EQ(c.db.cause().size(), 1u);
}

TEST_F(KbFile, EndOfFileMarkAloneIsNoFault) {
    rig.files.files[kName] = "message(msg(\"BLF\",\"1\"),0)\r\n\x1a";
    rig.begin("1");
    load(c);
    EXPECT_EQ(reply(), "");
    EXPECT_EQ(c.db.message().size(), 1u);
}

TEST_F(KbFile, MissingOrUnreadableFileLeavesTheBaseAndTheMark) {
    rig.files.files[kName] = kGood;
    rig.begin("1");
    load(c);
    // Set by hand, so that the checks after the failed loads can tell a kept mark from one never
    // set.
    c.db.cassert_kb_unsaved();
    rig.files.files.erase(kName);
    rig.begin("1");
    load(c);
    EXPECT_EQ(reply(), "1$1$0001$1$YQVORN.KB");
    EXPECT_EQ(c.db.kb().fact_count(), 10u);
    EXPECT_TRUE(c.db.kb_unsaved());  // the changes were not replaced by anything

    // This file holds one fact, so a count still at 10 proves that nothing of it was taken in.
    rig.files.files[kName] = "message(msg(\"GEN\",\"1\"),0)\r\n";
    rig.files.deny_read = true;
    rig.begin("1");
    load(c);
    EXPECT_EQ(reply(), "1$1$0067$1$YQVORN.KB");
    EXPECT_EQ(c.db.kb().fact_count(), 10u);
    EXPECT_TRUE(c.db.kb_unsaved());

    rig.files.deny_read = false;
    rig.begin("1");
    load(c);
    EXPECT_EQ(reply(), "");
    EXPECT_FALSE(c.db.kb_unsaved());
    EXPECT_EQ(c.db.kb().fact_count(), 1u);
}

TEST_F(KbFile, FailedSaveKeepsTheMarkAndTheOldFile) {
    rig.files.files[kName] = kGood;
    rig.begin("1");
    load(c);
    // Makes memory differ from the file; otherwise an overwritten file would look the same as an
    // untouched one.
    c.db.message().clear();
    c.db.cassert_kb_unsaved();
    rig.files.deny_replace = true;
    rig.begin("99");
    EXPECT_FALSE(save_kb(c));
    // The save reports the name as it is written, whereas the load errors give it in capitals.
    EXPECT_EQ(reply(), "99$1$0003$1$YQVORN.kb");
    EXPECT_TRUE(c.db.kb_unsaved());
    EXPECT_EQ(rig.files.files[kName], kGood);
    EXPECT_FALSE(sv(c, "YQVORN", "cfg"));  // only the knowledge base is ever saved
}

}  // namespace
}  // namespace qe
