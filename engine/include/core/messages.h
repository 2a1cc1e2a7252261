// Numbered message texts with insertions, from message files of the host's format.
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

// The host layer's message retrieval (message files found beside the program).
class FileMessages : public MessageSource {
public:
    std::string get(std::string_view file, int number, const Strings& inserts) override;
};

MessageSource& messages();
void set_messages(std::shared_ptr<MessageSource> m);

}  // namespace qn
