// Whole editing sessions of qneditor on the terminal display under tmux, against the real
// qnedit2, on a copy of the demo's sample knowledge base: what an administrator does from the
// first panel to the exit, and what the saved file then holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/model.h"
#include "factstore/text.h"
#include "editor_tmux.h"
#include "quillon_test/process.h"
#include "quillon_test/tmux.h"

using namespace quillon_test;
using editor_tmux::has;
namespace fs = std::filesystem;

namespace {

// The texts the terminal shows in reverse video, as written by `tmux capture-pane -e`: the
// focused control and the selected rows of lists.
std::vector<std::string> reverse_texts(const std::string& escaped) {
    std::vector<std::string> out;
    bool reverse = false;
    std::string cur;
    auto flush = [&] {
        if (!cur.empty()) out.push_back(cur);
        cur.clear();
    };
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\x1b' && i + 1 < escaped.size() && escaped[i + 1] == '[') {
            std::size_t end = escaped.find('m', i);
            if (end == std::string::npos) break;
            const std::string params = escaped.substr(i + 2, end - i - 2);
            std::size_t p = 0;
            while (p <= params.size()) {
                std::size_t q = params.find(';', p);
                if (q == std::string::npos) q = params.size();
                const std::string n = params.substr(p, q - p);
                if (n.empty() || n == "0" || n == "27") {
                    if (reverse) flush();
                    reverse = false;
                } else if (n == "7") {
                    reverse = true;
                }
                p = q + 1;
            }
            i = end;
            continue;
        }
        if (escaped[i] == '\n') {
            if (reverse) flush();
            continue;
        }
        if (reverse) cur += escaped[i];
    }
    flush();
    return out;
}

// A session of qneditor in `kb` under tmux (80 x 24), its standard error kept in the scratch.
class EditorSession {
public:
    const Tmux& t() const { return ed_.t; }
    const fs::path& kb() const { return ed_.kb; }
    std::string kb_file() const { return ed_.kb_file(); }

    // Keys `k` (tmux names) `times` times.
    void keys(const std::string& k, int times = 1) const {
        for (int i = 0; i < times; ++i) ed_.t.keys(k);
    }
    // Types `text` literally.
    void type(const std::string& text) const { ed_.t.keys("-l " + shell_quoted(text)); }
    std::string wait_for(const std::string& text) const { return ed_.t.wait_for(text); }
    std::string wait_gone(const std::string& text) const {
        return ed_.t.wait_until([&](const std::string& s) { return !has(s, text); });
    }
    // Whether the button `name` has the focus (drawn "< name >" in reverse) within `tenths`.
    bool focus_on(const std::string& name, int tenths = 300) const {
        const std::string label = "< " + name + " >";
        return eventually(
            [&] {
                for (const auto& r : reverse_texts(escaped_screen()))
                    if (has(r, label)) return true;
                return false;
            },
            tenths);
    }
    // Whether an empty entry field has the focus (drawn "[   ...]" in reverse) within the bound.
    bool focus_on_empty_entry() const {
        return eventually(
            [&] {
                for (const auto& r : reverse_texts(escaped_screen()))
                    if (r.size() > 2 && r.front() == '[' && r.back() == ']' &&
                        r.find_first_not_of(' ', 1) == r.size() - 1)
                        return true;
                return false;
            },
            300);
    }
    // The screen once its last line, the key bar of the focused field, holds `keys`.
    std::string wait_for_key_bar(const std::string& keys) const {
        return ed_.t.wait_until([&](const std::string& s) {
            const auto end = s.find_last_not_of('\n');
            const auto start = end == std::string::npos ? 0 : s.rfind('\n', end);
            return has(s.substr(start == std::string::npos ? 0 : start), keys);
        });
    }
    // Tabs until the button `name` has the focus. It stops only on that button: a Tab sent
    // before the screen showed the focus there goes round the panel once more.
    bool tab_to(const std::string& name) const {
        for (int i = 0; i < 60; ++i) {
            if (focus_on(name, 5)) return true;
            keys("Tab");
        }
        return false;
    }
    // Closes a box of one button once it shows `text`.
    void answer_box(const std::string& text) const {
        const std::string s = wait_for(text);
        ASSERT_TRUE(has(s, text)) << s;
        keys("Enter");
        wait_gone(text);
    }

private:
    std::string escaped_screen() const {
        return run("tmux -S " + shell_quoted((ed_.lan.scratch() / "tmux.sock").string()) +
                   " -f /dev/null capture-pane -e -p -t 0");
    }

