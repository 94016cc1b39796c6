// The usage-query section of the provider form: whether and how brindle asks
// the provider for its balance or quota (template, credentials, timeout, query
// interval, extractor script), filled from the stored `meta.usage_script` and
// written back as a whole new object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/tui/terminal/text_edit.h"
#include "core/usage.h"
#include "json/value.h"

namespace brindle::cli::tui::provider_form {

// Template kinds: 0 custom, 1 general, 2 newapi, 3 github_copilot, 4 token_plan, 5 balance.
enum UsageField : int {
    kUsageEnabled = 0,
    kUsageTemplate = 1,
    kUsageApiKey = 2,
    kUsageBaseUrl = 3,
    kUsageAccessToken = 4,
    kUsageUserId = 5,
    kUsageTimeout = 6,
    kUsageInterval = 7,
    kUsageCodingPlan = 8,
    kUsageScript = 9
};

// The section's panes: the field list, the extractor code and the script
// writing instructions beside it.
enum UsagePane : int { kUsagePaneFields = 1, kUsagePaneScript = 2, kUsagePaneHelp = 3 };

struct UsageSection {
    UsageSection();
    bool enabled = false;
    int kind = 1;
    std::string script;
    terminal::text_edit::TextInput api_key, base_url, access_token, user_id, timeout, interval;
    std::string coding_plan = "kimi";
    bool touched = false;
    // The section's screen: open, its cursor over `usage_fields`, editing a text field.
    bool open = false;
    std::size_t cursor = 0;
    bool editing = false;
    int pane = kUsagePaneFields;
    // The extractor code and the instructions are shown (and Tab reaches them).
    bool has_script_panes() const { return enabled && kind != 3 && kind != 4; }

    terminal::text_edit::TextInput* input(int field);
    const terminal::text_edit::TextInput* input(int field) const;
    std::string value_text(int field) const;
};

std::vector<int> usage_fields(const UsageSection& s);
std::string usage_template_label(int kind);
// The stored templateType of a kind ("custom" ... "balance").
std::string usage_template_id(int kind);
std::string usage_field_label(const UsageSection& s, int field);
// The kinds the template picker offers, in order.
std::vector<int> usage_template_choices();
// The comment block the custom template starts with: the variables it may
// use, with the form's base URL (the key is named, never written).
std::string usage_variables_header(const std::string& form_base_url);
// A custom script that starts with that block gets it again for the form's
// current base URL; marks the section touched when that changes the script.
void refresh_variables_header(UsageSection& s, const std::string& form_base_url);
// `form_base_url` is the form's own base URL (named in the custom template's header).
void apply_usage_template(UsageSection& s, int kind, const std::string& form_base_url);
void auto_select_usage_template(UsageSection& s, bool stored_script, const std::optional<std::string>& provider_type,
                                const std::string& form_base_url);
void fill_usage_section(UsageSection& s, const core::UsageScript& script, const std::string& form_base_url);
// The `usage_script` object, or none when nothing is to be written.
std::optional<json::Value> usage_script_json(const UsageSection& s, bool stored_script);
std::uint64_t parse_usage_query_number(const std::string& text, std::uint64_t fallback, bool clamp);
// Checks before saving: the first problem's text.
std::optional<std::string> check_usage_section(const UsageSection& s);
std::vector<std::string> usage_script_help();

bool is_balance_host(const std::string& url);
std::optional<std::string> coding_plan_vendor(const std::string& url);

} // namespace brindle::cli::tui::provider_form
