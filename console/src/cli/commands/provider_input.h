// What the interactive provider commands share: the record a per-tool form
// returns, the name/website and notes/sort-index questions, the choice of the
// tool's form, ids for new providers, and small helpers (masking a key, the
// creation time, writing or removing a trimmed text field). Everything asks on
// the terminal and returns values; nothing here writes to disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"
#include "cli/ui/prompt.h"
#include "core/enums.h"
#include "core/provider.h"
#include "json/value.h"
#include "error/errors.h"

namespace brindle::cli::commands::provider_input {

using ::brindle::text::trimmed;

struct BasicFields {
    std::string name;
    std::optional<std::string> website_url;
};

struct OptionalFields {
    std::optional<std::uint64_t> sort_index;
    std::optional<std::string> notes;
    std::optional<std::string> icon;
    std::optional<std::string> icon_color;
    static OptionalFields from_provider(const core::Provider& p);
};

enum class ClaudeAuthField { AuthToken, ApiKey };

struct ProviderSettingsInput {
    json::Value settings;                      // the new settingsConfig (an object)
    std::optional<ClaudeAuthField> auth_field; // Claude only
};

enum class ProviderTemplate : int {
    Custom = 0,
    ClaudeOfficial,
    CodexOauth,
    OpenAiOfficial,
    GoogleOauth,
    ClaudeApi,
    PackyCode,
    RunApi,
    AiCodeMirror,
    Cubence,
    Dds,
    DeepSeek
};
std::string_view template_key(ProviderTemplate t);
std::optional<ProviderTemplate> template_from_key(std::string_view key);

// ---- Prompts that end a form with "Input failed: ..." ----------------------
error::Result<std::string> ask_text(const std::string& message, const std::string& initial,
                                    const std::string& placeholder, const std::string& help);
// Typed characters echo masked; the answered line shows mask_secret.
error::Result<std::string> ask_secret(const std::string& message, const std::string& initial,
                                      const std::string& placeholder, const std::string& help);
error::Result<std::size_t> ask_select(const std::string& message, const std::vector<std::string>& options,
                                      std::size_t start, const std::string& help = ui::kSelectHelp);
error::Result<bool> ask_confirm(const std::string& message, bool default_yes, const std::string& help = {});
// A text question asked until `take` accepts the answer: a refusal is printed
// in red and the question comes again holding the answer to mend, so nothing
// typed before it is lost. Only a failed prompt (Esc, Ctrl+C) ends it.
error::Result<std::string> ask_text_until(const std::string& message, const std::string& initial,
                                          const std::string& placeholder, const std::string& help,
                                          const std::function<error::Status(const std::string& answer)>& take);

// ---- Console styling ------------------------------------------------------------
// `code` is an SGR parameter list ("1;96" bold bright cyan); plain without colour.
std::string paint(std::string_view code, std::string_view text);
// An empty line, then the header in bold bright cyan.
void print_header(const std::string& text);
void print_line(const std::string& text);

// ---- Fields ---------------------------------------------------------------------------
// `name_usable`, when given, refuses a name the provider cannot take (the
// name is asked again).
error::Result<BasicFields>
prompt_basic_fields(const core::Provider* existing,
                    const std::function<error::Status(const std::string& name)>& name_usable = {});
error::Result<OptionalFields> prompt_optional_fields(const core::Provider* existing);
// Digits with an optional leading "+", fitting 64 bits; empty gives none.
error::Result<std::optional<std::uint64_t>> parse_sort_index(std::string_view text);

// Whether the Codex settings look like the official sign-in (no own key,
// the public OpenAI API as base URL).
bool codex_settings_look_official(const json::Value* settings);

// ---- Helpers --------------------------------------------------------------------------
// At most eight characters: "***"; longer: first four, "...", last four.
std::string mask_secret(std::string_view secret);
std::string generate_slug_id(std::string_view name, const std::vector<std::string>& existing);
std::int64_t unix_timestamp_now();
// Trims `value`; stores it as a string, or removes `key` when empty.
void set_or_remove_string(json::Value& object, std::string_view key, std::string_view value);
// A member that is an object, made so when missing or of another type.
json::Value& ensure_object(json::Value& parent, std::string_view key);
// The member's string value when it is a non-empty string.
std::optional<std::string> nonempty_string(const json::Value* object, std::string_view key);

// ---- Provider ids ----------------------------------------------------------------------
std::string generate_provider_id(core::AppType app, std::string_view name, const std::vector<std::string>& existing);
error::Status validate_new_provider_id(core::AppType app, std::string_view id,
                                       const std::vector<std::string>& existing);
// Hermes and OpenClaw: the user may type another key (checked); other apps: silent.
// Refuses a name of another app than Hermes and OpenClaw that gives no id
// (symbols only): the id is made from the name without a question.
error::Status check_name_gives_id(core::AppType app, std::string_view name, const std::vector<std::string>& existing);
error::Result<std::string> resolve_new_provider_id(core::AppType app, std::string_view name,
                                                   const std::vector<std::string>& existing);

// ---- Shared tests ------------------------------------------------------------------------
bool uses_anthropic_api_key(const core::ProviderMeta* meta, const json::Value& settings);
bool provider_is_official(const core::Provider& p);
bool is_codex_oauth(const core::Provider& p);
bool claude_attribution_hidden(const json::Value* settings);
bool common_config_snippet_usable(core::AppType app, const std::optional<std::string>& snippet);
// {"auth": <kept auth object>, "config": <config without provider keys>}.
error::Result<json::Value> codex_official_settings(const json::Value* settings);

inline constexpr std::string_view kChatGptCodexBackend = "https://chatgpt.com/backend-api/codex";
inline constexpr std::string_view kChatGptCodexPage = "https://chatgpt.com/codex";
inline constexpr std::string_view kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:148.0) Gecko/20100101 Firefox/148.0";

// Why the live file of a provider that just became current was not written:
// Claude's and Codex' files are written only into a folder the tool itself
// made (a tool not yet set up keeps none), so a missing folder skips the
// write. None when the folder is there (or the app writes without one).
std::optional<std::string> live_write_skipped(core::AppType app);

} // namespace brindle::cli::commands::provider_input
