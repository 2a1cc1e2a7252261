// Named queues of the host layer ("\QUEUES\..."), inside one process.
//
// The creating call makes the owner handle: only owner handles read, peek and purge. Other
// handles come from `open_queue` and write. An element carries a request word, a length, a data
// address and a priority (0..15); the data is never copied, the reader receives the address the
// writer gave. Writing never blocks. Closing an owner handle deletes the queue: blocked readers
// wake with ERROR_QUE_INVALID_HANDLE and writers' handles become invalid. Names compare without
// regard to case.
//
// Threads: every function may be called from any thread of the process. Each locks the queue
// registry and the queue for the time of the call; a blocked read or peek waits with the locks
// released. Any thread may read through an owner handle, not only the one that created it.
#pragma once
#include <cstdint>

#include "hrx/codes.h"
#include "hrx/sem.h"
#include "hrx/wait.h"

namespace hrx {

using HQUEUE = std::uint32_t;  // never 0

// Ordering of elements, given at creation.
enum : std::uint32_t {
    QUE_FIFO = 0,      // first in, first out
    QUE_LIFO = 1,      // last in, first out
    QUE_PRIORITY = 2,  // highest priority first, first in first out within one priority
};

// What the reader learns of an element's writer.
struct RequestData {
    std::uint32_t pid = 0;      // the writer's process id
    std::uint32_t request = 0;  // the writer's request word
};

// Creates a queue; ERROR_QUE_DUPLICATE when the name is taken, ERROR_INVALID_NAME when it does
// not begin with "\QUEUES\", ERROR_INVALID_PARAMETER for an unknown ordering.
APIRET create_queue(HQUEUE* hq, std::uint32_t order, const char* name);
// Opens an existing queue for writing; ERROR_QUE_NAME_NOT_EXIST when there is none.
APIRET open_queue(std::uint32_t* owner_pid, HQUEUE* hq, const char* name);
// Closes a handle (the owner's deletes the queue). ERROR_QUE_INVALID_HANDLE for an unknown one.
APIRET close_queue(HQUEUE hq);
// Adds an element; never blocks. ERROR_QUE_INVALID_HANDLE when the queue is gone,
// ERROR_INVALID_PARAMETER for a priority above 15.
APIRET write_queue(HQUEUE hq, std::uint32_t request, std::uint32_t length, void* data,
                   std::uint32_t priority);
// Removes and returns an element: `element` 0 takes the first in the queue's order, otherwise
// the element of that code (as a peek gave it). With `wait` true the call blocks until an element
// is there (waking with ERROR_THREAD_STOPPED on a stop, ERROR_QUE_INVALID_HANDLE on close); with
// `wait` false an empty queue gives ERROR_QUE_EMPTY and, when `sem` is non-zero, that event
// semaphore is posted when the next element arrives. `priority` is filled when non-null.
// ERROR_QUE_PROC_NOT_OWNED through a handle that is not the owner's.
APIRET read_queue(HQUEUE hq, RequestData* req, std::uint32_t* length, void** data,
                  std::uint32_t element, bool wait, std::uint8_t* priority, HEV sem);
// Like read_queue but leaves the element in the queue. `*element` 0 looks at the first element,
// otherwise at the one after that code; on return it holds the code of the element seen.
APIRET peek_queue(HQUEUE hq, RequestData* req, std::uint32_t* length, void** data,
                  std::uint32_t* element, bool wait, std::uint8_t* priority, HEV sem);
// Removes every element (owner only): ERROR_QUE_INVALID_HANDLE for an unknown handle,
// ERROR_QUE_PROC_NOT_OWNED through a handle that is not the owner's.
APIRET purge_queue(HQUEUE hq);
// The number of elements; ERROR_QUE_INVALID_HANDLE for an unknown handle,
// ERROR_INVALID_PARAMETER for a null `count`.
APIRET query_queue(HQUEUE hq, std::uint32_t* count);

}  // namespace hrx
