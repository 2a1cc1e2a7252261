// Mailslots of the LAN services.
//
// A mailslot "\MAILSLOT\NAME" of a computer is an AF_UNIX datagram socket at
// <computer home>/mailslot/<NAME upper-cased>, made once per computer. Writers address
// "\MAILSLOT\NAME" (their own computer), "\\COMPUTER\MAILSLOT\NAME" (one computer of the
// domain, possibly their own) or "\\*\MAILSLOT\NAME" (every computer of the domain that has the
// slot, the writer's own included). Prefixes fold case and take either separator; NAME is 1 to
// 64 characters of A-Z, a-z, 0-9, '_', '-', '.' and '$', not starting with '.'.
//
// Every writer sends from an address inside its own computer's home, so the reader learns the
// sending computer from the datagram itself; datagrams from any other address are dropped.
// A slot holds about ten messages (the transport's queue); class 1 writes wait while it is
// full, class 2 writes never wait and are lost when it is full.
//
// Reads block through hrx/wait.h: they honour the clock source and wake with
// ERROR_THREAD_STOPPED on a stop request of their thread, and with ERROR_INVALID_HANDLE when
// the slot is deleted. An invalid name gives ERROR_INVALID_NAME, a path too long for a socket
// address ERROR_FILENAME_EXCED_RANGE; a failed socket call gives its host code.
//
// Threads: every function may be called from any thread. The slot registry's mutex is held
// only to look a handle up; reads and writes wait without it. Several threads may read one slot
// (each message goes to one of them).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "hrx/codes.h"
#include "hrx/wait.h"

namespace lan {

using hrx::APIRET;

// A mailslot handle of this process (never 0), valid until `delete_mailslot`.
using HMAILSLOT = std::uint32_t;

enum MailClass : std::uint16_t { kFirstClass = 1, kSecondClass = 2 };

// Makes the mailslot `name` ("\MAILSLOT\NAME") on this computer. `max_message` is the longest
// message it takes (longer ones are dropped on arrival); `slot_size` is recorded. A slot that
// exists on this computer (made by any live process) gives ERROR_ALREADY_EXISTS; a
// `max_message` of 0 or a null `out` ERROR_INVALID_PARAMETER, a name with a computer part
// ERROR_INVALID_NAME.
APIRET make_mailslot(std::string_view name, std::uint32_t max_message, std::uint32_t slot_size,
                     HMAILSLOT* out);

// Reads the next message, waiting up to `ms` of clock time (kIndefinite: no limit;
// ERROR_SEM_TIMEOUT when none came). `sender` (may be null) receives the sending computer's
// name as its home directory spells it. A message longer than `len` gives its first `len`
// bytes and ERROR_MORE_DATA; its rest is lost. ERROR_INVALID_HANDLE for an unknown or deleted
// slot, ERROR_INVALID_PARAMETER for a null `got` (or `buf` with a length), ERROR_THREAD_STOPPED.
APIRET read_mailslot(HMAILSLOT h, void* buf, std::uint32_t len, std::uint32_t* got,
                     std::string* sender, hrx::Timeout ms = hrx::kIndefinite);

// Writes one message. `cls` is kFirstClass (waits up to `ms` while the slot is full:
// ERROR_SEM_TIMEOUT) or kSecondClass (never waits; lost when the slot is full, still NO_ERROR).
// `priority` is accepted and has no effect (a slot is read in arrival order). A named computer
// without the slot gives ERROR_PATH_NOT_FOUND, a computer without a home ERROR_BAD_NETPATH; a
// broadcast reaches whoever has the slot and succeeds when nobody has (a class 1 broadcast stops
// only for ERROR_THREAD_STOPPED). An unknown class gives ERROR_INVALID_PARAMETER, as does a
// message longer than the transport takes.
APIRET write_mailslot(std::string_view name, const void* buf, std::uint32_t len,
                      std::uint16_t priority, std::uint16_t cls,
                      hrx::Timeout ms = hrx::kIndefinite);

// Deletes the slot: removes its socket file and wakes its blocked readers.
// ERROR_INVALID_HANDLE for an unknown handle.
APIRET delete_mailslot(HMAILSLOT h);

}  // namespace lan
