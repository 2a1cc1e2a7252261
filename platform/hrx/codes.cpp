/*
 * Turns host errno values into the program's APIRET codes and turns those codes into printable
 * names. Both are stateless switches, so they can be called from different threads at once. The
 * errno mapping joins several host errors into one code, so the original errno cannot be recovered
 * from the result; a caller that needs it must keep it.
 */
#include "hrx/codes.h"

#include <cerrno>

namespace hrx {

// An errno without a case becomes ERROR_INVALID_FUNCTION, so an unexpected failure is not taken
// for success. The value is passed in rather than read from the global, so callers must hand over
// errno before another call can change it.
APIRET from_errno(int err) {
    switch (err) {
        case 0:
            return NO_ERROR;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        // A symbolic link loop or a file standing where a directory is needed is a fault of the
        // path; a missing last name or a missing parent both arrive as ENOENT above and give the
        // file code.
        case ENOTDIR:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        // The limit for the process and the limit for the whole system give the same code.
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        // An existing target reads as denied access, not as ERROR_FILE_EXISTS or
        // ERROR_ALREADY_EXISTS. Code that must tell the two apart has to test errno itself, as
        // make_private_dir does.
        case EEXIST:
        case ENOTEMPTY:
            return ERROR_ACCESS_DENIED;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EINTR:
            return ERROR_INTERRUPT;
        case EPIPE:
        case ECONNRESET:
            return ERROR_BROKEN_PIPE;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EIO:
            return ERROR_GEN_FAILURE;
        // A file over the size limit shares the code for a full disk or an exhausted quota.
        case EFBIG:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case ECONNREFUSED:
            return ERROR_PIPE_BUSY;
        case ENOTCONN:
            return ERROR_PIPE_NOT_CONNECTED;
        // EWOULDBLOCK has the same value as EAGAIN on Linux, so giving it its own case there would
        // not compile.
        case EAGAIN:
            return ERROR_NO_DATA;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed. An unlisted code gives "?", never null.
const char* code_name(APIRET rc) {
    switch (rc) {
// #x takes the argument as spelled, even when the name is itself a macro, so the text is the
// identifier and not its number.
#define N(x) \
    case x:  \
        return #x;
        // Two listed codes with equal values would be duplicate case labels, so the compiler
        // rejects such a clash. A newly added code prints as "?" until it gets an entry here.
        N(NO_ERROR)
        N(ERROR_INVALID_FUNCTION) N(ERROR_FILE_NOT_FOUND) N(ERROR_PATH_NOT_FOUND) N(
            ERROR_TOO_MANY_OPEN_FILES) N(ERROR_ACCESS_DENIED) N(ERROR_INVALID_HANDLE)
            N(ERROR_NOT_ENOUGH_MEMORY) N(ERROR_INVALID_DRIVE) N(ERROR_CURRENT_DIRECTORY) N(
                ERROR_NO_MORE_FILES) N(ERROR_NOT_SAME_DEVICE) N(ERROR_NOT_READY)
                N(ERROR_WRITE_FAULT) N(ERROR_READ_FAULT) N(ERROR_GEN_FAILURE) N(
                    ERROR_SHARING_VIOLATION) N(ERROR_LOCK_VIOLATION) N(ERROR_BAD_NETPATH)
                    N(ERROR_BAD_NET_NAME) N(ERROR_FILE_EXISTS) N(ERROR_INVALID_PARAMETER) N(
                        ERROR_INTERRUPT) N(ERROR_TOO_MANY_SEMAPHORES) N(ERROR_TOO_MANY_SEM_REQUESTS)
                        N(ERROR_SEM_OWNER_DIED) N(ERROR_BROKEN_PIPE) N(ERROR_OPEN_FAILED) N(
                            ERROR_BUFFER_OVERFLOW) N(ERROR_DISK_FULL) N(ERROR_SEM_TIMEOUT)
                            N(ERROR_INSUFFICIENT_BUFFER) N(ERROR_INVALID_NAME) N(
                                ERROR_ALREADY_EXISTS) N(ERROR_SEM_NOT_FOUND) N(ERROR_BAD_PIPE)
                                N(ERROR_PIPE_BUSY) N(ERROR_NO_DATA) N(ERROR_PIPE_NOT_CONNECTED) N(
                                    ERROR_MORE_DATA) N(ERROR_THREAD_NOT_TERMINATED)
                                    N(ERROR_NOT_OWNER) N(ERROR_TOO_MANY_POSTS) N(
                                        ERROR_ALREADY_POSTED) N(ERROR_ALREADY_RESET)
                                        N(ERROR_SEM_BUSY) N(ERROR_INVALID_THREADID) N(
                                            ERROR_QUE_INVALID_HANDLE) N(ERROR_QUE_NO_MEMORY)
                                            N(ERROR_QUE_NAME_NOT_EXIST) N(ERROR_QUE_EMPTY) N(
                                                ERROR_QUE_DUPLICATE) N(ERROR_QUE_ELEMENT_NOT_EXIST)
                                                N(ERROR_QUE_PROC_NOT_OWNED) N(ERROR_TIMEOUT)
                                                    N(ERROR_DUPLICATE_NAME)
                                                        N(ERROR_FILENAME_EXCED_RANGE)
                                                            N(ERROR_NO_MORE_ITEMS)
                                                                N(ERROR_MR_MSG_TOO_LONG) N(
                                                                    ERROR_MR_MID_NOT_FOUND)
                                                                    N(ERROR_MR_UN_ACC_MSGF) N(
                                                                        ERROR_MR_INV_MSGF_FORMAT)
                                                                        N(ERROR_MR_INV_IVCOUNT) N(
                                                                            ERROR_MR_UN_PERFORM)
                                                                            N(ERROR_THREAD_STOPPED)
#undef N
                                                                                default
            : return "?";
    }
}

}  // namespace hrx
