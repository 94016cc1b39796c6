#include "services/provider/codex.h"

#include <vector>

#include "live_common/live_common.h"
#include "services/provider/common_config.h"
#include "toml_edit/document.h"
#include "text/text.h"

namespace brindle::services::provider::codex {

namespace {

// Keeps every non-blank line and at most one blank line in a row (none at the
// start); blank lines lose their white space.
std::string fold_blank_lines(std::string_view text) {
    std::string out;
    bool previous_blank = false;
    bool at_start = true;
    while (!text.empty() || at_start) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!text::trim(line, text::kLineSpace).empty()) {
            out.append(line);
            out += '\n';
            previous_blank = false;
        } else if (!previous_blank) {
            out += '\n';
            previous_blank = true;
        }
        at_start = false;
        if (nl == std::string_view::npos) break;
    }
    return out;
}

} // namespace

error::Result<std::string> extract_codex_common_config(std::string_view text) {
    std::string_view trimmed = text::trim(text, text::kLineSpace);
    if (trimmed.empty()) return std::string();
    auto doc = toml_edit::Document::parse(trimmed);
    if (!doc) return std::unexpected(error::message_error("TOML parse error: " + doc.error().to_string()));
    toml_edit::Item& root = doc->root();
    for (const char* key : {"model", "model_provider", "base_url", "profile", "model_providers"}) root.remove(key);
    if (toml_edit::Item* profiles = root.get("profiles"); profiles && profiles->is_table_like()) {
        std::vector<std::string> names;
        for (const auto& e : profiles->entries()) names.push_back(e.key);
        for (const auto& name : names) {
            toml_edit::Item* profile = profiles->get(name);
            if (!profile || !profile->is_table_like()) continue;
            profile->remove("model");
            profile->remove("model_provider");
            if (profile->empty()) profiles->remove(name);
        }
        if (profiles->empty()) root.remove("profiles");
    }
    return std::string(text::trim(fold_blank_lines(doc->to_string()), text::kLineSpace));
}

error::Result<std::string> strip_codex_mcp_tables(std::string_view text) {
    std::string_view trimmed = text::trim(text, text::kLineSpace);
    if (trimmed.empty()) return std::string();
    auto doc = toml_edit::Document::parse(trimmed);
    if (!doc) return std::unexpected(error::config_error("TOML parse error: " + doc.error().to_string()));
    toml_edit::Item& root = doc->root();
    root.remove("mcp_servers");
    if (toml_edit::Item* mcp = root.get("mcp"); mcp && mcp->is_table_like()) {
        mcp->remove("servers");
        if (mcp->empty()) root.remove("mcp");
    }
    return doc->to_string();
}

void normalize_codex_providers(core::MultiAppConfig& config, const std::optional<std::string>& current_id,
                               const std::optional<std::string>& snippet) {
    if (!snippet || text::is_blank(*snippet)) return;
    core::ProviderManager* m = config.find_manager(core::AppType::Codex);
    if (!m) return;
    core::Provider* current = current_id ? m->providers.find(*current_id) : nullptr;
    if (current) common_config::infer_and_normalize_provider(core::AppType::Codex, *current, snippet);
    for (auto& [id, p] : m->providers) {
        if (&p == current) continue;
        common_config::infer_and_normalize_provider(core::AppType::Codex, p, snippet);
    }
}

error::Status backfill_codex_common_config(core::MultiAppConfig& config, std::string_view live_text) {
    std::optional<std::string>& stored = config.common_config_snippets.of(core::AppType::Codex);
    if (stored && !text::is_blank(*stored)) return {};
    auto common = extract_codex_common_config(live_text);
    if (!common) return std::unexpected(common.error());
    if (text::is_blank(*common)) return {};
    stored = *common;
    attach_seeded_snippet(config);
    normalize_codex_providers(config, std::nullopt, stored);
    return {};
}

void attach_seeded_snippet(core::MultiAppConfig& config) {
    core::ProviderManager* m = config.find_manager(core::AppType::Codex);
    if (!m) return;
    for (auto& [id, p] : m->providers) {
        if (!p.meta) p.meta.emplace();
        if (!p.meta->common_config_enabled) p.meta->common_config_enabled = true;
    }
}

} // namespace brindle::services::provider::codex
