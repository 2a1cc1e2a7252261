// Stand-ins for host services whose implementation is not part of this build yet: each answers
// that the function is not available, so callers take their failure paths.
#include "hrx/file.h"
#include "hrx/msg.h"
#include "hrx/path.h"

namespace hrx {
#ifdef ZRUTIL_PENDING_MSG
APIRET get_message(char* buffer, std::size_t size, const char* const*, std::size_t, std::string_view,
                   std::uint32_t, std::size_t& length) {
    length = 0;
    if (buffer && size) buffer[0] = '\0';
    return ERROR_INVALID_FUNCTION;
}
#endif
#ifdef ZRUTIL_PENDING_FILE
APIRET file_open(std::string_view, Access, OpenAction, HFILE& out) {
    out = INVALID_HFILE;
    return ERROR_INVALID_FUNCTION;
}
APIRET file_write(HFILE, const void*, std::size_t, std::size_t& written) {
    written = 0;
    return ERROR_INVALID_FUNCTION;
}
APIRET file_close(HFILE) { return ERROR_INVALID_FUNCTION; }
APIRET read_text_file(std::string_view, std::string&) { return ERROR_INVALID_FUNCTION; }
APIRET append_record(std::string_view, std::string_view) { return ERROR_INVALID_FUNCTION; }
APIRET replace_file(std::string_view, std::string_view) { return ERROR_INVALID_FUNCTION; }
#endif
#ifdef ZRUTIL_PENDING_PATH
APIRET resolve_path(std::string_view, std::filesystem::path&) { return ERROR_INVALID_FUNCTION; }
#endif
}  // namespace hrx
