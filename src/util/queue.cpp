// Named queues: Qserver owns and reads a queue of the process, Qclient writes to it.
#include <cstdio>
#include <cstring>
#include <new>

#include "zrerror.h"
#include "zrutil.h"

namespace {

constexpr const char* kPrefix = "\\queues\\";

// "\queues\" + name into the 100-character buffer; false when it does not fit.
bool build_name(char (&out)[100], const char* name) {
    // The prefix takes 8 characters and the terminator one, so a name of up to 91 characters fits:
    // 8 + 91 = 99 passes, while 100 is refused. A null name counts as empty.
    const std::size_t n = std::strlen(kPrefix) + (name ? std::strlen(name) : 0);
    if (n >= sizeof out) return false;
    std::snprintf(out, sizeof out, "%s%s", kPrefix, name ? name : "");
    return true;
}

// Entry and exit blocks around an operation when bit 0x08 is set.
class Bracket {
public:
    // Only the name's pointer is kept, so the text must outlive the object; the callers here pass
    // literals. A null trace object turns both blocks off.
    Bracket(Trace_Class* t, const char* name) : t_(t), name_(name) {
        if (t_ && (Trace_Class::active_trace_items & Trace_Class::kMethods))
            t_->Entering(name_, nullptr);
    }
    ~Bracket() {
        if (t_ && (Trace_Class::active_trace_items & Trace_Class::kMethods))
            t_->Exiting(name_, nullptr);
    }

private:
    Trace_Class* t_;
    const char* name_;
};

}  // namespace

// ---- Qserver ----

Qserver::Qserver(const char* name, std::uint32_t flags) {
    // Without memory this leaves trace_ null, which Bracket tests for and delete accepts, so the
    // queue works untraced.
    trace_ = new (std::nothrow) Trace_Class(1);
    Bracket b(trace_, "Qserver::Qserver()");
    event_ = 0;
    if (!build_name(name_, name)) {
        rc = hrx::ERROR_FILENAME_EXCED_RANGE;  // refused: the name buffer cannot hold it
        LogError(rc, "QSERVER.CPP", __LINE__, "Qserver::Qserver", "queue name too long");
        return;
    }
    rc = hrx::create_queue(&queue_, flags, name_);
    if (rc != hrx::NO_ERROR) {
        LogError(rc, "QSERVER.CPP", __LINE__, "Qserver::Qserver", "create_queue");
        // The destructor runs even after a failed open, so the handle is put back to a known 0.
        queue_ = 0;
        return;
    }
    rc = hrx::create_event_sem(nullptr, &event_, false);
    // The semaphore serves Peak, and 0 tells the destructor that there is none to close.
    if (rc != hrx::NO_ERROR) event_ = 0;
}

Qserver::~Qserver() {
    {
        // The inner block ends the Bracket before trace_ is deleted, because its destructor still
        // writes the exit block through that object.
        Bracket b(trace_, "Qserver::~Qserver()");
        const std::uint32_t r = hrx::close_queue(queue_);
        if (r != hrx::NO_ERROR)
            LogError(r, "QSERVER.CPP", __LINE__, "Qserver::~Qserver", "close_queue");
        if (event_) hrx::close_event_sem(event_);
    }
    delete trace_;
}

std::uint32_t Qserver::Read(hrx::RequestData* request, void** data, std::uint32_t* length,
                            char wait, std::uint32_t sem, char* priority, std::uint32_t element) {
    Bracket b(trace_, "Qserver::Read()");
    std::uint8_t prio = 0;
    // The wait flag is turned round for the host: 0 passes true, any other value passes false. The
    // priority goes to a local first because the caller's pointer may be null.
    const std::uint32_t r =
        hrx::read_queue(queue_, request, length, data, element, wait == 0, &prio, hrx::HEV(sem));
    if (priority) *priority = char(prio);
    // A stop request ends a blocked read the way a forced end of its thread would: no failure.
    if (r != hrx::NO_ERROR && r != hrx::ERROR_THREAD_STOPPED)
        LogError(r, "QSERVER.CPP", __LINE__, "Qserver::Read", "read_queue");
    return r;
}

// The Bracket closes before the host call, so the entry and exit blocks do not enclose the peek.
// What the host fills in goes to locals and is dropped; only the code is returned, and it is not
// logged, as an empty queue is an ordinary answer.
std::uint32_t Qserver::Peak() {
    { Bracket b(trace_, "Qserver::Peak()"); }
    hrx::RequestData req;
    std::uint32_t length = 0, element = 0;
    void* data = nullptr;
    std::uint8_t prio = 0;
    return hrx::peek_queue(queue_, &req, &length, &data, &element, false, &prio, event_);
}

// ---- Qclient ----

Qclient::Qclient(const char* name) {
    trace_ = new (std::nothrow) Trace_Class(1);
    Bracket b(trace_, "Qclient::Qclient()");
    if (!build_name(name_, name)) {
        rc = hrx::ERROR_FILENAME_EXCED_RANGE;
        LogError(rc, "QCLIENT.CPP", __LINE__, "Qclient::Qclient", "queue name too long");
        return;
    }
    rc = hrx::open_queue(&owner_, &queue_, name_);
    if (rc != hrx::NO_ERROR) {
        queue_ = 0;
        // A missing queue is left to the caller, who finds the code in rc.
        if (rc != hrx::ERROR_QUE_NAME_NOT_EXIST)
            LogError(rc, "QCLIENT.CPP", __LINE__, "Qclient::Qclient", "open_queue");
    }
}

Qclient::~Qclient() {
    {
        Bracket b(trace_, "Qclient::~Qclient()");
        const std::uint32_t r = hrx::close_queue(queue_);
        // A client whose open failed still comes here with handle 0, so the invalid-handle code is
        // not reported.
        if (r != hrx::NO_ERROR && r != hrx::ERROR_QUE_INVALID_HANDLE)
            LogError(r, "QCLIENT.CPP", __LINE__, "Qclient::~Qclient", "close_queue");
    }
    delete trace_;
}

// Only the address is queued, so the data must stay valid until the reader has finished with it.
std::uint32_t Qclient::Write(std::uint32_t request, void* data, std::uint32_t length,
                             std::uint32_t priority) {
    Bracket b(trace_, "Qclient::Write()");
    const std::uint32_t r = hrx::write_queue(queue_, request, length, data, priority);
    if (r != hrx::NO_ERROR) LogError(r, "QCLIENT.CPP", __LINE__, "Qclient::Write", "write_queue");
    return r;
}
