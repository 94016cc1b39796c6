/*
 * Starts the Hermes gateway as a local child server, decides when a running one can be kept, and
 * owns the threads that read its event streams. A start reuses a healthy gateway that serves the
 * wanted model; otherwise it writes the configuration, launches and checks the capabilities.
 * Changes of model or reasoning do not restart anything themselves: they set restart_required_,
 * which the next start acts on. The destructor stops the gateway first, then closes all streams
 * and joins their readers.
 */
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/hermes/hermes_adapter.h"

#include <chrono>
#include <cstdio>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/hermes/hermes_runtime_compat.h"
#include "pavo_runtime/core/agent_values.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::hermes {
using namespace pavo_runtime::core;

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;
using namespace agent_values;

HermesAgentAdapter::HermesAgentAdapter(ConversationApp& app, fs::path media_program)
    : LocalServerAgent(app), media_program_(std::move(media_program)) {
    const std::optional<fs::path> conversation_root = app.conversation_root();
    // All folders hang below this one, so an app with its own conversation root gets a separate
    // Hermes home, and others share the one under the agent data root.
    hermes_home_ = (conversation_root ? *conversation_root : agent_data_root()) / "hermes";
    home_root_ = hermes_home_ / "home";
    temp_root_ = hermes_home_ / "temp";
    log_root_ = hermes_home_ / "logs" / "pavo-runtime";
}

HermesAgentAdapter::~HermesAgentAdapter() {
    // Done here and not left to the base destructor, where this class's overrides, such as
    // server_stopped(), could no longer be reached.
    stop_server_as_the_adapter_goes();
    {
        std::lock_guard lock(fields_);
        for (auto& [id, stream] : sse_responses_) stream.response->close();
        for (auto& [id, flag] : abort_events_) flag->set();
    }
    // A closed response ends its read within the transfer's next progress
    // call, whether the stream has opened or is still being asked for.
    std::vector<Reader> readers;
    {
        std::lock_guard lock(readers_mutex_);
        // Taken out under the mutex so that the joins below wait without holding it.
        readers.swap(readers_);
    }
    // Every response is closed before the first join, so the readers wind down together and not
    // one after another.
    for (Reader& r : readers) r.response->close();
    for (Reader& r : readers)
        if (r.thread.joinable()) r.thread.join();
}

void HermesAgentAdapter::start_reader(std::function<void(const std::shared_ptr<SseResponse>&)> read) {
    std::lock_guard lock(readers_mutex_);
    // Ended readers are collected here, so the list does not grow with every turn. The done flag
    // is the last thing a reader sets, so this join hardly waits.
    std::erase_if(readers_, [](Reader& r) {
        if (!r.done->load()) return false;
        r.thread.join();
        return true;
    });
    // The response and the flag are shared pointers because the thread keeps its own copies while
    // the Reader moves into and within the vector.
    Reader reader{{}, std::make_shared<SseResponse>(), std::make_shared<std::atomic<bool>>(false)};
    reader.thread = pavo_jobs::start_thread([read = std::move(read), response = reader.response, done = reader.done] {
        try {
            read(response);
        } catch (const std::exception& caught) {
            // The run's status polls decide its end, as for a stream error.
            pavo_base::drop_error(caught, "a failed event stream is told by the run's status");
        }
        // Also reached after a caught exception; without it the entry would stay until the
        // destructor.
        done->store(true);
    });
    readers_.push_back(std::move(reader));
}

// ---- readiness ----

bool HermesAgentAdapter::runtime_ready(const std::string& desired) const {
    if (!server_ready()) return false;
    std::lock_guard lock(fields_);
    return !restart_required_ && runtime_model_ == desired;
}

std::vector<std::pair<std::string, std::string>> HermesAgentAdapter::own_paths() const {
    return {{"hermes_home", hermes_home_.string()}, {"session_store", (hermes_home_ / "state.db").string()}};
}

// ---- gateway ----

HeaderPairs HermesAgentAdapter::headers() const {
    std::lock_guard lock(fields_);
    return {{"Authorization", "Bearer " + secret_}};
}

bool HermesAgentAdapter::answers_healthy() {
    const JsonReply reply = json_request(base_url() + "/health", {.method = "GET", .timeout = 1.5});
    return reply.status == 200 && reply.data.is_dict() && reply.data.get("status") == Value("ok");
}

// Holds lock_ throughout, so two starts cannot launch side by side. A failure is returned as false
// with its text, not thrown.
std::pair<bool, std::string> HermesAgentAdapter::start(const TurnContext& context) {
    std::lock_guard guard(lock_);
    const std::string desired = context.model;
    assign_model(desired);
    if (runtime_ready(desired)) return {true, ""};
    bool stale = false;
    {
        std::lock_guard lock(fields_);
        // A gateway running for model A when B is asked for is stale, as is one marked for
        // restart; it is stopped and launched anew even if healthy.
        stale = restart_required_ || runtime_model_ != desired;
    }
    if (process_alive() && stale) stop_server();
    // Asked again because the stop above may have ended the process. One that is alive, not stale
    // and healthy only lacked its ready mark and is kept.
    if (process_alive() && health_check(true)) {
        std::lock_guard lock(fields_);
        ready_ = true;
        runtime_model_ = desired;
        restart_required_ = false;
        return {true, ""};
    }
    try {
        launch(desired, context.workspace_path());
        return {true, ""};
    } catch (const std::exception& e) {
        // Leaves no half-started gateway behind, for instance one that came up but failed the
        // capabilities check.
        stop_server();
        return {false, e.what()};
    }
}

