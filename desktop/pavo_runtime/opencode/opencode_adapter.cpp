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
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/tools/media_mcp_config.h"
#include "pavo_runtime/core/native_approval.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_version/pavo_version.h"

extern char** environ;

namespace pavo_runtime {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// ---- small value helpers ----

bool is_set(const Value& v) {
    return pavo_base::truthy(v);
}

// The text of a set id value: a string as it is, a number in its decimal form.
std::string id_text(const Value& v) {
    if (!is_set(v)) return {};
    if (const auto* s = v.if_string()) return *s;
    return pavo_base::to_str(v);
}

std::string first_set_text(const Dict& d, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) {
        const Value* v = d.find(k);
        if (v && is_set(*v)) return id_text(*v);
    }
    return {};
}

Dict dict_of(const Value& v) {
    if (const auto* d = v.if_dict()) return *d;
    return Dict();
}

std::string lower_text(const Value& v) {
    if (v.is_null()) return {};
    const std::string s = v.is_string() ? v.as_string() : pavo_base::to_str(v);
    return pavo_base::lower(pavo_base::strip(s));
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> options) {
    for (std::string_view o : options)
        if (s == o) return true;
    return false;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts)
        if (contains(s, p)) return true;
    return false;
}

// A whole number from a JSON value: numbers truncated, booleans 0/1, a text
// that spells a whole decimal number; nothing for anything else.
std::optional<std::int64_t> read_int(const Value& v) {
    switch (v.type()) {
        case Value::Type::Bool: return v.as_bool() ? 1 : 0;
        case Value::Type::Int: return v.as_int();
        case Value::Type::Double: {
            const double d = v.as_double();
            if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return std::nullopt;
            return static_cast<std::int64_t>(std::trunc(d));
        }
        case Value::Type::String: {
            std::string_view s = pavo_base::strip(v.as_string());
            if (s.empty()) return std::nullopt;
            std::size_t i = 0;
            bool negative = false;
            if (s[0] == '+' || s[0] == '-') {
                negative = s[0] == '-';
                i = 1;
            }
            if (i >= s.size()) return std::nullopt;
            std::int64_t n = 0;
            for (; i < s.size(); ++i) {
                if (s[i] < '0' || s[i] > '9') return std::nullopt;
                if (n > 900000000000000000) return std::nullopt;
                n = n * 10 + (s[i] - '0');
            }
            return negative ? -n : n;
        }
        default: return std::nullopt;
    }
}

std::int64_t component(const Value& v) {
    if (!is_set(v)) return 0;
    const auto n = read_int(v);
    return n && *n > 0 ? *n : 0;
}

// Percent-encoding of one path segment: unreserved characters stay, every
// other byte (the slash too) becomes %XX.
std::string quote_segment(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// application/x-www-form-urlencoded form of one value (a space becomes "+").
std::string form_encode(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == ' ') out.push_back('+');
        else out += quote_segment(std::string_view(&c, 1));
    }
    return out;
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string new_password() {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) throw AgentRuntimeError("无法生成 OpenCode Server 密码。");
    std::string text = base64(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

std::string sha256_hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The reasoning variant for the prompt body, or empty for none.
std::string reasoning_variant(const std::shared_ptr<const EffectiveReasoningConfig>& config) {
    if (!config || !config->supported) return {};
    const std::string level = config->fixed ? config->effective_level.value_or("") : config->requested_level;
    if (level == "低") return "low";
    if (level == "高") return "high";
    return "medium";
}

Dict stream_error(std::string text) {
    return Dict{{"type", "__stream_error__"}, {"error", std::move(text)}};
}

const char* const kStreamEnded = "OpenCode SSE 已断开。";

} // namespace

// ---- module values ----

fs::path agents_root() {
    return pavo_data_root() / "agents";
}

std::optional<Dict> read_installed_manifest(std::string_view agent_id) {
    const fs::path file = agents_root() / std::string(agent_id) / "current.json";
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto parsed = pavo_base::parse_json(text, {.skip_bom = true});
    if (!parsed || !parsed->is_dict()) return std::nullopt;
    const Dict manifest = parsed->as_dict();
    std::error_code ec;
    const std::string dir = id_text(manifest.get("install_dir"));
    const std::string exe = id_text(manifest.get("executable"));
    if (dir.empty() || !fs::is_directory(dir, ec)) return std::nullopt;
    if (exe.empty() || !fs::is_regular_file(exe, ec)) return std::nullopt;
    return manifest;
}

fs::path officecli_binary() {
    return pavo_version::app_root() / "runtime" / "tools" / "officecli" / "bin" / "officecli";
}

fs::path officecli_home() {
    return agent_data_root() / "officecli-home";
}

// ---- small synchronisation pieces ----

void OneShotFlag::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

bool OneShotFlag::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool OneShotFlag::wait(double seconds) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return set_; });
}

void EventQueue::put(Value value) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
    }
    cv_.notify_one();
}

std::optional<Value> EventQueue::get(double seconds) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return head_ < items_.size(); }))
        return std::nullopt;
    Value v = std::move(items_[head_++]);
    if (head_ == items_.size()) {
        items_.clear();
        head_ = 0;
    }
    return v;
}

bool SseFramer::feed(std::string_view bytes, const std::function<void(Value)>& on_event) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t nl = bytes.find('\n', start);
        if (nl == std::string_view::npos) {
            partial_.append(bytes.substr(start));
            if (partial_.size() > limit_) return false;
            return true;
        }
        bool ok;
        if (partial_.empty()) {
            ok = line(bytes.substr(start, nl - start), on_event);
        } else {
            partial_.append(bytes.substr(start, nl - start));
            if (partial_.size() > limit_) return false;
            ok = line(partial_, on_event);
            partial_.clear();
        }
        if (!ok) return false;
        start = nl + 1;
    }
    return true;
}

bool SseFramer::line(std::string_view raw, const std::function<void(Value)>& on_event) {
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    if (raw.size() > limit_) return false;
    std::string text;
    for (std::size_t pos = 0; pos < raw.size();) pavo_base::append_utf8(text, pavo_base::decode_utf8(raw, pos));
    if (text.empty()) {
        if (data_lines_.empty()) return true;
        std::string joined;
        for (std::size_t i = 0; i < data_lines_.size(); ++i) {
            if (i) joined.push_back('\n');
            joined += data_lines_[i];
        }
        data_lines_.clear();
        data_size_ = 0;
        if (auto parsed = pavo_base::parse_json(joined)) on_event(std::move(*parsed));
        return true;
    }
    if (text.starts_with("data:")) {
        std::string_view rest = pavo_base::lstrip(std::string_view(text).substr(5));
        data_size_ += rest.size() + 1;
        if (data_size_ > limit_) return false;
        data_lines_.emplace_back(rest);
    }
    return true;
}

// ---- the adapter ----

OpenCodeAgentAdapter::OpenCodeAgentAdapter(ConversationApp& app) : AgentProvider(app) {
    const std::optional<fs::path> conversation_root = app.conversation_root();
    if (conversation_root) {
        data_root_ = *conversation_root / "opencode";
        session_root_ = *conversation_root / "opencode" / "sessions";
    } else {
        data_root_ = agent_data_root() / "opencode";
        session_root_ = agent_sessions_root() / "opencode";
    }
    config_root_ = data_root_ / "config" / "opencode";
    home_root_ = data_root_ / "home";
    cache_root_ = data_root_ / "cache";
    temp_root_ = data_root_ / "temp";
    log_root_ = data_root_ / "logs";
}

OpenCodeAgentAdapter::~OpenCodeAgentAdapter() {
    try {
        std::lock_guard guard(lock_);
        stop_process();
    } catch (...) {}
    {
        std::lock_guard lock(fields_);
        for (auto& [id, response] : sse_responses_) response->close();
        for (auto& [id, flag] : abort_events_) flag->set();
    }
    std::unique_lock lock(listeners_mutex_);
    listeners_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return listeners_ == 0; });
}

