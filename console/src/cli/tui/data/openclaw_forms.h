// The working copies behind the OpenClaw Tool Permissions and Agents Config
// pages: the tools section (profile, allow and deny rules, other keys) and
// agents.defaults (primary and fallback models, runtime fields), each with its
// cursor. They are edited in memory and every finished edit is written back
// into openclaw.json; the page keeps them until it is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/openclaw_form.h"
#include "core/openclaw.h"
#include "openclaw_config/openclaw_config.h"

namespace brindle::cli::tui::data::openclaw {

struct ToolsForm {
    std::optional<std::string> profile;
    std::vector<std::string> allow, deny;
    json::OrderedMap<json::Value> extra;
    std::uint8_t section = 0; // 0 profile row, 1 allow list, 2 deny list
    std::size_t row = 0;      // rule index; the list's length is its add row
    bool operator==(const ToolsForm&) const = default;
};

ToolsForm tools_form(const std::optional<core::OpenClawToolsConfig>& tools);
core::OpenClawToolsConfig tools_record(const ToolsForm& form);
// Cursor moves of the Tool Permissions page.
void tools_up(ToolsForm& form);
void tools_down(ToolsForm& form);

// The five profile rows: unset, "minimal", "coding", "messaging", "full".
inline constexpr std::string_view kProfiles[] = {"", "minimal", "coding", "messaging", "full"};
// 0 for no profile, 1..4 for the known ones, none for any other text.
std::optional<std::size_t> profile_index(const std::optional<std::string>& profile);
std::string profile_label(std::size_t index);

// A model that agents.defaults can name: "provider/model" and what is shown.
struct ModelChoice {
    std::string ref, label;
    bool operator==(const ModelChoice&) const = default;
};
// Every model of the providers' "models" lists (id, name, settings in display
// order), the first label of a reference kept, sorted by label.
struct ProviderModels {
    std::string id, name;
    json::Value settings;
};
std::vector<ModelChoice> model_ref_choices(const std::vector<ProviderModels>& providers);

struct AgentsForm {
    commands::openclaw_form_normalization::AgentsRuntimeForm fields;
    std::uint8_t section = 0; // 0 primary model, 1 fallback models, 2 runtime fields
    std::size_t row = 0;
};
bool same_fields(const AgentsForm& a, const AgentsForm& b);
AgentsForm agents_form(const std::optional<core::OpenClawAgentsDefaults>& defaults);
// The choices used neither as the primary model (when set) nor as a fallback.
std::vector<ModelChoice> unused_model_choices(const AgentsForm& form, const std::vector<ModelChoice>& choices);
// The legacy timeout holds a text that is neither blank nor a number.
bool has_unmigratable_timeout(const AgentsForm& form);
// Cursor moves; an add-fallback row with nothing left to add is passed over.
void agents_down(AgentsForm& form, const std::vector<ModelChoice>& choices);
void agents_up(AgentsForm& form, const std::vector<ModelChoice>& choices);
core::OpenClawAgentsDefaults agents_record(const AgentsForm& form);

// Health findings: whether one concerns a section ("tools.", "agents.defaults.", "env.").
bool warning_matches(const openclaw_config::OpenClawWarning& w, std::string_view prefix,
                     const std::optional<std::string>& config_path);
// A finding refers to the section, or to the whole file.
bool warning_blocks(const openclaw_config::OpenClawWarning& w, std::string_view section,
                    const std::optional<std::string>& config_path);
// The agents.defaults section cannot be edited: it (or the whole file) did not parse.
bool agents_section_blocked(const std::vector<openclaw_config::OpenClawWarning>& warnings,
                            const std::optional<std::string>& config_path);

} // namespace brindle::cli::tui::data::openclaw
