#include "messages.h"

#include <mutex>
#include <vector>

#include "hrx/msg.h"

namespace qn {

std::string FileMessages::get(std::string_view file, int number, const Strings& inserts) {
    std::vector<const char*> ins;
    for (const auto& i : inserts) ins.push_back(i.c_str());
    std::string out;
    hrx::get_message(out, ins.data(), ins.size(), file, std::uint32_t(number));
    return out;
}

namespace {
std::mutex g_mu;
std::shared_ptr<MessageSource> g_msgs;
}  // namespace

MessageSource& messages() {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_msgs) g_msgs = std::make_shared<FileMessages>();
    return *g_msgs;
}

void set_messages(std::shared_ptr<MessageSource> m) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_msgs = std::move(m);
}

}  // namespace qn