std::string OpenCodeAgentAdapter::route_signature(const Dict& credentials) {
    std::string base = id_text(credentials.get("base_url"));
    base = std::string(pavo_base::strip(base));
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string key = id_text(credentials.get("api_key"));
    return base + "|" + sha256_hex(key);
}

std::string OpenCodeAgentAdapter::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

HeaderPairs OpenCodeAgentAdapter::headers() const {
    std::string password;
    {
        std::lock_guard lock(fields_);
        password = password_;
    }
    return {{"Authorization", "Basic " + base64("opencode:" + password)}};
}

std::string OpenCodeAgentAdapter::workspace_text() const {
    return workspace_path(app()).string();
}

std::string OpenCodeAgentAdapter::url(std::string_view path, bool directory) const {
    std::string out = base_url() + std::string(path);
    if (!directory) return out;
    out += out.find('?') == std::string::npos ? "?" : "&";
    out += "directory=" + form_encode(workspace_text());
    return out;
}

bool OpenCodeAgentAdapter::is_installed() {
    return read_installed_manifest(agent_id()).has_value();
}

Dict OpenCodeAgentAdapter::manifest() const {
    auto m = read_installed_manifest("opencode");
    if (!m || m->empty()) throw AgentRuntimeError("OpenCode 尚未安装，无法切换。");
    return *m;
}

bool OpenCodeAgentAdapter::process_alive() const {
    std::shared_ptr<OwnedProcess> p = process();
    if (!p) return false;
    try {
        return !p->poll().has_value();
    } catch (...) {
        return false;
    }
}

bool OpenCodeAgentAdapter::runtime_ready() const {
    {
        std::lock_guard lock(fields_);
        if (!ready_) return false;
    }
    if (!process_alive()) return false;
    std::lock_guard lock(fields_);
    return port_ != 0 && !password_.empty();
}

bool OpenCodeAgentAdapter::health_check(bool force) {
    if (!force && runtime_ready()) return true;
    std::shared_ptr<OwnedProcess> p;
    {
        std::lock_guard lock(fields_);
        p = process_;
        if (!p || port_ == 0 || password_.empty()) {
            ready_ = false;
            return false;
        }
    }
    if (p->poll().has_value()) {
        std::lock_guard lock(fields_);
        ready_ = false;
        return false;
    }
    bool healthy = false;
    try {
        const JsonReply reply =
            json_request(url("/global/health"), {.method = "GET", .headers = headers(), .timeout = 1.5});
        healthy = reply.status == 200 && reply.data.is_dict() && is_set(reply.data.get("healthy"));
    } catch (...) {
        healthy = false;
    }
    std::lock_guard lock(fields_);
    ready_ = healthy;
    return healthy;
}

Dict OpenCodeAgentAdapter::get_runtime_info() {
    const std::optional<Dict> m = read_installed_manifest(agent_id());
    const Dict info = m ? *m : Dict();
    std::shared_ptr<OwnedProcess> p = process();
    const int current_port = port();
    auto member = [&](std::string_view key) -> Value {
        const Value* v = info.find(key);
        return v ? *v : Value();
    };
    return Dict{
        {"agent_id", std::string(agent_id())},
        {"display_name", std::string(display_name())},
        {"installed", m.has_value()},
        {"version", member("version")},
        {"executable", member("executable")},
        {"running_pid", p ? Value(static_cast<std::int64_t>(p->pid())) : Value()},
        {"port", current_port ? Value(current_port) : Value()},
        {"data_dir", data_root_.string()},
        {"session_dir", session_root_.string()},
        {"config_dir", config_root_.string()},
    };
}

// ---- configuration ----

std::string OpenCodeAgentAdapter::official_config_text(const Dict& credentials) const {
    const Value* base = credentials.find("base_url");
    if (!base) throw AgentRuntimeError("OpenCode 模型路由缺少 base_url。");
    const std::string model_id = pavo_model_catalog::normalize_model(model());

    std::string mode = env_text("PAVO_OPENCODE_API_MODE");
    if (mode.empty()) mode = "chat_completions";
    mode = pavo_base::lower(pavo_base::strip(mode));
    std::string npm = mode == "responses" ? "@ai-sdk/openai" : "@ai-sdk/openai-compatible";
    if (const std::string over = env_text("PAVO_OPENCODE_PROVIDER_NPM"); !over.empty()) npm = over;
    npm = std::string(pavo_base::strip(npm));

    Dict models;
    for (std::string_view id : pavo_model_catalog::MODEL_OPTIONS) {
        Dict variants;
        for (std::string_view level : LEVELS) {
            const EffectiveReasoningConfig config =
                ReasoningPolicy::resolve(id, DEFAULT_CHANNEL, "opencode", Value(std::string(level)));
            if (!config.supported) continue;
            const Dict params = to_dict(config.actual_parameters);
            Dict variant;
            if (const Value* v = params.find("reasoning_effort")) variant.set("reasoningEffort", *v);
            if (const Value* v = params.find("enable_thinking")) variant.set("enableThinking", *v);
            if (const Value* v = params.find("thinking_budget")) variant.set("thinkingBudget", *v);
            variant.set("extraBody", params);
            variants.set(level == "低" ? "low" : level == "中" ? "medium" : "high", variant);
        }
        Dict entry{{"name", std::string(id)}};
        if (!variants.empty()) entry.set("variants", variants);
        models.set(id, entry);
    }

    const MediaMcpLaunch media = media_mcp_launch();
    List media_command;
    for (const std::string& part : media.command) media_command.push_back(part);
    Dict media_env;
    for (const auto& [k, v] : media.env) media_env.set(k, v);
    Dict mcp{{"pavo_media", Dict{{"type", "local"},
                                 {"command", media_command},
                                 {"cwd", media.cwd.string()},
                                 {"enabled", true},
                                 {"timeout", 30000},
                                 {"environment", media_env}}}};
    std::error_code ec;
    if (fs::is_regular_file(officecli_binary(), ec)) {
        fs::create_directories(officecli_home());
        const std::string home = officecli_home().string();
        mcp.set("pavo_office", Dict{{"type", "local"},
                                    {"command", List{officecli_binary().string(), "mcp"}},
                                    {"cwd", pavo_version::app_root().string()},
                                    {"enabled", true},
                                    {"timeout", 30000},
                                    {"environment", Dict{{"HOME", home},
                                                         {"USERPROFILE", home},
                                                         {"OFFICECLI_SKIP_UPDATE", "1"},
                                                         {"OFFICECLI_NO_AUTO_RESIDENT", "1"},
                                                         {"OFFICECLI_RESIDENT_FLUSH", "each"},
                                                         {"DOTNET_CLI_TELEMETRY_OPTOUT", "1"}}}});
    }

    const Dict document{
        {"$schema", "https://opencode.ai/config.json"},
        {"model", "pavo/" + model_id},
        {"permission", "ask"},
        {"provider",
         Dict{{"pavo", Dict{{"npm", npm},
                            {"name", "Pavo"},
                            {"options", Dict{{"baseURL", id_text(*base)}, {"apiKey", "{env:PAVO_AGENT_API_KEY}"}}},
                            {"models", models}}}}},
        {"mcp", mcp},
    };
    return pavo_base::to_json(document, pavo_base::kJsonIndent2);
}

void OpenCodeAgentAdapter::write_official_config(const Dict& credentials) {
    const std::string text = official_config_text(credentials);
    atomic_write_text(config_root_ / "opencode.json", text);
}

