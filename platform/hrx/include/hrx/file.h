// Host file services with host-style names (see hrx/path.h) and host return codes.
//
// Every function takes names as the Parts write them and returns a host code; errno is mapped
// once, by from_errno (hrx/codes.h). Writes are byte for byte: text written with CR LF keeps it.
//
// Threads: every function may be called from any thread. Names resolve through the drive table
// (hrx/path.h, locked per machine); a file handle is the caller's and is not locked; open
// searches are kept in one locked table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hrx/codes.h"

namespace hrx {

using HFILE = std::int32_t;
constexpr HFILE INVALID_HFILE = -1;

// How an open treats an existing or missing file.
enum class OpenAction {
    open_existing,       // fails with ERROR_FILE_NOT_FOUND when missing
    create_new,          // fails with ERROR_FILE_EXISTS when present
    open_or_create,      // keeps the contents
    create_or_truncate,  // empties an existing file
};

enum class Access { read, write, read_write, append };  // append: every write goes to the end

// What an opener denies to other openers. The deny modes are advisory locks held while the file
// is open (shared for deny_write, exclusive for deny_read_write): an open whose deny mode clashes
// with a held one gives ERROR_SHARING_VIOLATION, and so do file_delete, file_move, replace_file
// and a copy onto the file while any deny mode is held ("in use"). deny_none takes no lock.
// Every program that loads this layer holds such a lock (shared) on its own executable and on
// the libraries it loaded from the executable's directory while it runs, so its files are in
// use as a running program's are on the host.
enum class Share { deny_none, deny_write, deny_read_write };

// Opens a file. A directory gives ERROR_ACCESS_DENIED; a missing directory on the way
// ERROR_PATH_NOT_FOUND.
APIRET file_open(std::string_view name, Access access, OpenAction action, HFILE& out,
                 Share share = Share::deny_none);
// Reads up to `size` bytes; `got` is 0 at the end of the file.
APIRET file_read(HFILE h, void* buffer, std::size_t size, std::size_t& got);
// Writes all `size` bytes as one write (one record of a shared append).
APIRET file_write(HFILE h, const void* data, std::size_t size, std::size_t& written);
enum class Seek { begin, current, end };
APIRET file_seek(HFILE h, std::int64_t offset, Seek from, std::int64_t& new_pos);
// The size of an open file, and setting it (cutting or zero-extending).
APIRET file_size(HFILE h, std::uint64_t& size);
APIRET file_set_size(HFILE h, std::uint64_t size);
// Flushes the file's data to the disk.
APIRET file_flush(HFILE h);
APIRET file_close(HFILE h);

// Attribute bits as the host reports them.
enum : std::uint32_t {
    ATTR_NORMAL = 0x00,
    ATTR_READONLY = 0x01,
    ATTR_HIDDEN = 0x02,  // never set here: Linux has no hidden bit (names beginning "." are shown)
    ATTR_SYSTEM = 0x04,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,  // every regular file carries it
};

// Local date and time of the last write, to the second (the host's own file system keeps
// two-second steps; callers compare stamps for equality, never for a step).
struct FileStamp {
    int year = 0, month = 0, day = 0;
    int hours = 0, minutes = 0, seconds = 0;
    bool operator==(const FileStamp&) const = default;
};

struct FileInfo {
    std::string name;        // the entry's name as spelled on disk (no directory)
    std::uint64_t size = 0;  // bytes; 0 for a directory
    std::uint32_t attributes = ATTR_NORMAL;
    FileStamp written;
};

// Existence, size, attributes and last-write stamp of one entry.
APIRET file_info(std::string_view name, FileInfo& out);
bool file_exists(std::string_view name);

APIRET file_delete(std::string_view name);  // a file, not a directory
// Renames or moves a file or directory. An existing target gives ERROR_ACCESS_DENIED (the host
// never replaces on move); a move across file systems copies then deletes.
APIRET file_move(std::string_view from, std::string_view to);
// Copies a file's bytes and last-write date (a new target also takes the source's execute
// permissions, so that a copied program runs); an existing target is replaced (atomically) unless
// `fail_if_exists`, which gives ERROR_FILE_EXISTS. A directory as the target gives
// ERROR_ACCESS_DENIED.
APIRET file_copy(std::string_view from, std::string_view to, bool fail_if_exists = false);
APIRET dir_create(std::string_view name);  // ERROR_ACCESS_DENIED when present
// Removes an empty directory: ERROR_ACCESS_DENIED when it is not empty, ERROR_CURRENT_DIRECTORY
// when it is a drive's current directory here or the working directory of any process of this
// user.
APIRET dir_remove(std::string_view name);

// Reads a whole file into `out`, bytes as they are (CR kept; the caller drops CR as it must).
APIRET read_text_file(std::string_view name, std::string& out);

// Replaces a file's contents atomically: other processes see the old or the new file, never a
// part. A temporary file is made in the same directory (exclusive, never through a symbolic
// link), written, flushed to disk and renamed over the file (a symbolic link at the name is
// replaced, not followed: the file takes a new file's mode). The old file's permissions are
// kept. On any failure the old file stays as it was and the temporary file is removed.
APIRET replace_file(std::string_view name, std::string_view contents);

// Appends one record to a file shared with other threads and processes (created when missing):
// opened for appending, one write of the whole record, closed. Records never interleave.
APIRET append_record(std::string_view name, std::string_view record);

// Directory search. `pattern` is a host name whose last component may hold "*" and "?",
// matched case-insensitively. As on the host, `attributes` says which special entries are
// reported besides ordinary files: directories only when it holds ATTR_DIRECTORY (hidden and
// system bits are accepted and change nothing, no entry carries them); "." and ".." are never
// reported. Entries come in name order. find_first gives ERROR_NO_MORE_FILES when nothing
// matches (the handle is then not open) and ERROR_PATH_NOT_FOUND when the directory is missing.
using HDIR = std::int32_t;
APIRET find_first(std::string_view pattern, std::uint32_t attributes, HDIR& handle, FileInfo& out);
APIRET find_next(HDIR handle, FileInfo& out);  // ERROR_NO_MORE_FILES at the end
APIRET find_close(HDIR handle);

}  // namespace hrx
