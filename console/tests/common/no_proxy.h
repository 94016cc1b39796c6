// Provider switches in tests run where no proxy does, and the fixture says so:
// every state carries a proxy service that runs nothing, holds no tool's files
// and refuses a hot switch. A test that wants other answers gives its state a
// `FakeProxy` of its own; a state with no proxy service at all makes a switch
// stop with an error instead of guessing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "console/tests/common/live_home.h"
#include "app_state/app_state.h"
#include "app_state/services.h"

class FakeProxy : public brindle::app_state::ProxyServiceHandle {
public:
    bool live_session = false, is_running = false, holds_files = false, taken_over = false;
    int recoveries = 0;
    // The hot switch; by default refused.
    std::function<brindle::error::Status(brindle::core::AppType, const std::string&)> on_hot_switch;

    brindle::error::Result<bool> has_live_runtime_session() override { return live_session; }
    brindle::error::Result<bool> running() override { return is_running; }
    brindle::error::Status recover_takeovers() override {
        ++recoveries;
        return {};
    }
    bool live_config_taken_over(brindle::core::AppType) override { return taken_over; }
    brindle::error::Result<bool> takeover_active(brindle::core::AppType) override { return holds_files; }
    brindle::error::Status hot_switch(brindle::core::AppType app, const std::string& id) override {
        if (on_hot_switch) return on_hot_switch(app, id);
        return std::unexpected(brindle::error::message_error("no proxy runs here"));
    }
    brindle::error::Status refresh_live_backup(brindle::core::AppType, const brindle::core::Provider&) override {
        return std::unexpected(brindle::error::message_error("no proxy runs here"));
    }
};

// The services of a state in tests below the command line: a proxy that runs
// nothing, and creation steps that do nothing (unless `s` brings its own).
inline brindle::app_state::Services no_proxy_here(brindle::app_state::Services s = {}) {
    if (!s.make_proxy_service)
        s.make_proxy_service =
            [](brindle::database::DatabasePtr) -> std::shared_ptr<brindle::app_state::ProxyServiceHandle> {
            return std::make_shared<FakeProxy>();
        };
    if (!s.migrate_common_config_upstream_semantics)
        s.migrate_common_config_upstream_semantics =
            [](brindle::database::Database&, brindle::core::MultiAppConfig&) -> brindle::error::Status { return {}; };
    if (!s.recover_interrupted_switches) s.recover_interrupted_switches = [](brindle::app_state::AppState&) {};
    return s;
}

// A LiveHome whose states (`no_proxy_state`) switch providers with no proxy.
class NoProxyHome : public LiveHome {};

inline brindle::app_state::AppStatePtr no_proxy_state(brindle::database::DatabasePtr db,
                                                      brindle::core::MultiAppConfig config) {
    return std::make_shared<brindle::app_state::AppState>(std::move(db), std::move(config), no_proxy_here());
}
