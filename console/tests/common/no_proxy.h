// Provider switches in tests run where no proxy does, and the fixture says so:
// the proxy holds no tool's files and a hot switch is refused. Without this
// answer a switch stops with an error instead of guessing.
#pragma once

#include "console/tests/common/live_home.h"
#include "store/services.h"

inline brindle::store::Services no_proxy_here(brindle::store::Services s = {}) {
    s.proxy_takeover_active = [](brindle::store::AppState&, brindle::core::AppType) -> brindle::error::Result<bool> {
        return false;
    };
    s.proxy_hot_switch = [](brindle::store::AppState&, brindle::core::AppType,
                            const std::string&) -> brindle::error::Status {
        return std::unexpected(brindle::error::message_error("no proxy runs here"));
    };
    return s;
}

// A LiveHome whose provider switches run with no proxy.
class NoProxyHome : public LiveHome {
protected:
    void SetUp() override {
        LiveHome::SetUp();
        brindle::store::install_services(no_proxy_here());
    }
    void TearDown() override {
        brindle::store::install_services({});
        LiveHome::TearDown();
    }
};
