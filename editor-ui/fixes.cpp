#include "editor-ui/fixes.h"

#include "editor-ui/engine_reply.h"
#include "editor-ui/texts.h"

namespace qneditor {
namespace {

// The result of a request refused with a box: never kOk.
std::uint16_t refused(std::uint16_t answer) { return answer == kOk ? kNotConfirmed : answer; }

}  // namespace

std::uint16_t get_fixl_list(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                            std::uint16_t page_size, std::string_view start,
                            std::vector<std::string>* rows) {
    rows->clear();
    std::string args = "0$" + std::to_string(page_size) + "$";
    args += start;
    const auto r = link.transact(81, args);
    const auto rc = take_reply(boxes, owner, r, Warnings::kAsked);
    if (r.status == 0) *rows = read_list_text(r.data);
    return rc;
}

std::uint16_t set_fixl_del_fix(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                               std::string_view row) {
    const std::string id(row.substr(0, row.find_first_of(" \t")));
    if (id.empty()) return kNotFound;
    const auto r = link.transact(82, id);
    if (r.status != 2) return take_reply(boxes, owner, r, Warnings::kRefused);
    if (ask_engine_warning(boxes, owner, r.data) != kOk) return kNotConfirmed;
    return take_reply(boxes, owner, link.transact(83, id), Warnings::kRefused);
}

std::uint16_t get_new_fix_id(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                             std::string* id) {
    id->clear();
    const auto r = link.transact(84, "1");
    const auto rc = take_reply(boxes, owner, r, Warnings::kAsked);
    // A confirmed question carries no identifier to create a fix with.
    if (r.status != 0) return rc == kOk ? kNotConfirmed : rc;
    *id = r.data;
    return id->empty() ? kNotFound : kOk;
}

std::uint16_t set_fixl_crt(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                           std::string_view id, std::string_view text) {
    if (id.empty()) return refused(boxes.error(owner, kMsgFixNoId));
    if (text.empty()) return refused(boxes.error(owner, kMsgFixNoText));
    if (!boxes.check_typed(owner, text, "recommended action text")) return kNotConfirmed;
    std::string args(id);
    args += '\t';
    args += text;
    return take_reply(boxes, owner, link.transact(85, args), Warnings::kAsked);
}

std::uint16_t get_fix_txt(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                          std::string_view id, std::string* text) {
    text->clear();
    if (id.empty()) return refused(boxes.error(owner, kMsgFixNoId));
    const auto r = link.transact(86, id);
    const auto rc = take_reply(boxes, owner, r, Warnings::kAsked);
    if (r.status == 0) *text = r.data;
    return rc;
}

std::uint16_t set_csnb_append_fix(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                  std::string_view cause, std::string_view fix) {
    std::string args(cause);
    args += '$';
    args += fix;
    return take_reply(boxes, owner, link.transact(80, args), Warnings::kAsked);
}

}  // namespace qneditor
