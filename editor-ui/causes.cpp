#include "editor-ui/causes.h"

#include "editor-ui/engine_reply.h"
#include "editor-ui/texts.h"

namespace qneditor {
namespace {

// The result of a request refused with a box: never kOk.
std::uint16_t refused(std::uint16_t answer) { return answer == kOk ? kNotConfirmed : answer; }

}  // namespace

std::uint16_t get_cause_list(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                             std::uint16_t page_size, std::string_view start,
                             std::vector<std::string>* rows) {
    rows->clear();
    std::string args = "0$" + std::to_string(page_size) + "$";
    args += start;
    const auto r = link.transact(15, args);
    const auto rc = take_reply(boxes, owner, r, Warnings::kRefused);
    if (rc == kOk) *rows = read_list_text(r.data);
    return rc;
}

std::uint16_t set_causl_del_cause(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                  std::string_view row) {
    const std::string id(row.substr(0, row.find_first_of(" \t")));
    if (id.empty()) return kNotFound;
    const auto r = link.transact(14, id);
    if (r.status != 2) return take_reply(boxes, owner, r, Warnings::kRefused);
    if (ask_engine_warning(boxes, owner, r.data) != kOk) return kNotConfirmed;
    return take_reply(boxes, owner, link.transact(19, id), Warnings::kAsked);
}

std::uint16_t set_causl_sort_causes(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                    int order) {
    return take_reply(boxes, owner, link.transact(98, std::to_string(order)), Warnings::kAsked);
}

std::uint16_t get_new_cause_id(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                               std::string* id) {
    id->clear();
    const auto r = link.transact(17, "1");
    const auto rc = take_reply(boxes, owner, r, Warnings::kAsked);
    // A confirmed question carries no identifier to create a cause with.
    if (r.status != 0) return rc == kOk ? kNotConfirmed : rc;
    *id = r.data;
    return id->empty() ? kNotFound : kOk;
}

std::uint16_t set_cause_dsc(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                            std::uint16_t request, std::string_view id, std::string_view name,
                            std::string_view text) {
    if (name.empty()) return refused(boxes.error(owner, kMsgCauseNoName));
    if (text.empty()) return refused(boxes.error(owner, kMsgCauseNoText));
    if (!boxes.check_typed(owner, name, "cause name")) return kNotConfirmed;
    if (!boxes.check_typed(owner, text, "cause text")) return kNotConfirmed;
    std::string args(id);
    args += '\t';
    args += name;
    args += '\t';
    args += text;
    return take_reply(boxes, owner, link.transact(request, args), Warnings::kAsked);
}

std::uint16_t get_cause_dsc(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                            std::string_view id, CauseDsc* dsc) {
    *dsc = {};
    const auto r = link.transact(161, id);
    const auto rc = take_reply(boxes, owner, r, Warnings::kAsked);
    if (r.status != 0) return rc;  // a question's data is no cause
    std::string_view rest = r.data;
    dsc->name = std::string(next_field(rest));
    dsc->text = std::string(rest);
    return kOk;
}

std::string own_cause_id(const PageRecord& page) {
    if (page.type == PageType::kFixes && !page.cause_id.empty()) return page.cause_id;
    const std::string& name = page.type == PageType::kImpliedBy ? page.b.name : page.a.name;
    auto id = display_id(name);
    return id ? *id : name;
}

std::uint16_t set_csnb_append_cause(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                    const PageRecord& page, std::string_view chosen) {
    std::string args;
    if (page.type == PageType::kImplies) {
        args = own_cause_id(page) + "$";
        args += chosen;
    } else if (page.type == PageType::kImpliedBy) {
        const std::string own = own_cause_id(page);
        if (chosen == own)
            return refused(
                boxes.error(owner, kMsgLinkToItself, {"implication", "cause", "Implies"}));
        args = std::string(chosen) + "$" + own;
    } else {
        return refused(
            boxes.error(owner, kMsgNotOnThisPage, {std::to_string(unsigned(page.type))}));
    }
    return take_reply(boxes, owner, link.transact(65, args), Warnings::kAsked);
}

}  // namespace qneditor
