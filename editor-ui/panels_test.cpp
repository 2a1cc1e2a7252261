/*
 * Exercises the panel routines through a driver that presses and types as a user would. A counting
 * window procedure is put in front of panel 285, so that the tests can see which commands reach it
 * and can make the panel report invalid input. It shares its state with the tests through three
 * globals, which the fixture resets before each test.
 */
#include "editor-ui/panels.h"

#include <gtest/gtest.h>

#include "lists_fixture_test.h"

namespace qneditor {
namespace {

// A window procedure that counts commands and can declare its panel's input invalid.
pnx::PNXWNDPROC g_default = nullptr;
int g_commands = 0;
bool g_invalid = false;

// The validity query is answered here and goes no further, with 1 in the second short for invalid
// input. A command is counted and still passed on, so the panel behaves as usual. The call through
// g_default needs the pointer that open_next_panel stores.
pnx::MRESULT CountingProc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    if (msg == pnx::PNX_VALIDATEPANEL) return pnx::mr_make(pnx::PNX_OK, g_invalid ? 1 : 0);
    if (msg == pnx::PNX_ACTIONSELECTION) ++g_commands;
    return g_default(hwnd, msg, mp1, mp2);
}

class PanelsTest : public testing::ScreenTest {
protected:
    // The globals outlive the fixture object, so a count or an invalid flag left by one test would
    // otherwise leak into the next.
    void SetUp() override {
        ScreenTest::SetUp();
        g_default = nullptr;
        g_commands = 0;
        g_invalid = false;
    }
};

TEST_F(PanelsTest, OpenThenBringForwardWithoutASecondProcedure) {
    EXPECT_EQ(open_next_panel(285, pnx::PNX_DESKTOP, pnx::PNX_SRC_MENU, &CountingProc, &g_default),
              kPanelOpened);
    EXPECT_TRUE(driver_.shown(285));
    ASSERT_NE(g_default, nullptr);
    show_plain(210);  // another panel in front
    // The same g_default is passed again on purpose. A second subclass would store CountingProc as
    // its own predecessor, and the next message would then call it without end.
    EXPECT_EQ(open_next_panel(285, pnx::PNX_DESKTOP, pnx::PNX_SRC_MENU, &CountingProc, &g_default),
              kPanelShownAlready);
    ASSERT_EQ(driver_.press(285, 257), pnx::PNX_OK);
    EXPECT_EQ(g_commands, 1);  // one procedure in the chain, not two
}

TEST_F(PanelsTest, PanelNotInTheFileIsTheLibrarysCode) {
    EXPECT_EQ(open_next_panel(999, pnx::PNX_DESKTOP, 0, &CountingProc, &g_default),
              pnx::PNXERR_BAD_PANEL);
}

TEST_F(PanelsTest, TableOfScreens) {
    // The second number cannot be computed from the panel number: 200 has 205 (5 more), 210 has
    // 206 (4 less), and 290 has 211 although 285 has 225.
    struct Case {
        std::uint32_t panel;
        std::uint16_t second;
    } cases[] = {{200, 205}, {210, 206}, {220, 207}, {225, 208}, {235, 212}, {240, 214},
                 {245, 215}, {250, 216}, {255, 217}, {265, 213}, {285, 225}, {290, 211},
                 {295, 210}, {300, 219}, {305, 220}, {310, 221}, {315, 218}};
    for (const auto& c : cases) {
        const auto* info = panel_info(c.panel);
        ASSERT_NE(info, nullptr) << c.panel;
        EXPECT_EQ(info->second, c.second) << c.panel;
    }
    // 222 lies between the entries 220 and 225, so only an exact match may count as found.
    EXPECT_EQ(panel_info(222), nullptr);
}

TEST_F(PanelsTest, InvalidInputIsCheckedOnlyWhenTheSourceAsks) {
    ASSERT_EQ(open_next_panel(285, pnx::PNX_DESKTOP, 0, &CountingProc, &g_default), kPanelOpened);
    EXPECT_FALSE(refuse_invalid(285, pnx::PNX_SRC_MENU));
    g_invalid = true;
    // The panel is invalid from here on, yet a key source gets false because it does not ask for
    // the check. Button and menu sources do.
    EXPECT_FALSE(panel_not_valid(285, pnx::PNX_SRC_KEY));
    EXPECT_TRUE(panel_not_valid(285, pnx::PNX_SRC_BUTTON));
    EXPECT_TRUE(refuse_invalid(285, pnx::PNX_SRC_MENU));
    // One box from three checks of an invalid panel: panel_not_valid only reports, and
    // refuse_invalid alone shows the error.
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].box, kErrorBox);
    EXPECT_EQ(driver_.boxes()[0].text, "EDT1011E: The panel is not valid.");
}

TEST(ReadCommand, MenuChoicesAndControls) {
    // A menu choice has PNX_MENU_CONTROL in one short of mp1 and its code, 254, in the other. For
    // a control, mp1 is simply the control's number, as with 270 below.
    auto c = read_command(pnx::mp_shorts(pnx::PNX_MENU_CONTROL, 254), pnx::PNX_SRC_MENU);
    EXPECT_TRUE(c.menu);
    EXPECT_EQ(c.code, 254);
    EXPECT_EQ(c.source, pnx::PNX_SRC_MENU);
    c = read_command(270, pnx::PNX_SRC_BUTTON);
    EXPECT_FALSE(c.menu);
    EXPECT_EQ(c.code, 270);
}

TEST_F(PanelsTest, FieldTextsOfAnyLength) {
    show_plain(285);
    const std::string longer(700, 'k');
    set_field_text(285, 250, longer);
    EXPECT_EQ(field_text(285, 250), longer);
    set_field_text(285, 250, "");
    EXPECT_EQ(field_text(285, 250), "");
    ASSERT_EQ(driver_.type(285, 250, "disk"), pnx::PNX_OK);
    EXPECT_EQ(field_text(285, 250), "disk");
}

TEST_F(PanelsTest, ControlProperties) {
    show_plain(210);
    hide_control(210, 270, true);
    EXPECT_TRUE(driver_.properties(210, 270) & pnx::PNX_PROP_HIDDEN);
    enable_control(210, 276, false);
    EXPECT_FALSE(driver_.properties(210, 276) & pnx::PNX_PROP_ENABLED);
    close_panel(210);
    EXPECT_FALSE(driver_.exists(210));
}

}  // namespace
}  // namespace qneditor
