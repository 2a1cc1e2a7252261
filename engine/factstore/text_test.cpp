/*
 * Checks the text form of facts in both directions and the integer rule it rests on. Single lines
 * go straight to read_fact, while whole sections are saved to or loaded from files in a scratch
 * directory. The fixture gives each test a fresh knowledge-base section and a small section with
 * one relation of reals. Beyond plain round trips, the tests fix what remains after a failed load,
 * where the error is reported, and which memory blocks loaded facts share.
 */
#include "factstore/text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "factstore/intread.h"
#include "factstore/kb.h"
#include "lan_fixture.h"

namespace {

using qf::Term;

// The order of the members matters: `d`, `kb` and `stt` are built from `schema`, so it must be
// declared before them. The relations themselves are declared in SetUp.
struct KbText : ::testing::Test {
    hrx::testing::ScopedLan lan;
    qf::Schema schema;
    qf::KbDomains d = qf::declare_kb_domains(schema);
    qf::Section kb{"kb", schema};
    qf::Section stt{"stt", schema};
    void SetUp() override {
        qf::declare_kb(kb, d, qf::KbOrder::engine);
        stt.declare("num", {schema.real()});
    }
    std::string path(const char* n) { return (lan.scratch() / n).string(); }
    // Binary mode keeps "\r\n", "\n" and Ctrl-Z exactly as given. The temporary stream closes at
    // the end of the statement, so the file is complete before a load opens it.
    void write(const std::string& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    // `out` is assigned on failure too and is then an empty fact, because read_fact fills its
    // result only on success.
    bool parse(const std::string& line, qf::Fact* out = nullptr) {
        std::size_t rel = 0, pos = 0;
        qf::Fact f;
        const bool ok = qf::read_fact(kb, line, rel, f, pos);
        if (out) *out = f;
        return ok;
    }
};

// Trailing text passes because reading ends at the outer ")". In the row with "BLF,"2102" the
// quote before 2102 closes the text `BLF,`, and the check for a comma then meets the 2. The
// integer rows test both ends of the 16-bit range, in decimal and, at the top, in hexadecimal.
TEST_F(KbText, LinesAcceptedAndRefused) {
    struct Case {
        const char* line;
        bool ok;
    } cases[] = {
        {R"(message(msg("BLF","2102"),2))", true},
        {R"(  message( msg( "BLF" , "2102" ) , 2 ) )", true},
        {R"(message (msg("BLF","2102"),2))", false},  // blank between name and "("
        {R"(Message(msg("BLF","2102"),2))", false},   // case matters
        {R"(message(msg("BLF","2102"),2) trailing text)", true},
        {R"(message(msg("BLF","2102"),2)", false},   // no ")"
        {R"(message(msg("BLF","2102") 2))", false},  // no ","
        {R"(message(msg(BLF,"2102"),2))", false},    // string without quotes
        {R"(message(msg("BLF,"2102"),2))", false},   // string not closed
        {R"(message(msg("BLF","2102"),32767))", true},
        {R"(message(msg("BLF","2102"),-32768))", true},
        {R"(message(msg("BLF","2102"),32768))", false},
        {R"(message(msg("BLF","2102"),-32769))", false},
        {R"(message(msg("BLF","2102"),0x7fff))", true},
        {R"(message(msg("BLF","2102"),0x8000))", false},
        {R"(message(msg("BLF","2102"),0o17))", true},
        {R"(message(msg("BLF","2102"),0x))", false},   // no digits
        {R"(message(msg("BLF","2102"),))", false},     // integer missing
        {R"(message(msg("BLF","2102"),	2))", false},  // a tab is not a blank
        {R"(cause("KPC0001","d",["a","b"]))", true},
        {R"(cause("KPC0001","d",[]))", true},
        {R"(cause("KPC0001","d",[ ]))", true},
        {R"(cause("KPC0001","d","a"))", false},  // list without "["
        {R"(cause("KPC0001","d",["a" "b"]))", false},
        {R"(cause("KPC0001","d",["a",]))", false},
        {R"(cause("KPC0001","d",["a"))", false},
        {"", false},
        {"   ", false},
        {"\x1a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.line), c.ok) << c.line;
}

// An empty optional means the line must be refused. "1.5.2" and "1e" fail after the number, not in
// it: 1.5 and 1 are read, and the ")" expected next is missing.
TEST_F(KbText, RealLines) {
    struct Case {
        const char* line;
        std::optional<double> v;
    } cases[] = {{"num(1.5)", 1.5},          {"num( -2 )", -2.0},      {"num(1e5)", 1e5},
                 {"num(1.2e+06)", 1.2e6},    {"num(.5)", 0.5},         {"num(+3)", 3.0},
                 {"num(abc)", std::nullopt}, {"num()", std::nullopt},  {"num(1.5.2)", std::nullopt},
                 {"num(-)", std::nullopt},   {"num(1e)", std::nullopt}};
    for (const auto& c : cases) {
        std::size_t rel = 0, pos = 0;
        qf::Fact f;
        const bool ok = qf::read_fact(stt, c.line, rel, f, pos);
        EXPECT_EQ(ok, c.v.has_value()) << c.line;
        // A refused line leaves `f` empty, so f[0] may be looked at only after a successful read.
        if (ok && c.v) {
            EXPECT_EQ(f[0].r, *c.v) << c.line;
        }
    }
}

TEST_F(KbText, ValuesAsRead) {
    qf::Fact f;
    ASSERT_TRUE(parse(R"(message(msg("BLF","2102"),010))", &f));
    EXPECT_EQ(f[1].i, 10);  // a leading zero is still decimal
    ASSERT_TRUE(parse(R"(message(msg("BLF","2102"),-0X1F))", &f));
    EXPECT_EQ(f[1].i, -31);
    ASSERT_TRUE(parse(R"(message(msg("BLF","2102"),0O17))", &f));
    EXPECT_EQ(f[1].i, 15);
    ASSERT_TRUE(parse(R"(cause("a\nb\"c\\d\te\x","",[]))", &f));
    EXPECT_EQ(f[0].s, "a\nb\"c\\d\\te\\x");  // unknown escapes keep the backslash
}

// The rows on both sides of a million matter most: 999999 is written as a whole number, 1e6 goes
// through "%g" and gets an exponent. -0.0 compares equal to 0.0 and must still keep its sign.
TEST_F(KbText, RealsWrittenWithSixDigits) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {{34.0, "34"},         {1.0, "1"},         {1234567.0, "1.23457e+06"},
                 {123456.0, "123456"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
                 {-2.5, "-2.5"},       {0.0, "0"},         {-0.0, "-0"},
                 {999999.0, "999999"}, {1e6, "1e+06"},     {-999999.0, "-999999"},
                 {-1e6, "-1e+06"},     {7.5, "7.5"}};
    for (const auto& c : cases) EXPECT_EQ(qf::write_real(c.v), c.text);
    stt["num"].add_end({Term::real(1234567.0)});
    ASSERT_EQ(qf::save(path("s.stt"), stt), 0u);
    // load appends, so without this the first fact would still be the unrounded 1234567.
    stt.clear();
    ASSERT_EQ(qf::load(path("s.stt"), stt), qf::LoadStatus::ok);
    EXPECT_EQ(stt["num"].facts()[0][0].r, 1234570.0);
}

// The facts cover what is easily lost on the way: empty lists and empty strings, negative numbers,
// the three escaped characters, terms nested in lists, and a byte above 127.
TEST_F(KbText, SavedBaseReadsBackIntoEqualRelations) {
    kb["message"].add_end({qf::msg_term("BLF", "2102"), Term::integer(2)});
    kb["cause"].add_end({Term::str("KPC0001"), Term::str("line\nquote\"back\\"),
                         Term::strings({"The server ", " is down", ""})});
    kb["fix_strs"].add_end({Term::str("KPF0001"), Term::strings({"Restart ", ""})});
    kb["msg_to_cause"].add_end({Term::integer(1), qf::im_term("BLF", "2102", {"%1", ""}),
                                qf::ic_term("KPC0001", {"%1", "%102"}), Term::str("%101")});
    kb["cause_to_fix"].add_end({Term::integer(-3), qf::ic_term("KPC0001", {}),
                                qf::fix_term("KPF0001", {"%1"}), Term::str("")});
    kb["triggers"].add_end({Term::integer(2), qf::im_term("BLF", "1", {}),
                            qf::im_term("BLF", "2", {""}), Term::str("%105")});
    kb["implies"].add_end({Term::integer(4), qf::ic_term("A", {}), qf::ic_term("B", {"%1"})});
    kb["mc_cond"].add_end({Term::integer(1), Term::list({qf::im_term("BLF", "3", {"x"})})});
    kb["tr_cond"].add_end({Term::integer(2), Term::list({})});
    kb["cause_to_test"].add_end({qf::ic_term("KPC0001", {}), qf::it_term(1, {"\xe9"})});
    const std::string text = qf::save_text(kb);
    EXPECT_NE(text.find(R"("line\nquote\"back\\")"), std::string::npos);
    // Pins the exact layout: no blanks between the parts and "\r\n" after the fact.
    EXPECT_NE(text.find("message(msg(\"BLF\",\"2102\"),2)\r\n"), std::string::npos);
    ASSERT_EQ(qf::save(path("YQVORN.kb"), kb), 0u);

    // The editing engine's order of declaration reads the same file into the same relations.
    qf::Section other{"kb", schema};
    qf::declare_kb(other, d, qf::KbOrder::editor);
    ASSERT_EQ(qf::load(path("YQVORN.kb"), other), qf::LoadStatus::ok);
    // Relations are paired by name because the two declaration orders may give one relation
    // different indexes. That also shows that a line finds its relation by name and not by
    // position.
    for (std::size_t k = 0; k < kb.size(); ++k)
        EXPECT_EQ(kb.at(k).facts(), other[kb.at(k).name()].facts()) << kb.at(k).name();
}

// The first file ends without a line end, and its last fact must still count. In the second,
// Ctrl-Z is a line of its own that names no relation, so the load reports it as malformed but
// keeps the fact before it.
TEST_F(KbText, LastLineWithoutLineEndAndTheEndOfFileMark) {
    write(path("a.kb"), "message(msg(\"BLF\",\"1\"),0)\r\nmessage(msg(\"BLF\",\"2\"),0)");
    ASSERT_EQ(qf::load(path("a.kb"), kb), qf::LoadStatus::ok);
    EXPECT_EQ(kb["message"].size(), 2u);

    // Emptied so that the count of 1 below comes from the second file alone.
    kb.clear();
    write(path("b.kb"), "message(msg(\"BLF\",\"1\"),0)\r\n\x1a");
    qf::ReadError err;
    EXPECT_EQ(qf::load(path("b.kb"), kb, &err), qf::LoadStatus::malformed);
    EXPECT_EQ(err.line, "\x1a");
    EXPECT_EQ(kb["message"].size(), 1u);
}

// The well-formed fourth line is not loaded either, since load stops at the first bad one.
TEST_F(KbText, MalformedThirdLineKeepsTheFirstTwo) {
    write(path("c.kb"),
          "message(msg(\"A\",\"1\"),0)\nmessage(msg(\"A\",\"2\"),0)\nmessage(msg(\"A\",\"3\"),x)\n"
          "message(msg(\"A\",\"4\"),0)\n");
    qf::ReadError err;
    EXPECT_EQ(qf::load(path("c.kb"), kb, &err), qf::LoadStatus::malformed);
    EXPECT_EQ(kb["message"].size(), 2u);
    EXPECT_EQ(err.line, "message(msg(\"A\",\"3\"),x)");
    // Counted from 0, the `x` is character 21: "message(" takes 0 to 7, the msg term 8 to 19 and
    // the comma 20. A failed integer leaves the position at its first character.
    EXPECT_EQ(err.position, 21u);
    EXPECT_EQ(qf::load(path("missing.kb"), kb), qf::LoadStatus::cannot_open);
}

// One fact present before and one in the file make two; a caller that wants a replacement must
// clear the section first.
TEST_F(KbText, LoadAddsWithoutClearing) {
    kb["message"].add_end({qf::msg_term("X", "0"), Term::integer(0)});
    write(path("d.kb"), "message(msg(\"A\",\"1\"),0)\n");
    ASSERT_EQ(qf::load(path("d.kb"), kb), qf::LoadStatus::ok);
    EXPECT_EQ(kb["message"].size(), 2u);
}

// A load gives equal long texts of different facts one block; removing one fact leaves the
// other's text whole.
TEST_F(KbText, LoadSharesEqualLongTexts) {
    write(path("s.kb"),
          "cause(\"KPC0001\",\"Cable or adapter fault\",[\"The adapter of \"])\n"
          "cause(\"KPC0002\",\"Cable or adapter fault\",[\"The adapter of \",\"x\"])\n");
    ASSERT_EQ(qf::load(path("s.kb"), kb), qf::LoadStatus::ok);
    auto& c = kb["cause"];
    const qf::Fact* a = c.find_str(0, "KPC0001");
    const qf::Fact* b = c.find_str(0, "KPC0002");
    ASSERT_TRUE(a && b);
    // Compares addresses, not contents: both facts must point at the same characters.
    EXPECT_EQ((*a)[1].s.data(), (*b)[1].s.data());
    EXPECT_EQ((*a)[2].args[0].s.data(), (*b)[2].args[0].s.data());
    // Equal values of different facts share their blocks; a change to one copies it first.
    write(path("m.kb"),
          "msg_to_cause(1,im(msg(\"BLF\",\"3\"),[\"%1\",\"\"]),ic(\"KPC0003\",[\"%1\"]),\"\")\n"
          "msg_to_cause(2,im(msg(\"BLF\",\"3\"),[\"%1\",\"\"]),ic(\"KPC0003\",[\"%1\"]),\"\")\n");
    ASSERT_EQ(qf::load(path("m.kb"), kb), qf::LoadStatus::ok);
    auto& m = kb["msg_to_cause"];
    std::vector<const qf::Fact*> f;
    m.for_each([&f](const qf::Fact& x) { f.push_back(&x); });
    ASSERT_EQ(f.size(), 2u);
    // First the argument block of the whole im term, then the block of the list inside the ic
    // term, so sharing is checked at two depths.
    EXPECT_EQ((*f[0])[1].args.data(), (*f[1])[1].args.data());
    EXPECT_EQ((*f[0])[2].args[1].args.data(), (*f[1])[2].args[1].args.data());
    // Changes a text deep inside the first fact, in blocks the second one shares. The fact then
    // stands last in the relation.
    m.cycle_first([](qf::Fact& x) { x[1].args[1].args[0].s = "%9"; });
    // Appends to the two old pointers, so f[2] and f[3] are the facts in their new order: the
    // untouched one, then the changed one.
    m.for_each([&f](const qf::Fact& x) { f.push_back(&x); });
    EXPECT_EQ((*f[2])[1].args[1].args[0].s, "%1");
    EXPECT_EQ((*f[3])[1].args[1].args[0].s, "%9");
    // First and last occurrence coincide only if "%9" stands once in the whole text, so the change
    // reached no other fact.
    EXPECT_EQ(qf::save_text(kb).find("%9"), qf::save_text(kb).rfind("%9"));
    // `a` and `b` date from before the second load, which added only to another relation. After
    // the removal the shared texts must live on through `b`.
    c.remove_fact(a);
    EXPECT_EQ((*b)[1].s, "Cable or adapter fault");
    EXPECT_EQ((*b)[2].args[0].s, "The adapter of ");
}

// Here the whole text must be the number, so "3x" fails, although a fact line may carry text after
// its end. Blanks around the number are allowed, but not tabs, nor a blank after the sign. "08" is
// decimal 8, while "0o8" has no octal digit to read.
TEST(IntegerText, OneRuleForWholeTexts) {
    struct Case {
        const char* text;
        std::optional<std::int16_t> v;
    } cases[] = {{"3", 3},
                 {" 3 ", 3},
                 {"010", 10},
                 {"0x10", 16},
                 {"0X1f", 31},
                 {"0o17", 15},
                 {"-0x10", -16},
                 {"-32768", -32768},
                 {"32767", 32767},
                 {"32768", std::nullopt},
                 {"99999999999999", std::nullopt},
                 {"", std::nullopt},
                 {"-", std::nullopt},
                 {"- 3", std::nullopt},
                 {"3x", std::nullopt},
                 {"0x", std::nullopt},
                 {"3\t", std::nullopt},
                 {"\t3", std::nullopt},
                 {"08", 8},
                 {"0o8", std::nullopt}};
    // Comparing optionals checks refusal and value at once: an empty one equals only another empty
    // one.
    for (const auto& c : cases) EXPECT_EQ(qf::read_int_text(c.text), c.v) << c.text;
}

}  // namespace
