#include "net/replay.h"

namespace net {

const char* freshness_name(Freshness f) {
    switch (f) {
        case Freshness::Fresh:
            return "fresh";
        case Freshness::Stale:
            return "outside the time window";
        case Freshness::Replayed:
            return "replayed";
    }
    return "?";
}

ReplayFilter::ReplayFilter(std::int64_t window_ms, std::size_t capacity)
    : window_ms_(window_ms), capacity_(capacity ? capacity : 1) {}

Freshness ReplayFilter::take(const Nonce& nonce, std::uint64_t sent_ms, std::int64_t now_ms) {
    if (sent_ms > std::uint64_t(INT64_MAX)) return Freshness::Stale;
    const std::int64_t sent = std::int64_t(sent_ms);
    if (sent < now_ms - window_ms_ || sent > now_ms + window_ms_) return Freshness::Stale;
    std::lock_guard lk(mu_);
    // Forget what is older than the window behind the oldest time still accepted.
    while (!order_.empty() && order_.front().first < now_ms - 2 * window_ms_) {
        seen_.erase(order_.front().second);
        order_.pop_front();
    }
    if (sent < forgotten_before_) return Freshness::Stale;
    std::string key(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    if (seen_.count(key)) return Freshness::Replayed;
    while (order_.size() >= capacity_) {
        // Full: a frame as old as the one forgotten can no longer be told new, so it is refused.
        forgotten_before_ = std::max(forgotten_before_, order_.front().first + 1);
        seen_.erase(order_.front().second);
        order_.pop_front();
    }
    seen_.insert(key);
    // Kept in order of sending, so that forgetting takes the oldest first.
    auto it = order_.end();
    while (it != order_.begin() && std::prev(it)->first > sent) --it;
    order_.insert(it, {sent, std::move(key)});
    return Freshness::Fresh;
}

}  // namespace net
