#include "hrx/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <deque>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

#include "hrx/wait.h"
#include "internal.h"

namespace hrx {
namespace {

// Stacks smaller than this are raised to it: the host's small stacks (4096 bytes for a clock
// thread) do not hold this layer's frames, streams and sanitizer redzones.
constexpr std::size_t kStackFloor = 1024 * 1024;
// Ended threads that nobody collected are kept for a later wait up to this number; beyond it
// the oldest are forgotten, so that a process that starts short-lived threads without waiting
// for them (a clock thread per wake-up request) does not grow without end.
constexpr std::size_t kMaxUncollected = 1024;

struct ThreadRec {
    TID tid = 0;
    std::shared_ptr<detail::ThreadState> state;
    bool layer = false;  // started by create_thread (waitable)
    bool ended = false;
    Priority cls = Priority::Regular;
    int delta = 0;
};

struct Registry {
    std::mutex mu;
    std::condition_variable_any cv;
    std::map<TID, std::shared_ptr<ThreadRec>> threads;
    std::deque<TID> ended;  // uncollected ended threads, oldest first (may hold collected ids)
    std::atomic<TID> next{1};
};

Registry& reg() {
    static Registry* r = new Registry;  // never destroyed: threads may outlive static destructors
    return *r;
}

thread_local TID t_tid = 0;

// Forgets a thread the layer did not start when it ends; mutexes it owns pass on as for the
// layer's own threads.
struct ForeignGuard {
    TID tid = 0;
    ~ForeignGuard() {
        if (!tid) return;
        detail::sem_thread_ended(tid);
        Registry& r = reg();
        std::lock_guard lk(r.mu);
        r.threads.erase(tid);
    }
};
thread_local ForeignGuard t_foreign;

TID new_tid() {
    TID t = reg().next.fetch_add(1);
    if (t == 0) t = reg().next.fetch_add(1);  // after wrap-around; 0 is never an id
    return t;
}

struct StartArgs {
    std::shared_ptr<ThreadRec> rec;
    std::function<void()> body;
};

void* thread_main(void* p) {
    std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(p));
    std::shared_ptr<ThreadRec> rec = args->rec;
    t_tid = rec->tid;
    detail::adopt_state(rec->state);
    args->body();
    args.reset();  // the body's captures go before the thread counts as ended
    detail::sem_thread_ended(rec->tid);
    detail::must_complete_thread_ended();
    {
        Registry& r = reg();
        std::lock_guard lk(r.mu);
        rec->ended = true;
        rec->state.reset();  // its stop descriptor is not needed any more
        r.ended.push_back(rec->tid);
        while (r.ended.size() > kMaxUncollected) {
            auto old = r.threads.find(r.ended.front());
            if (old != r.threads.end() && old->second->ended) r.threads.erase(old);
            r.ended.pop_front();
        }
    }
    reg().cv.notify_all();
    detail::notify_wake();
    detail::adopt_state(nullptr);
    return nullptr;
}

}  // namespace

APIRET create_thread(TID* tid, std::function<void()> body, std::uint32_t stack_bytes) {
    if (!tid || !body) return ERROR_INVALID_PARAMETER;
    auto rec = std::make_shared<ThreadRec>();
    rec->tid = new_tid();
    rec->state = std::make_shared<detail::ThreadState>();
    rec->layer = true;
    Registry& r = reg();
    {
        std::lock_guard lk(r.mu);
        r.threads[rec->tid] = rec;
    }
    *tid = rec->tid;

    std::size_t stack = stack_bytes < kStackFloor ? kStackFloor : stack_bytes;
    if (stack < std::size_t(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, stack);
    auto* args = new StartArgs{rec, std::move(body)};
    pthread_t pt;
    const int err = pthread_create(&pt, &attr, thread_main, args);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete args;
        std::lock_guard lk(r.mu);
        r.threads.erase(rec->tid);
        *tid = 0;
        return err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : from_errno(err);
    }
    return NO_ERROR;
}

TID current_thread() {
    if (t_tid) return t_tid;
    auto rec = std::make_shared<ThreadRec>();
    rec->tid = new_tid();
    rec->state = detail::current_state();
    {
        Registry& r = reg();
        std::lock_guard lk(r.mu);
        r.threads[rec->tid] = rec;
    }
    t_tid = rec->tid;
    t_foreign.tid = rec->tid;
    return t_tid;
}