    editor_tmux::Editor ed_;
};

// The facts of relation `name` in the inference engine's store, as the fact file writes them.
std::vector<std::string> facts_of(const qn::Store& store, const std::string& name) {
    std::vector<std::string> out;
    const qf::Relation* r = store.kb.find(name);
    if (r) r->for_each([&](const qf::Fact& f) { out.push_back(qf::write_fact(*r, f)); });
    return out;
}

bool any_has(const std::vector<std::string>& facts, const std::string& text) {
    for (const auto& f : facts)
        if (has(f, text)) return true;
    return false;
}

// Session A: the message list paged, a cause and a fix created, linked in the cause notebook,
// saved; the inference engine's loader then reads the file without an error and holds them.
TEST(QneditorSessionsTmux, CauseAndFixCreatedLinkedSavedAndLoadedByTheEngine) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    EditorSession ed;
    std::string s = ed.wait_for("QNEDITOR Knowledge Base Editor");
    ASSERT_TRUE(has(s, "< Messages >")) << s;

    // The message list (the focused Messages button), a page down to its last row.
    ed.keys("Enter");
    s = ed.wait_for("BLF2250   Access is denied");
    ASSERT_TRUE(has(s, "Message List")) << s;
    ASSERT_TRUE(has(s, ">BLF2102")) << s;
    ed.keys("NPage");
    s = ed.wait_for(">BLF2250");
    EXPECT_TRUE(has(s, " BLF2102")) << s;
    ed.keys("Escape");
    ed.wait_gone("Message List");

    // The cause list (second item of the menu), create (its third item).
    ed.keys("F10");
    ed.keys("Down");
    ed.keys("Enter");
    s = ed.wait_for("KPC0040  No domain controller");
    ASSERT_TRUE(has(s, "Cause List")) << s;
    ed.keys("F10");
    ed.keys("Down", 2);
    ed.keys("Enter");
    s = ed.wait_for("[KPC0050");
    ASSERT_TRUE(has(s, "Create Cause")) << s;
    ASSERT_TRUE(ed.focus_on_empty_entry());  // the panel is set up: the name has the focus
    ed.type("Printer offline");
    ed.keys("Tab");
    ed.type("The printer is offline");
    ed.keys("Tab");
    ASSERT_TRUE(ed.focus_on("Create"));
    ed.keys("Enter");
    s = ed.wait_for(">KPC0050  Printer offline  The printer is offline");
    ASSERT_FALSE(has(s, "Create Cause")) << s;
    ed.keys("Escape");
    ed.wait_gone("Cause List");

    // The fix list (third item), create (its second item).
    ed.keys("F10");
    ed.keys("Down", 2);
    ed.keys("Enter");
    s = ed.wait_for("KPF0040  Start a domain controller");
    ASSERT_TRUE(has(s, "Recommended Action List")) << s;
    ed.keys("F10");
    ed.keys("Down");
    ed.keys("Enter");
    s = ed.wait_for("[KPF0050");
    ASSERT_TRUE(has(s, "Create Recommended Action")) << s;
    // The panel is set up once the text (a multi-line field) has the focus.
    s = ed.wait_for_key_bar("Up/Down Scroll");
    ASSERT_TRUE(has(s, "Up/Down Scroll")) << s;
    ed.type("Switch the printer on");
    ed.keys("Tab");
    ASSERT_TRUE(ed.focus_on("Create"));
    ed.keys("Enter");
    s = ed.wait_for(">KPF0050  Switch the printer on");
    ASSERT_FALSE(has(s, "Create Recommended Action")) << s;
    ed.keys("Escape");
    ed.wait_gone("Recommended Action List");

    // The new cause's notebook: its recommended actions page, Add, the new fix from the
    // add-fix list.
    ed.keys("F10");
    ed.keys("Down");
    ed.keys("Enter");
    s = ed.wait_for("KPC0050  Printer offline");
    ed.keys("End");
    s = ed.wait_for(">KPC0050");
    ed.keys("F10");
    ed.keys("Enter");  // open the cause's notebook
    // Set up once its first page shows the cause with its text.
    s = ed.wait_for("KPC0050-Printer offline        The printer is offline");
    ASSERT_TRUE(has(s, "Cause Notebook")) << s;
    ed.keys("Right");
    s = ed.wait_for("Recommended action");
    ASSERT_TRUE(has(s, "[Recommended actions]")) << s;
    // The page's texts, its buttons, its (empty) list, then Add; Save and Cancel come last.
    ed.keys("BTab", 5);
    ASSERT_TRUE(ed.focus_on("Add"));
    ed.keys("Enter");
    s = ed.wait_for("Add a Recommended Action");
    s = ed.wait_for("KPF0050  Switch the printer on");
    ed.keys("End");
    s = ed.wait_for(">KPF0050");
    ed.keys("Tab");
    ASSERT_TRUE(ed.focus_on("Add"));
    ed.keys("Enter");
    s = ed.wait_for(" KPF0050  1040");
    ASSERT_FALSE(has(s, "Add a Recommended Action")) << s;
    EXPECT_TRUE(has(s, "Switch the printer on")) << s;

    // The notebook's Save stores the link and saves the knowledge base.
    ed.keys("Tab", 3);  // Remove, Undelete, Save
    ASSERT_TRUE(ed.focus_on("Save"));
    ed.keys("Enter");
    ed.answer_box("The knowledge base is saved.");
    s = ed.wait_gone("Cause Notebook");
    ASSERT_TRUE(has(s, "Cause List")) << s;

    // Saved: the editor ends without asking.
    ed.keys("Escape");
    ed.wait_gone("Cause List");
    ed.keys("Escape");
    s = ed.wait_for("EXITED");
    EXPECT_TRUE(has(s, "EXITED 0")) << s;

    const std::string file = ed.kb_file();
    EXPECT_TRUE(has(file, "cause(\"KPC0050\",\"Printer offline\",[\"The printer is offline\"])"))
        << file;
    EXPECT_TRUE(has(file, "fix_strs(\"KPF0050\",[\"Switch the printer on\"])")) << file;
    EXPECT_TRUE(has(file, "cause_to_fix(1040,ic(\"KPC0050\",[]),fix(\"KPF0050\",[]),\"%101\")"))
        << file;

    // The inference engine's loader, in the same directory.
    const fs::path before = fs::current_path();
    fs::current_path(ed.kb());
    qn::Store store;
    qn::LogFiles files;
    qn::EngineLog log(store, files);
    std::vector<std::string> errors;
    log.send_err_msg = [&](const std::string& text) { errors.push_back(text); };
    qn::SectionFiles sections(store, log);
    sections.ld("kb");
    fs::current_path(before);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(any_has(facts_of(store, "cause"), "\"KPC0050\",\"Printer offline\""));
    EXPECT_TRUE(any_has(facts_of(store, "fix_strs"), "\"KPF0050\",[\"Switch the printer on\"]"));
    EXPECT_TRUE(
        any_has(facts_of(store, "cause_to_fix"), "1040,ic(\"KPC0050\",[]),fix(\"KPF0050\""));
    EXPECT_EQ(facts_of(store, "cause").size(), 5u);
    EXPECT_EQ(facts_of(store, "cause_to_fix").size(), 5u);
}

