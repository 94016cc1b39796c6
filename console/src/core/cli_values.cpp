#include "core/cli_values.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "text/text.h"

namespace brindle::core::cli_values {

namespace {

// Lower case by Unicode's rules, the same whatever the user's locale.
std::string unicode_lower(std::string_view text) {
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    return lower;
}
constexpr PossibleValue kAppValues[] = {{"claude", {}},    {"codex", {}},  {"gemini", {}},
                                        {"open-code", {}}, {"hermes", {}}, {"open-claw", {}}};
constexpr PossibleValue kManagedShellValues[] = {{"auto", {}}, {"bash", {}}, {"zsh", {}}};
constexpr PossibleValue kShellValues[] = {{"bash", {}}, {"elvish", {}}, {"fish", {}}, {"powershell", {}}, {"zsh", {}}};
constexpr PossibleValue kLanguageValues[] = {{"en", {}}, {"zh", {}}};
constexpr PossibleValue kVisibleModeValues[] = {{"auto", {}}, {"manual", {}}};
constexpr PossibleValue kSyncValues[] = {{"auto", "Auto choose: prefer symlink, fallback to copy"},
                                         {"symlink", "Always use symlink"},
                                         {"copy", "Always use directory copy"}};
constexpr PossibleValue kDirectionValues[] = {{"up", {}}, {"down", {}}};
constexpr PossibleValue kMemoryValues[] = {{"memory", {}}, {"user", {}}};
constexpr PossibleValue kAuthValues[] = {{"bearer", {}}, {"anthropic", {}}, {"google-api-key", {}}};
constexpr PossibleValue kTemplateValues[] = {
    {"custom", {}},       {"claude-official", {}}, {"codex-oauth", {}}, {"openai-official", {}},
    {"google-oauth", {}}, {"claudeapi", {}},       {"packycode", {}},   {"runapi", {}},
    {"aicodemirror", {}}, {"cubence", {}},         {"dds", {}},         {"deepseek", {}}};
constexpr PossibleValue kUsageTemplateValues[] = {{"custom", {}}, {"general", {}}, {"newapi", {}}, {"balance", {}}};
constexpr PossibleValue kProfileValues[] = {{"minimal", {}}, {"coding", {}}, {"messaging", {}}, {"full", {}}};
constexpr PossibleValue kRuntimeFieldValues[] = {
    {"workspace", {}}, {"timeout-seconds", {}}, {"context-tokens", {}}, {"max-concurrent", {}}};
} // namespace

const ValueList kApp{"App", kAppValues};
const ValueList kManagedCompletionShell{"Managed completion shell", kManagedShellValues};
const ValueList kCompletionShell{"Completion script shell", kShellValues};
const ValueList kLanguage{"Language", kLanguageValues};
const ValueList kVisibleAppsMode{"Visible apps mode", kVisibleModeValues};
const ValueList kSkillSyncMethod{"Skill sync method", kSyncValues};
const ValueList kDirection{"Direction", kDirectionValues};
const ValueList kMemoryKind{"Memory kind", kMemoryValues};
const ValueList kAuthStrategy{"Authentication strategy", kAuthValues};
const ValueList kProviderTemplate{"Provider template", kTemplateValues};
const ValueList kUsageQueryTemplate{"Usage query template", kUsageTemplateValues};
const ValueList kOpenClawToolsProfile{"OpenClaw tools profile", kProfileValues};
const ValueList kOpenClawRuntimeField{"OpenClaw runtime field", kRuntimeFieldValues};

std::optional<std::size_t> ValueList::parse(std::string_view text) const {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i].text == text) return i;
    return std::nullopt;
}

std::optional<AppType> parse_app(std::string_view text) {
    auto index = kApp.parse(text);
    if (!index) return std::nullopt;
    return static_cast<AppType>(*index); // the list follows the AppType order
}

std::optional<AppType> parse_loose_app(std::string_view text) {
    std::string value;
    for (char c : text::trim(text))
        if (c != '-') value += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return app_from_id(value);
}

std::expected<AppType, CoreError> app_type_from_str(std::string_view text) {
    const std::string value = unicode_lower(text::trim(text));
    for (AppType app :
         {AppType::Claude, AppType::Codex, AppType::Gemini, AppType::OpenCode, AppType::Hermes, AppType::OpenClaw})
        if (app_id(app) == value) return app;
    return std::unexpected(CoreError::localized(
        "unsupported_app",
        "不支持的应用标识: '" + value + "'。可选值: claude, codex, gemini, opencode, hermes, openclaw。",
        "Unsupported app id: '" + value + "'. Allowed: claude, codex, gemini, opencode, hermes, openclaw."));
}

} // namespace brindle::core::cli_values
