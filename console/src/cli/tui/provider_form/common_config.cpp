// The provider form and the app's common-config snippet: the record with the
// snippet applied (the preview, the snippet's extraction) and taking the
// snippet's content out of the form when Attach Common Config is turned off.
#include "cli/tui/provider_form/internal.h"

#include "cli/base/i18n.h"
#include "json/codec.h"
#include "services/provider/common_config.h"

namespace brindle::cli::tui::provider_form {

namespace {

bool attaches_snippets(core::AppType app) {
    return app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini;
}

} // namespace

std::expected<Value, std::string> to_provider_json_with_common_config(const ProviderForm& form,
                                                                      const std::optional<std::string>& snippet) {
    Value whole = form.to_provider_json();
    if (!attaches_snippets(form.app) || !snippet || text::trimmed(*snippet).empty()) return whole;
    auto record = json::from_value<core::Provider>(whole);
    if (!record) return std::unexpected(tr("Invalid JSON: ", "JSON 无效：") + record.error().to_string());
    const bool enabled = record->meta && record->meta->common_config_enabled.value_or(false);
    whole["settingsConfig"] =
        services::provider::common_config::apply_common_config(form.app, *record, snippet, enabled);
    return whole;
}

std::optional<std::string> detach_common_config(ProviderForm& form, const std::optional<std::string>& snippet) {
    Value whole = form.to_provider_json();
    if (attaches_snippets(form.app) && snippet && !text::trimmed(*snippet).empty() && whole.find("settingsConfig")) {
        auto stripped =
            services::provider::common_config::remove_common_config(form.app, whole["settingsConfig"], *snippet);
        if (!stripped) return cli::base::i18n::error_for_ui(stripped.error());
        whole["settingsConfig"] = std::move(*stripped);
    }
    if (auto failed = reload_from_json(form, std::move(whole))) return failed;
    form.attach_common = false;
    form.common_explicit = true;
    return std::nullopt;
}

} // namespace brindle::cli::tui::provider_form
