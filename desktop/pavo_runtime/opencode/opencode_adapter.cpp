/*
 * Keeps one local server process matched to the model in use. `start` and `set_model` resolve a
 * model to credentials, reduce these to a route signature, and keep the running server while that
 * signature stays the same; a different route means a stop and a new launch. Both hold `lock_`
 * throughout and take `fields_` inside it for short reads and writes, so the order is `lock_`
 * first, then `fields_`. `headers` and `url` build requests from the current password and
 * workspace. The decoding maps and turn registrations are shared with the turns and cleared or
 * signalled here.
 */
#include "pavo_runtime/opencode/opencode_adapter.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_base/small_digest.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "pavo_runtime/core/native_approval.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_version/pavo_version.h"
#include "pavo_runtime/core/agent_values.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::opencode {
using namespace pavo_runtime::core;

namespace fs = std::filesystem;
using pavo_base::Dict;
using namespace agent_values;

// ---- the adapter ----

OpenCodeAgentAdapter::OpenCodeAgentAdapter(ConversationApp& app, fs::path media_program)
    : LocalServerAgent(app), media_program_(std::move(media_program)) {
    const std::optional<fs::path> conversation_root = app.conversation_root();
    if (conversation_root) {
        data_root_ = *conversation_root / "opencode";
        // With a conversation root the sessions sit inside the data folder: a root of /c gives
        // /c/opencode/sessions. Without one they go under a separate sessions root, so code must
        // not assume that `session_root_` lies below `data_root_`.
        session_root_ = *conversation_root / "opencode" / "sessions";
    } else {
        data_root_ = agent_data_root() / "opencode";
        session_root_ = agent_sessions_root() / "opencode";
    }
    // `child_env` passes data_root/config as XDG_CONFIG_HOME and this folder as
    // OPENCODE_CONFIG_DIR. Both must lead to the same place, so a change here needs the matching
    // change there.
    config_root_ = data_root_ / "config" / "opencode";
    home_root_ = data_root_ / "home";
    cache_root_ = data_root_ / "cache";
    temp_root_ = data_root_ / "temp";
    log_root_ = data_root_ / "logs";
}

OpenCodeAgentAdapter::~OpenCodeAgentAdapter() {
    stop_server_as_the_adapter_goes();
    {
        // Closing the streams and setting the flags comes before the wait below, because a
        // listener blocked on a read or a turn waiting for events has to be woken before it can
        // end.
        std::lock_guard lock(fields_);
        for (auto& [id, response] : sse_responses_) response->close();
        for (auto& [id, flag] : abort_events_) flag->set();
    }
    std::vector<Listener> threads;
    {
        std::unique_lock lock(listeners_mutex_);
        listeners_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return listeners_ == 0; });
        // The threads are moved out under the mutex and joined after it is released, so a listener
        // that still needs the mutex to finish is not blocked by its own join. The 30 seconds
        // bound only the wait, not the joins.
        threads.swap(listener_threads_);
    }
    // A listener still reading past the wait is joined, never left holding a
    // pointer to an adapter that is gone.
    for (Listener& l : threads) l.thread.join();
}

std::string OpenCodeAgentAdapter::route_signature(const ModelCredentials& credentials) {
    // Blanks around the URL and slashes at its end are dropped, so "host/v1//" and "host/v1" give
    // one signature and cause no restart. A new key changes the hash and does cause one, which is
    // needed because the server gets its key only through its environment at launch.
    std::string base(pavo_base::strip(credentials.base_url));
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "|" + pavo_base::small_sha256_hex(credentials.api_key);
}

HeaderPairs OpenCodeAgentAdapter::headers() const {
    std::string password;
    {
        std::lock_guard lock(fields_);
        password = secret_;
    }
    return {{"Authorization", "Basic " + base64("opencode:" + password)}};
}

std::string OpenCodeAgentAdapter::workspace_text() const {
    std::lock_guard lock(fields_);
    if (!workspace_.empty()) return workspace_.string();
    std::error_code ec;
    // The error_code overload does not throw: if the current folder cannot be read, the path and
    // so the text are empty.
    return std::filesystem::current_path(ec).string();
}

