// The frames: what opens, what is refused and why, and the seed corpus of the fuzz harness
// replayed through every decoder.
#include "net/frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace net {
namespace {

Key key_of(std::uint8_t b) {
    Key k;
    k.fill(b);
    return k;
}

Datagram sample() {
    Datagram d;
    d.time_ms = 1'800'000'000'000;
    d.sender = "AGENT1";
    d.domain = "LANDOM";
    d.target = "*";
    d.slot = "VORNSERV";
    d.cls = 2;
    d.mailslot_port = 4770;
    d.pipe_port = 4771;
    d.payload = {'h', 'e', 'l', 'l', 'o'};
    return d;
}

TEST(Frame, DatagramOpensWithItsKeyOnly) {
    const Key k = key_of(7);
    Nonce n1, n2;
    const Bytes f = seal_datagram(k, sample(), &n1);
    ASSERT_FALSE(f.empty());
    Datagram out;
    ASSERT_EQ(open_datagram(k, f, &out, &n2), Refusal::Ok);
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(out.sender, "AGENT1");
    EXPECT_EQ(out.domain, "LANDOM");
    EXPECT_EQ(out.target, "*");
    EXPECT_EQ(out.slot, "VORNSERV");
    EXPECT_EQ(out.payload, sample().payload);
    EXPECT_EQ(out.mailslot_port, 4770);
    EXPECT_EQ(out.pipe_port, 4771);
    EXPECT_EQ(open_datagram(key_of(8), f, &out, &n2), Refusal::Unsealed);
    // Two seals of one message differ (fresh nonces), so a receiver can tell a replay.
    EXPECT_NE(seal_datagram(k, sample()), f);
}

// Every single bit flipped anywhere in the frame is refused: the sender's name and every other
// field are inside what the key seals.
TEST(Frame, EveryAlteredBitIsRefused) {
    const Key k = key_of(1);
    const Bytes f = seal_datagram(k, sample());
    for (std::size_t i = 0; i < f.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes g = f;
            g[i] ^= std::uint8_t(1 << bit);
            Datagram out;
            Nonce n;
            const Refusal r = open_datagram(k, g, &out, &n);
            EXPECT_TRUE(r == Refusal::Unsealed || r == Refusal::Magic) << i << ":" << bit;
        }
    }
}

TEST(Frame, LengthsAndFieldsOutOfRange) {
    const Key k = key_of(2);
    const Bytes f = seal_datagram(k, sample());
    Datagram out;
    Nonce n;
    struct Case {
        const char* what;
        Bytes frame;
        Refusal expect;
    } cases[] = {
        {"empty", {}, Refusal::Short},
        {"head only", Bytes(f.begin(), f.begin() + 28), Refusal::Short},
        {"cut by one", Bytes(f.begin(), f.end() - 1), Refusal::Unsealed},
        {"one byte more",
         [&] {
             Bytes g = f;
             g.push_back(0);
             return g;
         }(),
         Refusal::Unsealed},
        {"huge", Bytes(70000, 'Q'), Refusal::Long},
        {"another magic",
         [&] {
             Bytes g = f;
             g[3] = '9';
             return g;
         }(),
         Refusal::Magic},
    };
    for (const auto& c : cases) EXPECT_EQ(open_datagram(k, c.frame, &out, &n), c.expect) << c.what;

    // Fields that cannot be sealed at all.
    Datagram d = sample();
    d.payload.assign(kMaxDatagramPayload + 1, 'x');
    EXPECT_TRUE(seal_datagram(k, d).empty());
    d = sample();
    d.slot.assign(65, 'A');
    EXPECT_TRUE(seal_datagram(k, d).empty());
    // Sealed with the key but garbled inside: an empty sender, a class that does not exist.
    d = sample();
    d.sender = "";
    EXPECT_EQ(open_datagram(k, seal_datagram(k, d), &out, &n), Refusal::Garbled);
    d = sample();
    d.cls = 3;
    EXPECT_EQ(open_datagram(k, seal_datagram(k, d), &out, &n), Refusal::Garbled);
    d = sample();
    d.sender = "AG\nENT";
    EXPECT_EQ(open_datagram(k, seal_datagram(k, d), &out, &n), Refusal::Garbled);
}

