#include "device_settings/claude_paths.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>

#include "config_dir/config.h"
#include "file_layer/json_files.h"
#include "json/value.h"
#include "device_settings/settings.h"
#include "text/text.h"

namespace brindle::device_settings {

std::filesystem::path get_claude_config_dir() {
    if (const char* v = std::getenv("CLAUDE_CONFIG_DIR"); v && !::brindle::text::is_blank(v))
        return std::filesystem::path(v);
    if (auto o = device_settings::get_claude_override_dir()) return *o;
    return config_dir::home_dir() / ".claude";
}

std::filesystem::path get_claude_settings_path() {
    auto dir = get_claude_config_dir();
    std::error_code ec;
    if (std::filesystem::exists(dir / "settings.json", ec)) return dir / "settings.json";
    if (std::filesystem::exists(dir / "claude.json", ec)) return dir / "claude.json";
    return dir / "settings.json";
}

std::filesystem::path get_default_claude_mcp_path() {
    return config_dir::home_dir() / ".claude.json";
}

std::filesystem::path get_claude_mcp_path() {
    if (auto o = device_settings::get_claude_override_dir()) {
        std::filesystem::path dir = *o;
        while (!dir.empty() && dir.filename().empty() && dir != dir.root_path()) dir = dir.parent_path();
        std::string name = dir.filename().string();
        if (!::brindle::text::is_blank(name)) {
            std::filesystem::path parent = dir.parent_path();
            return parent.empty() ? std::filesystem::path(name + ".json") : parent / (name + ".json");
        }
    }
    return get_default_claude_mcp_path();
}

std::string sanitize_provider_name(std::string_view name) {
    std::string replaced;
    for (char c : name) {
        switch (c) {
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|': replaced += '-'; break;
            default: replaced += c;
        }
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(replaced);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::filesystem::path get_provider_config_path(std::string_view provider_id,
                                               const std::optional<std::string>& provider_name) {
    std::string base = sanitize_provider_name(provider_name ? std::string_view(*provider_name) : provider_id);
    return get_claude_config_dir() / ("settings-" + base + ".json");
}

// The onboarding switch: Claude's user file says whether its first-run
// screens were done, and the device setting remembers the choice.
Status set_skip_claude_onboarding(bool skip) {
    fs::path file = device_settings::get_claude_mcp_path();
    std::error_code ec;
    bool exists = fs::exists(file, ec);
    if (skip || exists) {
        json::Value root = json::Value(json::Object{});
        if (exists) {
            auto v = file_layer::read_json_file(file);
            if (!v) return std::unexpected(v.error());
            root = std::move(*v);
        }
        if (!root.is_object())
            return std::unexpected(
                error::config_error("~/.claude.json 根必须是对象").in_english("~/.claude.json root must be an object"));
        bool write = false;
        if (skip) {
            const json::Value* cur = root.find("hasCompletedOnboarding");
            if (!(cur && cur->is_bool() && cur->as_bool())) {
                root.as_object().insert_or_assign("hasCompletedOnboarding", json::Value(true));
                write = true;
            }
        } else {
            write = root.as_object().erase_ordered("hasCompletedOnboarding");
        }
        if (write)
            if (auto st = file_layer::write_json_file(file, root); !st) return st;
    }
    return locked_update([&](core::AppSettings& s) { s.skip_claude_onboarding = skip; });
}

} // namespace brindle::device_settings
