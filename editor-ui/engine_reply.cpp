/*
 * Makes the engine exchanges that the cause and fix screens have in common: reading a list page,
 * deleting a row's object and getting a new identifier. Each sends its request over the link and
 * lets take_reply show any box and settle the result. Where the caller passes an output, it is
 * emptied first and filled only from a status 0 reply, so old data cannot pass for new.
 */
#include "editor-ui/engine_reply.h"

#include "editor-ui/texts.h"

namespace qneditor {

std::uint16_t request_list_page(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                std::uint16_t request, Warnings warnings, std::uint16_t list_type,
                                std::uint16_t page_size, std::string_view start,
                                std::vector<std::string>* rows) {
    rows->clear();
    std::string args = std::to_string(list_type) + "$" + std::to_string(page_size) + "$";
    args += start;
    const auto r = link.transact(request, args);
    const auto rc = take_reply(boxes, owner, r, warnings);
    if (r.status == 0) *rows = read_list_text(r.data);
    return rc;
}

std::uint16_t request_delete_row(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                                 std::string_view row, std::uint16_t request,
                                 std::uint16_t confirmed, Warnings confirmed_warnings) {
    // Without a blank or tab the whole row is taken; a row that starts with one gives an empty
    // identifier.
    const std::string id(row.substr(0, row.find_first_of(" \t")));
    if (id.empty()) return kNotFound;
    const auto r = link.transact(request, id);
    if (r.status != 2) return take_reply(boxes, owner, r, Warnings::kRefused);
    if (ask_engine_warning(boxes, owner, r.data) != kOk) return kNotConfirmed;
    return take_reply(boxes, owner, link.transact(confirmed, id), confirmed_warnings);
}

std::uint16_t request_new_id(EngineLink& link, const Boxes& boxes, std::uint32_t owner,
                             std::uint16_t request, std::string* id) {
    id->clear();
    const auto r = link.transact(request, "1");
    const auto rc = take_reply(boxes, owner, r, Warnings::kAsked);
    // A confirmed question carries no identifier to create an object with.
    if (r.status != 0) return refused(rc);
    *id = r.data;
    return id->empty() ? kNotFound : kOk;
}

}  // namespace qneditor