void OpenCodeAgentAdapter::work_in(const std::filesystem::path& folder) {
    std::lock_guard lock(fields_);
    workspace_ = folder;
}

std::string OpenCodeAgentAdapter::url(std::string_view path, bool directory) const {
    std::string out = base_url() + std::string(path);
    if (!directory) return out;
    // A path that already has a query is extended: "/a" continues with "?directory=", "/a?b=1"
    // with "&directory=".
    out += out.find('?') == std::string::npos ? "?" : "&";
    out += "directory=" + form_encode(workspace_text());
    return out;
}

bool OpenCodeAgentAdapter::answers_healthy() {
    const JsonReply reply =
        json_request(url("/global/health"), {.method = "GET", .headers = headers(), .timeout = 1.5});
    // A 200 whose body is not a JSON object counts as unhealthy, as does an object without the
    // `healthy` mark.
    return reply.status == 200 && reply.data.is_dict() && is_set(reply.data.get("healthy"));
}

std::vector<std::pair<std::string, std::string>> OpenCodeAgentAdapter::own_paths() const {
    return {{"data_dir", data_root_.string()},
            {"session_dir", session_root_.string()},
            {"config_dir", config_root_.string()}};
}

// ---- life cycle ----

std::pair<bool, std::string> OpenCodeAgentAdapter::start(const TurnContext& context) {
    std::lock_guard guard(lock_);
    const std::string desired_model = context.model;
    const std::filesystem::path workspace = context.workspace_path();
    // Workspace and model are recorded before anything can fail, and stay recorded when the start
    // returns false. A reused server keeps the working folder it was launched in; its requests
    // name the new one through `url`.
    work_in(workspace);
    assign_model(desired_model);
    try {
        const ModelCredentials credentials = direct_model_credentials(desired_model);
        const std::string desired_route = route_signature(credentials);
        if (server_ready()) {
            std::lock_guard lock(fields_);
            if (runtime_route_ == desired_route) {
                runtime_model_ = desired_model;
                return {true, ""};
            }
        }
        // Reached when the server is not ready or serves another route. A process still alive is
        // stopped first, so that two servers never share these folders.
        if (process_alive()) stop_server();
        const Dict m = manifest();
        for (const fs::path& dir :
             {data_root_, session_root_, config_root_, home_root_, cache_root_, temp_root_, log_root_})
            fs::create_directories(dir);
        write_official_config(credentials);
        // `child_env` is evaluated when this runs for a given port, not here, so it picks up the
        // password held at that moment.
        const auto server = [&](int port) {
            return AgentServerStart{.executable = id_text(m.get("executable")),
                                    .display_name = "OpenCode",
                                    .args = {"serve", "--hostname", "127.0.0.1", "--port", std::to_string(port)},
                                    .env = child_env(credentials.api_key),
                                    .cwd = workspace,
                                    .stdout_path = stdout_path(),
                                    .stderr_path = stderr_path()};
        };
        if (!launch_server("OpenCode Server", server, 20.0)) {
            const std::string tail = tail_text(stderr_path());
            throw AgentRuntimeError(tail.empty() ? std::string("OpenCode Server 启动失败。")
                                                 : "OpenCode Server 启动失败。\n" + tail);
        }
        std::lock_guard lock(fields_);
        ready_ = true;
        runtime_model_ = desired_model;
        runtime_route_ = desired_route;
        return {true, ""};
    } catch (const std::exception& e) {
        // A failure at any step above ends here, be it credentials, folders, configuration or
        // launch. The server is stopped so none is left half started, and the reason is returned
        // as text instead of thrown.
        stop_server();
        return {false, e.what()};
    }
}

void OpenCodeAgentAdapter::server_forgotten_locked() {
    // Takes no lock itself, so the caller must hold `fields_`. An empty route equals no signature,
    // since each contains at least the "|", and the next `start` therefore cannot take the reuse
    // path.
    runtime_route_.clear();
    known_sessions_.clear();
    assistant_ids_by_session_.clear();
}

