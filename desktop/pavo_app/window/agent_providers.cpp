#include "pavo_app/window/agent_providers.h"

#include <map>
#include <mutex>

#include "pavo_runtime/codex/codex_agent.h"
#include "pavo_runtime/codex/codex_skills.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/media/mcp/turn_hooks.h"
#include "pavo_runtime/media/chat_media_runtime.h"
#include "pavo_runtime/media/media_preferences.h"
#include "pavo_runtime/media/music_generation.h"

namespace pavo_app::window {
namespace {

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, AgentProviderFactory, std::less<>>& registry() {
    static std::map<std::string, AgentProviderFactory, std::less<>> r;
    return r;
}

} // namespace

void register_agent_provider(std::string_view agent_id, AgentProviderFactory factory) {
    std::lock_guard lock(registry_mutex());
    if (factory) registry()[std::string(agent_id)] = std::move(factory);
    else registry().erase(std::string(agent_id));
}

bool has_agent_provider(std::string_view agent_id) {
    std::lock_guard lock(registry_mutex());
    return registry().find(agent_id) != registry().end();
}

void register_builtin_agents(pavo_runtime::codex::CodexOptions codex) {
    register_agent_provider("codex", [codex = std::move(codex)](pavo_runtime::core::ConversationApp& app) {
        return std::make_shared<pavo_runtime::codex::CodexAgentAdapter>(app, codex);
    });
}

pavo_runtime::core::ManagerServices agent_manager_services(pavo_runtime::core::ConversationApp& app,
                                                           std::function<void()> render_sessions,
                                                           pavo_runtime::media::generation::MediaClock media_clock) {
    pavo_runtime::core::ManagerServices services;
    services.make_providers = make_agent_providers;
    pavo_runtime::core::ConversationApp* host = &app;
    services.enhance_prompt = [](const pavo_runtime::core::TurnContext& turn, const std::string& prompt,
                                 const std::vector<std::string>& skills) {
        return pavo_runtime::codex::enhance_prompt(turn, prompt, skills);
    };
    // Music generation of the chat: its stop joins the turn's stop, and the
    // music mode reads and sets the user's music model in the state.
    auto music = std::make_shared<pavo_runtime::media::music_generation::MusicGenerationRuntime>();
    services.abort_music = [music] { return music->abort(); };
    services.cancel_media_tasks = pavo_runtime::media::mcp::cancel_media_tasks;
    services.selected_music_model = [host] {
        return pavo_runtime::media::preferences::selected_media_model(host->app_state(), "music");
    };
    services.set_music_model = [host](const std::string& model) {
        pavo_runtime::media::preferences::set_media_model(host->app_state(), "music", model);
    };
    // The chat's own image and video requests; the turn's stop stops them too.
    auto media = std::make_shared<pavo_runtime::media::generation::MediaGenerationRuntime>(
        app, render_sessions, pavo_runtime::media::generation::default_chat_media_flows(std::move(media_clock)));
    services.media_runtime = media;
    services.abort_media = [media] { return media->abort(); };
    return services;
}

pavo_runtime::core::AgentRuntimeManager::Providers make_agent_providers(pavo_runtime::core::ConversationApp& app) {
    pavo_runtime::core::AgentRuntimeManager::Providers providers;
    for (const auto& [id, display] : pavo_state::AGENT_DISPLAY) {
        AgentProviderFactory factory;
        {
            std::lock_guard lock(registry_mutex());
            if (auto it = registry().find(id); it != registry().end()) factory = it->second;
        }
        std::shared_ptr<pavo_runtime::core::AgentProvider> provider;
        if (factory) provider = factory(app);
        if (!provider) provider = std::make_shared<UnavailableAgentProvider>(app, std::string(id));
        providers.emplace_back(std::string(id), std::move(provider));
    }
    return providers;
}

UnavailableAgentProvider::UnavailableAgentProvider(pavo_runtime::core::ConversationApp& app, std::string agent_id)
    : AgentProvider(app), agent_id_(std::move(agent_id)), display_(pavo_state::agent_display_name(agent_id_)) {}

std::string UnavailableAgentProvider::unavailable_message() const {
    return display_ + " 运行时尚未安装，暂时无法运行任务。";
}

pavo_runtime::core::AgentResult UnavailableAgentProvider::send_message(const std::string&, const std::string&,
                                                                       const pavo_runtime::core::TurnRequest&,
                                                                       pavo_runtime::core::AgentEventCallback) {
    return {false, unavailable_message(), ""};
}

pavo_runtime::core::AgentRuntimeInfo UnavailableAgentProvider::get_runtime_info() {
    return {.agent_id = agent_id_, .display_name = display_};
}

} // namespace pavo_app::window
