// Host return codes returned by the host layer.
//
// Every value is the host's own number except those marked "ours", which do not exist on the
// host and are chosen by this layer. Callers depend on exact values (the installers map 2, 3, 5,
// 15, 16, 18, 21, 29-33, 110, 112, 259 and 285; the queue classes test 337 and 343; the engine
// link tests 109 and 233). 999 is reserved for the programs' own logic failures and is never
// returned by the layer. The host's own text of every code the layer returns is in HRM001.MSG,
// message number = code.
//
// Threads: any; nothing here holds state.
#pragma once
#include <cstdint>

namespace hrx {

using APIRET = std::uint32_t;

enum : APIRET {
    NO_ERROR = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DRIVE = 15,
    ERROR_CURRENT_DIRECTORY = 16,
    ERROR_NO_MORE_FILES = 18,
    ERROR_NOT_SAME_DEVICE = 17,
    ERROR_NOT_READY = 21,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_LOCK_VIOLATION = 33,
    ERROR_BAD_NETPATH = 53,
    ERROR_BAD_NET_NAME = 67,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_INTERRUPT = 95,
    ERROR_TOO_MANY_SEMAPHORES = 100,
    ERROR_TOO_MANY_SEM_REQUESTS = 103,  // a mutex owner nested its requests too deep
    ERROR_SEM_OWNER_DIED = 105,
    ERROR_BROKEN_PIPE = 109,
    ERROR_OPEN_FAILED = 110,
    ERROR_BUFFER_OVERFLOW = 111,
    ERROR_DISK_FULL = 112,
    ERROR_SEM_TIMEOUT = 121,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_INVALID_NAME = 123,
    ERROR_ALREADY_EXISTS = 183,  // ours where the host would name a specific object kind
    ERROR_SEM_NOT_FOUND = 187,
    ERROR_BAD_PIPE = 230,
    ERROR_PIPE_BUSY = 231,
    ERROR_NO_DATA = 232,
    ERROR_PIPE_NOT_CONNECTED = 233,
    ERROR_MORE_DATA = 234,
    ERROR_THREAD_NOT_TERMINATED = 294,
    ERROR_NOT_OWNER = 288,
    ERROR_TOO_MANY_POSTS = 298,
    ERROR_ALREADY_POSTED = 299,
    ERROR_ALREADY_RESET = 300,
    ERROR_SEM_BUSY = 301,
    ERROR_INVALID_THREADID = 309,
    ERROR_QUE_INVALID_HANDLE = 337,  // queue handle not valid
    ERROR_QUE_NO_MEMORY = 334,
    ERROR_QUE_NAME_NOT_EXIST = 343,  // no queue of that name
    ERROR_QUE_EMPTY = 342,
    ERROR_QUE_DUPLICATE = 332,
    ERROR_QUE_ELEMENT_NOT_EXIST = 333,  // no element of that code in the queue
    ERROR_QUE_PROC_NOT_OWNED = 330,     // only the owner may read, peek or purge
    ERROR_TIMEOUT = 640,
    ERROR_DUPLICATE_NAME = 285,  // a semaphore (or other named object) of that name exists
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_MR_MSG_TOO_LONG = 316,     // message retrieval: text cut to the buffer
    ERROR_MR_MID_NOT_FOUND = 317,    // message retrieval: no such message number
    ERROR_MR_UN_ACC_MSGF = 318,      // message retrieval: message file cannot be read
    ERROR_MR_INV_MSGF_FORMAT = 319,  // message retrieval: file not in message-file form
    ERROR_MR_INV_IVCOUNT = 320,      // message retrieval: too many inserts
    ERROR_MR_UN_PERFORM = 321,       // message retrieval: no buffer
    // Ours: a blocking call of the layer woke because its thread was asked to stop.
    ERROR_THREAD_STOPPED = 61001,
};

// The host code for a Linux errno value (one mapping for the whole layer).
APIRET from_errno(int err);

// A short symbolic name of a code, for traces and tests ("ERROR_PIPE_BUSY"); "?" when unknown.
const char* code_name(APIRET rc);

}  // namespace hrx