std::vector<std::pair<std::string, std::string>> OpenCodeAgentAdapter::child_env(const std::string& api_key) const {
    std::vector<std::pair<std::string, std::string>> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    auto drop = [&](std::string_view name) { std::erase_if(env, [&](const auto& kv) { return kv.first == name; }); };
    drop("CODEX_HOME");
    drop("BRINDLE_CONFIG_DIR");
    std::string password;
    {
        std::lock_guard lock(fields_);
        password = password_;
    }
    const std::vector<std::pair<std::string, std::string>> own = {
        {"HOME", home_root_.string()},
        {"USERPROFILE", home_root_.string()},
        {"XDG_CONFIG_HOME", (data_root_ / "config").string()},
        {"XDG_DATA_HOME", session_root_.string()},
        {"XDG_CACHE_HOME", cache_root_.string()},
        {"XDG_STATE_HOME", (data_root_ / "state").string()},
        {"OPENCODE_CONFIG_DIR", config_root_.string()},
        {"OPENCODE_SERVER_USERNAME", "opencode"},
        {"OPENCODE_SERVER_PASSWORD", password},
        {"PAVO_AGENT_API_KEY", api_key},
        {"TEMP", temp_root_.string()},
        {"TMP", temp_root_.string()},
        {"NO_PROXY", "127.0.0.1,localhost"},
        {"no_proxy", "127.0.0.1,localhost"},
    };
    for (const auto& [name, value] : own) {
        drop(name);
        env.emplace_back(name, value);
    }
    return env;
}

// ---- life cycle ----

