// The route preparation of a host (the window or a conversation host): each
// keeps one RoutePreparation in its turn members, which the adapter schedules
// on agent start and model change and a turn waits for before it runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pavo_runtime/codex_route/codex_route_schedule.h"

namespace pavo_runtime::core {
class ConversationApp;
}

namespace pavo_runtime::codex_route {
inline constexpr std::string_view ROUTE_NOT_INITIALISED_TEXT = "Codex 路由尚未在应用启动时初始化。";

// Gives the host a fresh route-preparation state (the window's at start-up)
// that prepares with `prepare` (empty: prepare_route_for_model).
void init_route_prepare_state(core::ConversationApp& host, RoutePreparation::Prepare prepare = {});
// The host's state, or null when it has none yet.
std::shared_ptr<RoutePreparation> route_prepare_state(core::ConversationApp& host);
// Starts a preparation of the model's route in the background (on the host's
// runtime state). Throws pavo_base::NotFoundError without a state.
void schedule_codex_prepare(core::ConversationApp& host, const std::string& model, const std::string& reason);
// Waits for the preparation start-up or a model switch scheduled; never
// starts one. (ok, the user's text).
// A `stopped` that answers true ends the wait at once (the turn was stopped).
std::pair<bool, std::string> wait_for_prepared_route(core::ConversationApp& host, const std::string& model,
                                                     double timeout = 60.0, const std::function<bool()>& stopped = {});
// The model whose route was prepared last ("" when none).
std::string prepared_model(core::ConversationApp& host);

} // namespace pavo_runtime::codex_route
