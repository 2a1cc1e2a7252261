// The domain's key: read from a file that only its owner can read; never built in, never
// logged, never shown.
#pragma once
#include <string>

#include "net/frame.h"

namespace net {

// Reads the key in `path`: 32 bytes, raw or as 64 hexadecimal digits (a final newline is
// allowed). Refused, with `error` saying why (never the key's bytes), when the file is not a
// regular file, is not owned by this process's user, can be read or written by its group or by
// others, or does not hold a key. The bytes read are wiped from every buffer but `out`.
// Threads: any.
bool load_key(const std::string& path, Key* out, std::string* error);

}  // namespace net