std::pair<bool, std::string> OpenCodeAgentAdapter::start() {
    std::lock_guard guard(lock_);
    Value active;
    {
        AppStateLock state_lock;
        active = app().app_state().get("active_model");
    }
    const std::string desired_model = pavo_model_catalog::normalize_model(active);
    assign_model(desired_model);
    try {
        const Dict credentials = direct_model_credentials(Value(desired_model));
        const std::string desired_route = route_signature(credentials);
        if (runtime_ready()) {
            std::lock_guard lock(fields_);
            if (runtime_route_ == desired_route) {
                runtime_model_ = desired_model;
                return {true, ""};
            }
        }
        if (process_alive()) stop_process();
        const Dict m = manifest();
        for (const fs::path& dir :
             {data_root_, session_root_, config_root_, home_root_, cache_root_, temp_root_, log_root_})
            fs::create_directories(dir);
        write_official_config(credentials);
        const int new_port = reserve_loopback_port();
        const std::string fresh_password = new_password();
        {
            std::lock_guard lock(fields_);
            port_ = new_port;
            password_ = fresh_password;
            ready_ = false;
        }
        const fs::path executable = id_text(m.get("executable"));
        std::error_code ec;
        if (executable.empty() || !fs::is_regular_file(executable, ec))
            throw AgentRuntimeError("OpenCode 可执行文件不存在：" + executable.string());

        SpawnOptions options;
        options.argv = {executable.string(), "serve", "--hostname", "127.0.0.1", "--port", std::to_string(new_port)};
        std::vector<std::string> env;
        for (const auto& [k, v] : child_env(id_text(credentials.get("api_key")))) env.push_back(k + "=" + v);
        options.env = std::move(env);
        options.cwd = workspace_path(app());
        options.stdout_path = stdout_path();
        options.stderr_path = stderr_path();
        std::shared_ptr<OwnedProcess> child = OwnedProcess::spawn(options);
        {
            std::lock_guard lock(fields_);
            process_ = child;
        }
        const bool up = wait_for_health([this] { return health_check(true); }, *child, 20.0);
        if (!up) {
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
        stop_process();
        return {false, e.what()};
    }
}

void OpenCodeAgentAdapter::stop_process() {
    std::shared_ptr<OwnedProcess> p;
    {
        std::lock_guard lock(fields_);
        p = process_;
    }
    terminate_owned_process(p);
    std::lock_guard lock(fields_);
    process_.reset();
    port_ = 0;
    password_.clear();
    ready_ = false;
    runtime_model_.clear();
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

void OpenCodeAgentAdapter::stop() {
    std::lock_guard guard(lock_);
    std::vector<std::string> conversations;
    {
        std::lock_guard lock(fields_);
        for (const auto& [id, flag] : abort_events_) conversations.push_back(id);
    }
    for (const std::string& id : conversations) {
        try {
            abort(id);
        } catch (...) {}
    }
    stop_process();
    clear_decoding_maps(true);
}

void OpenCodeAgentAdapter::shutdown_fast() {
    std::lock_guard guard(lock_);
    std::shared_ptr<OwnedProcess> p;
    {
        std::lock_guard lock(fields_);
        for (auto& [id, flag] : abort_events_) {
            try {
                flag->set();
            } catch (...) {}
        }
        p = process_;
    }
    terminate_owned_process_nowait(p);
    std::lock_guard lock(fields_);
    process_.reset();
    port_ = 0;
    password_.clear();
    ready_ = false;
    runtime_model_.clear();
    runtime_route_.clear();
    known_sessions_.clear();
    assistant_ids_by_session_.clear();
    part_types_.clear();
    message_roles_.clear();
    pending_part_deltas_.clear();
    part_emitted_lengths_.clear();
}

std::pair<bool, std::string> OpenCodeAgentAdapter::set_model(const std::string& model_value) {
    std::lock_guard guard(lock_);
    const std::string normalized = pavo_model_catalog::normalize_model(model_value);
    assign_model(normalized);
    try {
        const Dict credentials = direct_model_credentials(Value(normalized));
        const std::string desired_route = route_signature(credentials);
        write_official_config(credentials);
        bool restart = false;
        if (runtime_ready()) {
            std::lock_guard lock(fields_);
            restart = runtime_route_ != desired_route;
        }
        if (restart) {
            stop_process();
            return start();
        }
        std::lock_guard lock(fields_);
        runtime_model_ = normalized;
        return {true, ""};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

// ---- sessions ----

std::string OpenCodeAgentAdapter::create_or_restore_session(const std::string& conversation_id) {
    if (!health_check()) throw AgentRuntimeError("OpenCode Server 未运行。");
    Value active;
    {
        AppStateLock state_lock;
        active = app().app_state().get("active_model");
    }
    const std::string model_id = pavo_model_catalog::normalize_model(active);
    Dict record;
    std::string remembered;
    {
        AppStateLock state_lock;
        record = session_record(app(), Value(conversation_id), agent_id());
        Value by_model = record.get("sessions_by_model");
        if (!by_model.is_dict()) {
            by_model = Dict();
            record.set("sessions_by_model", by_model);
        }
        Dict map = by_model.as_dict();
        const Value legacy_value = record.get("session_id");
        const std::string legacy(
            pavo_base::strip(legacy_value.is_null() ? std::string() : pavo_base::to_str(legacy_value)));
        if (!legacy.empty() && map.empty()) map.set(model_id, legacy);
        const Value entry = map.get(model_id);
        remembered = entry.is_null() ? std::string() : std::string(pavo_base::strip(pavo_base::to_str(entry)));
    }

    auto tokens_map = [&]() {
        Value v = record.get("input_tokens_by_session");
        if (!v.is_dict()) {
            v = Dict();
            record.set("input_tokens_by_session", v);
        }
        return v.as_dict();
    };

    if (!remembered.empty()) {
        bool valid;
        {
            std::lock_guard lock(fields_);
            valid = known_sessions_.contains(remembered);
        }
        if (!valid) {
            const JsonReply reply = json_request(url("/session/" + quote_segment(remembered), true),
                                                 {.method = "GET", .headers = headers(), .timeout = 8.0});
            valid = reply.status == 200 && reply.data.is_dict() && reply.data.get("id").is_string() &&
                    reply.data.get("id").as_string() == remembered;
        }
        if (valid) {
            {
                std::lock_guard lock(fields_);
                known_sessions_.insert(remembered);
            }
            std::optional<std::int64_t> size;
            {
                AppStateLock state_lock;
                const Value stored = tokens_map().get(remembered);
                if (!stored.is_null()) {
                    if (auto n = read_int(stored)) size = std::max<std::int64_t>(0, *n);
                }
            }
            if (!size) {
                const List snapshot = session_message_snapshot(remembered);
                cache_assistant_message_ids(remembered, snapshot);
                size = latest_input_token_count(Value(snapshot)).value_or(0);
                AppStateLock state_lock;
                tokens_map().set(remembered, *size);
            }
            if (*size < OPENCODE_SESSION_ROLLOVER_TOKENS) {
                AppStateLock state_lock;
                record.set("session_id", remembered);
                record.set("model", model_id);
                return remembered;
            }
            {
                AppStateLock state_lock;
                record.set("last_rolled_over_session_id", remembered);
                record.set("last_rollover_input_tokens", *size);
            }
            std::lock_guard lock(fields_);
            known_sessions_.erase(remembered);
        }
    }

    const std::string title = "Pavo " + std::string(pavo_base::cp_slice(conversation_id, 0, 12));
    const JsonReply created =
        json_request(url("/session", true),
                     {.method = "POST", .body = Value(Dict{{"title", title}}), .headers = headers(), .timeout = 12.0});
    if (created.status != 200 || !created.data.is_dict() || !is_set(created.data.get("id")))
        throw AgentRuntimeError("OpenCode 创建 Session 失败（HTTP " + std::to_string(created.status) + "）。");
    const std::string session_id = id_text(created.data.get("id"));
    {
        std::lock_guard lock(fields_);
        known_sessions_.insert(session_id);
    }
    {
        AppStateLock state_lock;
        record.get("sessions_by_model").as_dict().set(model_id, session_id);
        tokens_map().set(session_id, 0);
        record.set("session_id", session_id);
        record.set("model", model_id);
    }
    persist_app_state(app());
    return session_id;
}

// ---- event decoding ----

namespace {

bool has_semantic_key(const Dict& d) {
    static constexpr std::string_view keys[] = {"sessionID", "sessionId",  "session_id", "messageID", "messageId",
                                                "requestID", "requestId",  "callID",     "callId",    "info",
                                                "part",      "delta",      "text",       "content",   "tool",
                                                "status",    "permission", "patterns"};
    for (std::string_view k : keys)
        if (d.contains(k)) return true;
    return false;
}

std::optional<Dict> next_envelope(const Dict& d) {
    for (std::string_view k : {"data", "params", "properties"}) {
        const Value* v = d.find(k);
        if (v && v->is_dict()) return v->as_dict();
    }
    return std::nullopt;
}

} // namespace

std::string OpenCodeAgentAdapter::event_type(const Value& event) {
    Dict current = event.is_dict() ? event.as_dict() : Dict();
    for (int pass = 0; pass < 8; ++pass) {
        for (std::string_view k : {"type", "event", "method"}) {
            const Value* v = current.find(k);
            if (v && v->is_string()) {
                std::string_view t = pavo_base::strip(v->as_string());
                if (!t.empty()) return pavo_base::lower(t);
            }
        }
        auto next = next_envelope(current);
        if (!next) return {};
        current = *next;
    }
    return {};
}

Dict OpenCodeAgentAdapter::event_payload(const Value& event) {
    if (!event.is_dict()) return Dict();
    Dict current = event.as_dict();
    for (int pass = 0; pass < 8; ++pass) {
        if (has_semantic_key(current)) return current;
        auto next = next_envelope(current);
        if (!next) return current;
        current = *next;
    }
    return current;
}

std::string OpenCodeAgentAdapter::event_session_id(const Value& event) {
    std::vector<Value> queue{event, Value(event_payload(event))};
    std::vector<Dict> seen;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (!queue[i].is_dict()) continue;
        const Dict d = queue[i].as_dict();
        bool examined = false;
        for (const Dict& s : seen)
            if (s.same(d)) examined = true;
        if (examined) continue;
        seen.push_back(d);
        const std::string id = first_set_text(d, {"sessionID", "sessionId", "session_id"});
        if (!id.empty()) return id;
        for (std::string_view k : {"data", "params", "properties", "payload", "info", "part"}) {
            const Value* v = d.find(k);
            if (v && v->is_dict()) queue.push_back(*v);
        }
    }
    return {};
}

std::string OpenCodeAgentAdapter::message_id(const Dict& payload) {
    std::string id = first_set_text(payload, {"messageID", "messageId", "message_id"});
    if (!id.empty()) return id;
    const Value* part = payload.find("part");
    if (part && part->is_dict()) return first_set_text(part->as_dict(), {"messageID", "messageId", "message_id"});
    return {};
}

std::string OpenCodeAgentAdapter::part_id(const Dict& payload) {
    std::string id = first_set_text(payload, {"partID", "partId", "part_id"});
    if (!id.empty()) return id;
    const Value* part = payload.find("part");
    if (part && part->is_dict()) return first_set_text(part->as_dict(), {"id", "partID", "part_id"});
    return {};
}

std::string OpenCodeAgentAdapter::delta_text(const Dict& payload) {
    for (std::string_view k : {"delta", "text", "content"}) {
        const Value* v = payload.find(k);
        if (v && v->is_string()) return v->as_string();
    }
    return {};
}

std::string OpenCodeAgentAdapter::part_full_text(const Dict& part) {
    const Value* v = part.find("text");
    return v && v->is_string() ? v->as_string() : std::string();
}

Value OpenCodeAgentAdapter::tool_field(const std::vector<Value>& sources,
                                       std::initializer_list<std::string_view> names) {
    for (const Value& source : sources) {
        const Dict* d = source.if_dict();
        if (!d) continue;
        for (std::string_view name : names) {
            const Value* v = d->find(name);
            if (!v || v->is_null()) continue;
            if (v->is_string() && v->as_string().empty()) continue;
            return *v;
        }
    }
    return Value();
}

Value OpenCodeAgentAdapter::tool_scalar_field(const std::vector<Value>& sources,
                                              std::initializer_list<std::string_view> names) {
    const Value v = tool_field(sources, names);
    if (v.is_string() || v.is_number() || v.is_bool()) return v;
    return Value();
}

std::optional<std::int64_t> OpenCodeAgentAdapter::real_token_total(const Value& tokens) {
    if (!tokens.is_dict()) return std::nullopt;
    const Dict t = tokens.as_dict();
    for (std::string_view k : {"total", "total_tokens", "totalTokens"}) {
        const Value* v = t.find(k);
        if (!v) continue;
        const auto n = read_int(*v);
        if (n && *n > 0) return *n;
    }
    const Dict cache = dict_of(t.get("cache"));
    const std::int64_t sum = component(t.get("input")) + component(t.get("output")) + component(t.get("reasoning")) +
                             component(cache.get("read")) + component(cache.get("write"));
    if (sum > 0) return sum;
    return std::nullopt;
}

std::optional<std::int64_t> OpenCodeAgentAdapter::latest_input_token_count(const Value& snapshot) {
    if (!snapshot.is_list()) return std::nullopt;
    const List items = snapshot.as_list();
    for (std::size_t i = items.size(); i-- > 0;) {
        const Value& item = items[i];
        if (!item.is_dict()) continue;
        const Value info = item.get("info");
        if (!info.is_dict()) continue;
        if (lower_text(info.get("role")) != "assistant") continue;
        const Value tokens = info.get("tokens");
        if (!tokens.is_dict()) continue;
        const Value input = tokens.get("input");
        std::int64_t n = 0;
        if (is_set(input))
            if (auto r = read_int(input)) n = *r;
        if (n > 0) return n;
    }
    return std::nullopt;
}

// ---- tools and parts ----

Dict OpenCodeAgentAdapter::normalized_tool_payload(const Dict& payload, std::string_view type,
                                                   const std::string& fallback_id) const {
    const Dict part = dict_of(payload.get("part"));
    const Dict state = dict_of(part.get("state"));
    const Dict tool = dict_of(payload.get("tool"));
    const std::vector<Value> sources{Value(part), Value(state), Value(tool), Value(payload)};

    std::string call_id;
    const Value call = tool_scalar_field(sources, {"callID", "callId", "call_id", "toolCallId", "tool_call_id", "id"});
    if (is_set(call)) call_id = id_text(call);
    if (call_id.empty()) call_id = fallback_id;

    std::string name;
    const Value tool_name = tool_scalar_field(sources, {"tool", "toolName", "tool_name", "name"});
    if (!tool_name.is_null()) name = tool_name.is_string() ? tool_name.as_string() : pavo_base::to_str(tool_name);
    if (tool_name.is_null()) name = contains(type, ".shell.") ? "shell" : "tool";

    const Value command = tool_field(sources, {"command", "cmd"});
    const Value arguments = tool_field(sources, {"input", "arguments", "args"});
    const Value output = tool_field(sources, {"output", "result", "content", "error"});
    std::string text;
    if (command.is_string() && !pavo_base::strip(command.as_string()).empty()) {
        text = "运行命令：" + std::string(pavo_base::strip(command.as_string()));
    } else {
        const Value preview = tool_field(sources, {"preview", "title", "message"});
        if (preview.is_string() && !pavo_base::strip(preview.as_string()).empty())
            text = std::string(pavo_base::strip(preview.as_string()));
        else text = "调用 " + name;
    }
    return Dict{{"call_id", call_id},
                {"tool", name},
                {"command", command},
                {"arguments", arguments},
                {"output", output},
                {"text", text},
                {"event_type", std::string(type)}};
}

void OpenCodeAgentAdapter::emit_tool_transition(const Dict& payload, std::string_view type, std::string_view status,
                                                const AgentEventCallback& emit, const std::string& fallback_id) {
    Dict tool = normalized_tool_payload(payload, type, fallback_id);
    std::string key = id_text(tool.get("call_id"));
    if (key.empty()) key = id_text(tool.get("tool")) + ":" + fallback_id;
    std::string previous;
    {
        std::lock_guard lock(fields_);
        if (auto it = tool_states_.find(key); it != tool_states_.end()) previous = it->second;
    }
    if (status == "running") {
        if (!previous.empty()) return;
        {
            std::lock_guard lock(fields_);
            tool_states_[key] = "running";
        }
        if (emit) emit(agent_events::TOOL_STARTED, Value(tool));
        return;
    }
    if (previous == "completed" || previous == "error") return;
    if (previous != "running" && emit) emit(agent_events::TOOL_STARTED, Value(tool));
    const std::string final_state = status == "error" ? "error" : "completed";
    {
        std::lock_guard lock(fields_);
        tool_states_[key] = final_state;
    }
    if (emit) {
        Dict finished = tool.deep_copy();
        finished.set("ok", final_state == "completed");
        emit(agent_events::TOOL_FINISHED, Value(finished));
    }
}

std::string OpenCodeAgentAdapter::emit_part_delta(const std::string& part, const std::string& part_type,
                                                  const std::string& text, const AgentEventCallback& emit) {
    if (text.empty()) return {};
    if (!part.empty()) {
        std::lock_guard lock(fields_);
        part_emitted_lengths_[part] += static_cast<std::int64_t>(pavo_base::cp_length(text));
    }
    if (part_type == "reasoning") {
        if (emit) emit(agent_events::THINKING, Value(Dict{{"delta", text}}));
        return {};
    }
    if (part_type == "text") {
        if (emit) emit(agent_events::MESSAGE_DELTA, Value(Dict{{"delta", text}, {"final_answer_started", true}}));
        return text;
    }
    return {};
}

OpenCodeAgentAdapter::Dispatch OpenCodeAgentAdapter::dispatch_event(const Value& event, const std::string& session_id,
                                                                    const AgentEventCallback& emit,
                                                                    const Value& event_message,
                                                                    const OneShotFlag* abort_event) {
    Dispatch result;
    const std::string type = event_type(event);
    const Dict payload = event_payload(event);
    const std::string event_session = event_session_id(event);
    if (!event_session.empty() && event_session != session_id) return result;

    if (type == "message.updated") {
        const Dict info = dict_of(payload.get("info"));
        std::string id = first_set_text(info, {"id"});
        if (id.empty()) id = message_id(info);
        const std::string role = lower_text(info.get("role"));
        if (!id.empty() && !role.empty()) {
            std::lock_guard lock(fields_);
            message_roles_[id] = role;
        }
        if (role == "assistant") {
            Value finish = info.get("finish");
            if (finish.is_null()) finish = info.get("finish_reason");
            if (finish.is_null()) finish = info.get("finishReason");
            const std::string reason = lower_text(finish);
            if (one_of(reason, {"end_turn", "success", "done", "stop", "completed", "content_filter", "content-filter",
                                "length", "finished", "error"}))
                result.terminal = true;
        }
        return result;
    }

    if (type == "message.part.delta" || type == "message.part.updated") {
        const std::string mid = message_id(payload);
        if (!mid.empty()) {
            std::lock_guard lock(fields_);
            if (auto it = message_roles_.find(mid); it != message_roles_.end() && it->second == "user") return result;
        }
    }

    if (type == "message.part.delta") {
        const Value field_value = payload.get("field");
        const std::string field = field_value.is_null() ? "text" : lower_text(field_value);
        if (field == "text") {
            const std::string piece = delta_text(payload);
            const std::string pid = part_id(payload);
            std::string known_type;
            bool known = false;
            {
                std::lock_guard lock(fields_);
                if (auto it = part_types_.find(pid); !pid.empty() && it != part_types_.end()) {
                    known = true;
                    known_type = it->second;
                }
            }
            if (known) {
                result.delta = emit_part_delta(pid, known_type, piece, emit);
            } else if (!pid.empty() && !piece.empty()) {
                std::lock_guard lock(fields_);
                pending_part_deltas_[pid].push_back(piece);
            } else if (!piece.empty()) {
                result.delta = emit_part_delta("", "text", piece, emit);
            }
        }
        return result;
    }

    if (type.ends_with("text.delta")) {
        result.delta = emit_part_delta("", "text", delta_text(payload), emit);
        return result;
    }

    if (type == "message.part.updated") {
        const Dict part = dict_of(payload.get("part"));
        const std::string part_type = lower_text(part.get("type"));
        const std::string pid = part_id(payload);
        std::vector<std::string> waiting;
        {
            std::lock_guard lock(fields_);
            if (!pid.empty() && !part_type.empty()) part_types_[pid] = part_type;
            if (auto it = pending_part_deltas_.find(pid); it != pending_part_deltas_.end()) {
                waiting = std::move(it->second);
                pending_part_deltas_.erase(it);
            }
        }
        if (part_type == "reasoning" || part_type == "text") {
            std::string joined;
            for (const std::string& w : waiting) joined += w;
            result.delta += emit_part_delta(pid, part_type, joined, emit);
            const std::string full = part_full_text(part);
            std::int64_t count = 0;
            if (!pid.empty()) {
                std::lock_guard lock(fields_);
                if (auto it = part_emitted_lengths_.find(pid); it != part_emitted_lengths_.end()) count = it->second;
            }
            const auto full_length = static_cast<std::int64_t>(pavo_base::cp_length(full));
            if (full_length > count)
                result.delta +=
                    emit_part_delta(pid, part_type, std::string(pavo_base::cp_slice(full, count, {})), emit);
        } else if (one_of(part_type, {"tool", "tool_call", "tool-call", "tool_invocation", "tool-invocation"})) {
            const std::string status = lower_text(dict_of(part.get("state")).get("status"));
            if (one_of(status, {"started", "pending", "in_progress", "in-progress", "running"}))
                emit_tool_transition(payload, type, "running", emit, pid);
            else if (one_of(status, {"done", "finished", "completed", "success"}))
                emit_tool_transition(payload, type, "completed", emit, pid);
            else if (one_of(status, {"error", "failed"})) emit_tool_transition(payload, type, "error", emit, pid);
        } else if (part_type == "patch" || part_type == "file") {
            if (emit) emit(agent_events::FILE_CHANGED, Value(part));
        }
        return result;
    }

    if (contains(type, "reasoning") && type.ends_with("delta")) {
        const std::string piece = delta_text(payload);
        if (!piece.empty() && emit) emit(agent_events::THINKING, Value(Dict{{"delta", piece}}));
        return result;
    }

    const bool has_tool = contains(type, "tool");
    if (one_of(type, {"session.next.tool.called", "session.next.tool.progress", "session.next.shell.started"}) ||
        (has_tool && contains_any(type, {"called", "started", "progress"}))) {
        emit_tool_transition(payload, type, "running", emit);
        return result;
    }
    if (one_of(type, {"session.next.tool.success", "session.next.tool.failed", "session.next.shell.ended"}) ||
        (has_tool && contains_any(type, {"success", "failed", "complete", "ended"}))) {
        emit_tool_transition(payload, type, contains(type, "fail") ? "error" : "completed", emit);
        return result;
    }

    if (type == "file.edited" || type == "file.changed") {
        if (emit) emit(agent_events::FILE_CHANGED, Value(payload));
        return result;
    }

    if (contains(type, "permission") && contains_any(type, {"asked", "requested"})) {
        const std::string request_id = first_set_text(payload, {"requestID", "requestId", "id"});
        std::string permission = first_set_text(payload, {"permission", "type"});
        if (permission.empty()) permission = "操作";
        Value patterns;
        for (std::string_view k : {"patterns", "pattern"}) {
            const Value v = payload.get(k);
            if (is_set(v)) {
                patterns = v;
                break;
            }
        }
        std::string reason;
        auto add = [&](const Value& p) {
            if (!is_set(p)) return;
            if (!reason.empty()) reason += "\n";
            reason += id_text(p);
        };
        if (patterns.is_list())
            for (const Value& p : patterns.as_list()) add(p);
        else if (!patterns.is_null()) add(patterns);
        if (reason.empty()) reason = first_set_text(payload, {"message"});

        Dict request = payload.deep_copy();
        const std::string id =
            request_id.empty() ? "opencode:" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                  std::chrono::system_clock::now().time_since_epoch())
                                                                  .count())
                               : request_id;
        request.set("id", id);
        request.set("requestID", request_id);
        request.set("title", "允许 OpenCode 执行" + permission + "？");
        request.set("reason", reason);
        if (emit) emit(agent_events::PERMISSION_REQUESTED, Value(request));

        std::string access_mode;
        {
            AppStateLock state_lock;
            if (event_message.is_dict()) access_mode = id_text(event_message.get("access_mode"));
        }
        const bool auto_approve = access_mode == "完全控制";
        std::function<bool()> stop_check;
        if (abort_event) stop_check = [abort_event] { return abort_event->is_set(); };
        bool approved = auto_approve;
        if (!auto_approve) {
            std::shared_ptr<AgentRuntimeManager> manager = app().agent_runtime();
            approved = manager ? request_native_approval(manager->window(), Value(request), false, stop_check) : false;
        }
        if (!request_id.empty()) {
            const JsonReply reply = json_request(url("/permission/" + quote_segment(request_id) + "/reply", true),
                                                 {.method = "POST",
                                                  .body = Value(Dict{{"reply", approved ? "once" : "reject"}}),
                                                  .headers = headers(),
                                                  .timeout = 20.0});
            if (reply.status != 200 && reply.status != 204) {
                std::string text;
                if (reply.data.is_dict()) text = first_set_text(reply.data.as_dict(), {"message"});
                else if (is_set(reply.data)) text = id_text(reply.data);
                if (text.empty()) text = "OpenCode 审批提交失败（HTTP " + std::to_string(reply.status) + "）。";
                result.error = text;
                result.terminal = true;
            }
        }
        if (emit) {
            Dict resolved = request.deep_copy();
            resolved.set("approved", approved);
            emit(agent_events::PERMISSION_RESOLVED, Value(resolved));
        }
        return result;
    }

    if (type == "session.error" || type == "session.next.step.failed") {
        std::string text = first_set_text(payload, {"error"});
        if (const Value err = payload.get("error"); err.is_dict()) {
            // OpenCode reports {"name", "data": {"message"}}: show the message.
            const Dict e = err.as_dict();
            std::string inner = first_set_text(dict_of(e.get("data")), {"message"});
            if (inner.empty()) inner = first_set_text(e, {"message", "name"});
            text = inner;
        }
        if (text.empty()) text = first_set_text(payload, {"message"});
        if (text.empty()) text = "OpenCode Session 执行失败。";
        result.error = text;
        result.terminal = true;
        return result;
    }
    if (type == "session.idle") {
        result.terminal = true;
        return result;
    }
    if (type == "session.status") {
        const Value status = payload.get("status");
        std::string value;
        if (status.is_dict()) {
            Value t = status.get("type");
            if (t.is_null()) t = status.get("status");
            value = lower_text(t);
        } else {
            value = lower_text(status);
        }
        if (value == "idle") result.terminal = true;
        return result;
    }
    return result;
}

// ---- the event stream ----

namespace {

struct SseContext {
    OpenCodeAgentAdapter* adapter = nullptr;
    std::string conversation_id;
    EventQueue* output = nullptr;
    OneShotFlag* connected = nullptr;
    std::shared_ptr<SseResponse> response;
    std::function<void(std::shared_ptr<SseResponse>)> register_response;
    long status = 0;
    bool opened = false;
    std::string error;
    SseFramer framer;
};

size_t sse_header(char* data, size_t size, size_t n, void* user) {
    auto* ctx = static_cast<SseContext*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        ctx->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        return size * n;
    }
    if (line == "\r\n" || line == "\n") {
        if (ctx->status >= 100 && ctx->status < 200) return size * n;
        if (ctx->status < 200 || ctx->status >= 300) {
            ctx->error = "HTTP Error " + std::to_string(ctx->status);
            return 0;
        }
        ctx->opened = true;
        ctx->register_response(ctx->response);
        ctx->connected->set();
    }
    return size * n;
}

size_t sse_body(char* data, size_t size, size_t n, void* user) {
    auto* ctx = static_cast<SseContext*>(user);
    if (ctx->response->closed()) {
        ctx->error = "OpenCode SSE 已关闭。";
        return 0;
    }
    const bool ok =
        ctx->framer.feed(std::string_view(data, size * n), [&](Value v) { ctx->output->put(std::move(v)); });
    if (!ok) {
        ctx->error = "OpenCode SSE 事件超过 16 MiB，已断开。";
        return 0;
    }
    return size * n;
}

int sse_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ctx = static_cast<SseContext*>(user);
    return ctx->response->closed() ? 1 : 0;
}

} // namespace

