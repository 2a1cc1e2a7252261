// The message screens: the message list (210), the create-message panel (220) and the add-message
// list (235). open_message_list and open_add_messages (screens.h) open them; the message notebook
// they open is the notebook screens' (open_message_notebook).
//
// The knowledge base knows its messages by identifier; their texts come from the host message
// files (boxes.h). The message created last is marked in refilled lists (lists.h).
//
// Threads: the windowing task's thread only (window procedures); locks nothing.
#pragma once
#include <cstdint>
#include <string>

#include "editor-ui/screens.h"
#include "hrx/seam.h"

namespace qneditor {

enum : std::uint32_t {
    kMessageListPanel = 210,
    kCreateMessagePanel = 220,
    kMessageNotebookPanel = 225,
    kAddMessagePanel = 235,
};
// Controls and menu choices.
enum : std::uint16_t {
    kMessageList = 261,        // 210: the list
    kMessageOpenButton = 270,  // 210: open (hidden; the menu opens)
    kMessageSaveButton = 276,  // 210: save
    kMenuOpen = 252,           // 210: open the notebook; 235: find
    kMenuCreate = 254,
    kMenuDelete = 255,
    kMenuFind = 256,
    kMenuReload = 259,
    kMenuSave = 260,
    kCreateIdField = 257,     // 220
    kCreateTextField = 264,   // 220
    kCreateButton = 271,      // 220
    kShowTextButton = 272,    // 220
    kAddMessageList = 254,    // 235
    kAddMessageButton = 263,  // 235
};

// Numbers of EDITOR.MSG used by the message screens.
enum : std::uint32_t {
    kMsgNoIdentifier = 1009,
    kMsgAlreadyKnown = 1018,
};

// Fills the message list from the start (button 270 hidden): update_large_list's result.
std::uint16_t fill_message_list();

// Deletes the message of message-list row `row` through the engine (request 12; when the engine
// asks because links use it, and the user agrees, request 13). 0 when it was deleted;
// kNotConfirmed when the user declined; else the request's status (its box shown).
std::uint16_t delete_message(std::uint32_t owner, const std::string& row);

// Adds message `id` to the knowledge base: 0 when added (the new-item mark set to it); else the
// box shown was 1009 (empty), 1028 ("$" or a tab), 1041 (no message identifier), 1018 (known
// already), the host's text (no text to count the variables of) or the engine's, and the result
// is non-zero. Request 11 carries the number of distinct variables of the host text.
std::uint16_t create_message(std::uint32_t owner, const std::string& id);

// The host text of message `id` when it is not yet in the knowledge base: 0 with `*text`; else
// non-zero after the box (1009, 1028, 1041, 1018, the host's or the engine's).
std::uint16_t new_message_text(std::uint32_t owner, const std::string& id, std::string* text);

// The add-message list's Add for a page record: links the selected message (`id`) to the page's
// own end (request 28 on a cause's messages page, 31 on the trigger pages; warnings the user
// accepts count as success) and refreshes the page. 0 on success, else non-zero (its box shown).
std::uint16_t add_message_to_page(PageRecord& page, const std::string& id, std::uint32_t owner);

// Where the message screens hand over to the other screens. The default calls the screens.h
// entry points; tests put their own in its place.
class MessageHandoffs {
public:
    virtual ~MessageHandoffs() = default;
    virtual void open_notebook(std::uint32_t owner, const std::string& id, const std::string& text,
                               std::uint16_t source) {
        open_message_notebook(owner, id, text, source);
    }
    virtual void refresh_page(PageRecord& page) { refresh_page_after_add(page); }
    virtual std::uint16_t add_condition(CondRecord& cond, const std::string& id,
                                        std::uint32_t owner) {
        return add_condition_message(cond, id, owner);
    }
};
hrx::Seam<MessageHandoffs>& message_handoffs();

}  // namespace qneditor