// Session B: a message's notebook: a cause linked, a variable set, a condition with an
// accompanying message, a link removed and undeleted, saved; the file is as expected.
TEST(QneditorSessionsTmux, MessageNotebookLinkConditionUndeleteSaved) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    EditorSession ed;
    std::string s = ed.wait_for("QNEDITOR Knowledge Base Editor");
    ed.keys("Enter");
    s = ed.wait_for("BLF2250   Access is denied");
    ASSERT_TRUE(has(s, "Message List")) << s;
    ed.keys("Down");
    s = ed.wait_for(">BLF3195");
    ed.keys("F10");
    ed.keys("Enter");  // open the message's notebook
    s = ed.wait_for("KPC0010  1000");
    ASSERT_TRUE(has(s, "Message Notebook")) << s;
    ASSERT_TRUE(has(s, "[Causes]")) << s;

    // The causes page: Add, then KPC0030 from the add-cause list.
    ASSERT_TRUE(ed.tab_to("Add"));
    ed.keys("Enter");
    s = ed.wait_for("Add a Cause");
    s = ed.wait_for("KPC0030  No access");
    ed.keys("Down", 2);
    s = ed.wait_for(">KPC0030");
    ed.keys("Tab");
    ASSERT_TRUE(ed.focus_on("Add"));
    ed.keys("Enter");
    s = ed.wait_for("KPC0030  1040");
    ASSERT_FALSE(has(s, "Add a Cause")) << s;
    ASSERT_TRUE(has(s, "KPC0030-No access")) << s;
    ASSERT_TRUE(has(s, "[?           v][?           v]")) << s;

    // The cause's first variable, stepped from "?" (the last choice) to the message's %2, then
    // its %1: each choice goes to the engine at once.
    ASSERT_TRUE(ed.tab_to("Set"));
    ed.keys("BTab", 3);  // the machine field, the cause's second and first variables
    ed.keys("Left");
    s = ed.wait_for("[BLF3195 %2  v][?");
    ASSERT_TRUE(has(s, "[BLF3195 %2  v][?")) << s;
    ed.keys("Left");
    s = ed.wait_for("[BLF3195 %1  v][?");
    ASSERT_TRUE(has(s, "[BLF3195 %1  v][?")) << s;

    // Its conditions: Add, BLF5719 from the add-message list, Save.
    ASSERT_TRUE(ed.tab_to("Conditions"));
    ed.keys("Enter");
    s = ed.wait_for("1040 Conditions");
    ASSERT_TRUE(has(s, "BLF3195 caused by  KPC0030-No access")) << s;
    ASSERT_TRUE(ed.tab_to("Add"));
    ed.keys("Enter");
    s = ed.wait_for("Add a Message");
    ed.keys("Down", 2);
    s = ed.wait_for(">BLF5719");
    ed.keys("Tab");
    ASSERT_TRUE(ed.focus_on("Add"));
    ed.keys("Enter");
    s = ed.wait_gone("Add a Message");
    ASSERT_TRUE(has(s, "1040 Conditions")) << s;
    ASSERT_TRUE(has(s, "No domain controller is available for domain %1.")) << s;
    ASSERT_TRUE(ed.tab_to("Save"));
    ed.keys("Enter");
    ed.answer_box("The knowledge base is saved.");
    ed.keys("Escape");
    s = ed.wait_gone("1040 Conditions");
    ASSERT_TRUE(has(s, "Message Notebook")) << s;

    // The link 1000 removed, then undeleted.
    ASSERT_TRUE(ed.tab_to("Conditions"));
    ed.keys("Tab");  // the links
    ed.keys("Up");
    s = ed.wait_for("KPC0010-Server unreachable");
    ASSERT_TRUE(ed.tab_to("Remove"));
    ed.keys("Enter");
    s = ed.wait_gone("KPC0010  1000");
    ASSERT_TRUE(has(s, "KPC0030  1040")) << s;
    ASSERT_TRUE(ed.tab_to("Undelete"));
    ed.keys("Enter");
    s = ed.wait_for(">KPC0010  1000");  // the removed link, chosen already
    ASSERT_TRUE(has(s, "Undelete")) << s;
    ed.keys("Tab");
    ASSERT_TRUE(ed.focus_on("Undelete"));
    ed.keys("Enter");
    s = ed.wait_for("KPC0010  1000");
    s = ed.wait_gone("Undelete ─");
    EXPECT_TRUE(has(s, "KPC0010  1000")) << s;
    EXPECT_TRUE(has(s, "KPC0030  1040")) << s;

    // Save closes the notebook; then the editor ends without asking.
    ASSERT_TRUE(ed.tab_to("Save"));
    ed.keys("Enter");
    ed.answer_box("The knowledge base is saved.");
    s = ed.wait_gone("Message Notebook");
    ASSERT_TRUE(has(s, "Message List")) << s;
    ed.keys("Escape");
    ed.wait_gone("Message List");
    ed.keys("Escape");
    s = ed.wait_for("EXITED");
    EXPECT_TRUE(has(s, "EXITED 0")) << s;

    EXPECT_EQ(ed.kb_file(), slurp(fs::path(EDITOR_TESTDATA) / "session_b.kb"));
}

}  // namespace