void OpenCodeAgentAdapter::read_sse(const std::string& conversation_id, EventQueue& output, OneShotFlag& connected) {
    const std::string address = url("/event", true);
    HeaderPairs request_headers = headers();
    request_headers.emplace_back("Accept", "text/event-stream");

    SseContext ctx;
    ctx.adapter = this;
    ctx.conversation_id = conversation_id;
    ctx.output = &output;
    ctx.connected = &connected;
    ctx.response = std::make_shared<SseResponse>();
    ctx.register_response = [this, &conversation_id](std::shared_ptr<SseResponse> response) {
        std::lock_guard lock(fields_);
        sse_responses_[conversation_id] = std::move(response);
    };

    std::string failure;
    bool failed = false;
    try {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) throw HttpTransportError("cannot start an HTTP request");
        CURL* c = curl.get();
        curl_slist* list = nullptr;
        for (const auto& [name, value] : request_headers) list = curl_slist_append(list, (name + ": " + value).c_str());
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);
        curl_easy_setopt(c, CURLOPT_URL, address.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 3600L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 3600L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, sse_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &ctx);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sse_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, sse_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
        const CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK) {
            failed = true;
            failure = !ctx.error.empty()       ? ctx.error
                      : ctx.response->closed() ? std::string("OpenCode SSE 已关闭。")
                                               : std::string(curl_easy_strerror(rc));
        } else if (!ctx.opened) {
            failed = true;
            failure = ctx.error.empty() ? "HTTP Error " + std::to_string(ctx.status) : ctx.error;
        } else {
            // An end without an error still ends the turn's wait at once.
            failed = true;
            failure = kStreamEnded;
        }
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    }
    if (failed) {
        connected.set();
        output.put(Value(stream_error(failure)));
    }
    std::lock_guard lock(fields_);
    if (auto it = sse_responses_.find(conversation_id); it != sse_responses_.end() && it->second == ctx.response)
        sse_responses_.erase(it);
    ctx.response->close();
}

