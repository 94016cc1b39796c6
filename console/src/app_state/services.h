// What the application state needs from subsystems built above it. Nothing
// here is called by name from below: the program's entry builds these values
// and hands them to every state it creates.
//
// - `ProxyServiceHandle`: the proxy service an AppState is built with; the
//   provider service and the start-up tasks ask it through the state.
// - `Services`: the steps of every state's creation, given to
//   `AppState::create` (the command line builds them once, `cli::startup::state_services`).
// - `StartupTasks`: the tasks of `AppState::new_with_startup_tasks`, given as
//   its argument by the program's entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/multi_app_config.h"
#include "database/database.h"

namespace brindle::app_state {

class AppState;

// The proxy service an AppState carries (its implementation belongs to the
// proxy service). Each answer is asked of the proxy; a state built without one
// fails the user paths that need an answer instead of guessing.
class ProxyServiceHandle {
public:
    virtual ~ProxyServiceHandle() = default;
    // Whether a proxy session recorded in the database still lives.
    virtual error::Result<bool> has_live_runtime_session() = 0;
    // Whether the local proxy runs now.
    virtual error::Result<bool> running() = 0;
    // Gives the tools back the live files that a stopped proxy left taken over.
    virtual error::Status recover_takeovers() = 0;
    // Whether a tool's live files hold the proxy's placeholders.
    virtual bool live_config_taken_over(core::AppType app) = 0;
    // Whether the running proxy holds a tool's live files, and its hot switch
    // of the tool's provider (the provider service's switch uses both).
    virtual error::Result<bool> takeover_active(core::AppType app) = 0;
    virtual error::Status hot_switch(core::AppType app, const std::string& id) = 0;
    // For a tool whose files the proxy holds: merges the provider's settings
    // into the stored live backup (the provider's values win), so the change
    // reaches the tool when the proxy gives its files back.
    virtual error::Status refresh_live_backup(core::AppType app, const core::Provider& provider) = 0;
};

// The steps that every creation of a state runs. A state is never created
// with one of them missing: `AppState::create` fails naming it.
struct Services {
    // Proxy service: the handle each created state carries.
    std::function<std::shared_ptr<ProxyServiceHandle>(database::DatabasePtr)> make_proxy_service;
    // Provider service: the one-time rewrite of providers against the common
    // configuration snippets (run on every load with migrations).
    std::function<error::Status(database::Database&, core::MultiAppConfig&)> migrate_common_config_upstream_semantics;
    // Provider service: repairs what a killed provider switch left.
    std::function<void(AppState&)> recover_interrupted_switches;
};

// The program's start-up tasks beyond creating the state; an empty member is a
// task the caller does not want run (the terminal UI defers the usage import).
struct StartupTasks {
    // Provider service.
    std::function<error::Result<std::size_t>(AppState&, core::AppType)>
        import_providers_from_live;                                                        // opencode/hermes/openclaw
    std::function<error::Result<bool>(AppState&, core::AppType)> import_default_from_live; // claude/codex/gemini
    // Usage statistics.
    std::function<void(database::Database&, const std::string& reason)> sync_and_backfill;
};

// The names of the slots `s` leaves empty, in declaration order.
std::vector<std::string_view> unfilled_services(const Services& s);
// Fails naming the first slot `s` leaves empty.
error::Status require_services(const Services& s);

} // namespace brindle::app_state
