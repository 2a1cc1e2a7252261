// Numbered message texts with insertions, from message files of the host's format.
//
// Threads: messages() and set_messages() from any thread (a seam: hrx/seam.h); a MessageSource
// itself is called from the engine's thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/model.h"

namespace qn {

class MessageSource {
public:
    virtual ~MessageSource() = default;
    // The text of message `number` of `file` with the insertions; it ends with CR LF. A number
    // or file that cannot be served gives a text that says so.
    virtual std::string get(std::string_view file, int number, const Strings& inserts) = 0;
};

// The host layer's message retrieval (message files found beside the program); a missing file
// or number gives the host layer's text that says so.
class FileMessages : public MessageSource {
public:
    std::string get(std::string_view file, int number, const Strings& inserts) override;
};

// The process's message source: FileMessages unless a test set another.
MessageSource& messages();
// Replaces it for every later messages(); null goes back to FileMessages. The source replaced
// stays alive, so a reference handed out before stays valid.
void set_messages(std::shared_ptr<MessageSource> m);

}  // namespace qn
