/*
 * Connects a host's turn to its RoutePreparation: one function stores it there, and the rest fetch
 * it and pass the call on.
 */
#include "pavo_runtime/codex_route/host_route.h"

#include "pavo_base/errors.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/conversation_host.h"

namespace pavo_runtime::codex_route {

void init_route_prepare_state(core::ConversationApp& host, RoutePreparation::Prepare prepare) {
    // A null runtime state makes the constructor throw, so the turn then keeps what it had.
    host.turn().set_route_preparation(
        std::make_shared<RoutePreparation>(host.conversation_runtime_state(), std::move(prepare)));
}

std::shared_ptr<RoutePreparation> route_prepare_state(core::ConversationApp& host) {
    return host.turn().route_preparation();
}

void schedule_codex_prepare(core::ConversationApp& host, const std::string& model, const std::string& reason) {
    auto state = route_prepare_state(host);
    if (!state) throw pavo_base::NotFoundError("route preparation");
    state->schedule(pavo_model_catalog::normalize_model(model), reason);
}

std::pair<bool, std::string> wait_for_prepared_route(core::ConversationApp& host, const std::string& model,
                                                     double timeout, const std::function<bool()>& stopped) {
    // wait() compares names as exact strings, so this must normalise just as scheduling does, or a
    // ready route would count as unprepared.
    const std::string normalised = pavo_model_catalog::normalize_model(model);
    // This shared pointer keeps the preparation alive through a long wait, even if the host is
    // given another.
    auto state = route_prepare_state(host);
    if (!state) return {false, std::string(ROUTE_NOT_INITIALISED_TEXT)};
    return state->wait(normalised, timeout, stopped);
}

std::string prepared_model(core::ConversationApp& host) {
    auto state = route_prepare_state(host);
    // Also empty after a failure and while a newer request is still preparing, since schedule()
    // clears the name.
    return state ? state->prepared_model() : std::string();
}

} // namespace pavo_runtime::codex_route
