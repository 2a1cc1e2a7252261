/*
 * Keeps named in-process queues of pointer-and-length elements in one registry that maps names to
 * queues and handle numbers to a queue plus an owner flag. The creator's handle may read, peek and
 * purge; handles from open_queue may write and query. Calls look up the handle under the registry
 * lock, let go of it, and then work under the queue's own lock. Closing the owner's handle ends
 * the queue for everybody and wakes blocked readers.
 */
#include "hrx/queue.h"

#include <unistd.h>

#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hrx/computer.h"

namespace hrx {
namespace {

constexpr std::uint32_t kMaxPriority = 15;

struct Element {
    std::uint32_t code = 0;
    RequestData req;
    std::uint32_t length = 0;
    // Only the pointer is kept. The memory belongs to the callers and is not freed here, neither
    // on purge nor on close.
    void* data = nullptr;
    std::uint8_t priority = 0;
};

struct Queue {
    std::string name;
    std::uint32_t order = QUE_FIFO;
    std::mutex mu;
    std::condition_variable_any cv;
    std::list<Element> elems;  // in reading order
    std::uint32_t next_code = 1;
    std::vector<HEV> on_arrival;  // posted by the next write
    // Set once, when the owner closes. Other handles may still hold the queue, so its users check
    // this under `mu`.
    bool closed = false;
};

struct Handle {
    std::shared_ptr<Queue> q;
    bool owner = false;
};

struct Registry {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Queue>> named;
    std::map<HQUEUE, Handle> handles;
    HQUEUE next = 1;
};

Registry& reg() {
    // Allocated once and never destroyed, so calls made while the program is ending still find it.
    static Registry* r = new Registry;
    return *r;
}

APIRET check_name(const char* name, std::string* folded) {
    if (!name) return ERROR_INVALID_NAME;
    std::string n = fold_name(name);
    for (char& ch : n)
        if (ch == '/') ch = '\\';
    static const std::string prefix = "\\QUEUES\\";
    // A name that consists of the prefix alone is refused too. Slashes were turned round before,
    // so /QUEUES/X and \QUEUES\X are the same queue.
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0)
        return ERROR_INVALID_NAME;
    *folded = n;
    return NO_ERROR;
}

HQUEUE add_handle(Registry& r, Handle h) {
    // Zero is skipped, and after a wrap so are numbers still in use. The caller must hold the
    // registry lock.
    HQUEUE id = r.next++;
    while (id == 0 || r.handles.count(id)) id = r.next++;
    r.handles[id] = std::move(h);
    return id;
}

// Copies the handle out, and its shared pointer keeps the queue alive after the registry lock is
// released, even if another thread closes it.
bool find(HQUEUE hq, Handle* out) {
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    auto it = r.handles.find(hq);
    if (it == r.handles.end()) return false;
    *out = it->second;
    return true;
}

// Shared by read and peek: finds the element to hand out, waiting when asked.
// `after` true means the element after `code` (peek); otherwise the element `code` (0 = first).
APIRET locate(Queue& q, std::unique_lock<std::mutex>& lk, std::uint32_t code, bool after, bool wait,
              HEV sem, std::list<Element>::iterator* pos) {
    auto look = [&]() -> int {  // 1 found, 0 not yet, -1 no such element
        // A closed queue counts as found only to end the wait; the check after the wait turns it
        // into an error.
        if (q.closed) return 1;
        if (code == 0) {
            *pos = q.elems.begin();
            return q.elems.empty() ? 0 : 1;
        }
        for (auto it = q.elems.begin(); it != q.elems.end(); ++it) {
            if (it->code != code) continue;
            if (!after) {
                *pos = it;
                return 1;
            }
            *pos = std::next(it);
            // With elements 1 and 2 queued, a peek after 1 gives 2, and a peek after 2 finds
            // nothing yet and may wait. If the element named by `code` has been read meanwhile,
            // the search ends with -1.
            return *pos == q.elems.end() ? 0 : 1;
        }
        return -1;
    };
    int found = 0;
    Wake w =
        wait_for(q.cv, lk, wait ? kIndefinite : kImmediate, [&] { return (found = look()) != 0; });
    if (q.closed) return ERROR_QUE_INVALID_HANDLE;
    if (found < 0) return ERROR_QUE_ELEMENT_NOT_EXIST;
    if (w == Wake::Stopped) return ERROR_THREAD_STOPPED;
    if (w == Wake::TimedOut) {
        // Registered under the same lock that found the queue empty, so no write can slip in
        // between and leave the semaphore unposted.
        if (sem) q.on_arrival.push_back(sem);
        return ERROR_QUE_EMPTY;
    }
    return NO_ERROR;
}

void hand_out(const Element& e, RequestData* req, std::uint32_t* length, void** data,
              std::uint8_t* priority) {
    if (req) *req = e.req;
    if (length) *length = e.length;
    if (data) *data = e.data;
    if (priority) *priority = e.priority;
}

}  // namespace

APIRET create_queue(HQUEUE* hq, std::uint32_t order, const char* name) {
    if (!hq) return ERROR_INVALID_PARAMETER;
    *hq = 0;
    if (order > QUE_PRIORITY) return ERROR_INVALID_PARAMETER;
    std::string folded;
    if (APIRET rc = check_name(name, &folded)) return rc;
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    if (r.named.count(folded)) return ERROR_QUE_DUPLICATE;
    auto q = std::make_shared<Queue>();
    q->name = folded;
    q->order = order;
    // The duplicate check and this entry share one registry lock, so two creators of the same name
    // cannot both succeed.
    r.named[folded] = q;
    *hq = add_handle(r, Handle{q, true});
    return NO_ERROR;
}

