// Message retrieval from the host's numbered message files.
//
// Every message file is a text file of one format:
//     # comment
//     prefix ENG
//     0105 E The configuration file %1 cannot be read.
//     0002 I Problem %1 was reported
//         and a continuation line starts with blanks.
// A message is its number, its type and its text; continuation lines are joined to it with
// CR LF, without their leading blanks. Blank lines are ignored (a message holds no empty line);
// CR LF or LF line ends are both read. A file without a "prefix" line, a line that is none of
// the above, an unknown type or a number given twice makes the file not a message file. Types E, W,
// I, P and H come back as the 9-character identifier ("ENG0105E:"), a blank and the text; type N
// comes back bare. %1..%9 are replaced by the inserts in one pass (an insert's own "%2" stays as it
// is); a %n without an insert stays in the text. The text ends with CR LF.
//
// A bare file name is looked for, case folded, in every directory of $QUILLON_MSGPATH
// (colon-separated), then in the running executable's directory, then in the current directory;
// a name with a directory part is resolved as a host name (hrx/path.h). Parsed files are cached by
// path and modification time.
//
// Threads: every function may be called from any thread; retrieval locks the file cache (and
// the cache of directories that lacked a file) while it looks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hrx/codes.h"

namespace hrx {

// Fills `buffer` (not NUL-terminated) with message `number` of message file `file` and sets
// `length` to the bytes placed there.
//   NO_ERROR                  the whole message is in the buffer
//   ERROR_MR_MSG_TOO_LONG     the message was cut to `size` bytes
//   ERROR_MR_INV_IVCOUNT      more than 9 inserts
//   ERROR_MR_UN_PERFORM       no buffer (null or size 0); length 0
//   ERROR_FILE_NOT_FOUND      / ERROR_MR_UN_ACC_MSGF / ERROR_MR_INV_MSGF_FORMAT: the file
//   ERROR_MR_MID_NOT_FOUND    the file has no message `number`
// On a failure the buffer holds the host's own text for that code (from HRM001.MSG, with the
// number and file name as its inserts), cut to the buffer as well; when HRM001.MSG itself cannot
// be read, a fixed one-line text.
APIRET get_message(char* buffer, std::size_t size, const char* const* inserts, std::size_t count,
                   std::string_view file, std::uint32_t number, std::size_t& length);

// The same into a string, without a size limit.
APIRET get_message(std::string& out, const char* const* inserts, std::size_t count,
                   std::string_view file, std::uint32_t number);

// The directories a bare message or panel file name is looked for in, in order: each
// non-empty entry of $QUILLON_MSGPATH (colon-separated), the program's directory (when known),
// then ".". The variable is read at every call.
// Threads: any, while no thread changes the environment.
std::vector<std::filesystem::path> message_path();

// ---- For tests only ----------------------------------------------------------------------

// Drops every cached message file (tests that rewrite a file within one second of its stamp).
void clear_message_cache();

}  // namespace hrx
