// What the application state needs from subsystems built elsewhere: the live
// configuration writers, the provider service, the proxy service, usage
// statistics and the Codex history migrations. Each is a replaceable function;
// the program's entry installs the real ones. Without one the step is skipped
// and logged, so the state still starts (the proxy's takeover answer below is
// the exception).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.h"
#include "database/database.h"

namespace brindle::store {

class AppState;

// The proxy service an AppState carries (its interface belongs to the proxy).
class ProxyServiceHandle {
public:
    virtual ~ProxyServiceHandle() = default;
};

struct Services {
    // Provider service.
    std::function<error::Status(database::Database&, core::MultiAppConfig&)> migrate_common_config_upstream_semantics;
    std::function<error::Result<std::size_t>(AppState&, core::AppType)>
        import_providers_from_live;                                                        // opencode/hermes/openclaw
    std::function<error::Result<bool>(AppState&, core::AppType)> import_default_from_live; // claude/codex/gemini
    // Proxy service.
    std::function<std::shared_ptr<ProxyServiceHandle>(database::DatabasePtr)> make_proxy_service;
    std::function<error::Result<bool>(AppState&)> has_live_runtime_session;
    std::function<error::Result<bool>(AppState&)> query_running;
    std::function<error::Status(AppState&)> recover_takeovers;
    std::function<bool(AppState&, core::AppType)> live_config_taken_over;
    // Whether the running proxy holds a tool's live files, and its hot switch of
    // the tool's provider (the provider service's switch uses both). Not a
    // skipped step: a switch with no answer here stops with an error, so a
    // program without a proxy installs one that says so.
    std::function<error::Result<bool>(AppState&, core::AppType)> proxy_takeover_active;
    std::function<error::Status(AppState&, core::AppType, const std::string& id)> proxy_hot_switch;
    // Usage statistics.
    std::function<void(database::Database&, const std::string& reason)> sync_and_backfill;
    // Live configuration writers.
    // Skill service: the installed skills synced into every tool. Per-tool
    // failures are the service's to log; an error means the skill store could
    // not be loaded. Run after provider writes; without it the step is skipped.
    std::function<error::Status()> sync_skills;
    // Provider service: repairs what a killed provider switch left (run when a
    // state is created).
    std::function<void(AppState&)> recover_interrupted_switches;
};

void install_services(Services services);
const Services& services();

// The names of the slots `s` leaves empty, in declaration order.
std::vector<std::string_view> unfilled_services(const Services& s);
// Logs, once per slot and process, that the step `slot` serves is skipped
// because nothing installed it.
void note_skipped(const void* slot);

// The installed function of a slot, or null after noting the skipped step.
template <class F>
const F* service(F Services::*slot) {
    const F& f = services().*slot;
    if (f) return &f;
    note_skipped(&f);
    return nullptr;
}

} // namespace brindle::store
