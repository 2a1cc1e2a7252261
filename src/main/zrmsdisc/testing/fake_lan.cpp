/*
 * Plays the mailslots of several computers inside one process. FakeTransport is what discovery
 * objects talk to; its writes and the test's own sends both go through FakeLan::send, which queues
 * copies in slots that a transport's read or the test's received then looks at. One mutex guards
 * the slots and one condition variable announces each change to them. Slots are marked deleted but
 * stay in the map, so threads that wait with a reference to one can go on using it.
 */
#include "fake_lan.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "hrx/computer.h"
#include "hrx/wait.h"
#include "lan/mailslot.h"

namespace zrsrdisc::testing {
namespace {

// Both parts are folded, so spellings that fold alike reach the same slot.
std::string key(const std::string& computer, const std::string& slot) {
    return hrx::fold_name(computer) + "\\" + hrx::fold_name(slot);
}

// "\\COMPUTER\mailslot\NAME" into its parts.
bool split_target(const std::string& t, std::string& computer, std::string& slot) {
    if (t.size() < 3 || t[0] != '\\' || t[1] != '\\') return false;
    auto a = t.find('\\', 2);
    if (a == std::string::npos) return false;
    // For "\\SERVER\mailslot\VORNSERV" a is 8 and b is 17, giving SERVER and VORNSERV; the middle
    // part is not checked.
    computer = t.substr(2, a - 2);
    auto b = t.find('\\', a + 1);
    if (b == std::string::npos) return false;
    slot = t.substr(b + 1);
    return true;
}

std::string slot_of(std::string_view name) {  // "\mailslot\NAME"
    auto p = name.rfind('\\');
    return std::string(p == std::string_view::npos ? name : name.substr(p + 1));
}

class FakeTransport : public MailTransport {
public:
    FakeTransport(std::shared_ptr<FakeLan> lan, std::string computer)
        : lan_(std::move(lan)), computer_(std::move(computer)) {}
    ~FakeTransport() override { remove(); }
    hrx::APIRET create(std::string_view name, std::uint32_t, std::uint32_t) override {
        std::lock_guard<std::mutex> g(lan_->m);
        const std::string k = key(computer_, slot_of(name));
        auto& s = lan_->slots[k];
        // A slot made by add_listener has no reader, so a transport may still take it over.
        if (s.reader && !s.deleted) return hrx::ERROR_ALREADY_EXISTS;
        key_ = k;
        // Starts from a fresh slot: messages, limit and hold set earlier are dropped, so a test
        // sets those after the object has created its slot.
        s = FakeLan::Slot{};
        s.reader = true;
        return hrx::NO_ERROR;
    }
    hrx::APIRET read(void* buf, std::uint32_t len, std::uint32_t* got,
                     std::string* sender) override {
        std::unique_lock<std::mutex> lk(lan_->m);
        auto& s = lan_->slots[key_];
        hrx::Wake w = hrx::wait_for(lan_->cv, lk, hrx::kIndefinite,
                                    [&] { return s.deleted || (!s.held && !s.q.empty()); });
        if (w == hrx::Wake::Stopped) return hrx::ERROR_THREAD_STOPPED;
        // Messages still queued when the slot is deleted are handed out first; the error comes
        // once the queue is empty.
        if (s.q.empty()) return hrx::ERROR_INVALID_HANDLE;
        Sent m = s.q.front();
        s.q.pop_front();
        // Taking a message may have made room for a writer that waits in send.
        lan_->cv.notify_all();
        const std::uint32_t n = std::min<std::uint32_t>(len, sizeof m.msg);
        std::memcpy(buf, &m.msg, n);
        // A short datagram is modelled by the sender's reserved bytes: see FakeLan::send.
        *got = m.cls >= 100 ? m.cls - 100 : n;
        if (sender) *sender = m.from;
        return hrx::NO_ERROR;
    }
    hrx::APIRET write(std::string_view target, const void* buf, std::uint32_t len, std::uint16_t,
                      std::uint16_t cls) override {
        return lan_->send(computer_, std::string(target), buf, len, cls);
    }
    hrx::APIRET remove() override {
        std::lock_guard<std::mutex> g(lan_->m);
        if (key_.empty()) return hrx::ERROR_INVALID_HANDLE;
        lan_->slots[key_].deleted = true;
        lan_->slots[key_].reader = false;
        // The empty key makes a second remove, such as the destructor's after an explicit one,
        // return an error and change nothing.
        key_.clear();
        lan_->cv.notify_all();
        return hrx::NO_ERROR;
    }
    hrx::APIRET computer_name(std::string& out) override {
        out = computer_;
        return hrx::NO_ERROR;
    }

private:
    std::shared_ptr<FakeLan> lan_;
    std::string computer_;
    std::string key_;
};

}  // namespace

void FakeLan::install_mail(const std::shared_ptr<FakeLan>& lan, const std::string& own) {
    lan->own = own;
    std::weak_ptr<FakeLan> weak = lan;
    // The weak pointer keeps the installed factory from prolonging the LAN's life; the transports
    // it makes hold the LAN strongly.
    set_mail_transport_factory([weak]() -> std::unique_ptr<MailTransport> {
        auto l = weak.lock();
        return std::make_unique<FakeTransport>(l, l->own);
    });
}

std::shared_ptr<FakeLan> FakeLan::install(const std::string& own) {
    auto lan = std::make_shared<FakeLan>();
    install_mail(lan, own);
    return lan;
}

FakeLan::~FakeLan() {}

void FakeLan::uninstall() { set_mail_transport_factory(nullptr); }

void FakeLan::add_listener(const std::string& computer, const std::string& slot) {
    std::lock_guard<std::mutex> g(m);
    slots[key(computer, slot)];
}

void FakeLan::limit_slot(const std::string& computer, const std::string& slot,
                         std::size_t messages) {
    std::lock_guard<std::mutex> g(m);
    slots[key(computer, slot)].limit = messages;
    // A higher or lifted limit can let a waiting first-class writer go on.
    cv.notify_all();
}

void FakeLan::hold_reads(const std::string& computer, const std::string& slot, bool on) {
    std::lock_guard<std::mutex> g(m);
    slots[key(computer, slot)].held = on;
    cv.notify_all();
}

int FakeLan::waiting_writers() {
    std::lock_guard<std::mutex> g(m);
    return waiting;
}

hrx::APIRET FakeLan::send(const std::string& from, const std::string& target, const void* buf,
                          std::uint32_t len, std::uint16_t cls) {
    std::string computer, slot;
    if (!split_target(target, computer, slot)) return hrx::ERROR_INVALID_NAME;
    Sent s;
    s.from = from;
    std::memcpy(&s.msg, buf, std::min<std::size_t>(len, sizeof s.msg));
    // A short message carries its length in cls: 8 bytes are stored as 108, and read turns that
    // back into 8. Real classes must therefore stay below 100.
    s.cls = len < sizeof s.msg ? static_cast<std::uint16_t>(100 + len) : cls;
    std::unique_lock<std::mutex> lk(m);
    auto full = [](const Slot& sl) { return sl.limit != 0 && sl.q.size() >= sl.limit; };
    // The leading backslash makes the broadcast match whole slot names: "\VORNSERV" fits
    // "SERVER\VORNSERV" but not "SERVER\XVORNSERV".
    const std::string tail = "\\" + hrx::fold_name(slot);
    if (computer == "*") {
        // A broadcast skips full slots whatever the class, and succeeds even if no slot took it.
        for (auto& [k, sl] : slots)
            if (k.size() > tail.size() &&
                k.compare(k.size() - tail.size(), tail.size(), tail) == 0 && !sl.deleted &&
                !full(sl))
                sl.q.push_back(s);
    } else {
        auto it = slots.find(key(computer, slot));
        if (it == slots.end() || it->second.deleted) return hrx::ERROR_PATH_NOT_FOUND;
        Slot& sl = it->second;
        if (full(sl)) {
            if (cls != lan::kFirstClass) return hrx::NO_ERROR;  // second class: lost
            // Counted before the wait releases the mutex, so waiting_writers can show a test that
            // the writer is blocked.
            ++waiting;
            cv.notify_all();
            hrx::Wake w =
                hrx::wait_for(cv, lk, hrx::kIndefinite, [&] { return sl.deleted || !full(sl); });
            --waiting;
            cv.notify_all();
            if (w == hrx::Wake::Stopped) return hrx::ERROR_THREAD_STOPPED;
            if (sl.deleted) return hrx::ERROR_PATH_NOT_FOUND;
        }
        sl.q.push_back(s);
    }
    cv.notify_all();
    return hrx::NO_ERROR;
}

hrx::APIRET FakeLan::send_discovery(const std::string& from, const std::string& name,
                                    std::uint8_t status, std::uint8_t type, const std::string& slot,
                                    const std::string& to) {
    MAILSLOT_MESSAGE msg;
    // A longer name is cut, and one that fills the field is stored without a terminator.
    std::memcpy(msg.head.name, name.data(), std::min(name.size(), sizeof msg.head.name));
    msg.head.status = status;
    msg.head.type = type;
    return send(from, "\\\\" + to + "\\mailslot\\" + slot, &msg, sizeof msg);
}

std::vector<Sent> FakeLan::received(const std::string& computer, const std::string& slot) {
    std::lock_guard<std::mutex> g(m);
    auto& q = slots[key(computer, slot)].q;
    return {q.begin(), q.end()};
}

void FakeLan::clear_received() {
    std::lock_guard<std::mutex> g(m);
    // Messages for a slot with a live reader stay, since that reader has yet to take them.
    for (auto& [k, s] : slots)
        if (!s.reader) s.q.clear();
}

bool FakeLan::wait_received(const std::string& computer, const std::string& slot, std::size_t n) {
    // Polls 2000 times with 5 ms between, so it gives up after about 10 seconds; the mutex is free
    // during the sleep so that senders can get in.
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard<std::mutex> g(m);
            if (slots[key(computer, slot)].q.size() >= n) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace zrsrdisc::testing
