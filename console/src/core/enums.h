// Value sets shared by the records. Each is read and written as exactly one of its
// texts (letter case included); value i is texts[i].
#pragma once

#include <array>
#include <string_view>

#include "json/codec.h"

namespace brindle::core {

// The managed tools, in the program's fixed order.
enum class AppType { Claude, Codex, Gemini, OpenCode, Hermes, OpenClaw };
inline constexpr std::array<AppType, 6> kAllApps{AppType::Claude,   AppType::Codex,  AppType::Gemini,
                                                 AppType::OpenCode, AppType::Hermes, AppType::OpenClaw};

enum class VisibleAppsMode { Auto, Manual };
enum class AuthBindingSource { ProviderConfig, ManagedAccount };
enum class SkillSyncMethod { Auto, Symlink, Copy };
enum class ProxyRuntimeKind { Foreground, ManagedExternal };

} // namespace brindle::core

namespace brindle::json {
template <>
struct EnumTexts<brindle::core::AppType> {
    static constexpr std::array<std::string_view, 6> texts{"claude",   "codex",  "gemini",
                                                           "opencode", "hermes", "openclaw"};
};
template <>
struct EnumTexts<brindle::core::VisibleAppsMode> {
    static constexpr std::array<std::string_view, 2> texts{"auto", "manual"};
};
template <>
struct EnumTexts<brindle::core::AuthBindingSource> {
    static constexpr std::array<std::string_view, 2> texts{"provider_config", "managed_account"};
};
template <>
struct EnumTexts<brindle::core::SkillSyncMethod> {
    static constexpr std::array<std::string_view, 3> texts{"auto", "symlink", "copy"};
};
template <>
struct EnumTexts<brindle::core::ProxyRuntimeKind> {
    static constexpr std::array<std::string_view, 2> texts{"foreground", "managed_external"};
};
} // namespace brindle::json

namespace brindle::core {
// The tool id used in files and records ("opencode"), not the command-line name.
inline std::string_view app_id(AppType app) {
    return json::enum_text(app);
}
inline std::optional<AppType> app_from_id(std::string_view id) {
    return json::enum_from_text<AppType>(id);
}
// The tool's name as users read it in messages and lists ("OpenCode").
inline std::string_view app_display_name(AppType app) {
    switch (app) {
        case AppType::Claude: return "Claude";
        case AppType::Codex: return "Codex";
        case AppType::Gemini: return "Gemini";
        case AppType::OpenCode: return "OpenCode";
        case AppType::Hermes: return "Hermes";
        case AppType::OpenClaw: return "OpenClaw";
    }
    return {};
}
} // namespace brindle::core
