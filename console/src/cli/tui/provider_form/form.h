// The provider add/edit form of the six apps: its fields, the mapping between
// the form and the provider JSON record (every key the form does not own is
// kept), templates for new providers, keys, checks and the save.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/navigation/app.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/provider_form/usage.h"
#include "cli/tui/terminal/text_edit.h"
#include "core/provider.h"
#include "json/value.h"

namespace brindle::cli::tui::provider_form {

// Field ids of the form, in the order the app's list is built from.
enum Field : int {
    kId = 0,
    kName = 1,
    kWebsite = 2,
    kNotes = 3,
    kClaudeBaseUrl = 4,
    kClaudeApiFormat = 5,
    kClaudeApiKey = 6,
    kClaudeModelConfig = 7,
    kHideAttribution = 8,
    kChatGptAccount = 9,
    kFastMode = 10,
    kCodexBaseUrl = 11,
    kCodexModel = 12,
    kCodexLocalRouting = 13,
    kCodexWireApi = 14,
    kCodexRequiresAuth = 15,
    kCodexEnvKey = 16,
    kCodexApiKey = 17,
    kGeminiAuthType = 18,
    kGeminiApiKey = 19,
    kGeminiBaseUrl = 20,
    kGeminiModel = 21,
    kOpenClawApiMode = 22,
    kOpenClawSendUserAgent = 23,
    kOpenClawModels = 24,
    kPackageOrApi = 25,
    kApiKey = 26,
    kBaseUrl = 27,
    kMainModelId = 28,
    kMainModelName = 29,
    kContextLimit = 30,
    kOutputLimit = 31,
    kHermesApiMode = 32,
    kHermesApiKey = 33,
    kHermesBaseUrl = 34,
    kHermesModels = 35,
    kHermesSeparator = 36,
    kRateLimitDelay = 37,
    kCommonConfigSeparator = 38,
    kCommonConfigSnippet = 39,
    kAttachCommonConfig = 40,
    kUsageSeparator = 41,
    kUsageQuery = 42,
    // The five Claude model inputs behind field 7.
    kClaudeModel = 100,
    kClaudeReasoningModel = 101,
    kClaudeHaikuModel = 102,
    kClaudeSonnetModel = 103,
    kClaudeOpusModel = 104
};

std::string field_label(core::AppType app, int field);
bool is_secret_field_id(int field);
bool is_input_field(int field);
// The dotted rows that set the list's groups apart; the cursor never rests on one.
bool is_separator_field(int field);

struct ProviderForm : navigation::FormState {
    explicit ProviderForm(core::AppType a = core::AppType::Claude);

    core::AppType app;
    std::optional<std::string> edited_id;
    std::optional<std::string> copy_source;
    bool id_typed = false;
    json::Value kept = json::Value(json::Object{});
    json::Value baseline;
    std::map<int, terminal::text_edit::TextInput> inputs;
    int api_format = 0; // 0 anthropic, 1 openai_chat, 2 openai_responses, 3 gemini_native
    bool uses_api_key = false;
    bool models_touched = false;
    bool hide_attribution = false;
    bool attribution_touched = false;
    bool codex_wire_responses = true;
    bool codex_requires_auth = true;
    bool gemini_api_key = true;
    bool send_user_agent = false;
    bool attach_common = false;
    bool common_explicit = false;
    json::Value openclaw_models = json::Value(json::Array{});
    json::Value hermes_models = json::Value(json::Array{});
    std::optional<std::string> loaded_main_model;
    std::vector<std::string> taken_ids;
    UsageSection usage;
    // A Claude provider signed in with a ChatGPT account: the account it is
    // bound to (none follows the default account) and FAST mode.
    std::optional<std::string> bound_account;
    bool fast_mode = false;
    // Codex served through the local route: reasoning switches and the model
    // catalogue (model id, display name, context window).
    struct CatalogEntry {
        std::string id, name, context;
        bool operator==(const CatalogEntry&) const = default;
    };
    std::vector<CatalogEntry> catalog;
    std::optional<bool> supports_thinking, supports_effort;
    std::optional<std::string> thinking_param, effort_param, effort_value_mode, output_format;
    // 0 the fields, 1 the local-routing section, 2 the model catalogue.
    int section = 0;
    std::size_t routing_cursor = 0, catalog_cursor = 0;
    int catalog_column = 0;
    std::vector<int> routing_entries() const;
    // The Hermes model table: three cells per model (id, name, context length).
    std::size_t model_cell = 0;
    terminal::text_edit::TextInput model_cell_input;
    std::size_t model_cell_count() const;
    void set_model_cell(int column, std::size_t row, const std::string& text);
    void add_empty_model_row();
    void set_selected_model_cell(const std::string& text);
    void load_selected_model_cell();
    // Selects the catalogue entry of this model id, adding it when missing.
    std::size_t select_or_add_model_entry(const std::string& id);