void HermesAgentAdapter::launch(const std::string& desired, const fs::path& workspace) {
    const Dict m = manifest();
    try {
        // Only a compatibility error is tolerated, and the gateway then runs without the bridge;
        // other exceptions end the launch.
        ensure_hermes_reasoning_bridge(m);
    } catch (const HermesCompatibilityError& e) {
        std::printf("[pavo-hermes] optional reasoning bridge unavailable: %s\n", e.what());
        std::fflush(stdout);
    }
    const ModelCredentials credentials = direct_model_credentials(model());
    for (const fs::path& dir : {hermes_home_, home_root_, temp_root_, log_root_}) fs::create_directories(dir);
    // Both files are written before the launch, so the new process finds this model's settings
    // when it comes up.
    write_model_config(credentials);
    write_secret_env(credentials);
    const auto gateway = [&](int) {
        return AgentServerStart{.executable = id_text(m.get("executable")),
                                .display_name = "Hermes",
                                .args = {"gateway", "run", "--replace"},
                                .env = child_env(credentials),
                                .cwd = workspace,
                                .stdout_path = stdout_path(),
                                .stderr_path = stderr_path()};
    };
    if (!launch_server("Hermes API Server", gateway, HERMES_STARTUP_TIMEOUT)) {
        // The end of the error log explains the failure; standard output is used only when that is
        // empty.
        std::string detail = tail_text(stderr_path());
        if (detail.empty()) detail = tail_text(stdout_path());
        throw AgentRuntimeError(detail.empty() ? std::string("Hermes API Server 启动失败。")
                                               : "Hermes API Server 启动失败。\n" + detail);
    }
    const JsonReply reply =
        json_request(base_url() + "/v1/capabilities",
                     {.method = "GET", .headers = headers(), .timeout = HERMES_CAPABILITIES_TIMEOUT});
    // A 200 reply whose body is no object counts as having no features and fails at the check of
    // the two flags, not at the one before it.
    Value features = reply.data.is_dict() ? reply.data.get("features") : Value(Dict());
    if (reply.status != 200 || !features.is_dict()) throw AgentRuntimeError("Hermes 未返回有效的 API capabilities。");
    const Dict& f = features.as_dict();
    if (!is_set(f.get("run_submission")) || !is_set(f.get("run_stop")))
        throw AgentRuntimeError("当前 Hermes 版本缺少 Runs API 或 run stop，已阻止切换。");
    std::lock_guard lock(fields_);
    // Set only after the capabilities have passed, so a launch that throws does not mark the
    // gateway ready.
    ready_ = true;
    runtime_model_ = desired;
    restart_required_ = false;
}

std::vector<std::string> HermesAgentAdapter::running_conversations() const {
    std::vector<std::string> conversations;
    std::lock_guard lock(fields_);
    for (const auto& [id, run] : active_runs_) conversations.push_back(id);
    return conversations;
}

std::pair<bool, std::string> HermesAgentAdapter::set_model(const std::string& model_value, const TurnContext&) {
    const std::string selected = pavo_model_catalog::normalize_model(model_value);
    // Compared before assign_model() replaces the model, or the two would always be equal.
    const bool changed = selected != model();
    assign_model(selected);
    try {
        const ModelCredentials credentials = direct_model_credentials(selected);
        write_model_config(credentials);
        write_secret_env(credentials);
        // A running gateway was started with the old settings, so it is marked for the next start
        // to replace. One that is not running needs no mark, as its launch writes the files anew.
        if (changed && process_alive()) {
            std::lock_guard lock(fields_);
            restart_required_ = true;
            ready_ = false;
        }
        return {true, ""};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

void HermesAgentAdapter::apply_reasoning(std::shared_ptr<const EffectiveReasoningConfig> config) {
    std::optional<std::string> old_signature;
    {
        std::lock_guard lock(fields_);
        old_signature = reasoning_signature_;
    }
    Dict parameters;
    if (config) {
        // Copied out before config is moved to the base class below.
        for (const auto& [k, v] : config->actual_parameters) parameters.set(k, v);
    }
    AgentProvider::apply_reasoning(std::move(config));
    // Sorted keys make the signature independent of order: a=1, b=2 and b=2, a=1 give the same
    // text. No config gives that of an empty object.
    const std::string signature = pavo_base::to_json(Value(parameters), {.ensure_ascii = true, .sort_keys = true});
    const bool alive = process_alive();
    std::lock_guard lock(fields_);
    reasoning_signature_ = signature;
    // The first call has no old signature and so asks for no restart; later ones do only when the
    // parameters differ and a gateway is running.
    if (old_signature && *old_signature != signature && alive) restart_required_ = true;
}

// ---- observation ----

bool HermesAgentAdapter::restart_required() const {
    std::lock_guard lock(fields_);
    return restart_required_;
}

std::size_t HermesAgentAdapter::open_streams() const {
    std::lock_guard lock(fields_);
    return sse_responses_.size();
}

std::size_t HermesAgentAdapter::registered_turns() const {
    std::lock_guard lock(fields_);
    // A turn present in both maps counts as 2, so 0 means that neither holds anything.
    return abort_events_.size() + active_runs_.size();
}

void HermesAgentAdapter::adopt_gateway_for_tests(int port, std::string key) {
    std::lock_guard lock(fields_);
    port_ = port;
    secret_ = std::move(key);
}

} // namespace pavo_runtime::hermes
