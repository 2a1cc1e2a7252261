// Sealing and opening the frames of the network backend (libsodium does the cryptography).
#include "net/frame.h"

#include <sodium.h>

#include <cstring>

namespace net {
namespace {

// The stream classes cast their own state_ bytes to this libsodium type, so the build stops if the
// library needs more than 64 of them.
static_assert(sizeof(crypto_secretstream_xchacha20poly1305_state) <= 64);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeyBytes);
static_assert(crypto_secretstream_xchacha20poly1305_HEADERBYTES == kStreamHeaderBytes);
static_assert(crypto_secretstream_xchacha20poly1305_ABYTES == kStreamTagBytes);

// First byte inside the seal of datagrams, hellos and answers, so a version mismatch is told only
// of a frame made with the right key.
constexpr std::uint8_t kVersion = 1;
// The magic is part of the associated data, so a frame of one kind does not open as another even
// under the same key.
constexpr char kDatagramMagic[4] = {'Q', 'N', 'D', '1'};
constexpr char kHelloMagic[4] = {'Q', 'N', 'P', '1'};
constexpr char kAnswerMagic[4] = {'Q', 'N', 'P', '2'};
constexpr std::size_t kNameMax = 64;  // object names; computer and domain names are 15

// Appends little-endian numbers and length-prefixed names.
class Writer {
public:
    void u8(std::uint8_t v) { b_.push_back(v); }
    void u16(std::uint16_t v) { num(v, 2); }
    void u32(std::uint32_t v) { num(v, 4); }
    void u64(std::uint64_t v) { num(v, 8); }
    // A name longer than 64 only marks the writer bad; its bytes are appended all the same, so the
    // result counts only when ok() is true. The limits of 15 are checked on reading, not here.
    void name(const std::string& s) {
        if (s.size() > kNameMax) ok_ = false;
        u8(std::uint8_t(s.size()));
        b_.insert(b_.end(), s.begin(), s.end());
    }
    void raw(std::span<const std::uint8_t> s) { b_.insert(b_.end(), s.begin(), s.end()); }
    bool ok() const { return ok_; }
    Bytes& bytes() { return b_; }

private:
    void num(std::uint64_t v, int n) {
        // Lowest byte first: u16(0x1234) appends 34, then 12.
        for (int i = 0; i < n; ++i) b_.push_back(std::uint8_t(v >> (8 * i)));
    }
    Bytes b_;
    bool ok_ = true;
};

// Reads what Writer wrote; any read past the end marks the reader bad and yields zeroes.
class Reader {
public:
    // Keeps a view, not a copy, so the bytes must outlive the reader and the spans that rest()
    // returns.
    explicit Reader(std::span<const std::uint8_t> s) : s_(s) {}
    std::uint8_t u8() { return std::uint8_t(num(1)); }
    std::uint16_t u16() { return std::uint16_t(num(2)); }
    std::uint32_t u32() { return std::uint32_t(num(4)); }
    std::uint64_t u64() { return num(8); }
    // A name of 1..`max` printable ASCII characters.
    std::string name(std::size_t max) {
        const std::size_t n = u8();
        if (n == 0 || n > max || !take(n)) {
            ok_ = false;
            return {};
        }
        std::string out(reinterpret_cast<const char*>(s_.data() + at_ - n), n);
        for (char c : out)
            if (c <= ' ' || c > '~') ok_ = false;
        return out;
    }
    void raw(std::uint8_t* out, std::size_t n) {
        if (!take(n)) {
            ok_ = false;
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, s_.data() + at_ - n, n);
    }
    std::span<const std::uint8_t> rest(std::size_t n) {
        if (!take(n)) {
            ok_ = false;
            return {};
        }
        return s_.subspan(at_ - n, n);
    }
    // True when every read stayed inside the bytes and nothing is left over.
    bool done() const { return ok_ && at_ == s_.size(); }
    bool ok() const { return ok_; }

private:
    bool take(std::size_t n) {
        // at_ never exceeds the size, so this subtraction cannot wrap, whereas at_ + n could. A
        // failed read leaves at_ where it was, and the callers set ok_ to false for good.
        if (n > s_.size() - at_) return false;
        at_ += n;
        return true;
    }
    std::uint64_t num(int n) {
        if (!take(std::size_t(n))) {
            ok_ = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | s_[at_ - n + i];
        return v;
    }
    std::span<const std::uint8_t> s_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

const std::uint8_t* u8p(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

bool init_sodium() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// magic | nonce | sealed(ad, body): the datagram layout. `prefix` is what precedes the sealed
// part and is also its associated data, with `extra_ad` appended.
Bytes seal(const Key& key, Bytes prefix, std::span<const std::uint8_t> extra_ad, const Bytes& body,
           const Nonce& nonce) {
    // Copied before prefix is moved from. extra_ad goes into the tag but not into the output, so
    // the opener must supply the same bytes itself.
    Bytes ad = prefix;
    ad.insert(ad.end(), extra_ad.begin(), extra_ad.end());
    Bytes out = std::move(prefix);
    const std::size_t at = out.size();
    // The sealed part is written straight behind the prefix: a 50-byte body after 28 bytes of
    // magic and nonce gives 28 + 50 + 16 = 94 bytes.
    out.resize(at + body.size() + kTagBytes);
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + at, &len, body.data(), body.size(),
                                               ad.data(), ad.size(), nullptr, nonce.data(),
                                               key.data());
    out.resize(at + len);
    return out;
}

bool unseal(const Key& key, std::span<const std::uint8_t> ad, std::span<const std::uint8_t> sealed,
            const std::uint8_t* nonce, Bytes* body) {
    // Without this the subtraction below would wrap for a short input and ask for a huge buffer.
    if (sealed.size() < kTagBytes) return false;
    body->resize(sealed.size() - kTagBytes);
    unsigned long long len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(body->data(), &len, nullptr, sealed.data(),
                                                   sealed.size(), ad.data(), ad.size(), nonce,
                                                   key.data()) != 0) {
        sodium_memzero(body->data(), body->size());
        return false;
    }
    body->resize(len);
    return true;
}

Nonce fresh_nonce() {
    Nonce n;
    init_sodium();
    // A 24-byte nonce is long enough to be drawn at random under a shared key, so senders need no
    // common counter.
    randombytes_buf(n.data(), n.size());
    return n;
}

Bytes magic_and_nonce(const char (&magic)[4], const Nonce& n) {
    Bytes b(4 + n.size());
    std::memcpy(b.data(), magic, 4);
    std::memcpy(b.data() + 4, n.data(), n.size());
    return b;
}

// Smallest and largest datagram: the fixed fields with the shortest and longest names.
constexpr std::size_t kDatagramFixed = 1 + 8 + 1 + 2 + 2 + 2;  // version time class ports len
// 4 + 24 + 16 + 16 fixed bytes and four names of a length byte and one character make 68. The
// upper bound below allows 64 characters in all four names, so it is looser than the limits
// open_datagram() applies.
constexpr std::size_t kDatagramMin = 4 + kNonceBytes + kTagBytes + kDatagramFixed + 4 * 2;
constexpr std::size_t kDatagramMax =
    4 + kNonceBytes + kTagBytes + kDatagramFixed + 4 * (1 + kNameMax) + kMaxDatagramPayload;

}  // namespace

Nonce random_nonce() { return fresh_nonce(); }

const char* refusal_name(Refusal r) {
    switch (r) {
        case Refusal::Ok:
            return "ok";
        case Refusal::Short:
            return "too short";
        case Refusal::Long:
            return "too long";
        case Refusal::Magic:
            return "not a frame";
        case Refusal::Unsealed:
            return "not sealed with the domain key";
        case Refusal::Version:
            return "unknown version";
        case Refusal::Garbled:
            return "garbled";
    }
    return "?";
}

// Returns empty bytes on failure: too large a payload, an overlong name or a library that did not
// start. The order of the fields is the wire format and has to match open_datagram().
Bytes seal_datagram(const Key& key, const Datagram& d, Nonce* nonce_out) {
    if (!init_sodium() || d.payload.size() > kMaxDatagramPayload) return {};
    Writer w;
    w.u8(kVersion);
    w.u64(d.time_ms);
    w.name(d.sender);
    w.name(d.domain);
    w.name(d.target);
    w.name(d.slot);
    w.u8(d.cls);
    w.u16(d.mailslot_port);
    w.u16(d.pipe_port);
    w.u16(std::uint16_t(d.payload.size()));
    w.raw(d.payload);
    if (!w.ok()) return {};
    const Nonce n = fresh_nonce();
    if (nonce_out) *nonce_out = n;
    Bytes out = seal(key, magic_and_nonce(kDatagramMagic, n), {}, w.bytes(), n);
    sodium_memzero(w.bytes().data(), w.bytes().size());
    return out;
}

// Tests size and magic before spending time on decryption. *out and *nonce are written only with
// Ok.
Refusal open_datagram(const Key& key, std::span<const std::uint8_t> frame, Datagram* out,
                      Nonce* nonce) {
    if (frame.size() < kDatagramMin) return Refusal::Short;
    if (frame.size() > kDatagramMax) return Refusal::Long;
    if (std::memcmp(frame.data(), kDatagramMagic, 4) != 0) return Refusal::Magic;
    if (!init_sodium()) return Refusal::Unsealed;
    Bytes body;
    if (!unseal(key, frame.first(4 + kNonceBytes), frame.subspan(4 + kNonceBytes), frame.data() + 4,
                &body))
        return Refusal::Unsealed;
    Reader r(body);
    if (r.u8() != kVersion) return Refusal::Version;
    Datagram d;
    d.time_ms = r.u64();
    d.sender = r.name(15);
    d.domain = r.name(15);
    d.target = r.name(15);
    d.slot = r.name(kNameMax);
    d.cls = r.u8();
    d.mailslot_port = r.u16();
    d.pipe_port = r.u16();
    const std::size_t len = r.u16();
    auto p = r.rest(len);
    // Earlier reads go unchecked because the reader remembers a failure. done() also demands that
    // the payload length fits exactly: a length of 5 with 6 bytes left is garbled.
    if (!r.done() || len > kMaxDatagramPayload || (d.cls != 1 && d.cls != 2))
        return Refusal::Garbled;
    d.payload.assign(p.begin(), p.end());
    if (nonce) std::memcpy(nonce->data(), frame.data() + 4, kNonceBytes);
    *out = std::move(d);
    return Refusal::Ok;
}

// Tells a stream reader, from the head alone, how many bytes the whole frame has; 0 means the head
// is not acceptable. The length is not yet covered by a verified seal, so it is held to
// kMaxHelloBytes.
std::size_t hello_frame_size(std::span<const std::uint8_t> head, bool answer) {
    if (head.size() < kHelloHeadBytes) return 0;
    if (std::memcmp(head.data(), answer ? kAnswerMagic : kHelloMagic, 4) != 0) return 0;
    const std::size_t len = head[4 + kNonceBytes] | (std::size_t(head[5 + kNonceBytes]) << 8);
    if (len < kTagBytes || kHelloHeadBytes + len > kMaxHelloBytes) return 0;
    return kHelloHeadBytes + len;
}

namespace {

// magic | nonce | length (u16) | sealed(ad = magic | nonce | length | extra, body).
Bytes seal_hello_frame(const Key& key, bool answer, const Bytes& body,
                       std::span<const std::uint8_t> extra_ad, const Nonce& n) {
    if (!init_sodium() || kHelloHeadBytes + body.size() + kTagBytes > kMaxHelloBytes) return {};
    Bytes prefix = magic_and_nonce(answer ? kAnswerMagic : kHelloMagic, n);
    const std::size_t len = body.size() + kTagBytes;
    prefix.push_back(std::uint8_t(len));
    prefix.push_back(std::uint8_t(len >> 8));
    return seal(key, std::move(prefix), extra_ad, body, n);
}

Refusal open_hello_frame(const Key& key, bool answer, std::span<const std::uint8_t> f,
                         std::span<const std::uint8_t> extra_ad, Bytes* body, Nonce* nonce) {
    if (f.size() < kHelloHeadBytes + kTagBytes) return Refusal::Short;
    if (f.size() > kMaxHelloBytes) return Refusal::Long;
    if (std::memcmp(f.data(), answer ? kAnswerMagic : kHelloMagic, 4) != 0) return Refusal::Magic;
    // The frame must end exactly where its length field says, so trailing bytes are refused.
    if (hello_frame_size(f.first(kHelloHeadBytes), answer) != f.size()) return Refusal::Garbled;
    if (!init_sodium()) return Refusal::Unsealed;
    Bytes ad(f.begin(), f.begin() + kHelloHeadBytes);
    ad.insert(ad.end(), extra_ad.begin(), extra_ad.end());
    if (!unseal(key, ad, f.subspan(kHelloHeadBytes), f.data() + 4, body)) return Refusal::Unsealed;
    // Copied last because extra_ad may view the same nonce object, as in the fuzz harness, where
    // one variable is passed for both.
    std::memcpy(nonce->data(), f.data() + 4, kNonceBytes);
    return Refusal::Ok;
}

}  // namespace

Bytes seal_hello(const Key& key, const Hello& h, Nonce* nonce) {
    Writer w;
    w.u8(kVersion);
    w.u64(h.time_ms);
    w.name(h.sender);
    w.name(h.domain);
    w.name(h.target);
    w.name(h.pipe);
    w.u8(std::uint8_t(h.op));
    // A wait of -1 travels as 64 one bits and turns back into -1 in open_hello().
    w.u64(std::uint64_t(h.wait_ms));
    w.u8(h.access);
    if (!w.ok() || !init_sodium()) return {};
    const Nonce n = fresh_nonce();
    if (nonce) *nonce = n;
    return seal_hello_frame(key, false, w.bytes(), {}, n);
}

// *out changes only with Ok, but *nonce is already set once the seal has opened, also when the
// version or a field is then refused.
Refusal open_hello(const Key& key, std::span<const std::uint8_t> frame, Hello* out, Nonce* nonce) {
    Bytes body;
    Refusal rf = open_hello_frame(key, false, frame, {}, &body, nonce);
    if (rf != Refusal::Ok) return rf;
    Reader r(body);
    if (r.u8() != kVersion) return Refusal::Version;
    Hello h;
    h.time_ms = r.u64();
    h.sender = r.name(15);
    h.domain = r.name(15);
    h.target = r.name(15);
    h.pipe = r.name(kNameMax);
    const std::uint8_t op = r.u8();
    h.wait_ms = std::int64_t(r.u64());
    h.access = r.u8();
    if (!r.done() || (op != 1 && op != 2) || h.access > 2 || h.wait_ms < -1)
        return Refusal::Garbled;
    h.op = PipeOp(op);
    *out = std::move(h);
    return Refusal::Ok;
}

// The caller supplies the answer's nonce because the stream header inside the answer can depend on
// it: stream_keys() takes both nonces, a StreamPush on the resulting key makes the header, and
// only then can the answer be sealed.
Bytes seal_answer(const Key& key, const Answer& a, const Nonce& hello_nonce, const Nonce& nonce) {
    Writer w;
    w.u8(kVersion);
    w.u64(a.time_ms);
    w.name(a.server);
    w.u32(a.result);
    w.raw(a.stream_header);
    if (!w.ok()) return {};
    return seal_hello_frame(key, true, w.bytes(), hello_nonce, nonce);
}

Refusal open_answer(const Key& key, std::span<const std::uint8_t> frame, const Nonce& hello_nonce,
                    Answer* out, Nonce* nonce) {
    Bytes body;
    // The hello's nonce is associated data and is not sent in the answer; a reply made for another
    // hello therefore fails as Unsealed.
    Refusal rf = open_hello_frame(key, true, frame, hello_nonce, &body, nonce);
    if (rf != Refusal::Ok) return rf;
    Reader r(body);
    if (r.u8() != kVersion) return Refusal::Version;
    Answer a;
    a.time_ms = r.u64();
    a.server = r.name(15);
    a.result = r.u32();
    r.raw(a.stream_header.data(), a.stream_header.size());
    if (!r.done()) return Refusal::Garbled;
    *out = std::move(a);
    return Refusal::Ok;
}

// Derives one key per direction with a keyed hash over a label and both nonces, so two ends that
// share the key and the nonces get the same pair without sending it. The labels keep the keys
// apart, so a frame sent back to its maker does not open.
void stream_keys(const Key& key, const Nonce& hello_nonce, const Nonce& answer_nonce, Key* c2s,
                 Key* s2c) {
    init_sodium();
    for (int dir = 0; dir < 2; ++dir) {
        crypto_generichash_state st;
        crypto_generichash_init(&st, key.data(), key.size(), kKeyBytes);
        const char* label = dir == 0 ? "quillon c2s" : "quillon s2c";
        crypto_generichash_update(&st, u8p(label), std::strlen(label));
        crypto_generichash_update(&st, hello_nonce.data(), hello_nonce.size());
        crypto_generichash_update(&st, answer_nonce.data(), answer_nonce.size());
        crypto_generichash_final(&st, (dir == 0 ? c2s : s2c)->data(), kKeyBytes);
        sodium_memzero(&st, sizeof st);
    }
}

// Writes a new random header that the receiving StreamPull::start() must get before the first
// frame.
StreamPush::StreamPush(const Key& k, std::array<std::uint8_t, kStreamHeaderBytes>* header) {
    init_sodium();
    crypto_secretstream_xchacha20poly1305_init_push(
        reinterpret_cast<crypto_secretstream_xchacha20poly1305_state*>(state_), header->data(),
        k.data());
}

StreamPush::~StreamPush() { sodium_memzero(state_, sizeof state_); }

namespace {

Bytes push_frame(std::uint8_t* state, std::span<const std::uint8_t> msg, unsigned char tag) {
    // A 300-byte message is sealed to 317 bytes and goes behind the prefix 3d 01 00 00, 321 bytes
    // in all. The state moves on with the push, so frames must be delivered in the order they were
    // sealed.
    const std::size_t len = msg.size() + kStreamTagBytes;
    Bytes out(4 + len);
    for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(len >> (8 * i));
    crypto_secretstream_xchacha20poly1305_push(
        reinterpret_cast<crypto_secretstream_xchacha20poly1305_state*>(state), out.data() + 4,
        nullptr, msg.data(), msg.size(), nullptr, 0, tag);
    return out;
}

}  // namespace

Bytes StreamPush::seal(std::span<const std::uint8_t> msg) {
    // Refused before the state moves, so the stream can go on. An empty message is valid and still
    // gives 21 bytes, which keeps it apart from this empty result.
    if (msg.size() > kMaxPipeMessage) return {};
    return push_frame(state_, msg, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
}

Bytes StreamPush::seal_release() {
    // An empty message with the final tag; after it StreamPull::open() takes no more frames.
    return push_frame(state_, {}, crypto_secretstream_xchacha20poly1305_TAG_FINAL);
}

bool StreamPull::start(const Key& k, std::span<const std::uint8_t, kStreamHeaderBytes> header) {
    init_sodium();
    started_ = crypto_secretstream_xchacha20poly1305_init_pull(
                   reinterpret_cast<crypto_secretstream_xchacha20poly1305_state*>(state_),
                   header.data(), k.data()) == 0;
    return started_;
}

StreamPull::~StreamPull() { sodium_memzero(state_, sizeof state_); }

// Reverses the prefix of push_frame(): 3d 01 00 00 is 317. 0 means refuse; the smallest accepted
// value is 17, an empty message with its overhead.
std::size_t StreamPull::sealed_length(std::span<const std::uint8_t, 4> head) {
    std::size_t len = 0;
    for (int i = 3; i >= 0; --i) len = (len << 8) | head[i];
    if (len < kStreamTagBytes || len > kMaxPipeMessage + kStreamTagBytes) return 0;
    return len;
}

Refusal StreamPull::open(std::span<const std::uint8_t> sealed, Bytes* out, bool* release) {
    if (release) *release = false;
    // Also refuses after a failed frame or a release, since those clear started_.
    if (!started_) return Refusal::Unsealed;
    if (sealed.size() < kStreamTagBytes) return Refusal::Short;
    if (sealed.size() > kMaxPipeMessage + kStreamTagBytes) return Refusal::Long;
    out->resize(sealed.size() - kStreamTagBytes);
    unsigned long long len = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(
            reinterpret_cast<crypto_secretstream_xchacha20poly1305_state*>(state_), out->data(),
            &len, &tag, sealed.data(), sealed.size(), nullptr, 0) != 0) {
        started_ = false;  // a stream that failed once is never trusted again
        return Refusal::Unsealed;
    }
    out->resize(len);
    if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL && release && len == 0) {
        started_ = false;  // the release ends the stream
        *release = true;
        return Refusal::Ok;
    }
    // A final tag also ends here when it carries data or the caller passed no release pointer.
    // StreamPush itself sends only the message and final tags.
    if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) {
        started_ = false;
        return Refusal::Garbled;
    }
    return Refusal::Ok;
}

}  // namespace net
