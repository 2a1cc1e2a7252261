// The message screens over a scripted engine: the editor's App on a FakeChannel with its main
// panel shown, and recorders in place of the screens the message screens hand over to.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "editor-ui/app.h"
#include "editor-ui/lists.h"
#include "editor-ui/messages.h"
#include "ui_fixture_test.h"

namespace qneditor::testing {

struct Handoffs : MessageHandoffs {
    struct Notebook {
        std::uint32_t owner;
        std::string id, text;
        std::uint16_t source;
    };
    std::vector<Notebook> notebooks;
    std::vector<PageRecord*> refreshed;
    struct Condition {
        CondRecord* cond;
        std::string id;
        std::uint32_t owner;
    };
    std::vector<Condition> conditions;
    std::uint16_t condition_rc = 0;

    void open_notebook(std::uint32_t owner, const std::string& id, const std::string& text,
                       std::uint16_t source) override {
        notebooks.push_back({owner, id, text, source});
    }
    void refresh_page(PageRecord& page) override { refreshed.push_back(&page); }
    std::uint16_t add_condition(CondRecord& cond, const std::string& id,
                                std::uint32_t owner) override {
        conditions.push_back({&cond, id, owner});
        return condition_rc;
    }
};

// The message list's rows for the answer kThreeMessages.
inline constexpr const char* kThreeMessages = "8$0$3$BLF2102$GEN5$BLF3195";

class MessageScreenTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        boxes_ = std::make_unique<Boxes>(client_);
        app_ = std::make_unique<App>(*boxes_, ch_, 0);
        ASSERT_EQ(app_->open_main(), pnx::PNX_OK);
        handoffs_ = std::make_shared<Handoffs>();
        message_handoffs().set(handoffs_);
        new_item_marks() = {};
    }
    void TearDown() override {
        UiTest::TearDown();
        message_handoffs().set(nullptr);
        new_item_marks() = {};
    }

    // Opens the message list from the main panel's menu with the three messages.
    void open_list() {
        ch_.answers.push_back({kThreeMessages});
        ASSERT_EQ(driver_.choose(kMainPanel, kCmdMessageList), pnx::PNX_OK);
        ASSERT_TRUE(driver_.shown(kMessageListPanel));
        ch_.sent.clear();
    }
    std::vector<std::string> texts(std::uint32_t panel, std::uint16_t list) const {
        std::vector<std::string> out;
        for (const auto& r : driver_.rows(panel, list)) out.push_back(r.cells.at(0));
        return out;
    }
    // The boxes shown since `from` boxes.
    std::vector<std::string> box_texts(std::size_t from = 0) const {
        std::vector<std::string> out;
        const auto all = driver_.boxes();
        for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].text);
        return out;
    }

    FakeChannel ch_;
    std::unique_ptr<Boxes> boxes_;
    std::unique_ptr<App> app_;
    std::shared_ptr<Handoffs> handoffs_;
};

}  // namespace qneditor::testing
