// libFuzzer harness of the network frames: every decoder a listener runs on bytes from the
// network, fed the same input. Sealed seeds use the key 00 01 02 .. 1f, so the fuzzer also
// reaches the field checks behind the seal. Build with -DQUILLON_FUZZ=ON and clang++.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/frame.h"
#include "net/replay.h"

namespace {

net::Key fuzz_key() {
    net::Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = std::uint8_t(i);
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const net::Key key = fuzz_key();
    static net::ReplayFilter replays(60'000, 1024);
    const std::span<const std::uint8_t> in(data, size);
    net::Datagram d;
    net::Nonce n{};
    if (net::open_datagram(key, in, &d, &n) == net::Refusal::Ok)
        (void)replays.take(n, d.time_ms, std::int64_t(d.time_ms));
    net::Hello h;
    (void)net::open_hello(key, in, &h, &n);
    net::Answer a;
    (void)net::open_answer(key, in, n, &a, &n);
    (void)net::hello_frame_size(in, false);
    (void)net::hello_frame_size(in, true);
    // A stream frame: a length prefix and a sealed message, under a stream of the fuzz key.
    if (size >= 4 + net::kStreamHeaderBytes) {
        net::StreamPull pull;
        if (pull.start(key, std::span<const std::uint8_t, net::kStreamHeaderBytes>(
                                data, net::kStreamHeaderBytes))) {
            const auto rest = in.subspan(net::kStreamHeaderBytes);
            if (rest.size() >= 4 && net::StreamPull::sealed_length(std::span<const std::uint8_t, 4>(
                                        rest.data(), 4)) == rest.size() - 4) {
                net::Bytes out;
                (void)pull.open(rest.subspan(4), &out);
            }
        }
    }
    return 0;
}