TEST(Frame, HelloAnswerAndStreams) {
    const Key k = key_of(3);
    Hello h;
    h.time_ms = 5;
    h.sender = "AGENT2";
    h.domain = "LANDOM";
    h.target = "SERVER";
    h.pipe = "VORNPIPE";
    h.op = PipeOp::Wait;
    h.wait_ms = -1;
    Nonce hn, hn2;
    const Bytes hello = seal_hello(k, h, &hn);
    ASSERT_EQ(hello_frame_size(std::span(hello).first(kHelloHeadBytes), false), hello.size());
    EXPECT_EQ(hello_frame_size(std::span(hello).first(kHelloHeadBytes), true), 0u);
    Hello h2;
    ASSERT_EQ(open_hello(k, hello, &h2, &hn2), Refusal::Ok);
    EXPECT_EQ(hn, hn2);
    EXPECT_EQ(h2.sender, "AGENT2");
    EXPECT_EQ(h2.op, PipeOp::Wait);
    EXPECT_EQ(h2.wait_ms, -1);
    EXPECT_EQ(open_hello(key_of(4), hello, &h2, &hn2), Refusal::Unsealed);

    const Nonce an = random_nonce();
    Key c2s, s2c, c2s2, s2c2;
    stream_keys(k, hn, an, &c2s, &s2c);
    stream_keys(k, hn, random_nonce(), &c2s2, &s2c2);
    EXPECT_NE(c2s, s2c);
    EXPECT_NE(c2s, c2s2);  // another answer nonce, other keys: a recorded stream does not open

    Answer a;
    a.server = "SERVER";
    a.result = 231;
    StreamPush server_push(s2c, &a.stream_header);
    const Bytes ans = seal_answer(k, a, hn, an);
    Answer a2;
    Nonce an2;
    ASSERT_EQ(open_answer(k, ans, hn, &a2, &an2), Refusal::Ok);
    EXPECT_EQ(an2, an);
    EXPECT_EQ(a2.result, 231u);
    // The answer is bound to its hello.
    EXPECT_EQ(open_answer(k, ans, random_nonce(), &a2, &an2), Refusal::Unsealed);

    StreamPull client_pull;
    ASSERT_TRUE(client_pull.start(s2c, a2.stream_header));
    const std::uint8_t m1[] = {1, 2, 3};
    const Bytes f1 = server_push.seal(m1), f2 = server_push.seal(m1);
    Bytes out;
    auto sealed = [](const Bytes& f) { return std::span(f).subspan(4); };
    EXPECT_EQ(StreamPull::sealed_length(std::span<const std::uint8_t, 4>(f1.data(), 4)),
              f1.size() - 4);
    ASSERT_EQ(client_pull.open(sealed(f1), &out), Refusal::Ok);
    EXPECT_EQ(out, Bytes(m1, m1 + 3));
    // The same frame again is refused, and the stream is not trusted afterwards.
    EXPECT_EQ(client_pull.open(sealed(f1), &out), Refusal::Unsealed);
    EXPECT_EQ(client_pull.open(sealed(f2), &out), Refusal::Unsealed);
    const std::uint8_t too_long[4] = {0xff, 0xff, 0xff, 0x7f};
    EXPECT_EQ(StreamPull::sealed_length(too_long), 0u);
}

// The release is a frame of its own: it opens only where one is expected, and ends the stream.
TEST(Frame, ReleaseEndsTheStream) {
    Key k;
    k.fill(7);
    std::array<std::uint8_t, kStreamHeaderBytes> header;
    StreamPush push(k, &header);
    const std::uint8_t m[] = {4, 5};
    const Bytes msg = push.seal(m), rel = push.seal_release(), after = push.seal(m);
    auto sealed = [](const Bytes& f) { return std::span(f).subspan(4); };
    Bytes out;
    bool release = true;
    {
        StreamPull pull;
        ASSERT_TRUE(pull.start(k, header));
        ASSERT_EQ(pull.open(sealed(msg), &out, &release), Refusal::Ok);
        EXPECT_FALSE(release);
        EXPECT_EQ(out, Bytes(m, m + 2));
        ASSERT_EQ(pull.open(sealed(rel), &out, &release), Refusal::Ok);
        EXPECT_TRUE(release);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(pull.open(sealed(after), &out, &release), Refusal::Unsealed);
        EXPECT_FALSE(release);
    }
    {
        StreamPull pull;  // a reader that takes no release (the server's side of the stream)
        ASSERT_TRUE(pull.start(k, header));
        ASSERT_EQ(pull.open(sealed(msg), &out), Refusal::Ok);
        EXPECT_EQ(pull.open(sealed(rel), &out), Refusal::Garbled);
        EXPECT_EQ(pull.open(sealed(after), &out), Refusal::Unsealed);
    }
}

// Random bytes and random changes of valid frames never open (and never crash a decoder).
TEST(Frame, MutatedFramesAreRefused) {
    const Key k = key_of(5);
    std::mt19937 rng(12345);
    const Bytes good = seal_datagram(k, sample());
    Hello h;
    h.sender = "A";
    h.domain = "D";
    h.target = "S";
    h.pipe = "P";
    Nonce hn;
    const Bytes hello = seal_hello(k, h, &hn);
    for (int i = 0; i < 5000; ++i) {
        Bytes f = (i % 2) ? good : hello;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 3) {
                case 0:
                    f[rng() % f.size()] ^= std::uint8_t(1 + rng() % 255);
                    break;
                case 1:
                    f.resize(rng() % (f.size() + 1));
                    break;
                default:
                    f.insert(f.begin() + long(rng() % (f.size() + 1)), std::uint8_t(rng()));
            }
            if (f.empty()) f.push_back(0);
        }
        if (f == good || f == hello) continue;  // the edits undid themselves
        Datagram d;
        Hello hh;
        Nonce n;
        EXPECT_NE(open_datagram(k, f, &d, &n), Refusal::Ok);
        EXPECT_NE(open_hello(k, f, &hh, &n), Refusal::Ok);
        (void)hello_frame_size(f, false);
    }
}

// The fuzz harness's seed corpus goes through every decoder in the ordinary build; its sealed
// seeds were made with the fuzz key and still open.
TEST(Frame, SeedCorpusThroughTheDecoders) {
    Key fuzz_key;
    for (std::size_t i = 0; i < fuzz_key.size(); ++i) fuzz_key[i] = std::uint8_t(i);
    int files = 0, opened = 0;
    for (const auto& e : std::filesystem::directory_iterator(NET_CORPUS_DIR)) {
        std::ifstream in(e.path(), std::ios::binary);
        const Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++files;
        Datagram d;
        Hello h;
        Answer a;
        Nonce n;
        if (open_datagram(fuzz_key, f, &d, &n) == Refusal::Ok) ++opened;
        if (open_hello(fuzz_key, f, &h, &n) == Refusal::Ok) ++opened;
        (void)open_answer(fuzz_key, f, n, &a, &n);
        (void)hello_frame_size(f, true);
    }
    EXPECT_GE(files, 4);
    EXPECT_GE(opened, 2);
}

}  // namespace
}  // namespace net
