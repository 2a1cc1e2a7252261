/*
 * Checks the panel file parser from both sides: one text with panels, pages, boxes and icons must
 * come out as the expected definitions, and a table of broken texts must each be refused with a
 * fitting message. Both tests parse strings held in memory, so no file is read.
 */
#include <gtest/gtest.h>

#include "model.h"

using pnx::detail::PanelFile;
using pnx::detail::parse_panel_file;

TEST(PanelFile, ReadsPanelsBoxesIconsAndPages) {
    PanelFile pf;
    std::string err;
    ASSERT_TRUE(
        parse_panel_file("# c\npanel 5 title=\"A \\\"b\\\"\" w=40 h=10\n"
                         "  container 250 columns=\"N:10,T:8:time,I:3:icon\"\n"
                         "  notebook 20\n  page 258 tab=\"P\"\n    list 382 h=3\n  endpage\n"
                         "  menu 252 text=\"Sort\"\nend\n"
                         "box 9 text=\"Sure?\" buttons=\"1:Yes,2:No\" default=2\nicon 3 "
                         "text=\"[x]\"\nicon 5 text=\"[y]\"\n",
                         pf, err))
        << err;
    const auto& p = pf.panels.at(5);
    EXPECT_EQ(p.title, "A \"b\"");
    EXPECT_EQ(p.w, 40);
    // The container and the notebook. List 382 stands between page and endpage, so it belongs to
    // page 258 and is not a third control here.
    ASSERT_EQ(p.controls.size(), 2u);
    EXPECT_EQ(p.controls[0].columns.size(), 3u);
    EXPECT_EQ(p.controls[0].columns[1].kind, pnx::detail::ColKind::Time);
    ASSERT_EQ(p.pages.size(), 1u);
    EXPECT_EQ(p.pages[0].controls.at(0).id, 382);
    EXPECT_EQ(p.pages[0].controls.at(0).h, 3);
    EXPECT_EQ(p.menu.at(0).code, 252);
    EXPECT_EQ(pf.boxes.at(9).deflt, 2);
    EXPECT_EQ(pf.boxes.at(9).buttons.size(), 2u);
    EXPECT_EQ(pf.icons.at(3), "[x]");
    EXPECT_EQ(pf.icons.at(5), "[y]");  // icons are numbered apart from panels
}

TEST(PanelFile, RefusesBadFilesWithTheLine) {
    struct Case {
        const char* text;
        const char* why;
    };
    // Each `why` is a fragment of the expected message: the wording around it may change, the
    // fragment may not.
    const Case cases[] = {
        {"panel 1\n", "end"},
        {"button 3\n", "outside a panel"},
        {"panel 1\n  bogus 3\nend\n", "kind"},
        {"panel 1\n  button 3\n  list 3\nend\n", "twice"},
        {"panel 1\n  page 5\nend\n", "before its notebook"},
        {"panel 1 title=\"x\nend\n", "quote"},
        {"panel 0\nend\n", "number"},
        {"panel 1\n  entry 2 w=abc\nend\n", "bad number"},
        {"box 4 buttons=\"x:Yes\"\n", "bad button"},
    };
    for (const auto& c : cases) {
        PanelFile pf;
        std::string err;
        EXPECT_FALSE(parse_panel_file(c.text, pf, err)) << c.text;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.text << " -> " << err;
        // With position 0, rfind matches only at the very start, so the message has to begin with
        // this prefix.
        EXPECT_EQ(err.rfind("line ", 0), 0u) << err;
    }
}
