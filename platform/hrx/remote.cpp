#include "hrx/remote.h"

#include <memory>

namespace hrx {
namespace {

// The local backend: every computer is a home under the LAN root; nothing goes elsewhere.
class LocalOnly : public RemotePipes {
public:
    bool active() override { return false; }
    APIRET open(const std::string&, const std::string&, int*) override { return ERROR_BAD_NETPATH; }
    APIRET wait(const std::string&, const std::string&, Timeout) override {
        return ERROR_BAD_NETPATH;
    }
    APIRET serving() override { return NO_ERROR; }
};

std::shared_ptr<RemotePipes> make_local() { return std::make_shared<LocalOnly>(); }

Seam<RemotePipes> g_remote{make_local};

}  // namespace

Seam<RemotePipes>& remote_pipes() { return g_remote; }

}  // namespace hrx