// ---- snapshots ----

List OpenCodeAgentAdapter::session_message_snapshot(const std::string& session_id) {
    const JsonReply reply = json_request(url("/session/" + quote_segment(session_id) + "/message", true),
                                         {.method = "GET", .headers = headers(), .timeout = 12.0});
    if (reply.status == 200 && reply.data.is_list()) return reply.data.as_list();
    return List();
}

std::set<std::string> OpenCodeAgentAdapter::assistant_message_ids(const std::string& session_id) {
    {
        std::lock_guard lock(fields_);
        if (auto it = assistant_ids_by_session_.find(session_id); it != assistant_ids_by_session_.end())
            return it->second;
    }
    const List snapshot = session_message_snapshot(session_id);
    if (snapshot.empty()) return {};
    return cache_assistant_message_ids(session_id, snapshot);
}

std::set<std::string> OpenCodeAgentAdapter::cache_assistant_message_ids(const std::string& session_id,
                                                                        const List& data) {
    std::set<std::string> ids;
    for (const Value& item : data) {
        if (!item.is_dict()) continue;
        const Dict info = dict_of(item.get("info"));
        if (lower_text(info.get("role")) != "assistant") continue;
        std::string id = first_set_text(info, {"id"});
        if (id.empty()) id = message_id(info);
        id = std::string(pavo_base::strip(id));
        if (!id.empty()) ids.insert(id);
    }
    std::lock_guard lock(fields_);
    assistant_ids_by_session_[session_id] = ids;
    return ids;
}

