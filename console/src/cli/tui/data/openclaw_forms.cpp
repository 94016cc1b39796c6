#include "cli/tui/data/openclaw_forms.h"

#include <algorithm>

#include "cli/base/i18n.h"
#include "text/text.h"

namespace brindle::cli::tui::data::openclaw {

using base::i18n::tr;
namespace norm = commands::openclaw_form_normalization;

ToolsForm tools_form(const std::optional<core::OpenClawToolsConfig>& tools) {
    ToolsForm f;
    if (!tools) return f;
    f.profile = tools->profile;
    f.allow = tools->allow;
    f.deny = tools->deny;
    f.extra = tools->extra;
    return f;
}

core::OpenClawToolsConfig tools_record(const ToolsForm& form) {
    core::OpenClawToolsConfig t;
    t.profile = form.profile;
    t.allow = form.allow;
    t.deny = form.deny;
    t.extra = form.extra;
    return t;
}

namespace {

// The cursor of a form of three sections of rows (`rows(s)`: how many section
// s has, its add row counted): down goes to the next row, from a section's
// last row to the next section's first; up the other way, to the previous
// section's last row.
template <class Rows>
void section_down(std::uint8_t& section, std::size_t& row, Rows rows) {
    if (row + 1 < rows(section)) {
        ++row;
        return;
    }
    if (section < 2) {
        ++section;
        row = 0;
    }
}

template <class Rows>
void section_up(std::uint8_t& section, std::size_t& row, Rows rows) {
    if (row > 0) {
        --row;
        return;
    }
    if (section > 0) {
        --section;
        row = rows(section) - 1;
    }
}

// The profile row, then each rule list with its add row.
std::size_t tools_rows(const ToolsForm& f, std::uint8_t section) {
    return section == 1 ? f.allow.size() + 1 : section == 2 ? f.deny.size() + 1 : 1;
}

} // namespace

void tools_up(ToolsForm& f) {
    section_up(f.section, f.row, [&](std::uint8_t s) { return tools_rows(f, s); });
}

void tools_down(ToolsForm& f) {
    section_down(f.section, f.row, [&](std::uint8_t s) { return tools_rows(f, s); });
}

std::optional<std::size_t> profile_index(const std::optional<std::string>& profile) {
    if (!profile) return 0;
    for (std::size_t i = 1; i < std::size(kProfiles); ++i)
        if (*profile == kProfiles[i]) return i;
    return std::nullopt;
}

std::string profile_label(std::size_t index) {
    switch (index) {
        case 1: return tr("Minimal", "最小权限");
        case 2: return tr("Coding", "编码");
        case 3: return tr("Messaging", "对话");
        case 4: return tr("Full", "完全访问");
        default: return tr("Not set", "未设置");
    }
}

namespace {} // namespace

std::vector<ModelChoice> model_ref_choices(const std::vector<ProviderModels>& providers) {
    std::vector<ModelChoice> out;
    for (const auto& p : providers) {
        const json::Value* models = p.settings.is_object() ? p.settings.find("models") : nullptr;
        if (!models || !models->is_array()) continue;
        const std::string provider_label = text::is_unicode_blank(p.name) ? p.id : p.name;
        for (const auto& m : models->as_array()) {
            if (!m.is_object()) continue;
            const json::Value* id = m.find("id");
            if (!id || !id->is_string() || text::is_unicode_blank(id->as_string())) continue;
            const json::Value* name = m.find("name");
            const std::string model_label = name && name->is_string() && !text::is_unicode_blank(name->as_string())
                                                ? name->as_string()
                                                : id->as_string();
            ModelChoice c{p.id + "/" + id->as_string(), provider_label + " / " + model_label};
            if (std::none_of(out.begin(), out.end(), [&](const ModelChoice& o) { return o.ref == c.ref; }))
                out.push_back(std::move(c));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ModelChoice& a, const ModelChoice& b) { return a.label < b.label; });
    return out;
}

bool same_fields(const AgentsForm& a, const AgentsForm& b) {
    const auto& x = a.fields;
    const auto& y = b.fields;
    return x.primary_model == y.primary_model && x.fallbacks == y.fallbacks && x.workspace == y.workspace &&
           x.timeout == y.timeout && x.context_tokens == y.context_tokens && x.max_concurrent == y.max_concurrent &&
           x.timeout_seconds_seed == y.timeout_seconds_seed && x.context_tokens_seed == y.context_tokens_seed &&
           x.max_concurrent_seed == y.max_concurrent_seed && x.other_keys == y.other_keys &&
           x.model_other_keys == y.model_other_keys && x.models == y.models && x.legacy_timeout == y.legacy_timeout;
}

AgentsForm agents_form(const std::optional<core::OpenClawAgentsDefaults>& defaults) {
    AgentsForm f;
    f.fields = norm::agents_runtime_form_from_defaults(defaults);
    return f;
}

std::vector<ModelChoice> unused_model_choices(const AgentsForm& form, const std::vector<ModelChoice>& choices) {
    std::vector<ModelChoice> out;
    const auto& f = form.fields;
    for (const auto& c : choices) {
        if (!text::is_unicode_blank(f.primary_model) && c.ref == f.primary_model) continue;
        if (std::find(f.fallbacks.begin(), f.fallbacks.end(), c.ref) != f.fallbacks.end()) continue;
        out.push_back(c);
    }
    return out;
}

bool has_unmigratable_timeout(const AgentsForm& form) {
    return norm::has_invalid_legacy_timeout(form.fields);
}

namespace {

std::size_t section_rows(const AgentsForm& f, std::uint8_t section) {
    switch (section) {
        case 0: return 1;
        case 1: return f.fields.fallbacks.size() + 1; // the add row counts
        default: return 4;
    }
}

void move_down(AgentsForm& f) {
    section_down(f.section, f.row, [&](std::uint8_t s) { return section_rows(f, s); });
}

void move_up(AgentsForm& f) {
    section_up(f.section, f.row, [&](std::uint8_t s) { return section_rows(f, s); });
}

bool on_hidden_add_row(const AgentsForm& f, const std::vector<ModelChoice>& choices) {
    return f.section == 1 && f.row >= f.fields.fallbacks.size() && unused_model_choices(f, choices).empty();
}

} // namespace

void agents_down(AgentsForm& f, const std::vector<ModelChoice>& choices) {
    move_down(f);
    if (on_hidden_add_row(f, choices)) move_down(f);
}

void agents_up(AgentsForm& f, const std::vector<ModelChoice>& choices) {
    move_up(f);
    if (on_hidden_add_row(f, choices)) move_up(f);
}

core::OpenClawAgentsDefaults agents_record(const AgentsForm& form) {
    return norm::apply_agents_runtime_form(form.fields);
}

bool warning_matches(const openclaw_config::OpenClawWarning& w, std::string_view prefix,
                     const std::optional<std::string>& config_path) {
    if (!w.path) return true;
    const std::string& p = *w.path;
    if (config_path && p == *config_path) return true;
    if (!prefix.empty() && p == prefix.substr(0, prefix.size() - 1)) return true;
    return p.starts_with(prefix);
}

bool warning_blocks(const openclaw_config::OpenClawWarning& w, std::string_view section,
                    const std::optional<std::string>& config_path) {
    // Only a section (or a file) that did not parse stops the page's saves: a
    // profile outside the list or the legacy timeout are what the forms fix.
    if (w.code != "config_parse_failed") return false;
    return warning_matches(w, std::string(section) + ".", config_path);
}

bool agents_section_blocked(const std::vector<openclaw_config::OpenClawWarning>& warnings,
                            const std::optional<std::string>& config_path) {
    return std::any_of(warnings.begin(), warnings.end(), [&](const openclaw_config::OpenClawWarning& w) {
        return warning_blocks(w, "agents.defaults", config_path);
    });
}

} // namespace brindle::cli::tui::data::openclaw
