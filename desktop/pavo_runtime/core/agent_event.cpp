#include "pavo_runtime/core/agent_event.h"

#include <array>
#include <iterator>
#include <utility>

namespace pavo_runtime::core {
namespace {

constexpr std::array<std::pair<AgentEventKind, std::string_view>, 11> kNames{{
    {AgentEventKind::started, "agent.started"},
    {AgentEventKind::completed, "agent.completed"},
    {AgentEventKind::failed, "agent.failed"},
    {AgentEventKind::aborted, "agent.aborted"},
    {AgentEventKind::thinking, "agent.thinking"},
    {AgentEventKind::message_delta, "agent.message.delta"},
    {AgentEventKind::tool_started, "tool.started"},
    {AgentEventKind::tool_finished, "tool.finished"},
    {AgentEventKind::file_changed, "file.changed"},
    {AgentEventKind::permission_requested, "permission.requested"},
    {AgentEventKind::permission_resolved, "permission.resolved"},
}};

} // namespace

std::string_view event_type_name(AgentEventKind kind) {
    for (const auto& [k, name] : kNames)
        if (k == kind) return name;
    return {};
}

AgentEventKind event_kind_of(std::string_view type) {
    for (const auto& [k, name] : kNames)
        if (name == type) return k;
    return AgentEventKind::other;
}

AgentEvent AgentEvent::of(AgentEventKind kind, pavo_base::Dict payload) {
    AgentEvent event;
    event.kind = kind;
    event.payload = std::move(payload);
    return event;
}

AgentEvent AgentEvent::message(std::string text, bool final_answer_started) {
    AgentEvent event;
    event.kind = AgentEventKind::message_delta;
    event.delta = std::move(text);
    event.final_answer_started = final_answer_started;
    return event;
}

AgentEvent AgentEvent::thought(std::string text) {
    AgentEvent event;
    event.kind = AgentEventKind::thinking;
    event.delta = std::move(text);
    return event;
}

AgentEvent AgentEvent::runner(RunnerEdit edit) {
    static constexpr AgentEventKind kinds[] = {
        AgentEventKind::other,
        AgentEventKind::run_prepared,
        AgentEventKind::run_started,
        AgentEventKind::run_log,
        AgentEventKind::thread_item,
        AgentEventKind::thread_item_delta,
        AgentEventKind::thread_completed,
        AgentEventKind::run_closed,
        AgentEventKind::session_bound,
        AgentEventKind::reasoning_resolved,
        AgentEventKind::activity_row,
    };
    static_assert(std::size(kinds) == std::variant_size_v<RunnerEdit>);
    AgentEvent event;
    event.kind = kinds[edit.index()];
    event.edit = std::move(edit);
    return event;
}

AgentEvent AgentEvent::from_wire(std::string_view type, const pavo_base::Value& payload) {
    AgentEvent event;
    event.kind = event_kind_of(type);
    if (event.kind == AgentEventKind::other) event.other_type = std::string(type);
    const pavo_base::Dict* members = payload.if_dict();
    if (!members) {
        event.payload.set("detail", pavo_base::text_form(payload));
        return event;
    }
    // A copy: the agent's dict stays the agent's, the window edits its own.
    for (const auto& [key, value] : *members) {
        if (key == "delta" && (event.kind == AgentEventKind::message_delta || event.kind == AgentEventKind::thinking))
            event.delta = pavo_base::text_form(value);
        else if (key == "final_answer_started" && event.kind == AgentEventKind::message_delta)
            event.final_answer_started = pavo_base::truthy(value);
        else event.payload.set(key, value);
    }
    return event;
}

std::string AgentEvent::type() const {
    return kind == AgentEventKind::other ? other_type : std::string(event_type_name(kind));
}

bool AgentEvent::runner_edit() const {
    return kind >= AgentEventKind::run_prepared;
}

pavo_base::Dict AgentEvent::row_payload() const {
    pavo_base::Dict row;
    if (!delta.empty()) row.set("delta", delta);
    if (final_answer_started) row.set("final_answer_started", true);
    for (const auto& [key, value] : payload) row.set(key, value);
    return row;
}

} // namespace pavo_runtime::core
