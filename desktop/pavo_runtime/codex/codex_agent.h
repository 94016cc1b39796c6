// Adapter that delegates to Pavo's Codex runtime entry points.
//
// CodexAgentAdapter is the "codex" agent of the provider contract. It owns no
// process, thread or file (its options name what its turns start and how they
// prepare their route): route preparation lives on its host (the window or
// a conversation host, one RoutePreparation each), the isolated Codex home in
// the host's runtime state, and each turn is a plain call of the turn runner
// with the turn's context (run_turn, codex_agent_runner.h); the stop is
// stop_current_task, both called with the host.
//
// Every operation that acts for the host's conversation works on the host's
// runtime state (ConversationApp::conversation_runtime_state), handed on as a
// parameter to the route, the bridge and the turn runner.
#pragma once

#include <cstdint>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/codex/codex_agent_runner.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/codex_route/codex_route_schedule.h"
#include "pavo_runtime/codex_route/host_route.h"

namespace pavo_runtime::codex {

inline constexpr std::string_view NOT_INSTALLED_TEXT =
    "找不到 Pavo 独立 Codex Runtime，请修复或重新安装 Codex 运行文件。";
inline constexpr std::string_view ROUTE_NOT_READY_TEXT = "当前模型的 Pavo 独立 Codex 路由尚未配置完成。";
// Fills in the window conversation's Codex paths (the data folder's codex-home)
// when they are still empty.
void ensure_window_codex_paths();

class CodexAgentAdapter : public core::AgentProvider,
                          public core::FastShutdown,
                          public core::RouteTakeover,
                          public core::IdleServerRelease {
public:
    // `options` name the Codex program, the route preparation and the turn's
    // limits (the program's own by default).
    explicit CodexAgentAdapter(core::ConversationApp& app, codex::CodexOptions options = {});

    std::string_view agent_id() const override { return "codex"; }
    std::string_view display_name() const override { return "Codex"; }

    bool is_installed() override;
    bool route_ready(const std::string& model);
    // Prepares the route of `model` unless it is ready, waiting up to twice
    // 75 s; a stop asked after `stops_before` (the turn members' stop_mark)
    // ends the wait at once.
    std::pair<bool, std::string> prepare_selected_route(const std::string& model, std::uint64_t stops_before);
    std::pair<bool, std::string> start(const core::TurnContext& context) override;
    void stop() override;
    void stop_takeover() override;
    bool takeover_running() override;
    // The window's own bridge from a switch's start check serves no turn once
    // a conversation's manager runs them: it is stopped (off the calling thread).
    void release_idle_server() override;
    void shutdown_fast() override;
    std::string create_or_restore_session(const std::string& conversation_id,
                                          const core::TurnContext& context) override;
    core::AgentResult send_message(const std::string& conversation_id, const std::string& message,
                                   const core::TurnRequest& turn = {}, core::AgentEventCallback emit = {}) override;
    core::AgentResult steer(const std::string& conversation_id, const std::string& message) override;
    bool abort(const std::string& conversation_id) override;
    bool health_check() override;
    core::AgentRuntimeInfo get_runtime_info() override;
    std::pair<bool, std::string> set_model(const std::string& model, const core::TurnContext& context) override;

    // Cleans a rollout file of inline media: "clean", "sanitized" or "failed".
    // Only a file inside `codex_home` (the conversation's) is touched.
    static std::string sanitize_inline_media(const std::filesystem::path& codex_home, const std::string& session_file);

private:
    // The host conversation's runtime state; AgentRuntimeError when the host has none.
    core::ConversationRuntimeState& runtime() const;

    codex::CodexOptions options_;
};

} // namespace pavo_runtime::codex
