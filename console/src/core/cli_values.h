// The fixed value lists of the command-line options: texts in order (the only
// accepted and printed forms, letter case included) and, where a list has them,
// help texts. The command-line parser turns an accepted text into the value index.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/enums.h"
#include "core/error.h"

namespace brindle::core::cli_values {

struct PossibleValue {
    std::string_view text;
    std::string_view help; // empty when the list gives none
};

struct ValueList {
    std::string_view name;
    std::span<const PossibleValue> values;

    // Index of the exactly equal text, or none.
    std::optional<std::size_t> parse(std::string_view text) const;
    std::string_view text(std::size_t index) const { return values[index].text; }
};

extern const ValueList kApp;                    // claude codex gemini open-code hermes open-claw
extern const ValueList kManagedCompletionShell; // auto bash zsh
extern const ValueList kCompletionShell;        // bash elvish fish powershell zsh
extern const ValueList kLanguage;               // en zh
extern const ValueList kVisibleAppsMode;        // auto manual
extern const ValueList kSkillSyncMethod;        // auto symlink copy (with help texts)
extern const ValueList kDirection;              // up down
extern const ValueList kMemoryKind;             // memory user
extern const ValueList kAuthStrategy;           // bearer anthropic google-api-key
extern const ValueList kProviderTemplate;       // custom claude-official ...
extern const ValueList kUsageQueryTemplate;     // custom general newapi balance
extern const ValueList kOpenClawToolsProfile;   // minimal coding messaging full
extern const ValueList kOpenClawRuntimeField;   // workspace timeout-seconds context-tokens max-concurrent

// The app a command-line text names ("open-code" is OpenCode; "opencode" is refused).
std::optional<AppType> parse_app(std::string_view text);

// An app id read from text (settings files, commands, the proxy): trimmed and
// lower-cased, then one of the six ids exactly; otherwise the localised
// "unsupported_app" error naming what was read.
std::expected<AppType, CoreError> app_type_from_str(std::string_view text);

// A tool named loosely, as the session commands take it: trimmed, hyphens
// dropped and lower-cased, then one of the six ids ("Open-Code" is OpenCode).
std::optional<AppType> parse_loose_app(std::string_view text);

} // namespace brindle::core::cli_values
