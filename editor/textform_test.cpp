/*
 * Checks row splitting, header recognition, normalisation, variable parsing and the lookups
 * against a test rig that supplies the context and captures replies. Most tests run a table of
 * cases, and those that expect errors call rig.begin for each case, so that a reply belongs to
 * that case alone. Expected replies start with the code given to begin, followed by the error
 * number, the count of inserts and the inserts. Tests that call the fix or cause text parser
 * directly also clear the list of numbers already seen.
 */
#include "editor/textform.h"

#include <gtest/gtest.h>

#include "editor/rig_test.h"

namespace qe {
namespace {

using Strs = std::vector<std::string>;

struct TextForm : ::testing::Test {
    testing::Rig rig;
    // Bound to the rig's context, so rig must stay declared before it: members are initialised in
    // the order of declaration.
    Context& c = rig.ctx();
    // Opens a request for the tests that never call begin themselves.
    void SetUp() override { rig.begin("85"); }
    // The one reply so far, or "" when none went out.
    std::string reply() const { return rig.last_reply(); }
};

TEST_F(TextForm, RowsSplitAndJoinAtTabs) {
    EXPECT_EQ(parse_ui_string("a\t\tb"), (Strs{"a", "", "b"}));
    EXPECT_EQ(parse_ui_string(""), (Strs{""}));
    // One empty field gives an empty row, which is a value; only the list without fields gives
    // nothing.
    EXPECT_EQ(build_ui_string({""}), "");
    EXPECT_EQ(build_ui_string({"KPF0010", "Restart"}), "KPF0010\tRestart");
    EXPECT_FALSE(build_ui_string({}));
}

TEST_F(TextForm, Headers) {
    // The accepted numbers cover both ways in: " 12" and "-3" read as integers, "12AB" and "[1"
    // pass by character code. "BLF-" and "BLF1 2" fail both ways, and " BLF1" matches no prefix
    // because of its leading blank.
    struct Case {
        const char* header;
        const char* prefix;  // nullptr: error "0011"
        const char* number;
    } cases[] = {
        {"BLF2102", "BLF", "2102"}, {"blf2102", "BLF", "2102"}, {"GEN", "GEN", ""},
        {"dmv12ab", "DMV", "12AB"}, {"GHW 12", "GHW", " 12"},   {"BLF-3", "BLF", "-3"},
        {"BLF[1", "BLF", "[1"},     {"BLF-", nullptr, ""},      {" BLF1", nullptr, ""},
        {"XYZ1", nullptr, ""},      {"BLF1 2", nullptr, ""},    {"BLF1é", nullptr, ""},
    };
    for (const auto& k : cases) {
        rig.begin("9");
        const auto m = header_to_msg(c, k.header);
        if (k.prefix) {
            // ASSERT rather than EXPECT, because the next lines dereference m.
            ASSERT_TRUE(m) << k.header;
            EXPECT_EQ(m->prefix, k.prefix);
            EXPECT_EQ(m->number, k.number);
            EXPECT_EQ(reply(), "");
        } else {
            EXPECT_FALSE(m) << k.header;
            EXPECT_EQ(reply(), std::string("9$1$0011$1$") + k.header);
        }
    }
}

TEST_F(TextForm, Normalisation) {
    // The UTF-8 literals are cut after \x9f because a hexadecimal escape takes in every hex digit
    // that follows, and "e" is one. In the double-byte case the second bytes \x41 and \x43 are
    // plain letters, so the token is not broken between them.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a   b ", "a b"},
        {"a , b", "a , b"},
        {"a(b)", "a ( b )"},
        {"end .", "end."},
        {"a. b", "a. b"},
        {"a.b", "a.b"},
        {"end. ", "end. "},
        {"a\tb\r\nc", "a b c"},  // every kind of whitespace separates
        {"a.\nb", "a. b"},
        {"\t\n ", ""},
        {"", ""},
        {"x1_y z", "x1_y z"},
        {"1.5e-3 x", "1.5e-3 x"},
        {"0x1F,0o7", "0x1F , 0o7"},
        {"Gr\xc3\xb6\xc3\x9f"
         "e  ist",
         "Gr\xc3\xb6\xc3\x9f"
         "e ist"},                                     // UTF-8 passes whole
        {"\x83\x41\x83\x43 x", "\x83\x41\x83\x43 x"},  // so does a double-byte text
    };
    for (const auto& k : cases) EXPECT_EQ(ddeblank(k.in), k.out) << k.in;
    EXPECT_FALSE(deblank("   "));
    // Only leading whitespace goes; the blank at the end stays, unlike with ddeblank.
    EXPECT_EQ(deblank("  a b "), "a b ");
}

TEST_F(TextForm, TextsWithVariables) {
    // The same text can differ by kind: "% 1" fails in a message, while a fix allows whitespace
    // after the "%". "a %1.5" is refused whole, since the token is "1.5" and not "1".
    struct Case {
        const char* kind;  // "m" message, "f" fix, "c" cause
        const char* text;
        Strs segs;          // when the parse succeeds
        const char* error;  // the error data otherwise
    } cases[] = {
        {"m", "abc %1 def", {"abc", "def"}, nullptr},
        {"m", "%12", {"", "2"}, nullptr},
        {"m", "%1", {"", ""}, nullptr},
        {"m", "  ", {""}, nullptr},
        {"m", "a %7 b %1", {"a", "b", ""}, nullptr},
        {"m", "a %8", {}, "0007$1$%"},
        {"m", "% 1", {}, "0007$1$%"},
        {"f", "Restart % 2 now", {"Restart", "now"}, nullptr},
        {"f", "a %1b", {"a", "b"}, nullptr},
        {"f", "%01 %1 x", {"", "", "x"}, nullptr},  // "01" and "1" are two numbers
        {"f", "a\n%1\tb", {"a", "b"}, nullptr},
        {"f", "a %4", {}, "0061$1$4"},
        {"f", "a %65537", {}, "0061$1$65537"},  // no wrap to 1
        {"f", "a %x", {}, "0061$1$x"},
        {"f", "a %1.5", {}, "0061$1$1.5"},
        {"f", "%1 and %1", {}, "0063$1$1"},
        {"f", "end %", {}, "0008$1$%"},
        {"f", "end % \t", {}, "0008$1$%"},
        {"c", "end %", {}, "0031$1$%"},
        {"c", "The %1 of %2 is down", {"The", "of", "is down"}, nullptr},
    };
    for (const auto& k : cases) {
        rig.begin("85");
        // The text parsers do not clear this list themselves. Without this line, a second case
        // using "%1" would fail with "0063".
        c.db.already_have().clear();
        Strs segs;
        const std::string kind = k.kind;
        const bool ok = kind == "m"   ? parse_msg_text(c, k.text, segs)
                        : kind == "f" ? parse_fix_text(c, k.text, segs)
                                      : parse_cause_text(c, k.text, segs);
        // Segments are compared only after a success, since a failed parse leaves the pieces it
        // had read.
        if (!k.error) {
            EXPECT_TRUE(ok) << k.text;
            EXPECT_EQ(segs, k.segs) << k.text;
            EXPECT_EQ(reply(), "") << k.text;
        } else {
            EXPECT_FALSE(ok) << k.text;
            EXPECT_EQ(reply(), std::string("85$1$") + k.error) << k.text;
        }
    }
}

TEST_F(TextForm, DisplayFormParsesBackUnchanged) {
    // A blank on each side of every variable: a segment that starts with a digit stays one.
    const Strs texts[] = {{"a", "2 b", ""}, {"", "x"}, {"one"}, {"Check", "5 times", "now. "}};
    for (const Strs& segs : texts) {
        const auto shown = build_text_string(segs);
        ASSERT_TRUE(shown);
        Strs back;
        // Each text numbers its variables from 1 again, so the numbers of the previous round must
        // be forgotten first.
        c.db.already_have().clear();
        ASSERT_TRUE(parse_fix_text(c, *shown, back)) << *shown;
        EXPECT_EQ(back, segs) << *shown;
        if (segs.size() <= 2) {  // message texts take "%1" then the digit as the next segment
            // No clearing is needed before this parse, as the message rule never looks at the list
            // of seen numbers.
            ASSERT_TRUE(parse_msg_text(c, *shown, back)) << *shown;
            EXPECT_EQ(back, segs) << *shown;
        }
    }
    // Empty segments still get the blanks around their variables, hence the blank at the start and
    // at the end.
    EXPECT_EQ(build_text_string({"", "a", ""}), " %1 a %2 ");
    EXPECT_EQ(build_text_string({"x"}), "x");
    EXPECT_FALSE(build_text_string({}));
    // The last variable gets total - 1: here 5 - (2 - 1) = 4.
    EXPECT_EQ(text_strs_to_text_str(5, {"a", "b"}), "a %4 b");
}

TEST_F(TextForm, ItemRows) {
    // The code picks the parser as well as the start of the expected reply: "12" is a message row,
    // "85" a fix row and "18" a cause row.
    struct Case {
        const char* code;
        const char* row;
        const char* error;  // nullptr: parses
    } cases[] = {
        {"12", "BLF1\tThe %1 failed", nullptr},
        {"12", "", nullptr},
        {"12", "BLF1\ta\tb", "0013$1$BLF1\ta\tb"},
        {"12", "QQQ1\ttext", "0011$1$QQQ1"},  // the header error only, no row error after it
        {"12", "BLF1\tcosts $5", "0069$0"},
        {"12", "BLF1\t%9", "0007$1$%"},
        {"85", "KPF0010\tRestart %1", nullptr},
        {"85", "KPF0010", "0034$1$KPF0010"},
        {"85", "KPF0010\t$", "0069$0"},
        {"18", "KPC0010\t Cable  fault \tThe %1 is down", nullptr},
        {"18", "KPC0010\tdesc", "0033$1$KPC0010\tdesc"},
        {"18", "KPC0010\td\t%2 and %2", "0063$1$2"},
    };
    for (const auto& k : cases) {
        rig.begin(k.code);
        const std::string code = k.code;
        bool ok = false;
        Strs segs;
        if (code == "12") {
            Msg m;
            ok = parse_msg(c, k.row, m, segs);
        } else if (code == "85") {
            std::string id;
            ok = parse_fix(c, k.row, id, segs);
        } else {
            std::string id, dsc;
            ok = parse_cause(c, k.row, id, dsc, segs);
            // Just one cause row in the table parses, so the expected description can be fixed
            // here. Its input has extra blanks, which shows that it was normalised.
            if (ok) {
                EXPECT_EQ(dsc, "Cable fault");
            }
        }
        EXPECT_EQ(ok, k.error == nullptr) << k.row;
        EXPECT_EQ(reply(), k.error ? code + "$1$" + k.error : std::string()) << k.row;
    }
    Msg m;
    std::string text;
    rig.begin("8");
    // An empty message row is accepted and yields the message that counts as none.
    ASSERT_TRUE(parse_pref_msg(c, "", m, text));
    EXPECT_TRUE(m.none());
}

TEST_F(TextForm, ExistenceChecksAndEmptyValues) {
    // The message fact stores its variable count directly, while the counts for the fix and the
    // cause follow from their segments.
    c.db.message().add_end(qf::terms(msg_value({"BLF", "1"}), qf::Term::integer(2)));
    c.db.fix_strs().add_end(
        qf::terms(qf::Term::str("KPF0010"), qf::Term::strings({"a", "b", "c"})));
    c.db.cause().add_end(
        qf::terms(qf::Term::str("KPC0010"), qf::Term::str("d"), qf::Term::strings({})));

    rig.begin("80");
    // Three segments enclose two variables, hence two empty values.
    EXPECT_EQ(gen_empty_fix(c, "KPF0010"), qf::fix_term("KPF0010", {"", ""}));
    EXPECT_EQ(gen_empty_im(c, {"BLF", "1"}), qf::im_term("BLF", "1", {"", ""}));
    // A cause stored without segments (only a file can hold one) gets no values.
    EXPECT_EQ(gen_empty_ic(c, "KPC0010"), qf::ic_term("KPC0010", {}));
    EXPECT_FALSE(gen_empty_ic(c, "kpc0010"));  // ids match exactly, case too
    // The missing cause above sent no reply, unlike the missing fix and the missing message below.
    EXPECT_EQ(reply(), "");
    EXPECT_FALSE(gen_empty_fix(c, "KPF0020"));
    EXPECT_EQ(reply(), "80$1$0006$1$KPF0020");
    // A new request, so that the reply checked next is not the one sent for the missing fix.
    rig.begin("28");
    EXPECT_FALSE(gen_empty_im(c, {"GEN", "7"}));
    EXPECT_EQ(reply(), "28$1$0005$1$GEN7");
}

}  // namespace
}  // namespace qe
