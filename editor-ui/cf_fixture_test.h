// The cause and fix screens over a scripted engine: the editor's main panel and its App (the
// editor the screens work with), the new-item marks cleared, and helpers for engine replies.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "editor-ui/app.h"
#include "editor-ui/boxes.h"
#include "editor-ui/lists.h"
#include "editor-ui/panels.h"
#include "ui_fixture_test.h"

namespace qneditor::testing {

using Strings = std::vector<std::string>;

// A list reply of request `code`: "<code>$0$<count>$<row>$<row>...".
inline std::string list_reply(int code, const Strings& rows) {
    std::string out = std::to_string(code) + "$0$" + std::to_string(rows.size());
    for (const auto& r : rows) out += "$" + r;
    return out;
}

// Cause rows "KPC<10 n>\tname n\ttext n" for n = first..last.
inline Strings cause_rows(int first, int last) {
    Strings out;
    for (int n = first; n <= last; ++n) {
        char id[16];
        std::snprintf(id, sizeof id, "KPC%04d", 10 * n);
        out.push_back(std::string(id) + "\tname " + std::to_string(n) + "\ttext " +
                      std::to_string(n));
    }
    return out;
}

class CfScreenTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        new_item_marks() = {};
        boxes_ = std::make_unique<Boxes>(client_);
        app_ = std::make_unique<App>(*boxes_, ch_, 0);
        ASSERT_EQ(app_->open_main(), pnx::PNX_OK);
    }
    void TearDown() override {
        UiTest::TearDown();
        app_.reset();
        new_item_marks() = {};
    }

    // The texts of the items of a list, in order.
    Strings texts(std::uint32_t panel, std::uint16_t list) const {
        Strings out;
        for (const auto& r : driver_.rows(panel, list)) out.push_back(r.cells.at(0));
        return out;
    }
    // The texts of the marked (attribute 40) items of a list.
    Strings marked(std::uint32_t panel, std::uint16_t list) const {
        Strings out;
        for (const auto& r : driver_.rows(panel, list))
            if (r.attribute == 40) out.push_back(r.cells.at(0));
        return out;
    }
    Strings box_texts() const {
        Strings out;
        for (const auto& b : driver_.boxes()) out.push_back(b.text);
        return out;
    }
    // The requests sent since the `from`-th.
    Strings sent_from(std::size_t from) const {
        return from < ch_.sent.size() ? Strings(ch_.sent.begin() + long(from), ch_.sent.end())
                                      : Strings{};
    }

    FakeChannel ch_;
    std::unique_ptr<Boxes> boxes_;
    std::unique_ptr<App> app_;
};

}  // namespace qneditor::testing
