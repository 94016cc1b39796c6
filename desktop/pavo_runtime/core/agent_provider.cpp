#include "pavo_runtime/core/agent_provider.h"

#include <algorithm>
#include <cstdlib>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

using pavo_state::AccountState;
using pavo_state::StateRef;

AgentProvider::AgentProvider(ConversationApp& app) : app_(app) {
    model_ = StateRef(app.app_state()).text(&AccountState::active_model);
}

std::string AgentProvider::model() const {
    std::lock_guard lock(mutex_);
    return model_;
}

void AgentProvider::assign_model(std::string model) {
    std::lock_guard lock(mutex_);
    model_ = std::move(model);
}

std::shared_ptr<const EffectiveReasoningConfig> AgentProvider::reasoning_config() const {
    std::lock_guard lock(mutex_);
    return reasoning_config_;
}

void AgentProvider::assign_reasoning_config(std::shared_ptr<const EffectiveReasoningConfig> config) {
    std::lock_guard lock(mutex_);
    reasoning_config_ = std::move(config);
}

const TurnContextPtr& context_in(const TurnRequest& turn) {
    if (!turn.context) throw AgentRuntimeError("本轮对话缺少上下文，无法运行。");
    return turn.context;
}

AgentResult AgentProvider::steer(const std::string&, const std::string&) {
    return {false, std::string(display_name()) + " 当前运行不支持补充消息。", ""};
}

std::pair<bool, std::string> AgentProvider::set_model(const std::string& model, const TurnContext&) {
    assign_model(model);
    return {true, ""};
}

void AgentProvider::apply_reasoning(std::shared_ptr<const EffectiveReasoningConfig> config) {
    assign_reasoning_config(std::move(config));
}

void shutdown_provider(AgentProvider& provider) {
    if (auto* fast = dynamic_cast<FastShutdown*>(&provider)) {
        fast->shutdown_fast();
    } else {
        provider.stop();
    }
}

AgentRuntimeInfo agent_server_info(const AgentProvider& provider, bool installed,
                                   const std::optional<pavo_base::Dict>& manifest,
                                   const std::shared_ptr<OwnedProcess>& process, int port) {
    auto member = [&](std::string_view key) -> std::optional<std::string> {
        const pavo_base::Value* v = manifest ? manifest->find(key) : nullptr;
        const std::string* text = v ? v->if_string() : nullptr;
        return text ? std::optional<std::string>(*text) : std::nullopt;
    };
    AgentRuntimeInfo info;
    info.agent_id = std::string(provider.agent_id());
    info.display_name = std::string(provider.display_name());
    info.installed = installed;
    info.version = member("version");
    info.executable = member("executable");
    if (process) info.running_pid = static_cast<std::int64_t>(process->pid());
    if (port) info.port = port;
    return info;
}

std::string turn_language(const TurnContext& context, std::string_view message, std::string chosen) {
    if (!chosen.empty()) return chosen;
    return detect_response_language(message, context.language_settings);
}

AgentResult AgentProvider::steer_turn(const std::string& conversation_id, const std::string&,
                                      const std::string& message) {
    return steer(conversation_id, message);
}

bool AgentProvider::abort_turn(const std::string& conversation_id, const std::string&) {
    return abort(conversation_id);
}

void abort_each(AgentProvider& provider, const std::vector<std::string>& conversations) {
    for (const std::string& id : conversations) {
        try {
            provider.abort(id);
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "the other conversations are aborted all the same");
        }
    }
}

pavo_state::AgentSessionRef session_record(ConversationApp& app, std::string_view conversation_id,
                                           std::string_view agent_id) {
    // The record itself, in the state's collection: a change is the state's.
    return StateRef(app.app_state()).ensure_map(&AccountState::agent_sessions).ensure(conversation_id).ensure(agent_id);
}

std::string stored_session_id(ConversationApp& app, std::string_view conversation_id, std::string_view agent_id) {
    const StateRef state(app.app_state());
    const auto record = state.map(&AccountState::agent_sessions).find(conversation_id).find(agent_id);
    return record ? std::string(pavo_base::strip(record.text(&pavo_state::AgentSession::session_id))) : std::string();
}

void persist_app_state(ConversationApp& app) noexcept {
    try {
        app.save_state();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the next save writes the whole state again");
    }
}

std::filesystem::path local_appdata() {
    return pavo_data::local_appdata();
}

const std::filesystem::path& pavo_data_root() {
    static const std::filesystem::path root = local_appdata() / "Pavo";
    return root;
}
const std::filesystem::path& agent_data_root() {
    static const std::filesystem::path root = pavo_data_root() / "agent-data";
    return root;
}
const std::filesystem::path& agent_sessions_root() {
    static const std::filesystem::path root = pavo_data_root() / "agent-sessions";
    return root;
}

std::shared_ptr<OwnedProcess> start_agent_server(const AgentServerStart& start) {
    std::error_code ec;
    if (start.executable.empty() || !std::filesystem::is_regular_file(start.executable, ec))
        throw AgentRuntimeError(start.display_name + " 可执行文件不存在：" + start.executable.string());
    SpawnOptions options;
    options.argv = {start.executable.string()};
    options.argv.insert(options.argv.end(), start.args.begin(), start.args.end());
    std::vector<std::string> env;
    env.reserve(start.env.size());
    for (const auto& [name, value] : start.env) env.push_back(name + "=" + value);
    options.env = std::move(env);
    options.cwd = start.cwd;
    options.stdout_path = start.stdout_path;
    options.stderr_path = start.stderr_path;
    return OwnedProcess::spawn(options);
}

} // namespace pavo_runtime::core
