#include "pavo_runtime/core/agent_provider.h"

#include <cstdlib>

#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_state/refs.h"

namespace pavo_runtime {

using pavo_base::Dict;
using pavo_base::Value;
using pavo_state::AccountState;
using pavo_state::StateRef;

AgentProvider::AgentProvider(ConversationApp& app) : app_(app) {
    AppStateLock lock;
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

AgentResult AgentProvider::steer(const std::string&, const std::string&) {
    return {false, std::string(display_name()) + " 当前运行不支持补充消息。", ""};
}

std::pair<bool, std::string> AgentProvider::set_model(const std::string& model) {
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

pavo_base::Dict agent_server_info(const AgentProvider& provider, bool installed,
                                  const std::optional<pavo_base::Dict>& manifest,
                                  const std::shared_ptr<OwnedProcess>& process, int port) {
    using pavo_base::Value;
    auto member = [&](std::string_view key) -> Value {
        const Value* v = manifest ? manifest->find(key) : nullptr;
        return v ? *v : Value();
    };
    return pavo_base::Dict{
        {"agent_id", std::string(provider.agent_id())},
        {"display_name", std::string(provider.display_name())},
        {"installed", installed},
        {"version", member("version")},
        {"executable", member("executable")},
        {"running_pid", process ? Value(static_cast<std::int64_t>(process->pid())) : Value()},
        {"port", port ? Value(port) : Value()},
    };
}

std::string turn_language(ConversationApp& app, std::string_view message, std::string chosen) {
    if (!chosen.empty()) return chosen;
    pavo_base::Value state_copy;
    {
        AppStateLock state_lock;
        state_copy = pavo_base::Value(app.app_state().tree());
    }
    return detect_response_language(message, state_copy);
}

void abort_each(AgentProvider& provider, const std::vector<std::string>& conversations) {
    for (const std::string& id : conversations) {
        try {
            provider.abort(id);
        } catch (const std::exception& caught) {
            // The other conversations are aborted all the same.
            pavo_runtime::runtime_log_failure("turn of conversation " + id + " not aborted", caught);
        }
    }
}

namespace {
Dict child_dict(Dict& parent, const std::string& key) {
    Value& slot = parent[key];
    if (!slot.is_dict()) slot = Dict();
    return slot.as_dict();
}
std::string key_text(const Value& v) {
    return v.is_null() ? std::string() : pavo_base::to_str(v);
}
} // namespace

Dict session_record(ConversationApp& app, const Value& conversation_id, std::string_view agent_id) {
    AppStateLock lock;
    Dict sessions = StateRef(app.app_state()).ensure_open(&AccountState::agent_sessions);
    Dict conversation = child_dict(sessions, key_text(conversation_id));
    return child_dict(conversation, std::string(agent_id));
}

Dict session_record_copy(ConversationApp& app, const Value& conversation_id, std::string_view agent_id) {
    AppStateLock lock;
    Dict level = app.app_state().tree();
    for (const std::string& key : {std::string("agent_sessions"), key_text(conversation_id), std::string(agent_id)}) {
        const Value* next = level.find(key);
        if (!next || !next->is_dict()) return Dict();
        level = next->as_dict();
    }
    return level.deep_copy();
}

void persist_app_state(ConversationApp& app) noexcept {
    try {
        app.save_state();
    } catch (const std::exception& caught) {
        pavo_runtime::runtime_log_failure("state not saved", caught);
    }
}

std::filesystem::path workspace_path(ConversationApp& app) {
    std::string raw;
    {
        AppStateLock lock;
        const StateRef state(app.app_state());
        if (state.has(&AccountState::workspace_path))
            raw = std::string(pavo_base::strip(state.text(&AccountState::workspace_path)));
    }
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (raw.empty()) return cwd;
    const std::filesystem::path candidate(raw);
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
    return cwd;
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

} // namespace pavo_runtime
