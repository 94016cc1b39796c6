// The OpenCode server's configuration document and environment.
#include "pavo_runtime/core/child_environment.h"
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
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "pavo_runtime/core/native_approval.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_version/pavo_version.h"
#include "pavo_runtime/core/agent_values.h"

// Declared at global scope on purpose: inside the namespace it would name a different variable
// from the C library's environment table.
extern char** environ;

namespace pavo_runtime::opencode {
using namespace pavo_runtime::agent_tools;
using namespace pavo_runtime::core;

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using namespace agent_values;

// ---- configuration ----

std::string OpenCodeAgentAdapter::official_config_text(const ModelCredentials& credentials) const {
    // The model comes from the adapter's assigned model, not from the credentials, so it has to be
    // assigned before this is called.
    const std::string model_id = pavo_model_catalog::normalize_model(model());

    std::string mode = env_text("PAVO_OPENCODE_API_MODE");
    if (mode.empty()) mode = "chat_completions";
    // Case and outer blanks are ignored, so " Responses " selects the "responses" package. An
    // unset mode and any other value select the compatible one.
    mode = pavo_base::lower(pavo_base::strip(mode));
    std::string npm = mode == "responses" ? "@ai-sdk/openai" : "@ai-sdk/openai-compatible";
    // An explicit package name wins over the one chosen by mode.
    if (const std::string over = env_text("PAVO_OPENCODE_PROVIDER_NPM"); !over.empty()) npm = over;
    npm = std::string(pavo_base::strip(npm));

    Dict models;
    // The document lists the whole catalog, not just the current model. A server kept across a
    // model change on the same route therefore already knows the other models.
    for (std::string_view id : pavo_model_catalog::MODEL_OPTIONS) {
        Dict variants;
        for (std::string_view level : LEVELS) {
            const EffectiveReasoningConfig config = ReasoningPolicy::resolve(id, DEFAULT_CHANNEL, "opencode", level);
            // A level the policy does not support gets no variant, so the variants of a model may
            // be fewer than the levels.
            if (!config.supported) continue;
            const Dict params = to_dict(config.actual_parameters);
            Dict variant;
            if (const Value* v = params.find("reasoning_effort")) variant.set("reasoningEffort", *v);
            if (const Value* v = params.find("enable_thinking")) variant.set("enableThinking", *v);
            if (const Value* v = params.find("thinking_budget")) variant.set("thinkingBudget", *v);
            // The parameters go in twice: the known ones under camel-case option names, and the
            // full set unchanged in `extraBody`. A parameter without an option name above is thus
            // still carried.
            variant.set("extraBody", params);
            // The catalog's level names become the server's: "低" is "low", "中" is "medium", and
            // whatever else `LEVELS` holds becomes "high". A new level would overwrite "high"
            // unless it gets its own case here.
            variants.set(level == "低" ? "low" : level == "中" ? "medium" : "high", variant);
        }
        Dict entry{{"name", std::string(id)}};
        // A model with no supported level is still listed, with its name alone.
        if (!variants.empty()) entry.set("variants", variants);
        models.set(id, entry);
    }

    const MediaMcpLaunch media = media_mcp_launch(*app().conversation_runtime_state(), media_program_);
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
    // The office server is offered only where its program exists as a regular file. The error_code
    // form turns a failed check into "not there" instead of an exception, so the rest of the
    // document is still written.
    if (fs::is_regular_file(officecli_binary(), ec)) {
        // This form throws if the folder cannot be made, and then no document is produced; `start`
        // and `set_model` report it as their failure.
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

    // The prefix in `model` must equal the provider's key and the rest a key in `models`: id "m1"
    // becomes "pavo/m1", looked up as provider "pavo", model "m1". `apiKey` holds only a reference
    // to the variable that `child_env` sets, so both names must change together.
    const Dict document{
        {"$schema", "https://opencode.ai/config.json"},
        {"model", "pavo/" + model_id},
        {"permission", "ask"},
        {"provider", Dict{{"pavo", Dict{{"npm", npm},
                                        {"name", "Pavo"},
                                        {"options", Dict{{"baseURL", credentials.base_url},
                                                         {"apiKey", "{env:PAVO_AGENT_API_KEY}"}}},
                                        {"models", models}}}}},
        {"mcp", mcp},
    };
    return pavo_base::to_json(document, pavo_base::kJsonIndent2);
}

void OpenCodeAgentAdapter::write_official_config(const ModelCredentials& credentials) {
    // The text is complete before the file is touched, so an exception while building it leaves
    // the existing file alone.
    const std::string text = official_config_text(credentials);
    atomic_write_text(config_root_ / "opencode.json", text);
}

std::vector<std::pair<std::string, std::string>> OpenCodeAgentAdapter::child_env(const std::string& api_key) const {
    std::vector<std::pair<std::string, std::string>> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // Splits at the first "=", so "A=b=c" gives name "A" and value "b=c". An entry without "="
        // is skipped.
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    // Removes every entry with exactly this name. The comparison is case-sensitive, which is why
    // both spellings of the proxy variable are listed below.
    auto drop = [&](std::string_view name) { std::erase_if(env, [&](const auto& kv) { return kv.first == name; }); };
    // These two are taken out of the inherited environment, and `own` puts no value in their
    // place.
    drop("CODEX_HOME");
    drop("BRINDLE_CONFIG_DIR");
    std::string password;
    {
        // The password is copied under the mutex and used after it. It has to be the one `headers`
        // sends, with the same user name "opencode", or the server would refuse the adapter's
        // requests.
        std::lock_guard lock(fields_);
        password = secret_;
    }
    // Home, configuration, data, cache, state and temporary folders all point at the adapter's own
    // folders, which keeps the server apart from the user's own setup. The proxy entries keep
    // loopback traffic away from an inherited proxy.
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
    // Dropping before appending leaves one entry per name, so an inherited HOME cannot compete
    // with the one set here.
    for (const auto& [name, value] : own) {
        drop(name);
        env.emplace_back(name, value);
    }
    // Runs last, on the list that already holds the adapter's own values.
    augment_child_environment(env);
    return env;
}

} // namespace pavo_runtime::opencode
