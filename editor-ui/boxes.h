// The editor's message boxes and the texts of knowledge-base messages.
//
// Every text the editor shows is a numbered message of EDITOR.MSG; boxes are the panels 222
// (error), 223 (warning, used as a question) and 224 (note) of the editor's panel file, and
// button 251 is the affirmative one. Knowledge-base message texts come from the message file
// named by the identifier's prefix and ".MSG".
//
// Threads: the windowing task's thread (boxes are modal to it); locks nothing of its own.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "editor-ui/texts.h"
#include "pnx24/pnx.h"

namespace qneditor {

// Panel numbers of the boxes, the affirmative button and the owner used where no panel is at hand.
enum : std::uint32_t { kErrorBox = 222, kWarningBox = 223, kNoteBox = 224 };
constexpr std::uint16_t kAffirmative = 251;
constexpr std::uint32_t kNoOwner = pnx::PNX_DESKTOP;

// Results shared by the editor's routines.
inline constexpr std::uint16_t kOk = 0;
inline constexpr std::uint16_t kNoMemory = 2;
inline constexpr std::uint16_t kNotConfirmed = 5;
inline constexpr std::uint16_t kListEmpty = 25;
inline constexpr std::uint16_t kNotFound = 26;
inline constexpr std::uint16_t kNothingSelected = 27;

// Numbers of EDITOR.MSG used by these routines and their callers.
enum : std::uint32_t {
    kMsgPanelInvalid = 1011,
    kMsgKbLoaded = 1014,
    kMsgNoMemory = 1015,
    kMsgPipeFailure = 1016,
    kMsgUnsavedExit = 1017,
    kMsgSaved = 1019,
    kMsgReload = 1025,  // load the base anew? (the list's name)
    kMsgNothingSelected = 1021,
    kMsgEngineBase = 1030,   // the engine's message k is shown as 1030 + k,
    kMsgEngineMoved = 2030,  // or 2030 + k where 1030 + k is a caption (engine_message_number)
    kMsgBadMessageId = 1041,
    kMsgBadCharacter = 1028,
};

class Boxes {
public:
    // `client`: the editor's client (its panel file holds the boxes); `file`: the editor's
    // message file, "EDITOR.MSG".
    explicit Boxes(pnx::ULCLIENT client, std::string file = "EDITOR.MSG")
        : client_(client), file_(std::move(file)) {}

    // The text of EDITOR.MSG message `number` with `inserts`, without its line end (the host's
    // own text when the message cannot be had).
    std::string text(std::uint32_t number, const std::vector<std::string>& inserts = {}) const;
    // A caption: the same text without the identifier of a typed message.
    std::string caption(std::uint32_t number) const;

    // Error box with message `number`: kNotConfirmed when the affirmative button was pressed,
    // else the box's answer (or the windowing library's code when it could not show it).
    std::uint16_t error(std::uint32_t owner, std::uint32_t number,
                        const std::vector<std::string>& inserts = {}) const;
    // Error box showing `text` as it stands; results as error().
    std::uint16_t error_text(std::uint32_t owner, std::string_view text) const;
    // Warning box asking with message `number` (shown without its identifier): kOk for the
    // affirmative button, else kNotConfirmed.
    std::uint16_t question(std::uint32_t owner, std::uint32_t number,
                           const std::vector<std::string>& inserts = {}) const;
    // Note box with message `number`: kOk for the affirmative button, else kNotConfirmed.
    std::uint16_t note(std::uint32_t owner, std::uint32_t number) const;

    // Refuses a typed text that holds "$" or a tab with an error box (message 1042 with the
    // field's caption); true when the text may be sent.
    bool check_typed(std::uint32_t owner, std::string_view text, std::string_view field) const;

    pnx::ULCLIENT client() const { return client_; }

private:
    std::uint16_t show(std::uint32_t box, std::uint32_t owner, const std::string& text) const;

    pnx::ULCLIENT client_;
    std::string file_;
};

// The texts of knowledge-base messages.
struct MessageText {
    std::uint16_t rc = 0;  // 0; a box's result for an identifier that is none; the host's code
    std::string text;      // the text, or what the retrieval gave when it failed
};

// The text of the knowledge-base message `id`. An identifier that is none shows message 1041
// with it; a failed retrieval shows the host's text, unless `quiet`.
MessageText message_text(const Boxes& boxes, std::uint32_t owner, std::string_view id,
                         bool quiet = false);

// The variables of knowledge-base message `id` ("%1".."%9", each counted once); -1 when its
// text cannot be had (the box was shown).
int message_vars(const Boxes& boxes, std::uint32_t owner, std::string_view id);

// The message-list rows of the counted identifier list `data`: "<id>\t<text>", or
// "<id>\t********* <retrieval text>" when the text cannot be had. Of all the failures of one
// fill a single box is shown (the first); a fill of several pages passes `box_shown` to each
// call, so that it shows one box in all (the flag is set when a box was shown).
std::vector<std::string> message_rows(const Boxes& boxes, std::uint32_t owner,
                                      std::string_view data, bool* box_shown = nullptr);

}  // namespace qneditor
