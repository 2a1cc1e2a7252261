// ZRUTIL: named queues between the threads of a process (Qserver owns and reads, Qclient
// writes) and the system's circular doubly linked list of untyped pointers.
#pragma once
#include <cstdint>

#include "hrx/queue.h"
#include "hrx/sem.h"
#include "zrtrace.h"

// ---- named queues ----

// The queue "\queues\" + name, owned and read by the constructing process. An element is a
// request word, a length and an address; the data is never copied. `rc` is 0 when the queue is
// ready, else the host's code (reported).
class Qserver {
public:
    std::uint32_t rc = 0;

    Qserver(const char* name, std::uint32_t flags);
    ~Qserver();
    Qserver(const Qserver&) = delete;
    Qserver& operator=(const Qserver&) = delete;

    // Removes one element: `wait` 0 blocks until one arrives, 1 returns at once (the host's
    // queue-empty code when there is none, `sem` then posted on the next arrival). `priority`
    // is filled when non-null; `element` 0 takes the first in the queue's order. Every non-zero
    // result is reported and returned.
    std::uint32_t Read(hrx::RequestData* request, void** data, std::uint32_t* length, char wait,
                       std::uint32_t sem, char* priority, std::uint32_t element);
    // 0 when an element is waiting, the host's queue-empty code otherwise; takes nothing.
    std::uint32_t Peak();

private:
    hrx::HQUEUE queue_ = 0;
    char name_[100] = {};
    Trace_Class* trace_ = nullptr;
    hrx::HEV event_ = 0;
};

// A writer of the queue "\queues\" + name. `rc` is 0 when open, 343 when no such queue exists
// (not reported), else the host's code (reported).
class Qclient {
public:
    std::uint32_t rc = 0;

    explicit Qclient(const char* name);
    ~Qclient();
    Qclient(const Qclient&) = delete;
    Qclient& operator=(const Qclient&) = delete;

    // Adds one element referring to `data`; never blocks. A non-zero result is reported.
    std::uint32_t Write(std::uint32_t request, void* data, std::uint32_t length,
                        std::uint32_t priority);

private:
    hrx::HQUEUE queue_ = 0;
    char name_[100] = {};
    std::uint32_t owner_ = 0;
    Trace_Class* trace_ = nullptr;
};

// ---- linked lists ----

// A node of a ring; a list's sentinel is a node with null data.
class Node_Class {
public:
    // A null previous or next stands for the node itself; the neighbours are not changed.
    Node_Class(void* data = nullptr, Node_Class* previous = nullptr, Node_Class* next = nullptr);
    // Unlinks the node from its neighbours; the data is not touched.
    ~Node_Class();
    Node_Class(const Node_Class&) = delete;
    Node_Class& operator=(const Node_Class&) = delete;

    // Links a new node holding `data` directly after (before) this node: 1, or 0 for null data
    // or no memory.
    int AddNext(void* data);
    int AddPrev(void* data);
    // Unlinks and frees the node after (before) this one and returns its data; null when this
    // node is linked to itself. Never applied to the sentinel by a caller.
    void* DeleteNext();
    void* DeletePrev();

    Node_Class* previous;
    Node_Class* next;
    void* data;
};

// A circular list with its own sentinel; the users keep `count`.
class List_Class : public Node_Class {
public:
    List_Class() : Node_Class(nullptr, nullptr, nullptr), count(0) {}
    // Frees the nodes (never the data) while the count is positive and the list not empty.
    ~List_Class();

    // Removes the element before `node` and counts down; null (and nothing removed) when that
    // element would be the sentinel itself.
    void* RemovePrev(Node_Class* node);

    std::int32_t count;
};
