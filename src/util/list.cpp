// The circular doubly linked list of untyped pointers.
#include <new>

#include "zrutil.h"

Node_Class::Node_Class(void* d, Node_Class* prev, Node_Class* nxt)
    : previous(prev ? prev : this), next(nxt ? nxt : this), data(d) {}

// For a node linked only to itself, both writes land on the node, so no other memory is touched.
Node_Class::~Node_Class() {
    previous->next = next;
    next->previous = previous;
}

int Node_Class::AddNext(void* d) {
    if (!d) return 0;
    Node_Class* n = new (std::nothrow) Node_Class(d, this, next);
    if (!n) return 0;
    // The constructor set only the new node's own links, so the neighbours are joined here, while
    // next still names the old one.
    next->previous = n;
    next = n;
    return 1;
}

int Node_Class::AddPrev(void* d) {
    if (!d) return 0;
    Node_Class* n = new (std::nothrow) Node_Class(d, previous, this);
    if (!n) return 0;
    previous->next = n;
    previous = n;
    return 1;
}

void* Node_Class::DeleteNext() {
    if (previous == this) return nullptr;
    Node_Class* n = next;
    // The data pointer is copied out before delete frees the node; ~Node_Class then closes the
    // ring around the gap.
    void* d = n->data;
    delete n;
    return d;
}

void* Node_Class::DeletePrev() {
    if (previous == this) return nullptr;
    Node_Class* n = previous;
    void* d = n->data;
    delete n;
    return d;
}

void* List_Class::RemovePrev(Node_Class* node) {
    // The node before the first element is the sentinel: it is never removed.
    if (node->previous == this) return nullptr;
    void* d = node->DeletePrev();
    if (d) --count;
    return d;
}

List_Class::~List_Class() {
    // Both tests are needed: count is kept by the users and may exceed the nodes present.
    while (count > 0 && next != this) {
        if (DeleteNext()) --count;
    }
}
