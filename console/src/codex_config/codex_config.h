// Codex's live files: config.toml (edited as a format-preserving document),
// auth.json (written together with config.toml, the first write undone when the
// second fails) and the model catalog file, plus the text operations on the
// configuration that the provider service, the proxy and the commands share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/enums.h"
#include "json/value.h"
#include "error/errors.h"
#include "toml_edit/document.h"

namespace brindle::codex_config {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

// ---- Locations -------------------------------------------------------------
fs::path get_codex_config_dir();
fs::path get_codex_config_path();
fs::path get_codex_auth_path();
fs::path get_model_catalog_path();
inline constexpr const char* kModelCatalogFileName = "brindle-model-catalog.json";

// ---- Files -----------------------------------------------------------------
// Empty text when the file is missing.
Result<std::string> read_codex_config_text();
// Blank text passes; anything else must be TOML (error names "config.toml").
Status validate_config_toml(std::string_view text);
Result<std::string> read_validated_codex_config_text();
// Refuses text that is not TOML (nothing written).
Status write_codex_config_text(std::string_view text);
// Writes auth.json (or deletes it without a value) and config.toml (blank
// without a value) so that at no instant, a kill included, the files pair one
// provider's key with another's address: a key that changes together with the
// address leaves first and the new one comes last. A failed write puts both
// files back as they were.
Status write_codex_live_atomic(const std::optional<json::Value>& auth, const std::optional<std::string>& config);
// The same with the files' texts (none: no file); a file that already holds its
// text is not written.
Status write_codex_files(const std::optional<std::string>& auth_text, const std::optional<std::string>& config_text);
// {auth, config[, modelCatalog]} of the live files.
Result<json::Value> read_codex_live_settings();
void delete_provider_backup_files(std::string_view provider_id, std::string_view provider_name);

// ---- Provider keys and credentials --------------------------------------------
std::string provider_key_from_name(std::string_view name);
bool is_custom_provider_key(std::string_view key);
std::optional<std::string> get_model_provider_key(const toml_edit::Document& doc);
std::optional<std::string> extract_auth_api_key(const json::Value& auth);
std::optional<std::string> extract_bearer_token(std::string_view config_text);
std::optional<std::string> extract_api_key(const json::Value* auth, std::optional<std::string_view> config_text);
bool auth_json_has_credentials(const json::Value& auth);
bool settings_have_api_key(std::optional<std::string_view> category, const json::Value& settings);
Result<std::string> set_bearer_token_in_config_text(const json::Value& auth, std::string_view config_text);
Status prepare_live_parts_from_settings(json::Value& snapshot, const json::Value& settings, bool move_token);
// A config text read as plain values, when it is TOML (surrounding blanks ignored).
std::optional<json::Value> parse_config_plain(std::string_view config_text);
// In that form, the active provider's table: `model_providers[model_provider]`.
const json::Value* active_provider_entry(const json::Value& plain);
// `key` of the active provider's table (`model_providers[model_provider]`), when it is text.
std::optional<std::string> active_provider_value(std::string_view config_text, std::string_view key);
// The active provider's `base_url`.
std::optional<std::string> extract_base_url(std::optional<std::string_view> config_text);
// Where a config text sends requests: the top-level `base_url`, else the active
// provider's; blank values count as absent. Every reader of a Codex endpoint
// asks this one.
std::optional<std::string> effective_base_url(std::string_view config_text);
// In an editable config, the active provider's table
// (`model_providers[model_provider]`), when both exist.
toml_edit::Item* active_provider_table(toml_edit::Document& doc);

// ---- Provider table edits -------------------------------------------------------
std::string build_provider_config_text(std::string_view key, std::string_view model, std::string_view base_url,
                                       std::string_view wire_api);
// The top-level keys `build_provider_config_text` writes beside the provider's
// own (`model_reasoning_effort`, `disable_response_storage`): they belong to the
// provider that brought them, never to the settings every provider shares.
bool is_provider_template_key(std::string_view key);
// The shared settings text `common` without those keys where the provider's
// own config text holds them with the same value (they came with it). A text
// that does not read is given back as it is.
std::string without_provider_template_keys(std::string_view common, std::string_view provider_config);
std::string update_provider_in_config_text(std::string_view config_text, std::string_view base_url,
                                           std::string_view model, std::string_view wire_api, bool requires_openai_auth,
                                           std::string_view env_key);
Result<std::string> remove_provider_keys_from_config_text(std::string_view config_text);
bool is_placeholder_custom_provider(const toml_edit::Item& table);
Result<std::string> ensure_custom_model_provider(std::string_view config_text);
Status strip_placeholder_custom_provider(json::Value& settings);
void force_responses_wire_api(json::Value& settings);

// ---- Model catalog ----------------------------------------------------------------
std::optional<unsigned long long> read_model_context_window(std::string_view config_text);
Result<std::string> set_model_catalog_path_in_config_text(std::string_view config_text, bool catalog_present);
std::optional<json::Value> find_catalog_template(const json::Value& models_document);
using CatalogPlan = std::pair<std::string, std::optional<json::Value>>;
Result<CatalogPlan> build_model_catalog(const json::Value& settings, std::string_view config_text);
Status write_model_catalog_if_present(const CatalogPlan& plan);
Result<std::string> apply_model_catalog(const json::Value& settings, std::string_view config_text);
// While one is alive on a thread, a catalog whose template cannot be found
// (no models_cache.json entry, no `codex` to ask) does not stop the live write
// there: the write goes on without the catalog, as for a provider without one,
// and the guard keeps the error. A save that the user made keeps the provider
// this way; its catalog is written by the next live write that finds the
// template.
class CatalogTemplateMayBeMissing {
public:
    CatalogTemplateMayBeMissing();
    ~CatalogTemplateMayBeMissing();
    CatalogTemplateMayBeMissing(const CatalogTemplateMayBeMissing&) = delete;
    CatalogTemplateMayBeMissing& operator=(const CatalogTemplateMayBeMissing&) = delete;
    // The error of the catalog that was left out, if one was.
    const std::optional<core::CoreError>& left_out() const { return left_out_; }

private:
    friend Result<CatalogPlan> build_model_catalog(const json::Value& settings, std::string_view config_text);
    CatalogTemplateMayBeMissing* outer_;
    std::optional<core::CoreError> left_out_;
};
// The compact list of the live catalog file, when config.toml points at it.
std::optional<json::Value> read_model_catalog_back(std::string_view config_text);

} // namespace brindle::codex_config
