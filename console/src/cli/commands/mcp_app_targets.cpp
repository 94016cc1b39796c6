/*
 * Turns the words given for the MCP commands' app lists into app types, or into an invalid-input
 * error with a Chinese and an English text. resolve_app_targets puts in the current app's id when
 * no items were given and then goes through parse_app_targets, so the default meets the same
 * checks as typed words. The first refused word ends the parse and no partial list is returned.
 */
#include "cli/commands/mcp_app_targets.h"
#include "text/text.h"

#include <algorithm>
#include <cctype>

namespace brindle::cli::commands::mcp {

namespace {

// Both texts are fixed and not derived from core::AppType, so a change to the accepted apps must
// be made here in both languages too.
constexpr std::string_view kSupported = "Supported apps: claude, codex, gemini, opencode, hermes";
constexpr std::string_view kSupportedChinese = "支持的应用: claude, codex, gemini, opencode, hermes";

} // namespace

error::Result<std::vector<core::AppType>> parse_app_targets(const std::vector<std::string>& items,
                                                            std::string_view label) {
    std::vector<core::AppType> apps;
    for (const std::string& item : items) {
        std::size_t start = 0;
        // The <= lets an empty item or a trailing comma yield one last empty piece, which is
        // skipped: for "codex," start goes 0, 6, 7 and the loop ends.
        while (start <= item.size()) {
            std::size_t comma = item.find(',', start);
            if (comma == std::string::npos) comma = item.size();
            std::string piece = text::trimmed(std::string_view(item).substr(start, comma - start));
            start = comma + 1;
            if (piece.empty()) continue;
            // Only the lookup key loses its hyphens and capitals: "Open-Code" is looked up as
            // "opencode", while an error quotes the word as typed.
            std::string key;
            for (char c : piece)
                if (c != '-') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto app = core::app_from_id(key);
            if (!app)
                return std::unexpected(
                    core::CoreError::invalid_input("不支持的应用 ID: '" + piece + "'。" +
                                                   std::string(kSupportedChinese))
                        .in_english("Unsupported app id: '" + piece + "'. " + std::string(kSupported)));
            if (*app == core::AppType::OpenClaw)
                return std::unexpected(
                    core::CoreError::invalid_input(std::string(label) + " 暂不支持 openclaw。" +
                                                   std::string(kSupportedChinese))
                        .in_english(std::string(label) + " does not support openclaw yet. " + std::string(kSupported)));
            if (std::find(apps.begin(), apps.end(), *app) == apps.end()) apps.push_back(*app);
        }
    }
    // Reached for items that hold only blanks and commas, such as ",": these are refused and do
    // not fall back to the current app.
    if (apps.empty())
        return std::unexpected(core::CoreError::invalid_input("请至少提供一个应用。" + std::string(kSupportedChinese))
                                   .in_english("Please provide at least one app. " + std::string(kSupported)));
    return apps;
}

error::Result<std::vector<core::AppType>> resolve_app_targets(const std::vector<std::string>& items,
                                                              core::AppType current, std::string_view label) {
    if (!items.empty()) return parse_app_targets(items, label);
    return parse_app_targets({std::string(core::app_id(current))}, label);
}

} // namespace brindle::cli::commands::mcp
