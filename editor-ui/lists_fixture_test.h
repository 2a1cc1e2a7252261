// The editor's screens over a scripted engine: boxes, an engine link on a FakeChannel, and the
// editor the screens work with (panels.h) set to them.
#pragma once
#include <memory>

#include "editor-ui/boxes.h"
#include "editor-ui/link.h"
#include "editor-ui/lists.h"
#include "editor-ui/panels.h"
#include "ui_fixture_test.h"

namespace qneditor::testing {

class ScreenTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        boxes_ = std::make_unique<Boxes>(client_);
        link_ = std::make_unique<EngineLink>(
            ch_,
            EngineLink::Hooks{
                [this](std::string_view d) { show_engine_error(*boxes_, kNoOwner, d); },
                [this] { boxes_->error(kNoOwner, kMsgPipeFailure); }},
            0);
        editor() = Editor{boxes_.get(), link_.get(), nullptr};
        new_item_marks() = {};
    }
    void TearDown() override {
        UiTest::TearDown();
        editor() = Editor{};
        new_item_marks() = {};
    }

    // Makes and shows panel `panel` without a procedure of its own (a host for list routines).
    void show_plain(std::uint32_t panel) {
        pnx::PANEL_BLOCK block;
        ASSERT_EQ(pnx::PnxGetPanel(client_, panel, &block, 1, pnx::PNX_DESKTOP), pnx::PNX_OK);
        ASSERT_EQ(pnx::PnxProcessPanel(client_, panel), pnx::PNX_OK);
    }

    // The texts of the items of a list, in order.
    std::vector<std::string> texts(std::uint32_t panel, std::uint16_t list) const {
        std::vector<std::string> out;
        for (const auto& r : driver_.rows(panel, list)) out.push_back(r.cells.at(0));
        return out;
    }

    FakeChannel ch_;
    std::unique_ptr<Boxes> boxes_;
    std::unique_ptr<EngineLink> link_;
};

}  // namespace qneditor::testing
