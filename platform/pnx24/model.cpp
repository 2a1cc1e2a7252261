// The windowing model: the model itself, the tasks' queues of jobs, and notice delivery.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "hrx/program.h"
#include "hrx/wait.h"
#include "model.h"
#include "model_parts.h"

namespace pnx::detail {

Model& model() {
    static Model* m = new Model;  // never destroyed: threads may still use it at exit
    return *m;
}

// The ended check is needed because an ended task can stay in the table with its thread's id; a
// new task started on that thread would otherwise be confused with it.
Task* Model::current_task() {
    auto me = std::this_thread::get_id();
    for (auto& [h, t] : tasks)
        if (t->thread == me && !t->ended) return t.get();
    return nullptr;
}

Panel* Model::find_panel(ULCLIENT cid, std::uint32_t number) {
    auto it = clients.find(cid);
    if (it == clients.end()) return nullptr;
    Client* c = it->second.get();
    // Example: (200 << 16) | 302 searches the pages of panel 200 for page 302, and skips panel 200
    // while it is being destroyed.
    if (number > 0xFFFF) {  // (notebook panel << 16 | page)
        for (auto& p : c->panels)
            if (p->number == (number >> 16) && !p->destroying)
                for (auto& pg : p->pages)
                    if (pg->number == (number & 0xFFFF)) return pg.get();
        return nullptr;
    }
    for (auto& p : c->panels)
        if (p->number == number) return p.get();
    Panel* best = nullptr;  // a page of the most recently shown notebook
    for (auto& p : c->panels)
        for (auto& pg : p->pages)
            if (pg->number == number && (!best || p->shown_seq >= best->notebook_panel->shown_seq))
                best = pg.get();
    return best;
}

Panel* Model::find_any_panel(std::uint32_t number) {
    for (auto& [id, c] : clients)
        if (Panel* p = find_panel(id, number)) return p;
    return nullptr;
}

void Model::ensure_display() {
    if (display) return;
    const char* env = std::getenv("QUILLON_DISPLAY");
    std::string want = env ? env : "";
    std::string why;
    // "terminal" asks for the terminal even when output is redirected. If that display cannot be
    // made, `why` holds its reason and the headless one takes over.
    if (want == "headless")
        why = "QUILLON_DISPLAY=headless";
    else if (want == "terminal" || isatty(1))
        display = make_terminal_display(why);
    else
        why = "standard output is not a terminal";
    if (display) return;
    display = make_headless_display();
    // Said once, so that a display that did not come up is never mistaken for a silent one.
    std::fprintf(stderr, "%s: the display is headless: %s\n",
                 hrx::program_file().filename().c_str(), why.c_str());
}

// ---- jobs -----------------------------------------------------------------------------------

void run_one(Task* t, std::unique_lock<std::mutex>& lk) {
    auto job = t->queue.front();
    // Popping before the unlock marks the job as started: run_on no longer finds it in the queue
    // and so cannot withdraw it. The local shared_ptr keeps it alive while it runs.
    t->queue.pop_front();
    lk.unlock();
    job->run();
    lk.lock();
    job->done = true;
    model().cv.notify_all();
}

bool run_on(Task* t, std::function<void()> fn, std::unique_lock<std::mutex>& lk) {
    Model& m = model();
    // A job queued to the caller's own thread would never be taken while that thread waits here,
    // so the function runs directly.
    if (t->thread == std::this_thread::get_id()) {
        lk.unlock();
        fn();
        lk.lock();
        return true;
    }
    if (t->ended) return false;
    auto job = std::make_shared<Job>();
    job->run = std::move(fn);
    t->queue.push_back(job);
    m.cv.notify_all();
    Task* me = m.current_task();
    std::stop_token tok = hrx::current_stop_token();
    while (!job->done) {
        if (me && !me->queue.empty()) {  // answer sends to this task while it waits
            run_one(me, lk);
            continue;
        }
        // Only a job still in the queue can be withdrawn. Once taken it may already be using what
        // the caller passed by reference, so the caller has to stay.
        const bool queued = std::find(t->queue.begin(), t->queue.end(), job) != t->queue.end();
        if (queued && (t->ended || tok.stop_requested())) {
            t->queue.erase(std::find(t->queue.begin(), t->queue.end(), job));
            return false;
        }
        auto ready = [&] { return job->done || (me && !me->queue.empty()) || t->ended; };
        // With the stop already requested, a wait on the token would return at once and this loop
        // would spin, so the plain wait is used.
        if (tok.stop_requested())
            m.cv.wait(lk, ready);  // started already: it finishes first
        else
            m.cv.wait(lk, tok, ready);
    }
    return !job->failed;
}

void post_to(Task* t, std::function<void()> fn) {
    if (t->ended) return;
    auto job = std::make_shared<Job>();
    job->run = std::move(fn);
    t->queue.push_back(job);
    model().cv.notify_all();
}

// ---- notices ------------------------------------------------------------------------------------

void deliver(std::vector<Notice>& notices, std::unique_lock<std::mutex>& lk) {
    Model& m = model();
    for (const Notice& n : notices) {
        // The handle is looked up afresh for each notice, since a procedure called earlier may
        // have destroyed the panel; its notices are then dropped.
        auto it = m.panels_by_hwnd.find(n.hwnd);
        if (it == m.panels_by_hwnd.end()) continue;
        // The procedure is copied out under the lock, as the panel may change or go once the lock
        // is released.
        PNXWNDPROC proc = it->second->proc;
        lk.unlock();
        proc(n.hwnd, n.msg, n.mp1, n.mp2);
        lk.lock();
    }
    notices.clear();
}

}  // namespace pnx::detail