APIRET set_priority(Priority cls, int delta, TID tid) {
    if (delta < -31 || delta > 31) return ERROR_INVALID_PARAMETER;
    if (int(cls) < 0 || int(cls) > int(Priority::ForegroundServer)) return ERROR_INVALID_PARAMETER;
    if (tid == 0) tid = current_thread();
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    auto it = r.threads.find(tid);
    if (it == r.threads.end() || it->second->ended) return ERROR_INVALID_THREADID;
    // Recorded only: raising a thread's scheduling priority needs privileges that the
    // programs of this system do not have, and their behaviour does not depend on it.
    if (cls != Priority::NoChange) it->second->cls = cls;
    it->second->delta = delta;
    return NO_ERROR;
}

APIRET query_priority(TID tid, Priority* cls, int* delta) {
    if (tid == 0) tid = current_thread();
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    auto it = r.threads.find(tid);
    if (it == r.threads.end()) return ERROR_INVALID_THREADID;
    if (cls) *cls = it->second->cls;
    if (delta) *delta = it->second->delta;
    return NO_ERROR;
}

APIRET wait_thread(TID* tid, bool wait) {
    if (!tid) return ERROR_INVALID_PARAMETER;
    const TID self = current_thread();
    Registry& r = reg();
    std::unique_lock lk(r.mu);
    if (*tid == 0) {
        TID found = 0;
        bool any_running = false;
        auto look = [&] {
            any_running = false;
            for (auto& [id, rec] : r.threads) {
                if (!rec->layer || id == self) continue;
                if (rec->ended) {
                    found = id;
                    return true;
                }
                any_running = true;
            }
            return !any_running;  // nothing left to wait for
        };
        Wake w = wait_for(r.cv, lk, wait ? kIndefinite : kImmediate, look);
        if (w == Wake::Stopped) return ERROR_THREAD_STOPPED;
        if (found) {
            r.threads.erase(found);
            *tid = found;
            return NO_ERROR;
        }
        return any_running ? ERROR_THREAD_NOT_TERMINATED : ERROR_INVALID_THREADID;
    }
    auto it = r.threads.find(*tid);
    if (it == r.threads.end() || !it->second->layer || *tid == self) return ERROR_INVALID_THREADID;
    std::shared_ptr<ThreadRec> rec = it->second;
    Wake w = wait_for(r.cv, lk, wait ? kIndefinite : kImmediate, [&] { return rec->ended; });
    if (w == Wake::Stopped) return ERROR_THREAD_STOPPED;
    if (w == Wake::TimedOut) return ERROR_THREAD_NOT_TERMINATED;
    r.threads.erase(rec->tid);  // collected (another waiter may have done so already)
    return NO_ERROR;
}

bool thread_ended(TID tid) {
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    auto it = r.threads.find(tid);
    return it == r.threads.end() || it->second->ended;
}

APIRET kill_thread(TID tid, std::int64_t grace_ms) {
    const TID self = current_thread();
    Registry& r = reg();
    std::unique_lock lk(r.mu);
    auto it = r.threads.find(tid);
    if (it == r.threads.end() || it->second->ended) return ERROR_INVALID_THREADID;
    std::shared_ptr<ThreadRec> rec = it->second;
    rec->state->stop.request_stop();
    if (tid == self) return NO_ERROR;  // unwinds at its next blocking call
    Wake w = wait_for(r.cv, lk, grace_ms < 0 ? kIndefinite : grace_ms, [&] { return rec->ended; });
    if (w == Wake::Stopped) return ERROR_THREAD_STOPPED;
    if (w == Wake::TimedOut) return ERROR_TIMEOUT;
    return NO_ERROR;
}

namespace {
constexpr int kMaxExitHooks = 8;
std::mutex g_exit_mu;
void (*g_exit_hooks[kMaxExitHooks])() = {};  // guarded by g_exit_mu
int g_exit_count = 0;                        // guarded by g_exit_mu
bool g_atexit_set = false;                   // guarded by g_exit_mu

// Runs the hooks once, newest first; a second caller finds none left.
void run_exit_hooks() {
    for (;;) {
        void (*fn)() = nullptr;
        {
            std::lock_guard lk(g_exit_mu);
            if (g_exit_count == 0) return;
            fn = g_exit_hooks[--g_exit_count];
        }
        fn();
    }
}
}  // namespace

APIRET at_exit_process(void (*fn)()) {
    if (!fn) return ERROR_INVALID_PARAMETER;
    std::lock_guard lk(g_exit_mu);
    if (g_exit_count == kMaxExitHooks) return ERROR_NOT_ENOUGH_MEMORY;
    g_exit_hooks[g_exit_count++] = fn;
    if (!g_atexit_set) {
        std::atexit(run_exit_hooks);
        g_atexit_set = true;
    }
    return NO_ERROR;
}

void exit_process(int code) {
    detail::wait_must_complete_closed();
    run_exit_hooks();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace hrx
