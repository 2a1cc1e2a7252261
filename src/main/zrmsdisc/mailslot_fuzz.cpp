// Fuzzes the discovery object's reading of mailslot messages: whatever a peer writes to the
// slot (short, long, unterminated names, any status and type) and whichever computer it comes
// from, the listen thread takes or refuses it without a crash, a leak or undefined behaviour,
// and what it hands to the controller is what the machine list holds.
//
// An input is one read of the slot: byte 0 holds switches (bit 0: detail tracing on, bit 1: the
// message comes from this computer, bit 2: the object is one that refuses notices from its own
// computer), byte 1 the length of the sender's name (modulo 41), then the name, then the
// message as the read returns it (longer than a message: cut, as the LAN cuts it).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "hrx/wait.h"
#include "zrmsdisc/diag.h"
#include "zrmsdisc/mailslot_discovery.h"

namespace {

using namespace zrsrdisc;

constexpr const char* kOwnComputer = "FUZZHOST";
// The machine list only grows; an object that heard of this many machines is made again.
constexpr std::uint32_t kMaxMachines = 2048;

// Reports and traces are built as in a run and dropped; the switches come from the input.
class QuietDiagnostics : public Diagnostics {
public:
    void log_error(std::uint32_t, const char*, std::uint16_t, const char*, const char*) override {}
    unsigned trace_items() override { return items.load(); }
    void trace(const std::string& record) override {
        if (record.empty()) std::abort();
    }
    std::atomic<unsigned> items{0};
};

// One read at a time handed to the listen thread; feed() returns once the thread has handled
// the message and waits in its next read.
struct Feed {
    std::mutex m;
    std::condition_variable_any cv;
    std::string sender, bytes;
    std::uint64_t fed = 0, handled = 0;
    bool removed = false;

    void feed(std::string from, std::string message) {
        std::unique_lock<std::mutex> lk(m);
        sender = std::move(from);
        bytes = std::move(message);
        const std::uint64_t mine = ++fed;
        cv.notify_all();
        cv.wait(lk, [&] { return handled >= mine; });
    }
};

class FeedTransport : public MailTransport {
public:
    explicit FeedTransport(std::shared_ptr<Feed> f) : f_(std::move(f)) {}
    hrx::APIRET create(std::string_view, std::uint32_t, std::uint32_t) override {
        return hrx::NO_ERROR;
    }
    hrx::APIRET read(void* buf, std::uint32_t len, std::uint32_t* got,
                     std::string* sender) override {
        std::unique_lock<std::mutex> lk(f_->m);
        // Back in a read: the message taken before is handled.
        f_->handled = taken_;
        f_->cv.notify_all();
        const hrx::Wake w = hrx::wait_for(f_->cv, lk, hrx::kIndefinite,
                                          [&] { return f_->removed || f_->fed > taken_; });
        if (w == hrx::Wake::Stopped) return hrx::ERROR_THREAD_STOPPED;
        if (f_->removed) return hrx::ERROR_INVALID_HANDLE;
        taken_ = f_->fed;
        const std::size_t n = std::min<std::size_t>(len, f_->bytes.size());
        std::memcpy(buf, f_->bytes.data(), n);
        *got = static_cast<std::uint32_t>(n);
        *sender = f_->sender;
        return f_->bytes.size() > len ? hrx::ERROR_MORE_DATA : hrx::NO_ERROR;
    }
    hrx::APIRET write(std::string_view, const void*, std::uint32_t, std::uint16_t,
                      std::uint16_t) override {
        return hrx::NO_ERROR;
    }
    hrx::APIRET remove() override {
        std::lock_guard<std::mutex> g(f_->m);
        f_->removed = true;
        f_->handled = f_->fed;
        f_->cv.notify_all();
        return hrx::NO_ERROR;
    }
    hrx::APIRET computer_name(std::string& out) override {
        out = kOwnComputer;
        return hrx::NO_ERROR;
    }

private:
    std::shared_ptr<Feed> f_;
    std::uint64_t taken_ = 0;  // listen thread only
};

// A discovery object whose controller checks what it is given against the machine list.
class Listener final : public Mailslot_Discovery {
public:
    explicit Listener(SelfNotices s) : Mailslot_Discovery(kServerSlot, s) {
        open_controller_gate();
    }
    ~Listener() { close_controller_gate(); }

protected:
    std::uint16_t _Controller_FN(MAIL_HEADER m) override {
        const std::size_t n = strnlen(m.name, kMailNameBytes);
        if (n == 0 || n == kMailNameBytes) std::abort();  // empty or unterminated name passed on
        if (Get_Machine_Status(m.name) != m.status) std::abort();
        return 0;
    }
};

struct Peer {
    std::shared_ptr<Feed> feed;
    std::unique_ptr<Listener> object;
};

Peer make_peer(SelfNotices s) {
    Peer p;
    p.feed = std::make_shared<Feed>();
    set_mail_transport_factory([f = p.feed] { return std::make_unique<FeedTransport>(f); });
    p.object = std::make_unique<Listener>(s);
    set_mail_transport_factory(nullptr);
    if (p.object->rc() != 0) std::abort();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* sink = [] {
        auto s = std::make_shared<QuietDiagnostics>();
        set_diagnostics(s);
        return s.get();
    }();
    // Left to the end of the process: their listen threads would outlive the sink otherwise.
    static Peer* peers =
        new Peer[2]{make_peer(SelfNotices::Taken), make_peer(SelfNotices::Refused)};
    if (size < 2) return 0;
    const unsigned flags = data[0];
    std::size_t name_len = std::min<std::size_t>(data[1] % 41, size - 2);
    std::string sender(reinterpret_cast<const char*>(data) + 2, name_len);
    if (flags & 2) sender = kOwnComputer;
    const std::string message(reinterpret_cast<const char*>(data) + 2 + name_len,
                              size - 2 - name_len);
    sink->items = (flags & 1) ? kTraceDetail | kTraceBlocks : 0;
    Peer& p = peers[(flags >> 2) & 1];
    p.feed->feed(std::move(sender), message);
    sink->items = 0;
    if (p.object->machine_count() > kMaxMachines)
        p = make_peer((flags & 4) ? SelfNotices::Refused : SelfNotices::Taken);
    return 0;
}
