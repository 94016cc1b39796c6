/*
 * Seeds the shared Codex snippet from the live config text and then brings the stored Codex
 * providers in line with it. Seeding works on the config passed in: the snippet is stored,
 * undecided providers are switched on, and the shared part is then taken out of their own
 * settings. That order matters, because the last step strips only from providers whose flag is on.
 */
#include "services/provider/codex_seed.h"

#include "codex_config/codex_config.h"
#include "services/provider/codex.h"
#include "services/provider/common_config.h"
#include "text/text.h"

namespace brindle::services::provider::codex {

void normalize_codex_providers(core::MultiAppConfig& config, const std::optional<std::string>& current_id,
                               const std::optional<std::string>& snippet) {
    // A blank snippet has nothing to infer from or strip, so the providers stay as they are.
    if (!snippet || text::is_blank(*snippet)) return;
    core::ProviderManager* m = config.find_manager(core::AppType::Codex);
    if (!m) return;
    core::Provider* current = current_id ? m->providers.find(*current_id) : nullptr;
    if (current) common_config::infer_and_normalize_provider(core::AppType::Codex, *current, snippet);
    for (auto& [id, p] : m->providers) {
        // The current provider was handled above. Without a current id the pointer is null, no
        // provider matches it, and the loop covers them all.
        if (&p == current) continue;
        common_config::infer_and_normalize_provider(core::AppType::Codex, p, snippet);
    }
}

error::Status backfill_codex_common_config(core::MultiAppConfig& config, std::string_view live_text) {
    // A reference into the config, so the assignment below stores the snippet in place. A snippet
    // that is already there and not blank wins, and the live text is then not even parsed.
    std::optional<std::string>& stored = config.common_config_snippets.of(core::AppType::Codex);
    if (stored && !text::is_blank(*stored)) return {};
    auto common = extract_codex_common_config(live_text);
    if (!common) return std::unexpected(common.error());
    // What the current provider's own config brought is not shared settings.
    if (const core::ProviderManager* m = config.find_manager(core::AppType::Codex))
        if (const core::Provider* p = m->providers.find(m->current); p && p->settings_config.is_object())
            if (const json::Value* c = p->settings_config.find("config"); c && c->is_string())
                *common = codex_config::without_provider_template_keys(*common, c->as_string());
    if (text::is_blank(*common)) return {};
    stored = *common;
    attach_seeded_snippet(config);
    // No current id is passed, so the providers are handled in stored order.
    normalize_codex_providers(config, std::nullopt, stored);
    return {};
}

void attach_seeded_snippet(core::MultiAppConfig& config) {
    core::ProviderManager* m = config.find_manager(core::AppType::Codex);
    if (!m) return;
    for (auto& [id, p] : m->providers) {
        if (!p.meta) p.meta.emplace();
        // Tests whether a choice exists, not its value: a provider explicitly set to false keeps
        // that.
        if (!p.meta->common_config_enabled) p.meta->common_config_enabled = true;
    }
}

} // namespace brindle::services::provider::codex