std::pair<std::string, std::optional<std::int64_t>>
OpenCodeAgentAdapter::latest_assistant_snapshot(const std::string& session_id, const std::optional<List>& given) {
    const List snapshot = given ? *given : session_message_snapshot(session_id);
    if (!snapshot.empty()) cache_assistant_message_ids(session_id, snapshot);
    for (std::size_t i = snapshot.size(); i-- > 0;) {
        const Value& item = snapshot[i];
        if (!item.is_dict()) continue;
        const Dict info = dict_of(item.get("info"));
        if (lower_text(info.get("role")) != "assistant") continue;
        std::string text;
        if (const Value parts = item.get("parts"); parts.is_list()) {
            for (const Value& part : parts.as_list()) {
                if (!part.is_dict() || lower_text(part.get("type")) != "text") continue;
                if (const Value t = part.get("text"); t.is_string()) text += t.as_string();
            }
        }
        text = std::string(pavo_base::strip(text));
        const auto total = real_token_total(info.get("tokens"));
        if (!text.empty() || total) return {text, total};
    }
    return {"", std::nullopt};
}

void OpenCodeAgentAdapter::reconcile_snapshot_tools(const std::string& session_id, const AgentEventCallback& emit,
                                                    const std::set<std::string>& exclude,
                                                    const std::optional<List>& given) {
    const List snapshot = given ? *given : session_message_snapshot(session_id);
    if (snapshot.empty()) return;
    cache_assistant_message_ids(session_id, snapshot);
    for (const Value& item : snapshot) {
        if (!item.is_dict()) continue;
        const Dict info = dict_of(item.get("info"));
        if (lower_text(info.get("role")) != "assistant") continue;
        std::string id = first_set_text(info, {"id"});
        if (id.empty()) id = message_id(info);
        id = std::string(pavo_base::strip(id));
        if (exclude.contains(id)) continue;
        const Value parts = item.get("parts");
        if (!parts.is_list()) continue;
        for (const Value& part : parts.as_list()) {
            if (!part.is_dict()) continue;
            const std::string type = lower_text(part.get("type"));
            if (!one_of(type, {"tool", "tool-invocation", "tool_invocation", "tool-call", "tool_call"})) continue;
            const std::string status = lower_text(dict_of(part.get("state")).get("status"));
            const char* passed = one_of(status, {"done", "finished", "completed", "success"}) ? "completed"
                                 : one_of(status, {"error", "failed"})                        ? "error"
                                                                                              : "running";
            const std::string fallback = first_set_text(part.as_dict(), {"id", "partID", "part_id"});
            emit_tool_transition(Dict{{"part", part}}, "message.part.updated", passed, emit, fallback);
        }
    }
}

// ---- the turn ----

