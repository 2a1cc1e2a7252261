// The headless display: draws nothing; a message box takes its default answer and is logged.
#include <cstdio>

#include "model.h"

namespace pnx::detail {
namespace {

class Headless : public Display {
public:
    bool interactive() const override { return false; }
    void changed() override {}
    void box_defaulted(const BoxDef& def, const std::string& text, std::uint16_t answer) override {
        std::fprintf(stderr, "pnx24: message box %u \"%s\" answered %u\n", def.number, text.c_str(),
                     answer);
    }
};

}  // namespace

std::unique_ptr<Display> make_headless_display() { return std::make_unique<Headless>(); }

}  // namespace pnx::detail
