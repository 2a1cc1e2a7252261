// The inference engine's loader reads a knowledge-base file that the editing engine saved: the
// same relations, the same facts, in the same order, and no error.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "core/log.h"
#include "core/model.h"
#include "editor/kbfile.h"
#include "editor/ordering.h"
#include "editor/rig_test.h"
#include "factstore/text.h"
#include "lan_fixture.h"

namespace {

// Both engines run in this one process: the editing engine fills its store and saves it, then the
// inference engine's loader fills a second store from that file, and the two are compared relation
// by relation.
TEST(KbCompat, InferenceEngineLoadsAFileSavedByTheEditingEngine) {
    hrx::testing::ScopedLan lan("EDITPC");
    const auto dir = lan.scratch() / "kb";
    std::filesystem::create_directories(dir);
    // Neither the save nor the load below is given a directory, so both depend on this one being
    // current.
    std::filesystem::current_path(dir);

    qe::testing::FakePipe pipe;
    qe::Engine editor(
        pipe, [](int) {}, qf::host_files());
    qe::Db& db = editor.db();
    qe::insert_msg(db, {"BLF", "2102"}, 1);
    qe::insert_msg(db, {"GEN", "7"}, 0);
    // Quotes, a backslash, a trailing space and an empty last string must all survive being
    // written and read back.
    qe::insert_fix(db, "KPF0010", {"Restart \"the\" \\server ", ""});
    qe::insert_cause(db, "KPC0010", "Server down", {"The server ", " is down"});
    db.msg_to_cause().add_end(qf::terms(qf::Term::integer(1000), qf::im_term("BLF", "2102", {"%1"}),
                                        qf::ic_term("KPC0010", {"%1"}), qf::Term::str("%101")));
    db.cause_to_fix().add_end(qf::terms(qf::Term::integer(1000), qf::ic_term("KPC0010", {"%1"}),
                                        qf::fix_term("KPF0010", {"%1"}), qf::Term::str("%102")));
    // A list holding one empty string, unlike the empty list of GEN 7 below; the two must stay
    // distinct.
    db.implies().add_end(qf::terms(qf::Term::integer(1006), qf::ic_term("KPC0010", {""}),
                                   qf::ic_term("KPC0010", {""})));
    db.mc_cond().add_end(
        qf::terms(qf::Term::integer(1000), qf::Term::list({qf::im_term("GEN", "7", {})})));
    editor.replies().record_ft("99", false);
    ASSERT_TRUE(qe::save_kb(editor.context()));
    EXPECT_TRUE(pipe.replies.empty());

    qn::Store store;
    qn::LogFiles files;
    qn::EngineLog log(store, files);
    std::vector<std::string> errors;
    // Set before the load, so that errors raised while reading are collected.
    log.send_err_msg = [&](const std::string& t) { errors.push_back(t); };
    qn::SectionFiles sections(store, log);
    sections.ld("kb");
    EXPECT_TRUE(errors.empty());
    // The loop visits only the editor's relations; equal totals also rule out extra facts in a
    // relation that only the loader's store has.
    EXPECT_EQ(store.kb.fact_count(), db.kb().fact_count());
    for (std::size_t k = 0; k < db.kb().size(); ++k) {
        const qf::Relation& mine = db.kb().at(k);
        const qf::Relation* theirs = store.kb.find(mine.name());
        ASSERT_TRUE(theirs) << mine.name();
        std::vector<std::string> a, b;
        mine.for_each([&](const qf::Fact& f) { a.push_back(qf::write_fact(mine, f)); });
        theirs->for_each([&](const qf::Fact& f) { b.push_back(qf::write_fact(*theirs, f)); });
        // Comparing the vectors checks order as well as content.
        EXPECT_EQ(a, b) << mine.name();
    }
    std::filesystem::current_path(lan.scratch());
}

}  // namespace
