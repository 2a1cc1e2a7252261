// Refusing frames played again.
//
// A frame carries a random nonce and the time it was sealed. A receiver takes a frame once: it
// refuses one sealed longer ago (or further ahead) than the window, and one whose nonce it has
// already taken within the window. Nonces are kept for twice the window, so a frame is never
// taken twice while its time still passes the check.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <string>

#include "net/frame.h"

namespace net {

enum class Freshness { Fresh, Stale, Replayed };
// A short text for notes ("replayed"). Threads: any.
const char* freshness_name(Freshness f);

class ReplayFilter {
public:
    // `window_ms`: how far a frame's time may be from the receiver's (real time; the machines'
    // clocks must agree that well). `capacity`: nonces kept at most; when it is reached the
    // oldest are forgotten and the window shrinks to what is still remembered.
    explicit ReplayFilter(std::int64_t window_ms = 60'000, std::size_t capacity = 1 << 16);

    // Takes the frame `nonce` sealed at `sent_ms` when it is fresh and new at `now_ms`.
    // Threads: any; takes the filter's lock.
    Freshness take(const Nonce& nonce, std::uint64_t sent_ms, std::int64_t now_ms);

private:
    std::mutex mu_;
    std::int64_t window_ms_;
    std::size_t capacity_;
    std::int64_t forgotten_before_ = INT64_MIN;  // frames sent before this are refused as stale
    std::unordered_set<std::string> seen_;
    std::deque<std::pair<std::int64_t, std::string>> order_;  // (sent ms, nonce) oldest first
};

}  // namespace net
