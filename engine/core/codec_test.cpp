/*
 * Pins the exact text of packets in both directions. Encoding runs through enc with a small event
 * table in place of a real look-up; decoding compares whole packets, so a field that lands in the
 * wrong member fails. Refused texts have a table of their own.
 */
#include "core/codec.h"

#include <gtest/gtest.h>

namespace {

using namespace qn;

// Month, day, minute and second have one digit each, so padding with zeros would show up in the
// expected texts.
const Time kT{1993, 9, 1, 13, 5, 9};

// The look-up given to encode: it knows the ids "3" and "7" and gives nothing for others, which
// makes encode fail.
std::optional<ShortEv> events(const std::string& id) {
    if (id == "3") return ShortEv{"3", Im{Msg{"BLF", "2102"}, {"x", "y"}}, kT};
    if (id == "7") return ShortEv{"7", Im{Msg{"BLF", "2102"}, {}}, kT};
    return std::nullopt;
}

// Turns a failed encoding into a text that no row expects, so that it shows up as an ordinary
// mismatch.
std::string enc(const OutPacket& p) { return encode(p, events).value_or("<fails>"); }

TEST(Codec, EncodesEveryOutPacket) {
    // The empty second variable must still take up a field: "2$PC1$$PCA".
    const Cnotif c{Lc{"KPC0001", {"PC1", ""}, "PCA"}, "The cable is loose", "Fix it"};
    const ShortEv e{"7", Im{Msg{"BLF", "2102"}, {"a"}}, kT};
    struct Case {
        OutPacket p;
        const char* text;
    } cases[] = {
        {VornClosed{}, "0$"},
        {Notif{NotifKind::notif, "12", {c}, {e}},
         "2$12$1$KPC0001$2$PC1$$PCA$The cable is loose$Fix it$1$7$BLF$2102$1$a$1993$9$1$13$5$9$"},
        {Notif{NotifKind::cfl_notif, "4", {}, {}}, "3$4$0$0$"},
        {Notif{NotifKind::late_notif, "4", {Cnotif{Lc{"K", {}, "L"}, "", ""}}, {}},
         "4$4$1$K$0$L$$$0$"},
        {UnresolvedEvent{"3"}, "5$3$BLF$2102$2$x$y$1993$9$1$13$5$9$"},
        {LateEvent{"7", "12"}, "6$7$BLF$2102$0$1993$9$1$13$5$9$12$"},
        {ErrorMsg{""}, "7$$"},
        {ErrorMsg{"cost $5"}, "7$cost $5$"},  // a "$" in a text is written unchanged
    };
    for (const auto& c2 : cases) EXPECT_EQ(enc(c2.p), c2.text);
    // An id that the table lacks fails the whole packet.
    EXPECT_FALSE(encode(UnresolvedEvent{"99"}, events));
    EXPECT_FALSE(encode(LateEvent{"99", "1"}, events));
}

TEST(Codec, CountedListsAndJoining) {
    // An empty counted list still has its count, whereas an empty join has no text at all.
    EXPECT_EQ(encode_sts({}), "0");
    EXPECT_EQ(encode_sts({"a", "b"}), "2$a$b");
    EXPECT_EQ(concat_strings({}), "");
    EXPECT_EQ(concat_strings({"a"}), "a");
}

TEST(Codec, DecodesWhatTheServerSends) {
    // The packet for this value has two neighbouring "$" twice: once for the empty raw text after
    // the count 0, and once for the empty program after the time.
    const SfmEv ev{"7",   Imr{Msg{"BLF", "2102"}, {}, ""}, kT,           "",
                   "PCA", "The Domain Controller",         "This Domain"};
    struct Case {
        const char* text;
        std::optional<InPacket> p;
    } cases[] = {
        {"0$3$", Command{3}},
        {"0$4$", Command{4}},
        {"0$3 $", Command{3}},
        {"0$0x10$", Command{16}},
        {"1$7$BLF$2102$0$$1993$9$1$13$5$9$$PCA$The Domain Controller$This Domain$", ev},
        {"1$7$BLF$2102$0$$1993$9$1$13$5$9$$PCA$The Domain Controller$This Domain$extra$more$", ev},
        {"1$7$BLF$2102$2$x$y$raw$1993$9$1$13$5$9$$N$D$M$",
         SfmEv{"7", Imr{Msg{"BLF", "2102"}, {"x", "y"}, "raw"}, kT, "", "N", "D", "M"}},
        {"1$7$BLF$2102$0x2$x$y$raw$1993$9$1$13$5$9$$N$D$M$",
         SfmEv{"7", Imr{Msg{"BLF", "2102"}, {"x", "y"}, "raw"}, kT, "", "N", "D", "M"}},
        // Without its closing "$" the domain loses its last character.
        {"1$7$BLF$2102$0$$1993$9$1$13$5$9$$PCA$DC$Dom",
         SfmEv{"7", Imr{Msg{"BLF", "2102"}, {}, ""}, kT, "", "PCA", "DC", "Do"}},
        // Missing trailing texts read as empty.
        {"1$7$BLF$2102$0$$1993$9$1$13$5$9$$",
         SfmEv{"7", Imr{Msg{"BLF", "2102"}, {}, ""}, kT, "", "", "", ""}},
    };
    // Compares optionals, so a refused text also differs from the expected packet.
    for (const auto& c : cases) EXPECT_EQ(decode(c.text), c.p) << c.text;
}

TEST(Codec, RejectsMalformedPackets) {
    // Nearly all rows end in "$", so it is the named defect and not a lost last character that
    // gets them refused. "$" alone becomes the empty text, whose code is empty too.
    const char* bad[] = {
        "",  // nothing to drop
        "$",
        "0$",  // no command number
        "0$3x$",
        "0$3$4$",                                    // a further field
        "0$99999$",                                  // outside 16 bits
        "2$1$0$0$",                                  // the engine never receives results
        "10",                                        // a wake-up is never decoded
        "01$3$",                                     // the code must be exactly "0" or "1"
        "1$7$BLF$2102$x$$1993$9$1$13$5$9$$N$D$M$",   // count not an integer
        "1$7$BLF$2102$-1$$1993$9$1$13$5$9$$N$D$M$",  // negative count
        "1$7$BLF$2102$0$$1993$9$1$13$5$$$N$D$M$",    // empty time field
        "1$7$BLF$2102$0$$1993$9$1$13$5$",            // time cut short
    };
    for (const char* t : bad) EXPECT_FALSE(decode(t)) << t;
}

}  // namespace
