// Numbered message texts with insertions, from message files of the host's format.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model.h"

namespace qn {

class MessageSource {
public:
    virtual ~MessageSource() = default;
    // The text of message `number` of `file` with the insertions; it ends with CR LF. A number
    // or file that cannot be served gives a text that says so.
    virtual std::string get(std::string_view file, int number, const Strings& inserts) = 0;
};

// Reads message files of the form
//     prefix ENG
//     0105 E The configuration file %1 cannot be read.
//         continuation lines start with blanks
// from $QUILLON_MSGPATH, the running program's directory or the current directory.
class FileMessages : public MessageSource {
public:
    std::string get(std::string_view file, int number, const Strings& inserts) override;
};

MessageSource& messages();
void set_messages(std::shared_ptr<MessageSource> m);

// Formats one message of a message file's text (exposed for tests).
std::string format_message(std::string_view file_text, std::string_view file, int number,
                           const Strings& inserts);

}  // namespace qn