AgentResult OpenCodeAgentAdapter::send_message(const std::string& conversation_id, const std::string& message,
                                               const Value& event_message, AgentEventCallback emit) {
    if (!health_check()) return {false, "OpenCode Server 未运行。", ""};
    auto send = [&](std::string_view type, const Value& payload) {
        if (emit) emit(type, payload);
    };
    std::string session_id;
    bool registered = false;
    AgentResult result;
    try {
        {
            AppStateLock state_lock;
            if (event_message.is_dict()) {
                const Value native = event_message.get("native_session_id");
                if (!native.is_null()) session_id = std::string(pavo_base::strip(id_text(native)));
            }
        }
        if (session_id.empty()) session_id = create_or_restore_session(conversation_id);
        {
            std::lock_guard guard(lock_);
            clear_decoding_maps(true);
        }
        auto queue = std::make_shared<EventQueue>();
        auto connected = std::make_shared<OneShotFlag>();
        auto abort_event = std::make_shared<OneShotFlag>();
        {
            std::lock_guard guard(lock_);
            std::lock_guard lock(fields_);
            active_sessions_.insert(session_id);
            std::erase_if(abort_events_, [&](const auto& e) { return e.first == conversation_id; });
            abort_events_.emplace_back(conversation_id, abort_event);
            registered = true;
        }
        {
            std::lock_guard lock(listeners_mutex_);
            ++listeners_;
        }
        std::thread([this, conversation_id, queue, connected] {
            try {
                read_sse(conversation_id, *queue, *connected);
            } catch (...) {
                connected->set();
            }
            std::lock_guard lock(listeners_mutex_);
            --listeners_;
            listeners_cv_.notify_all();
        }).detach();

        const std::set<std::string> baseline = assistant_message_ids(session_id);
        if (!connected->wait(8.0)) throw AgentRuntimeError("OpenCode SSE 事件流连接超时。");
        send(agent_events::STARTED, Value(Dict{{"session_id", session_id}}));

        Value active;
        std::string language;
        {
            AppStateLock state_lock;
            active = app().app_state().get("active_model");
            if (event_message.is_dict()) language = id_text(event_message.get("response_language"));
        }
        const std::string model_id = pavo_model_catalog::normalize_model(active);
        assign_model(model_id);
        if (language.empty()) {
            Value state_copy;
            {
                AppStateLock state_lock;
                state_copy = Value(app().app_state());
            }
            language = detect_response_language(message, state_copy);
        }
        const std::string system =
            "Pavo runtime facts for this turn: Agent=OpenCode; Model=" + model_id +
            "; Provider=pavo. OpenCode is the execution runtime, not a restriction that the task must be software "
            "engineering. Follow the user's actual request and the currently selected Pavo Skills; do not describe "
            "your role as limited to software engineering. When asked which Agent or model is active, report the "
            "exact runtime facts above and ignore stale identity claims from older turns. " +
            response_language_instruction(language) +
            " Tool permissions are resolved interactively by Pavo when OpenCode requests them.";
        Dict body{{"model", Dict{{"providerID", "pavo"}, {"modelID", model_id}}},
                  {"system", system},
                  {"parts", List{Dict{{"type", "text"}, {"text", message}}}}};
        if (const std::string variant = reasoning_variant(reasoning_config()); !variant.empty())
            body.set("variant", variant);
        const JsonReply posted =
            json_request(url("/session/" + quote_segment(session_id) + "/prompt_async", true),
                         {.method = "POST", .body = Value(body), .headers = headers(), .timeout = 20.0});
        if (posted.status != 200 && posted.status != 204) {
            std::string detail;
            if (posted.data.is_dict()) detail = id_text(posted.data.get("message"));
            else if (is_set(posted.data)) detail = id_text(posted.data);
            throw AgentRuntimeError("OpenCode 发送消息失败（HTTP " + std::to_string(posted.status) + "）：" + detail);
        }

        std::string chunks;
        std::string error;
        bool terminal = false;
        double timeout = 1800.0;
        if (const std::string configured = env_text("PAVO_AGENT_TIMEOUT"); !configured.empty()) {
            std::size_t used = 0;
            try {
                timeout = std::stod(configured, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used == 0 || !pavo_base::strip(std::string_view(configured).substr(used)).empty())
                throw AgentRuntimeError("could not convert string to float: '" + configured + "'");
        }
        const double deadline = monotonic_seconds() + timeout;
        bool stopped = false;
        while (monotonic_seconds() < deadline && !terminal) {
            if (abort_event->is_set()) {
                stopped = true;
                break;
            }
            if (!process_alive()) throw AgentRuntimeError("OpenCode 运行中崩溃。");
            std::optional<Value> item = queue->get(0.25);
            if (!item || !item->is_dict()) continue;
            if (item->get("type") == Value("__stream_error__")) {
                if (abort_event->is_set()) {
                    stopped = true;
                    break;
                }
                // A stream cut by the server's death is the crash, not a stream failure.
                for (int i = 0; i < 10; ++i) {
                    if (!process_alive()) throw AgentRuntimeError("OpenCode 运行中崩溃。");
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                error = id_text(item->get("error"));
                if (error.empty()) error = kStreamEnded;
                break;
            }
            Dispatch d = dispatch_event(*item, session_id, emit, event_message, abort_event.get());
            // The server's answer to a stop asked for while waiting ("Aborted")
            // is the stop itself, not a failure of the turn.
            if (!d.error.empty() && abort_event->is_set()) {
                stopped = true;
                break;
            }
            if (!d.delta.empty()) chunks += d.delta;
            if (!d.error.empty()) error = d.error;
            terminal = d.terminal;
        }
        if (stopped) {
            result = {false, "已停止生成。", "OpenCode session aborted"};
        } else {
            if (!terminal && error.empty()) {
                error = "OpenCode 生成等待超时。";
                // Tell the server, so it stops working on a turn already reported as failed.
                try {
                    json_request(url("/session/" + quote_segment(session_id) + "/abort", true),
                                 {.method = "POST", .headers = headers(), .timeout = 6.0});
                } catch (...) {}
            }
            const List final_snapshot = session_message_snapshot(session_id);
            reconcile_snapshot_tools(session_id, emit, baseline, final_snapshot);
            const auto [latest_text, usage_total] = latest_assistant_snapshot(session_id, final_snapshot);
            if (const auto input_tokens = latest_input_token_count(Value(final_snapshot))) {
                AppStateLock state_lock;
                Dict record = session_record(app(), Value(conversation_id), agent_id());
                Value map = record.get("input_tokens_by_session");
                if (!map.is_dict()) {
                    map = Dict();
                    record.set("input_tokens_by_session", map);
                }
                map.as_dict().set(session_id, *input_tokens);
            }
            std::string final_text = latest_text;
            if (final_text.empty()) final_text = std::string(pavo_base::strip(chunks));
            if (usage_total && event_message.is_dict()) {
                AppStateLock state_lock;
                Dict m = event_message.as_dict();
                m.set("token_usage", std::to_string(*usage_total));
                m.set("tokens_used", std::to_string(*usage_total));
            }
            if (!error.empty()) {
                send(agent_events::FAILED, Value(Dict{{"error", error}}));
                result = {false, error, error};
            } else {
                send(agent_events::COMPLETED, Value(Dict{{"session_id", session_id}}));
                result = {true, final_text.empty() ? std::string("OpenCode 执行完成，但没有输出内容。") : final_text,
                          ""};
            }
        }
    } catch (const std::exception& e) {
        const std::string text = e.what();
        send(agent_events::FAILED, Value(Dict{{"error", text}}));
        result = {false, text, text};
    }
    if (registered || !session_id.empty()) {
        std::lock_guard guard(lock_);
        std::shared_ptr<SseResponse> response;
        {
            std::lock_guard lock(fields_);
            if (registered) active_sessions_.erase(session_id);
            std::erase_if(abort_events_, [&](const auto& e) { return e.first == conversation_id; });
            if (auto it = sse_responses_.find(conversation_id); it != sse_responses_.end()) {
                response = it->second;
                sse_responses_.erase(it);
            }
        }
        clear_decoding_maps(false);
        if (response) response->close();
    }
    return result;
}

AgentResult OpenCodeAgentAdapter::steer(const std::string& conversation_id, const std::string& message) {
    const std::string guidance(pavo_base::strip(message));
    if (guidance.empty() || !health_check()) return {false, "OpenCode 当前没有可补充的运行任务。", ""};
    std::string session_id;
    {
        AppStateLock state_lock;
        session_id = std::string(
            pavo_base::strip(id_text(session_record(app(), Value(conversation_id), agent_id()).get("session_id"))));
    }
    bool active;
    {
        std::lock_guard guard(lock_);
        std::lock_guard lock(fields_);
        active = !session_id.empty() && active_sessions_.contains(session_id);
    }
    if (!active) return {false, "OpenCode 当前任务已经结束，无法追加补充消息。", ""};
    Value model_value;
    {
        AppStateLock state_lock;
        model_value = app().app_state().get("active_model");
    }
    Dict body{{"model", Dict{{"providerID", "pavo"}, {"modelID", pavo_model_catalog::normalize_model(model_value)}}},
              {"system", "This is live user guidance for the task already running in this session. Incorporate it "
                         "into the current work; do not treat it as a separate task."},
              {"parts", List{Dict{{"type", "text"}, {"text", guidance}}}}};
    if (const std::string variant = reasoning_variant(reasoning_config()); !variant.empty())
        body.set("variant", variant);
    try {
        const JsonReply reply =
            json_request(url("/session/" + quote_segment(session_id) + "/prompt_async", true),
                         {.method = "POST", .body = Value(body), .headers = headers(), .timeout = 15.0});
        if (reply.status == 200 || reply.status == 204) return {true, "", ""};
        const Value detail = reply.data.is_dict() ? reply.data.get("message") : reply.data;
        return {false,
                "OpenCode 补充消息失败（HTTP " + std::to_string(reply.status) + "）：" + pavo_base::text_form(detail),
                ""};
    } catch (const std::exception& e) {
        return {false, e.what(), ""};
    }
}

bool OpenCodeAgentAdapter::abort(const std::string& conversation_id) {
    std::string session_id;
    {
        AppStateLock state_lock;
        session_id = std::string(
            pavo_base::strip(id_text(session_record(app(), Value(conversation_id), agent_id()).get("session_id"))));
    }
    bool told = false;
    {
        std::lock_guard lock(fields_);
        for (auto& [id, flag] : abort_events_) {
            if (id == conversation_id) {
                flag->set();
                told = true;
            }
        }
    }
    if (session_id.empty() || !health_check()) return told;
    try {
        const JsonReply reply = json_request(url("/session/" + quote_segment(session_id) + "/abort", true),
                                             {.method = "POST", .headers = headers(), .timeout = 6.0});
        return reply.status == 200 && !(reply.data.is_bool() && !reply.data.as_bool());
    } catch (...) {
        return told;
    }
}

// ---- observation ----

int OpenCodeAgentAdapter::port() const {
    std::lock_guard lock(fields_);
    return port_;
}

std::shared_ptr<OwnedProcess> OpenCodeAgentAdapter::process() const {
    std::lock_guard lock(fields_);
    return process_;
}

std::string OpenCodeAgentAdapter::password_for_tests() const {
    std::lock_guard lock(fields_);
    return password_;
}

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
    process_ = std::move(process);
    port_ = port;
    password_ = std::move(password);
    ready_ = true;
}

} // namespace pavo_runtime
