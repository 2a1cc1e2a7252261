#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "diag_capture.h"
#include "zrsrdisc/packet.h"

namespace zrsrdisc {
namespace {

using testing::ScopedDiagnostics;

void set(char* dst, std::size_t width, const std::string& s) {
    ASSERT_LT(s.size(), width);
    std::memcpy(dst, s.c_str(), s.size() + 1);
}
#define SET(field, value) set(field, sizeof(field), value)

// Reports and traces stay in the test.
class Encode : public ::testing::Test {
    ScopedDiagnostics quiet_;
};
class Decode : public ::testing::Test {
    ScopedDiagnostics quiet_;
};

SFM_PACKET base_event() {
    SFM_PACKET p;
    clear(p);
    p.type = kSfmEvent;
    SFM_EVENT& e = p.event;
    e.EventID = 7;
    SET(e.prefix, "BLF");
    SET(e.msg_number, "2102");
    e.year = 1993;
    e.month = 9;
    e.day = 1;
    e.hour = 13;
    e.minute = 5;
    e.second = 9;
    SET(e.Program, "#");
    SET(e.Node, "PCA");
    SET(e.NodeDC, "The Domain Controller");
    SET(e.NodeDomain, "This Domain");
    return p;
}

std::string encode(const SFM_PACKET& p, int* rc) {
    char buf[kPacketMax];
    std::memset(buf, 0, sizeof buf);
    *rc = EncodeSFM(p, buf);
    return buf;
}

TEST_F(Encode, ControlPackets) {
    for (auto [value, text] : {std::pair{kControlStop, "0$3$"}, {kControlReset, "0$4$"}}) {
        SFM_PACKET p;
        clear(p);
        p.type = kSfmControl;
        p.control = value;
        int rc = -1;
        EXPECT_EQ(encode(p, &rc), text);
        EXPECT_EQ(rc, 0);
    }
}

TEST_F(Encode, EventAsTheServerFillsIt) {
    int rc = -1;
    EXPECT_EQ(encode(base_event(), &rc),
              "1$7$BLF$2102$0$$1993$9$1$13$5$9$$PCA$The Domain Controller$This Domain$");
    EXPECT_EQ(rc, 0);
}

// One change to the base event and what it gives: the packet's text from the variables on, or
// the report that refuses it.
struct EventCase {
    const char* name;
    void (*change)(SFM_EVENT&);
    const char* text_after_number;  // null: refused
    const char* report;             // extra text of the report (refused cases)
};

const EventCase kEventCases[] = {
    {"two variables",
     [](SFM_EVENT& e) {
         e.var_count = 2;
         SET(e.variables, "a$b");
     },
     "2$a$b$$1993$9$1$13$5$9$$PCA$The Domain Controller$This Domain$", nullptr},
    {"count 2, one variable",
     [](SFM_EVENT& e) {
         e.var_count = 2;
         SET(e.variables, "a");
     },
     nullptr, "String Terminator Not Found"},
    {"count 1, two variables",
     [](SFM_EVENT& e) {
         e.var_count = 1;
         SET(e.variables, "a$b");
     },
     nullptr, "Terminator Not Found"},
    {"count 11", [](SFM_EVENT& e) { e.var_count = 11; }, nullptr, "List Too Large"},
    {"year 1899", [](SFM_EVENT& e) { e.year = 1899; }, nullptr, "Illegal Year"},
    {"year 2501", [](SFM_EVENT& e) { e.year = 2501; }, nullptr, "Illegal Year"},
    {"year 1900", [](SFM_EVENT& e) { e.year = 1900; },
     "0$$1900$9$1$13$5$9$$PCA$The Domain Controller$This Domain$", nullptr},
    {"year 2500", [](SFM_EVENT& e) { e.year = 2500; },
     "0$$2500$9$1$13$5$9$$PCA$The Domain Controller$This Domain$", nullptr},
    {"month 13", [](SFM_EVENT& e) { e.month = 13; }, nullptr, "Illegal Month"},
    {"day 0", [](SFM_EVENT& e) { e.day = 0; }, nullptr, "Illegal Day"},
    {"hour 24", [](SFM_EVENT& e) { e.hour = 24; }, nullptr, "Illegal Hour"},
    {"minute 60", [](SFM_EVENT& e) { e.minute = 60; }, nullptr, "Illegal Minute"},
    {"second 60", [](SFM_EVENT& e) { e.second = 60; }, nullptr, "Illegal Second"},
    {"raw data with a leading #", [](SFM_EVENT& e) { SET(e.RawData, "#ab"); },
     "0$ab$1993$9$1$13$5$9$$PCA$The Domain Controller$This Domain$", nullptr},
    {"raw data ##", [](SFM_EVENT& e) { SET(e.RawData, "##"); },
     "0$#$1993$9$1$13$5$9$$PCA$The Domain Controller$This Domain$", nullptr},
    {"raw data of 11 characters", [](SFM_EVENT& e) { SET(e.RawData, "12345678901"); }, nullptr,
     "String Too Long"},
    {"variables text of 101 characters",
     [](SFM_EVENT& e) {
         e.var_count = 1;
         SET(e.variables, std::string(101, 'v'));
     },
     nullptr, "String Too Long"},
    {"a $ inside raw data and node",
     [](SFM_EVENT& e) {
         SET(e.RawData, "a$b");
         SET(e.Node, "P$C");
     },
     "0$a?b$1993$9$1$13$5$9$$P?C$The Domain Controller$This Domain$", nullptr},
};

TEST_F(Encode, EventCases) {
    for (const EventCase& c : kEventCases) {
        SCOPED_TRACE(c.name);
        ScopedDiagnostics d;
        SFM_PACKET p = base_event();
        c.change(p.event);
        int rc = -1;
        const std::string text = encode(p, &rc);
        if (c.text_after_number) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(text, std::string("1$7$BLF$2102$") + c.text_after_number);
            EXPECT_TRUE(d->reports().empty());
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(text, "");
            EXPECT_TRUE(d->reported("", c.report)) << c.report;
        }
    }
}

// Under detail tracing each text field whose "$" became the stand-in is traced with the text as
// sent; the separators of the variables list are left alone and not traced.
TEST_F(Encode, DollarStandInIsTraced) {
    SFM_PACKET p = base_event();
    SET(p.event.RawData, "a$b");
    SET(p.event.Node, "P$C");
    p.event.var_count = 2;
    SET(p.event.variables, "x$y");
    const std::string want =
        "1$7$BLF$2102$2$x$y$a?b$1993$9$1$13$5$9$$P?C$The Domain Controller$This Domain$";
    int rc = -1;
    {
        ScopedDiagnostics d(kTraceDetail);
        EXPECT_EQ(encode(p, &rc), want);
        EXPECT_EQ(rc, 0);
        std::vector<std::string> lines;
        for (const auto& t : d->traces())
            if (t.find("EncodeString") != std::string::npos) lines.push_back(t);
        EXPECT_EQ(lines,
                  (std::vector<std::string>{
                      "zrenc: EncodeString: \"$\" in a text field written as \"?\": a?b\n",
                      "zrenc: EncodeString: \"$\" in a text field written as \"?\": P?C\n"}));
    }
    ScopedDiagnostics off;
    EXPECT_EQ(encode(p, &rc), want);
    EXPECT_TRUE(off->traces().empty());
}

TEST_F(Encode, TimeFailureAlsoReportsTheEvent) {
    ScopedDiagnostics d;
    SFM_PACKET p = base_event();
    p.event.second = 60;
    int rc = -1;
    encode(p, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(d->reported("", "Illegal Second"));
    EXPECT_TRUE(d->reported("", "Ellegal Time"));
}

TEST_F(Encode, MarkerPauseAndUnknownTypes) {
    ScopedDiagnostics d;
    SFM_PACKET p;
    clear(p);
    p.type = kSfmMarker;
    SET(p.text, "start x");
    int rc = -1;
    EXPECT_EQ(encode(p, &rc), "5$start x$");
    EXPECT_EQ(rc, 0);
    p.type = kSfmPause;
    SET(p.text, "-1");
    EXPECT_EQ(encode(p, &rc), "");
    EXPECT_EQ(rc, 1);
    p.type = 9;
    EXPECT_EQ(encode(p, &rc), "");
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(d->reported("", "Unknown Packet Type"));
}

// ---- decoding ---------------------------------------------------------------------------------

TEST_F(Decode, TypesWithoutBody) {
    for (const char* t : {"0$", "1$", "X$"}) {
        ScopedDiagnostics d;
        VORN_PACKET p;
        clear(p);
        EXPECT_EQ(DecodeEvent(p, t), 0) << t;
        EXPECT_EQ(p.type, t[0]);
        EXPECT_TRUE(d->reports().empty());
    }
}

TEST_F(Decode, BadFormatKeepsTheType) {
    for (const char* t : {"2X", "2", ""}) {
        ScopedDiagnostics d;
        VORN_PACKET p;
        clear(p);
        EXPECT_EQ(DecodeEvent(p, t), 1) << t;
        EXPECT_EQ(p.type, t[0]);
        EXPECT_TRUE(d->reported("DecodeEvent", "BAD PACKET Format")) << t;
    }
}

TEST_F(Decode, Numbers) {
    struct {
        const char* text;
        std::int32_t value;
    } cases[] = {{"8$12$", 12}, {"8$1a$", 59}, {"8$$", 0}, {"8$-1$", -1}, {"8$-12$", -12}};
    for (auto c : cases) {
        VORN_PACKET p;
        clear(p);
        EXPECT_EQ(DecodeEvent(p, c.text), 0) << c.text;
        EXPECT_EQ(p.number, c.value) << c.text;
    }
}

TEST_F(Decode, ShortEvent) {
    VORN_PACKET p;
    clear(p);
    ASSERT_EQ(DecodeEvent(p, "5$3$BLF$2102$2$x$y$1993$9$1$13$5$9$"), 0);
    EXPECT_EQ(p.type, '5');
    const VORN_EVENT_ENTRY& e = p.event;
    EXPECT_EQ(e.event_id, 3);
    EXPECT_STREQ(e.prefix, "BLF");
    EXPECT_STREQ(e.msg_number, "2102");
    EXPECT_EQ(e.var_count, 2);
    EXPECT_STREQ(e.variables, "x$y$");
    EXPECT_EQ(e.year, 1993);
    EXPECT_EQ(e.month, 9);
    EXPECT_EQ(e.day, 1);
    EXPECT_EQ(e.hour, 13);
    EXPECT_EQ(e.minute, 5);
    EXPECT_EQ(e.second, 9);
}

std::string cause(const std::string& id, const std::string& text) {
    return id + "$1$PCA$PCA$" + text + "$Restart it$";
}
std::string event(int id) { return std::to_string(id) + "$BLF$2102$0$1993$9$1$13$5$9$"; }

TEST_F(Decode, ProblemReport) {
    VORN_PACKET p;
    clear(p);
    const std::string t =
        "2$c7$2$" + cause("KPC0010", "Cable loose") + cause("KPC0020", "Card") + "1$" + event(12);
    ASSERT_EQ(DecodeEvent(p, t), 0);
    const VORN_RESULT_BODY& b = p.result;
    EXPECT_STREQ(b.cluster_id, "c7");
    ASSERT_EQ(b.cause_count, 2);
    EXPECT_STREQ(b.causes[0].cause_id, "KPC0010");
    EXPECT_EQ(b.causes[0].var_count, 1);
    EXPECT_STREQ(b.causes[0].variables, "PCA$");
    EXPECT_STREQ(b.causes[0].location, "PCA");
    EXPECT_STREQ(b.causes[0].cause_text, "Cable loose");
    EXPECT_STREQ(b.causes[1].fix_text, "Restart it");
    ASSERT_EQ(b.event_count, 1);
    EXPECT_EQ(b.events[0].event_id, 12);
    EXPECT_STREQ(b.causes[2].cause_id, "");  // unfilled slots stay empty
}

// The problem reports ('2', '3') and the late problem report ('4') share one body; the error
// text ('7') and the log directory ('9') carry one text.
TEST_F(Decode, ResultKindsAndTextKinds) {
    const std::string body = "$c3$1$" + cause("KPC0030", "Hub down") + "1$" + event(7);
    for (const char kind : {'2', '3', '4'}) {
        ScopedDiagnostics d;
        VORN_PACKET p;
        clear(p);
        ASSERT_EQ(DecodeEvent(p, kind + body), 0) << kind;
        EXPECT_EQ(p.type, kind);
        const VORN_RESULT_BODY& b = p.result;
        EXPECT_STREQ(b.cluster_id, "c3") << kind;
        ASSERT_EQ(b.cause_count, 1) << kind;
        EXPECT_STREQ(b.causes[0].cause_id, "KPC0030") << kind;
        EXPECT_STREQ(b.causes[0].variables, "PCA$") << kind;
        EXPECT_STREQ(b.causes[0].cause_text, "Hub down") << kind;
        EXPECT_STREQ(b.causes[0].fix_text, "Restart it") << kind;
        ASSERT_EQ(b.event_count, 1) << kind;
        EXPECT_EQ(b.events[0].event_id, 7) << kind;
        EXPECT_STREQ(b.events[0].msg_number, "2102") << kind;
        EXPECT_EQ(b.events[0].second, 9) << kind;
        EXPECT_TRUE(d->reports().empty()) << kind;
    }
    struct {
        const char* text;
        char type;
        const char* want;
    } texts[] = {
        {"7$ENG0105E: The knowledge base cannot be read.$", '7',
         "ENG0105E: The knowledge base cannot be read."},
        {"7$$", '7', ""},
        {"9$D:\\LOGS$", '9', "D:\\LOGS"},
    };
    for (const auto& t : texts) {
        ScopedDiagnostics d;
        VORN_PACKET p;
        clear(p);
        ASSERT_EQ(DecodeEvent(p, t.text), 0) << t.text;
        EXPECT_EQ(p.type, t.type) << t.text;
        EXPECT_STREQ(p.text, t.want) << t.text;
        EXPECT_TRUE(d->reports().empty()) << t.text;
    }
}

TEST_F(Decode, TextsAndOverLongTexts) {
    ScopedDiagnostics d;
    VORN_PACKET p;
    clear(p);
    ASSERT_EQ(DecodeEvent(p, "9$D:\\LOGS$"), 0);
    EXPECT_STREQ(p.text, "D:\\LOGS");

    clear(p);
    const std::string long_text(301, 'c');
    ASSERT_EQ(DecodeEvent(p, "2$c1$1$" + cause("KPC0010", long_text) + "0$"), 0);
    EXPECT_EQ(std::string(p.result.causes[0].cause_text), long_text.substr(0, 300));
    EXPECT_TRUE(d->reported("TruncStraing", "String Too Long"));
    EXPECT_EQ(p.result.event_count, 0);

    // Narrow fields are cut to what they hold.
    clear(p);
    ASSERT_EQ(DecodeEvent(p, "6$1$" + std::string(25, 'P') + "$" + std::string(19, '9') +
                                 "$0$1993$9$1$13$5$9$"),
              0);
    EXPECT_EQ(std::string(p.event.prefix), std::string(5, 'P'));
    EXPECT_EQ(std::string(p.event.msg_number), std::string(15, '9'));
}

TEST_F(Decode, CountsAboveTheSlotsKeepTheFirst) {
    ScopedDiagnostics d;
    // Causes beyond the slots are read and dropped; the event slots behind the causes hold only
    // the events (few events leave most of them to show a cause written past the last slot).
    struct {
        int causes, events;
    } const counts[] = {{25, 12}, {21, 0}, {21, 3}, {40, 1}};
    VORN_PACKET p;
    for (const auto& c : counts) {
        SCOPED_TRACE(std::to_string(c.causes) + " causes, " + std::to_string(c.events) + " events");
        std::string t = "3$c9$" + std::to_string(c.causes) + "$";
        for (int i = 0; i < c.causes; ++i) t += cause("C" + std::to_string(i), "t");
        t += std::to_string(c.events) + "$";
        for (int i = 0; i < c.events; ++i) t += event(i);
        clear(p);
        ASSERT_EQ(DecodeEvent(p, t), 0);
        EXPECT_EQ(p.result.cause_count, kMaxCauses);
        EXPECT_STREQ(p.result.causes[19].cause_id, "C19");
        const int kept = std::min(c.events, kMaxEvents);
        EXPECT_EQ(p.result.event_count, kept);
        for (int i = 0; i < kept; ++i) EXPECT_EQ(p.result.events[i].event_id, i);
        static const unsigned char zero[sizeof(VORN_EVENT_ENTRY)] = {};
        for (int i = kept; i < kMaxEvents; ++i)
            EXPECT_EQ(std::memcmp(&p.result.events[i], zero, sizeof zero), 0) << "event " << i;
    }

    // Variables beyond ten, of which each can hold 20 characters.
    std::string vars = "12$";
    for (int i = 0; i < 12; ++i) vars += std::string(20, char('a' + i)) + "$";
    clear(p);
    ASSERT_EQ(DecodeEvent(p, "5$1$BLF$1$" + vars + "1993$9$1$13$5$9$"), 0);
    EXPECT_EQ(p.event.var_count, kMaxVariables);
    EXPECT_EQ(std::strlen(p.event.variables), std::size_t(210));
}

TEST_F(Decode, MalformedPacketsAreRefused) {
    const char* cases[] = {
        "2$c7$1$KPC$0$loc$cause",            // ends inside a cause
        "2$c7$-1$0$",                        // negative cause count
        "2$c7$0$3$",                         // fewer events than counted
        "5$3$BLF$2102$-2$1993$9$1$13$5$9$",  // negative variable count
        "5$3$BLF$2102$0$1993$9$1$13$5$",     // time cut short
        "5$3$BLF$2102$0$1899$9$1$13$5$9$",   // bad year
        "2$c7$999999999$",                   // a huge count with nothing behind it
        "7$no closing",
        "8$12",
    };
    for (const char* t : cases) {
        ScopedDiagnostics d;
        VORN_PACKET p;
        clear(p);
        EXPECT_EQ(DecodeEvent(p, t), 1) << t;
        EXPECT_EQ(p.type, t[0]) << t;
        EXPECT_FALSE(d->reports().empty()) << t;
    }
}

TEST_F(Decode, PacketLongerThanFourKilobytes) {
    // A result of 20 causes with long texts is far longer than 4096 bytes; it decodes whole.
    std::string t = "2$c1$20$";
    for (int i = 0; i < 20; ++i) t += cause("C" + std::to_string(i), std::string(290, 'x'));
    t += "1$" + event(5);
    ASSERT_GT(t.size(), std::size_t(kPacketMax));
    VORN_PACKET p;
    clear(p);
    ASSERT_EQ(DecodeEvent(p, t), 0);
    EXPECT_EQ(p.result.cause_count, 20);
    EXPECT_EQ(p.result.events[0].event_id, 5);
}

}  // namespace
}  // namespace zrsrdisc
