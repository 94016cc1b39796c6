// Keeping the program's managed Codex rows in step with the signed-in
// account: key, model, upstream base URL and format, written in one
// transaction and read back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace pavo_runtime::bridge {

struct SyncRequest {
    std::string api_key;
    std::string model;
    std::string base_url;
    std::string api_format = "openai_chat";
};

struct ProviderSyncResult {
    std::string provider_id;
    bool changed = false;
    std::string key_fingerprint;
    std::string model;
    std::string base_url;
};

// Writes key, model, base URL and format into every managed Codex row in one
// BEGIN IMMEDIATE transaction (creating the program's row when there is none),
// commits, then reads every managed row back and refuses when one differs.
// `db_path` is the conversation's own database (find_brindle_db of its
// runtime state).
ProviderSyncResult sync_codex_provider(const std::filesystem::path& db_path, const SyncRequest& request);

// The explicit Chat Completions reasoning contract for a model family, or null.
nlohmann::ordered_json codex_chat_reasoning_config(std::string_view model);
// Host (lower case, without brackets or user info) and explicit port ("" when
// none) of a URL; std::invalid_argument for a malformed host.
std::pair<std::string, std::string> url_host_and_port(std::string_view url);
// The validated upstream base URL (trimmed, trailing "/" removed).
std::string normalized_base_url(std::string_view value);

} // namespace pavo_runtime::bridge