void OpenCodeAgentAdapter::clear_decoding_maps(bool tools) {
    std::lock_guard lock(fields_);
    if (tools) tool_states_.clear();
    part_types_.clear();
    message_roles_.clear();
    pending_part_deltas_.clear();
    part_emitted_lengths_.clear();
}

std::vector<std::string> OpenCodeAgentAdapter::running_conversations() const {
    std::vector<std::string> conversations;
    std::lock_guard lock(fields_);
    // The ids come from the registered turns, in registration order.
    for (const auto& [id, flag] : abort_events_) conversations.push_back(id);
    return conversations;
}

void OpenCodeAgentAdapter::stop() {
    std::lock_guard guard(lock_);
    LocalServerAgent::stop();
    clear_decoding_maps(true);
}

void OpenCodeAgentAdapter::shutdown_fast() {
    std::lock_guard guard(lock_);
    LocalServerAgent::shutdown_fast();
    clear_decoding_maps(false);
}

void OpenCodeAgentAdapter::release_idle_server() {
    // Never waits: if another thread is in a start, stop or model change, the release is skipped.
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) return;
    std::shared_ptr<OwnedProcess> p;
    {
        std::lock_guard lock(fields_);
        if (!process_ || !abort_events_.empty() || !active_sessions_.empty()) return;
        // The shared pointer is copied before the server is forgotten, so the process can still be
        // ended. That happens after `fields_` is released but under `lock_`, which keeps a new
        // start out until then.
        p = process_;
        forget_server_locked();
    }
    terminate_owned_process_nowait(p);
}

std::pair<bool, std::string> OpenCodeAgentAdapter::set_model(const std::string& model_value,
                                                             const TurnContext& context) {
    std::lock_guard guard(lock_);
    const std::string normalized = pavo_model_catalog::normalize_model(model_value);
    // Must come before the configuration is written, since `official_config_text` takes the
    // default model from `model()`.
    assign_model(normalized);
    try {
        const ModelCredentials credentials = direct_model_credentials(normalized);
        const std::string desired_route = route_signature(credentials);
        write_official_config(credentials);
        bool restart = false;
        // Without a ready server nothing is launched: the file and the model are updated and a
        // later `start` uses them. On an unchanged route the running server is kept.
        if (server_ready()) {
            std::lock_guard lock(fields_);
            restart = runtime_route_ != desired_route;
        }
        if (restart) {
            stop_server();
            return start(context);
        }
        std::lock_guard lock(fields_);
        runtime_model_ = normalized;
        return {true, ""};
    } catch (const std::exception& e) {
        // A failure to resolve the credentials or write the file leaves a running server as it is,
        // unlike a failure in `start`.
        return {false, e.what()};
    }
}

// ---- observation ----

std::map<std::string, std::string> OpenCodeAgentAdapter::tool_states() const {
    std::lock_guard lock(fields_);
    return tool_states_;
}

std::size_t OpenCodeAgentAdapter::decoding_map_sizes() const {
    std::lock_guard lock(fields_);
    return part_types_.size() + message_roles_.size() + pending_part_deltas_.size() + part_emitted_lengths_.size();
}

std::map<std::string, std::int64_t> OpenCodeAgentAdapter::part_emitted_lengths() const {
    std::lock_guard lock(fields_);
    return part_emitted_lengths_;
}

bool OpenCodeAgentAdapter::session_active(const std::string& session_id) const {
    std::lock_guard lock(fields_);
    return active_sessions_.contains(session_id);
}

std::size_t OpenCodeAgentAdapter::open_streams() const {
    std::lock_guard lock(fields_);
    return sse_responses_.size();
}

void OpenCodeAgentAdapter::adopt_server_for_tests(std::shared_ptr<OwnedProcess> process, int port,
                                                  std::string password) {
    std::lock_guard guard(lock_);
    std::lock_guard lock(fields_);
    // `runtime_route_` is not set here, so on a fresh adapter a later `start` finds no matching
    // route and goes on to a launch.
    process_ = std::move(process);
    port_ = port;
    secret_ = std::move(password);
    ready_ = true;
}

} // namespace pavo_runtime::opencode