APIRET open_queue(std::uint32_t* owner_pid, HQUEUE* hq, const char* name) {
    if (!hq) return ERROR_INVALID_PARAMETER;
    *hq = 0;
    std::string folded;
    if (APIRET rc = check_name(name, &folded)) return rc;
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    auto it = r.named.find(folded);
    if (it == r.named.end()) return ERROR_QUE_NAME_NOT_EXIST;
    *hq = add_handle(r, Handle{it->second, false});
    if (owner_pid) *owner_pid = std::uint32_t(::getpid());
    return NO_ERROR;
}

APIRET close_queue(HQUEUE hq) {
    Registry& r = reg();
    std::shared_ptr<Queue> q;
    {
        std::lock_guard lk(r.mu);
        auto it = r.handles.find(hq);
        if (it == r.handles.end()) return ERROR_QUE_INVALID_HANDLE;
        if (it->second.owner) {
            q = it->second.q;
            // The name is free for a new queue from here on, while handles others opened stay in
            // the table and refer to the closed one.
            r.named.erase(q->name);
        }
        r.handles.erase(it);
    }
    // Set only for the owner's handle. The registry lock has been released by now, so the two
    // locks are not held together.
    if (q) {
        {
            std::lock_guard lk(q->mu);
            q->closed = true;
            q->elems.clear();
            q->on_arrival.clear();
        }
        q->cv.notify_all();
    }
    return NO_ERROR;
}

APIRET write_queue(HQUEUE hq, std::uint32_t request, std::uint32_t length, void* data,
                   std::uint32_t priority) {
    Handle h;
    if (!find(hq, &h)) return ERROR_QUE_INVALID_HANDLE;
    if (priority > kMaxPriority) return ERROR_INVALID_PARAMETER;
    std::vector<HEV> post;
    {
        std::lock_guard lk(h.q->mu);
        if (h.q->closed) return ERROR_QUE_INVALID_HANDLE;
        Element e;
        e.code = h.q->next_code++;
        // Zero must not become a code, as read and peek take it to mean the first element.
        if (h.q->next_code == 0) h.q->next_code = 1;
        e.req.pid = std::uint32_t(::getpid());
        e.req.request = request;
        e.length = length;
        e.data = data;
        e.priority = std::uint8_t(priority);
        auto& el = h.q->elems;
        if (h.q->order == QUE_LIFO) {
            el.push_front(e);
        } else if (h.q->order == QUE_PRIORITY) {
            auto it = el.begin();
            while (it != el.end() && it->priority >= e.priority) ++it;
            el.insert(it, e);
        } else {
            el.push_back(e);
        }
        // Taking the whole list leaves it empty, so a semaphore is posted once per registration
        // and a reader has to ask again for the next arrival.
        post.swap(h.q->on_arrival);
    }
    // Readers may be waiting for different elements, so they are all woken and look for
    // themselves.
    h.q->cv.notify_all();
    for (HEV s : post) post_event_sem(s);
    return NO_ERROR;
}

APIRET read_queue(HQUEUE hq, RequestData* req, std::uint32_t* length, void** data,
                  std::uint32_t element, bool wait, std::uint8_t* priority, HEV sem) {
    Handle h;
    if (!find(hq, &h)) return ERROR_QUE_INVALID_HANDLE;
    if (!h.owner) return ERROR_QUE_PROC_NOT_OWNED;
    std::unique_lock lk(h.q->mu);
    std::list<Element>::iterator pos;
    if (APIRET rc = locate(*h.q, lk, element, false, wait, sem, &pos)) return rc;
    hand_out(*pos, req, length, data, priority);
    // `lk` has been held since the element was located, so `pos` is still valid here.
    h.q->elems.erase(pos);
    return NO_ERROR;
}

APIRET peek_queue(HQUEUE hq, RequestData* req, std::uint32_t* length, void** data,
                  std::uint32_t* element, bool wait, std::uint8_t* priority, HEV sem) {
    // Holds the code to continue after on entry (0 for the first) and the code found on return, so
    // repeated calls walk through the queue.
    if (!element) return ERROR_INVALID_PARAMETER;
    Handle h;
    if (!find(hq, &h)) return ERROR_QUE_INVALID_HANDLE;
    if (!h.owner) return ERROR_QUE_PROC_NOT_OWNED;
    std::unique_lock lk(h.q->mu);
    std::list<Element>::iterator pos;
    if (APIRET rc = locate(*h.q, lk, *element, true, wait, sem, &pos)) return rc;
    hand_out(*pos, req, length, data, priority);
    *element = pos->code;
    return NO_ERROR;
}

APIRET purge_queue(HQUEUE hq) {
    Handle h;
    if (!find(hq, &h)) return ERROR_QUE_INVALID_HANDLE;
    if (!h.owner) return ERROR_QUE_PROC_NOT_OWNED;
    std::lock_guard lk(h.q->mu);
    h.q->elems.clear();
    return NO_ERROR;
}

APIRET query_queue(HQUEUE hq, std::uint32_t* count) {
    if (!count) return ERROR_INVALID_PARAMETER;
    Handle h;
    if (!find(hq, &h)) return ERROR_QUE_INVALID_HANDLE;
    std::lock_guard lk(h.q->mu);
    if (h.q->closed) return ERROR_QUE_INVALID_HANDLE;
    *count = std::uint32_t(h.q->elems.size());
    return NO_ERROR;
}

}  // namespace hrx