    // Focus: 0 templates (new providers only), 1 fields, 2 preview.
    int pane = 1;
    std::size_t selected = 0;
    bool editing = false;
    std::size_t template_index = 0;
    // A template was applied: the row stays as it is for this form.
    bool template_done = false;
    int preview_scroll = 0;
    // Codex shows auth.json over config.toml, each scrolled on its own; the
    // preview pane's focus rests on one of them.
    int auth_scroll = 0, config_scroll = 0;
    bool codex_config_focused = false;

    // The main list or the usage-query section is editing a text field.
    bool editing_text() const override { return editing || (usage.open && usage.editing); }
    terminal::text_edit::TextInput& input(int field) { return inputs[field]; }
    std::string text(int field) const;
    std::vector<int> visible_fields() const;
    bool is_claude_official() const;
    bool is_codex_official() const;
    bool is_claude_codex_oauth() const;
    // The form's own base URL field of its app.
    std::string base_url_text() const;
    bool stored_usage_script() const;
    // The record the form saves (written by RecordWriter).
    json::Value to_provider_json() const;
    bool changed() const { return to_provider_json() != baseline; }
    // The id the form saves under: typed, or made from the name.
    std::optional<std::string> effective_id() const;
    void apply_template(std::size_t index);
};

ProviderForm new_form(core::AppType app, const std::optional<std::string>& snippet, std::vector<std::string> taken);
ProviderForm form_from_provider(core::AppType app, const core::Provider& provider,
                                const std::optional<std::string>& snippet);
ProviderForm copy_form(core::AppType app, const core::Provider& provider, const std::optional<std::string>& snippet,
                       std::vector<std::string> taken);
std::vector<std::string> template_labels(core::AppType app);
// Rebuilds the form from edited provider JSON (keys the edit dropped that the
// form keeps, such as meta, come back; a commonConfigEnabled it states sets
// the switch); the error text when it is no provider.
std::optional<std::string> reload_from_json(ProviderForm& form, json::Value edited);
// The OpenClaw main model inputs (id, name, context) from the first entry of
// the form's model list; empty when the list has none.
void load_openclaw_main_model(ProviderForm& f);

// The API format picker over the form, and the overlay of the five Claude model names.
void open_api_format_picker(navigation::App& app, const ProviderForm& form);
void open_claude_model_fields(navigation::App& app, std::size_t row);
void open_model_table(navigation::App& app, ProviderForm& form);

// Checks before saving; the first problem's text, or none.
std::optional<std::string> check(const ProviderForm& form);
// The OpenClaw API protocol after `current` (Enter on "API Mode"); an unknown
// one gives the first.
std::string next_openclaw_api_protocol(std::string_view current);
// Hermes' API endpoint: none when it is an http(s) address (template
// variables such as "${HOST}" count as a host), else why not.
std::optional<std::string> validate_endpoint_url(std::string_view text);

// The JSON with the values of secret-looking keys replaced by "[redacted]".
json::Value redact_json(const json::Value& value);

void add_to(navigation::ModuleTable& t);

// A context-window size typed compactly ("200k", "1.5m", "200_000"): the
// count, or none when it is not a size above zero.
std::optional<std::uint64_t> parse_token_count(std::string_view text);
// The size written back compactly ("200k", "1m"); text that is no size, trimmed.
std::string compact_token_count(std::string_view text);

// Why a provider typed in the JSON editor cannot be saved for `app` (a blank
// name; a Codex provider other than the official one without an API URL), or
// none.
std::optional<std::string> provider_submit_error(core::AppType app, const core::Provider& provider);
// The answer to "save the unsaved form?" when the open form is the provider
// form; none for another form.
std::optional<navigation::Action> unsaved_form_answer(navigation::App& app, const data::UiData& data,
                                                      const navigation::Overlay& closed, char answer);

} // namespace brindle::cli::tui::provider_form
