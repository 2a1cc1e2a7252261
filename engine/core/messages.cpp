/*
 * Serves message texts by handing the insertions to the host layer, and holds the one message
 * source that messages() returns and set_messages() swaps.
 */
#include "core/messages.h"

#include <vector>

#include "hrx/msg.h"
#include "hrx/seam.h"

namespace qn {

std::string FileMessages::get(std::string_view file, int number, const Strings& inserts) {
    std::vector<const char*> ins;
    // The pointers borrow from inserts, which must stay unchanged until get_message returns.
    for (const auto& i : inserts) ins.push_back(i.c_str());
    std::string out;
    hrx::get_message(out, ins.data(), ins.size(), file, std::uint32_t(number));
    return out;
}

namespace {
std::shared_ptr<MessageSource> make_file_messages() { return std::make_shared<FileMessages>(); }
constinit hrx::Seam<MessageSource> g_msgs{make_file_messages};
}  // namespace

MessageSource& messages() { return g_msgs.get(); }

void set_messages(std::shared_ptr<MessageSource> m) { g_msgs.set(std::move(m)); }

}  // namespace qn
