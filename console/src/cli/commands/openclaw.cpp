// `config openclaw`: OpenClaw's openclaw.json edited one section at a time
// (env, tools, agents.defaults), the configuration-folder override, and the
// agent workspace files and daily memory. Every text here is fixed English.
#include "cli/base/i18n.h"
#include "cli/ui/text.h"
#include "cli/commands/openclaw.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/commands/console_io.h"
#include "text/utf8.h"
#include "cli/commands/prompt.h"
#include "cli/ui/colors.h"
#include "cli/ui/table.h"
#include "codex_config/codex_config.h"
#include "core/openclaw.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "services/openclaw_workspace/workspace.h"
#include "services/provider/live_merge.h"
#include "services/provider/sync.h"
#include "device_settings/settings.h"
#include "live_common/live_common.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"
#include "text/text.h"

namespace brindle::cli::commands::config_openclaw {

namespace {

namespace form_ns = openclaw_form_normalization;
namespace ws = brindle::services::openclaw_workspace;
using error::Result;
using error::Status;
using openclaw_config::OpenClawWarning;
using openclaw_config::OpenClawWriteOutcome;

// Text passes through ui::clean_line before it is printed, and std::puts adds the line end, so
// callers pass text without one.
void line(const std::string& text) {
    std::puts(ui::clean_line(text).c_str());
}

bool is_utf8(std::string_view s) {
    return text::is_valid_utf8(s);
}

void header(const std::string& title) {
    line(ui::colors::highlight(title));
    line(std::string(50, '='));
}

// Blank text counts as absent: "  " gives "N/A", and " gpt " gives "gpt".
std::string or_na(const std::string& text) {
    std::string t(text::unicode_trim(text));
    return t.empty() ? "N/A" : t;
}

void bulleted(const std::string& label, const std::vector<std::string>& items) {
    if (items.empty()) return line(label + ": N/A");
    line(label + ":");
    for (const auto& i : items) line("  - " + i);
}

// Positions are printed from 1, the same numbering apply_list_edit expects for its index, so a
// number read off this list can be typed back.
void numbered(const std::string& label, const std::vector<std::string>& items) {
    if (items.empty()) return line(label + ": N/A");
    line(label + ":");
    for (std::size_t i = 0; i < items.size(); ++i) line("  " + std::to_string(i + 1) + ". " + items[i]);
}

// The backup line appears only when the write reported a backup path; warnings that came with the
// write follow it and do not turn it into a failure.
void save_report(const std::string& text, const OpenClawWriteOutcome& outcome) {
    line(ui::colors::success(text));
    if (outcome.backup_path) line(ui::colors::info("Backup: " + *outcome.backup_path));
    print_config_warnings(outcome.warnings);
}

// Common end of the section writes: a failed write is passed up with nothing printed, so the
// success text appears only after the write has succeeded.
Status report_write(const Result<OpenClawWriteOutcome>& written, const std::string& text) {
    if (!written) return std::unexpected(written.error());
    save_report(text, *written);
    return {};
}

// A missing value and one of only whitespace are refused alike; otherwise the trimmed text is
// returned, so callers store it without outer spaces.
Result<std::string> require_text(const std::optional<std::string>& value, std::string_view name) {
    std::string t(text::unicode_trim(value.value_or("")));
    if (t.empty())
        return std::unexpected(core::CoreError::invalid_input(std::string(name) + " 不能为空。")
                                   .in_english(std::string(name) + " cannot be empty."));
    return t;
}

core::CoreError from_text(const std::string& text) {
    return core::CoreError::message(text);
}

// The "path" key is left out, not set to null, when the warning has no path.
json::Value warning_json(const OpenClawWarning& w) {
    json::Value v = json::Value::object({{"code", w.code}, {"message", w.message}});
    if (w.path) v.as_object().insert_or_assign("path", json::Value(*w.path));
    return v;
}

json::Value string_list(const std::vector<std::string>& items) {
    json::Value v = json::Value::array({});
    for (const auto& i : items) v.as_array().push_back(json::Value(i));
    return v;
}

// The text of a section's JSON input: --json or --file, exactly one.
Result<std::string> json_input(const Matches& m, std::string_view section) {
    // Having both options or neither is an error. An empty --json text still counts as given and
    // goes on to the parser.
    auto inline_text = m.get("json");
    auto file = m.get("file");
    if (inline_text && file)
        return std::unexpected(core::CoreError::invalid_input("--json 与 --file 只能任选其一。")
                                   .in_english("Use either --json or --file, not both."));
    if (inline_text) return *inline_text;
    if (file) {
        // Binary mode keeps the bytes as they are in the file, without line-end translation on
        // Windows.
        std::ifstream in(*file, std::ios::binary);
        // A failed open need not set errno, so ENOENT stands in when it is 0 and the error never
        // carries a "success" code.
        if (!in) return std::unexpected(core::CoreError::io(*file, {errno ? errno : ENOENT, std::system_category()}));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text;
    }
    return std::unexpected(core::CoreError::invalid_input(std::string(section) + " 需要 JSON。")
                               .in_english(std::string(section) + " JSON is required."));
}

// T picks the record the text is read into. A parse failure becomes invalid input with the
// parser's own message attached in both languages.
template <class T>
Result<T> parse_section(const std::string& text) {
    auto parsed = json::from_text<T>(text);
    if (!parsed)
        return std::unexpected(core::CoreError::invalid_input("无效的 JSON: " + parsed.error().to_string())
                                   .in_english("Invalid JSON: " + parsed.error().to_string()));
    return std::move(*parsed);
}

// One list edit of `tools allow|deny` or `agents fallback`, its item checked
// before the section is read and its position checked against the list.
struct ListEdit {
    std::string op;
    // Stays empty for operations that take no item: list, clear and remove-at.
    std::string item;
    // Counted from 1. The starting 0 means no index was given, and apply_list_edit refuses it for
    // the operations that need a position.
    std::uint64_t index = 0;
};

// depth is the place of the operation word in the command, and item_id serves both as the
// argument's name and as the name shown when it is blank. The item is checked here, before the
// caller reads any configuration.
Result<ListEdit> list_edit(const Matches& m, std::size_t depth, const char* item_id) {
    ListEdit e;
    e.op = m.word(depth);
    if (e.op == "add" || e.op == "remove" || e.op == "set-at" || e.op == "insert-at") {
        auto item = require_text(m.get(item_id), item_id);
        if (!item) return std::unexpected(item.error());
        e.item = std::move(*item);
    }
    if (auto index = m.get("index")) e.index = std::stoull(*index);
    return e;
}

// Works on the caller's list in place. A position is checked before anything is changed, so a
// refused edit leaves the list as it was. The "list" operation has no branch here; callers print
// and return before this call.
Status apply_list_edit(const ListEdit& e, std::vector<std::string>& items, std::string_view label) {
    const std::size_t n = items.size();
    if (e.op == "add") {
        items.push_back(e.item);
    } else if (e.op == "remove") {
        // Takes out every entry equal to the item, and an item that is not in the list is no
        // error: removing "a" from a, b, a leaves b.
        std::erase(items, e.item);
    } else if (e.op == "clear") {
        items.clear();
    } else if (e.op == "set-at" || e.op == "remove-at") {
        // With 3 entries the positions 1 to 3 are accepted. Refusing 0 first also keeps the
        // unsigned e.index - 1 below from wrapping round.
        if (e.index == 0 || e.index > n) return std::unexpected(index_out_of_range_error(label, e.index, n, false));
        if (e.op == "set-at") items[e.index - 1] = e.item;
        else items.erase(items.begin() + static_cast<std::ptrdiff_t>(e.index - 1));
    } else if (e.op == "insert-at") {
        // Inserting may also name the place just after the end: with 3 entries index 4 appends,
        // and with an empty list index 1 is the only one accepted.
        if (e.index == 0 || e.index > n + 1) return std::unexpected(index_out_of_range_error(label, e.index, n, true));
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(e.index - 1), e.item);
    }
    return {};
}

// With --json an empty list prints as an empty array; without it, as "N/A" beside the label.
Status print_list(const Matches& m, const std::vector<std::string>& items, const std::string& label) {
    if (m.flag("json")) return print_json_value(string_list(items));
    numbered(label, items);
    return {};
}

// ---- path, health, dir ----

Status path_command() {
    OpenClawPaths p = collect_paths();
    std::error_code ec;
    // The error_code form does not throw for a failed file check, so a path that cannot be
    // examined is shown as "no".
    const bool exists = std::filesystem::exists(openclaw_config::get_config_path(), ec);
    header("OpenClaw Configuration Paths");
    line("Config dir:   " + p.config_dir);
    line("Config file:  " + p.config_path);
    line("Override dir: " + p.override_dir.value_or("N/A"));
    line(std::string("Exists:       ") + (exists ? "yes" : "no"));
    return {};
}

// Joins the warnings of the health scan with a trial read of three sections. Warnings do not make
// the command fail; only an error that is not about the configuration's content does.
Status health_command(const Matches& m) {
    OpenClawPaths p = collect_paths();
    auto scanned = openclaw_config::scan_health();
    if (!scanned) return std::unexpected(scanned.error());
    std::vector<OpenClawWarning> warnings = std::move(*scanned);
    // Takes the result of one section read and looks only at its error: a Config error becomes one
    // more warning bearing the section's name, and another kind, such as a failed file read, ends
    // the command.
    auto note = [&](const auto& read, const char* path) -> Status {
        if (read) return {};
        if (read.error().kind() != core::CoreError::Kind::Config) return std::unexpected(read.error());
        warnings.push_back({"config_parse_failed", cli::base::i18n::error_for_ui(read.error()), std::string(path)});
        return {};
    };
    // The calls run in this order, so parse warnings come after the scanned ones as env, tools,
    // agents.defaults.
    if (auto st = note(openclaw_config::get_env_config(), "env"); !st) return st;
    if (auto st = note(openclaw_config::get_tools_config(), "tools"); !st) return st;
    if (auto st = note(openclaw_config::get_agents_defaults(), "agents.defaults"); !st) return st;
    if (m.flag("json")) {
        // The array is printed even when empty, so a reader of the JSON always finds a "warnings"
        // key.
        json::Value list = json::Value::array({});
        for (const auto& w : warnings) list.as_array().push_back(warning_json(w));
        return print_json_value(json::Value::object(
            {{"configDir", p.config_dir}, {"configPath", p.config_path}, {"warnings", std::move(list)}}));
    }
    header("OpenClaw Config Health");
    line("Config dir:  " + p.config_dir);
    line("Config file: " + p.config_path);
    if (warnings.empty()) line(ui::colors::success("No warnings."));
    else print_config_warnings(warnings);
    return {};
}

// Stores the override first and syncs the providers afterwards, so a later failure does not undo
// the saved folder. An empty optional removes the override.
Status save_dir_override(std::optional<std::string> dir) {
    // The settings are read whole, changed in one field and written back, which carries the other
    // settings over.
    core::AppSettings s = brindle::device_settings::get_settings();
    s.openclaw_config_dir = std::move(dir);
    if (auto st = brindle::device_settings::update_settings(std::move(s)); !st) return st;
    line(ui::colors::success("OpenClaw config directory saved."));
    // Checked after the save, so it concerns the newly chosen folder. When that folder does not
    // exist the sync is skipped with a warning and the command still succeeds.
    if (!brindle::live_common::app_config_dir_exists(core::AppType::OpenClaw)) {
        line(ui::colors::warning("OpenClaw live config sync skipped."));
        return {};
    }
    // The application state is opened only once a sync is really due. Failing to open it is
    // returned as an error, whereas a failed sync below is only a warning.
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    if (auto st = services::provider::sync_openclaw_providers_to_live(**state); !st)
        line(ui::colors::warning("OpenClaw live config sync failed after directory change: " +
                                 cli::base::i18n::error_for_ui(st.error())));
    return {};
}

Status dir_command(const Matches& m) {
    const std::string op = m.word(3);
    if (op == "show") {
        OpenClawPaths p = collect_paths();
        // An unset override is null in the JSON form and "N/A" in the text form.
        if (m.flag("json"))
            return print_json_value(
                json::Value::object({{"configDir", p.config_dir},
                                     {"configPath", p.config_path},
                                     {"overrideDir", p.override_dir ? json::Value(*p.override_dir) : json::Value()}}));
        header("OpenClaw Config Directory");
        line("Effective: " + p.config_dir);
        line("Override:  " + p.override_dir.value_or("N/A"));
        return {};
    }
    if (op == "set") return save_dir_override(std::filesystem::path(m.get_or("path", "")).string());
    // The remaining operation clears the override by saving an empty optional.
    return save_dir_override(std::nullopt);
}

// ---- env, tools ----

Status env_command(const Matches& m) {
    // "set" replaces the whole section with the given JSON; "put" and the removal below read the
    // stored section, change one key and write it back, which keeps the other keys.
    const std::string op = m.word(3);
    const std::string saved = "OpenClaw env config saved.";
    if (op == "show") {
        auto env = openclaw_config::get_env_config();
        if (!env) return std::unexpected(env.error());
        return print_json_value(json::to_value(*env));
    }
    if (op == "set") {
        auto text = json_input(m, "OpenClaw env");
        if (!text) return std::unexpected(text.error());
        auto env = parse_section<core::OpenClawEnvConfig>(*text);
        if (!env) return std::unexpected(env.error());
        return report_write(openclaw_config::set_env_config(*env), saved);
    }
    // The key is checked before the configuration is read, so a blank one is refused whatever
    // state the file is in.
    auto key = require_text(m.get("key"), "key");
    if (!key) return std::unexpected(key.error());
    auto env = openclaw_config::get_env_config();
    if (!env) return std::unexpected(env.error());
    if (op == "put") {
        const std::string raw = m.get_or("value", "");
        // The value is tried as JSON first and kept as plain text if that fails: 5 becomes a
        // number, true a boolean, hello a string, and "5" typed with its quotes stays a string.
        auto parsed = json::parse(raw);
        env->extra.insert_or_assign(*key, parsed ? std::move(*parsed) : json::Value(raw));
    } else {
        env->extra.erase(*key);
    }
    return report_write(openclaw_config::set_env_config(*env), saved);
}

Status tools_command(const Matches& m) {
    // After "show", "set" and "profile" what remains is allow or deny, which share one path and
    // differ only in the list they edit.
    const std::string op = m.word(3);
    const std::string saved = "OpenClaw tools config saved.";
    if (op == "show") {
        auto tools = openclaw_config::get_tools_config();
        if (!tools) return std::unexpected(tools.error());
        if (m.flag("json")) return print_json_value(json::to_value(*tools));
        header("OpenClaw Tools");
        line("Profile: " + tools->profile.value_or("N/A"));
        bulleted("Allow", tools->allow);
        bulleted("Deny", tools->deny);
        // Keys without a line of their own are printed as JSON below the text, so the readable
        // view does not hide them.
        if (!tools->extra.empty()) {
            line("");
            line("Extra:");
            return print_json_value(json::to_value(tools->extra));
        }
        return {};
    }
    if (op == "set") {
        auto text = json_input(m, "OpenClaw tools");
        if (!text) return std::unexpected(text.error());
        auto tools = parse_section<core::OpenClawToolsConfig>(*text);
        if (!tools) return std::unexpected(tools.error());
        return report_write(openclaw_config::set_tools_config(*tools), saved);
    }
    if (op == "profile") {
        // When both are given --clear wins and the profile value is ignored.
        const bool clear = m.flag("clear");
        auto profile = m.get("profile");
        if (!clear && !profile)
            return std::unexpected(core::CoreError::invalid_input("请提供 profile 值或 --clear。")
                                       .in_english("Provide a profile value or --clear."));
        auto tools = openclaw_config::get_tools_config();
        if (!tools) return std::unexpected(tools.error());
        tools->profile = clear ? std::nullopt : profile;
        return report_write(openclaw_config::set_tools_config(*tools), saved);
    }
    // allow / deny
    const bool allow = op == "allow";
    const std::string label = allow ? "Allow" : "Deny";
    // The operation word stands one level deeper here than in the other tools commands, as in
    // `tools allow add`, hence depth 4.
    auto edit = list_edit(m, 4, "rule");
    if (!edit) return std::unexpected(edit.error());
    auto tools = openclaw_config::get_tools_config();
    if (!tools) return std::unexpected(tools.error());
    // A reference into the section just read, so the edit changes what set_tools_config writes
    // below. A copy would lose it.
    std::vector<std::string>& rules = allow ? tools->allow : tools->deny;
    // Listing returns before the normalizing and the write, so it shows the rules as they were
    // read and leaves the file alone.
    if (edit->op == "list") return print_list(m, rules, label);
    if (auto st = apply_list_edit(*edit, rules, label); !st) return st;
    // Both lists are normalized, not only the edited one, so editing an allow rule can also change
    // how the deny rules are stored. It comes after the edit so that positions refer to the list
    // as `list` numbers it.
    tools->allow = form_ns::normalize_text_list(tools->allow);
    tools->deny = form_ns::normalize_text_list(tools->deny);
    return report_write(openclaw_config::set_tools_config(*tools), saved);
}

// ---- agents ----

Result<form_ns::AgentsRuntimeForm> read_form() {
    // Loads the stored defaults as the editable form. Changes to the form reach the file only
    // through save_agents_form.
    auto defaults = openclaw_config::get_agents_defaults();
    if (!defaults) return std::unexpected(defaults.error());
    return form_ns::agents_runtime_form_from_defaults(*defaults);
}

Status agents_show(const Matches& m) {
    auto defaults = openclaw_config::get_agents_defaults();
    if (!defaults) return std::unexpected(defaults.error());
    // The read can succeed with no section present; that is shown as JSON null and is not an
    // error.
    const json::Value as_json = *defaults ? json::to_value(**defaults) : json::Value();
    if (m.flag("json")) return print_json_value(as_json);
    auto form = form_ns::agents_runtime_form_from_defaults(*defaults);
    header("OpenClaw Agents Defaults");
    line("Primary model:  " + or_na(form.primary_model));
    bulleted("Fallbacks", form.fallbacks);
    line("Workspace:      " + or_na(form.workspace));
    line("Timeout:        " + or_na(form.timeout));
    line("Context tokens: " + or_na(form.context_tokens));
    line("Max concurrent: " + or_na(form.max_concurrent));
    // When the section holds anything the lines above do not cover, the whole section is printed
    // as JSON, not just the extra keys.
    if (!form.other_keys.empty() || !form.model_other_keys.empty() || form.models) {
        line("");
        line("Extra:");
        return print_json_value(as_json);
    }
    return {};
}

// A number field's refusal, named as `agents show` prints the field.
core::CoreError not_a_number(form_ns::NumberField field) {
    // A field that is neither the timeout nor the context tokens is named "Max concurrent", so a
    // new NumberField needs its own case here.
    const char* label = field == form_ns::NumberField::Timeout         ? "Timeout"
                        : field == form_ns::NumberField::ContextTokens ? "Context tokens"
                                                                       : "Max concurrent";
    return core::CoreError::invalid_input(std::string(label) + " 必须是数字。")
        .in_english(std::string(label) + " must be a number.");
}

Status agents_command(const Matches& m) {
    // Edits go through the form: "set" builds one from the given JSON alone, while the others read
    // the stored section, change one field and save.
    const std::string op = m.word(3);
    if (op == "show") return agents_show(m);
    if (op == "set") {
        auto text = json_input(m, "OpenClaw agents defaults");
        if (!text) return std::unexpected(text.error());
        auto defaults = parse_section<core::OpenClawAgentsDefaults>(*text);
        if (!defaults) return std::unexpected(defaults.error());
        // Looks at the values as given, before the form is built from them; the form itself is
        // checked again further down.
        if (auto bad = form_ns::first_non_number_value(*defaults)) return std::unexpected(not_a_number(*bad));
        // The form takes the legacy key's value: given apart under both keys,
        // one of the two would be lost.
        const json::Value* legacy = defaults->extra.find("timeout");
        const json::Value* current = defaults->extra.find("timeoutSeconds");
        // The same value under both keys is accepted, since nothing is lost: 30 and 30 pass, 30
        // and 60 are refused with both values in the message.
        if (legacy && current && !(*legacy == *current))
            return std::unexpected(
                core::CoreError::invalid_input(
                    "超时只能写在 timeoutSeconds 或旧的 timeout 之一下（timeout: " + json::to_string(*legacy) +
                    "，timeoutSeconds: " + json::to_string(*current) + "）。")
                    .in_english(
                        "Give the timeout under timeoutSeconds or under the legacy timeout, not both (timeout: " +
                        json::to_string(*legacy) + ", timeoutSeconds: " + json::to_string(*current) + ")."));
        auto form = form_ns::agents_runtime_form_from_defaults(*defaults);
        if (auto bad = form_ns::first_non_number_field(form)) return std::unexpected(not_a_number(*bad));
        return save_agents_form(form);
    }
    if (op == "primary") {
        // --clear takes precedence over a given model. With neither, the command is refused before
        // the configuration is read.
        const bool clear = m.flag("clear");
        if (!clear && !m.has("model"))
            return std::unexpected(core::CoreError::invalid_input("请提供主模型或 --clear。")
                                       .in_english("Provide a primary model or --clear."));
        auto form = read_form();
        if (!form) return std::unexpected(form.error());
        if (clear) {
            form->primary_model.clear();
        } else {
            // A model that was given can still be blank; it is refused here, so that only --clear
            // empties the primary model.
            auto model = require_text(m.get("model"), "model");
            if (!model) return std::unexpected(model.error());
            form->primary_model = *model;
        }
        return save_agents_form_checked(*form);
    }
    if (op == "fallback") {
        // The item and operation are settled before the form is read. "list" then returns without
        // saving, and the edits change the form's own fallback list in place.
        auto edit = list_edit(m, 4, "model");
        if (!edit) return std::unexpected(edit.error());
        auto form = read_form();
        if (!form) return std::unexpected(form.error());
        if (edit->op == "list") return print_list(m, form->fallbacks, "Fallbacks");
        if (auto st = apply_list_edit(*edit, form->fallbacks, "Fallbacks"); !st) return st;
        return save_agents_form_checked(*form);
    }
    // runtime set | unset
    const std::string field = m.get_or("field", "");
    if (m.word(4) == "set") {
        auto value = require_text(m.get("value"), "value");
        if (!value) return std::unexpected(value.error());
        // The workspace is free text and skips the number check. For the rest a blank value is
        // already out through require_text, so what passes here is a number.
        if (field != "workspace" && !form_ns::is_blank_or_number(*value))
            return std::unexpected(not_a_number(field == "timeout-seconds"  ? form_ns::NumberField::Timeout
                                                : field == "context-tokens" ? form_ns::NumberField::ContextTokens
                                                                            : form_ns::NumberField::MaxConcurrent));
        auto form = read_form();
        if (!form) return std::unexpected(form.error());
        if (field == "workspace") form->workspace = *value;
        else if (field == "timeout-seconds") form->timeout = *value;
        else if (field == "context-tokens") form->context_tokens = *value;
        else form->max_concurrent = *value;
        return save_agents_form(*form);
    }
    auto form = read_form();
    if (!form) return std::unexpected(form.error());
    if (field == "workspace") {
        form->workspace.clear();
    } else if (field == "timeout-seconds") {
        // The seed and the legacy mark are separate fields of the form that clearing the text does
        // not touch, so they are reset with it. This happens before save_agents_form_checked
        // examines the form.
        form->timeout.clear();
        form->timeout_seconds_seed.reset();
        form->legacy_timeout = false;
    } else if (field == "context-tokens") {
        // The text and its seed are cleared together, as for the timeout, so that the form keeps
        // no trace of the old value.
        form->context_tokens.clear();
        form->context_tokens_seed.reset();
    } else {
        form->max_concurrent.clear();
        form->max_concurrent_seed.reset();
    }
    // The checked save looks at the legacy timeout whichever field was unset, so unsetting the
    // workspace can be refused because of a bad timeout.
    return save_agents_form_checked(*form);
}

// ---- workspace, memory ----

json::Value file_status(const std::string& name, bool exists) {
    // Shared by `workspace list` and `workspace exists`, so both print the same JSON shape.
    return json::Value::object({{"filename", name}, {"exists", exists}});
}

// Tells three outcomes apart: a failed read is an error, a file that does not exist gives the note
// and still succeeds, and an existing file is printed even if it is empty.
Status show_file(const ws::Result<std::optional<std::string>>& text, const char* missing) {
    if (!text) return std::unexpected(from_text(text.error()));
    if (!*text) {
        line(ui::colors::info(missing));
        return {};
    }
    console_io::file_text(**text, false);
    return {};
}

// A listing: with --json the rows as one JSON array (`to_json` of each), else
// the `none` note when there are no rows and one is given, else the table of
// `header` with the `cells` of each row.
template <class Row, class ToJson, class Cells>
Status print_listing(const Matches& m, const std::vector<Row>& rows, ToJson to_json, std::string_view none,
                     std::vector<std::string> header, Cells cells) {
    // Tested before the empty case, so with --json no rows print as an empty array and never as
    // the note.
    if (m.flag("json")) {
        json::Value list = json::Value::array({});
        for (const auto& r : rows) list.as_array().push_back(to_json(r));
        return print_json_value(list);
    }
    // With an empty note and no rows the table is still drawn, with its header alone.
    if (rows.empty() && !none.empty()) {
        line(ui::colors::info(none));
        return {};
    }
    auto table = ui::create_table();
    table.set_header(std::move(header));
    for (const auto& r : rows) table.add_row(cells(r));
    std::fputs(table.render().c_str(), stdout);
    return {};
}

Status workspace_command(const Matches& m) {
    const std::string op = m.word(3);
    const std::string name = m.get_or("filename", "");
    if (op == "list") {
        std::vector<std::pair<std::string, bool>> rows;
        // Walks a fixed set of names and reports absent files too. The first failed check ends the
        // command before anything has been printed.
        for (auto file : ws::kWorkspaceFiles) {
            auto exists = ws::workspace_file_exists(std::string(file));
            if (!exists) return std::unexpected(from_text(exists.error()));
            rows.emplace_back(std::string(file), *exists);
        }
        // No note is passed, so the outcome is always a table or JSON; a missing file shows as
        // "no" in its row.
        return print_listing(
            m, rows, [](const auto& r) { return file_status(r.first, r.second); }, "", {"File", "Exists"},
            [](const auto& r) {
                return std::vector<std::string>{r.first, r.second ? "yes" : "no"};
            });
    }
    if (op == "exists") {
        auto exists = ws::workspace_file_exists(name);
        if (!exists) return std::unexpected(from_text(exists.error()));
        if (m.flag("json")) return print_json_value(file_status(name, *exists));
        // The answer is in the printed word only: a missing file is still a successful command.
        line(*exists ? "yes" : "no");
        return {};
    }
    if (op == "show") return show_file(ws::read_workspace_file(name), "Workspace file does not exist.");
    if (op == "set") {
        // The content is read in full before the write starts, so a failed or invalid standard
        // input leaves the workspace file untouched.
        auto content = read_content_or_stdin(m.get("content"));
        if (!content) return std::unexpected(content.error());
        if (auto st = ws::write_workspace_file(name, *content); !st) return std::unexpected(from_text(st.error()));
        line(ui::colors::success("OpenClaw workspace file saved."));
        return {};
    }
    // The remaining operation opens the folder. The empty name asks for the workspace directory
    // itself, where the memory command passes "memory".
    auto opened = ws::open_workspace_directory("");
    if (!opened) return std::unexpected(from_text(opened.error()));
    line(ui::colors::success("Opened OpenClaw workspace directory."));
    return {};
}

json::Value entry_json(const ws::DailyMemoryFileEntry& e) {
    return json::Value::object({{"filename", e.filename},
                                {"date", e.date},
                                {"sizeBytes", static_cast<unsigned long long>(e.size_bytes)},
                                {"modifiedAt", static_cast<unsigned long long>(e.modified_at)},
                                {"preview", e.preview}});
}

// The search differs from the listing in having a snippet, null when there is none, and a match
// count; the table shows a missing snippet as an empty cell.
json::Value result_json(const ws::DailyMemorySearchResult& r) {
    return json::Value::object({{"filename", r.filename},
                                {"date", r.date},
                                {"sizeBytes", static_cast<unsigned long long>(r.size_bytes)},
                                {"modifiedAt", static_cast<unsigned long long>(r.modified_at)},
                                {"snippet", r.snippet ? json::Value(*r.snippet) : json::Value()},
                                {"matchCount", static_cast<unsigned long long>(r.match_count)}});
}

Status memory_command(const Matches& m) {
    // Runs parallel to workspace_command, with search and delete added. The workspace functions
    // report errors as plain text, which from_text wraps for the caller.
    const std::string op = m.word(3);
    const std::string name = m.get_or("filename", "");
    if (op == "list") {
        auto files = ws::list_daily_memory_files();
        if (!files) return std::unexpected(from_text(files.error()));
        // entry_json gives --json readers the modification time as well, which the table leaves
        // out.
        return print_listing(
            m, *files, entry_json, "No daily memory files found.", {"File", "Date", "Size", "Preview"},
            [](const ws::DailyMemoryFileEntry& f) {
                return std::vector<std::string>{f.filename, f.date, std::to_string(f.size_bytes), f.preview};
            });
    }
    if (op == "show") return show_file(ws::read_daily_memory_file(name), "Daily memory file does not exist.");
    if (op == "set") {
        // As for workspace files, the content must be complete and valid before the daily memory
        // file is written.
        auto content = read_content_or_stdin(m.get("content"));
        if (!content) return std::unexpected(content.error());
        if (auto st = ws::write_daily_memory_file(name, *content); !st) return std::unexpected(from_text(st.error()));
        line(ui::colors::success("OpenClaw daily memory file saved."));
        return {};
    }
    if (op == "search") {
        auto results = ws::search_daily_memory(m.get_or("query", ""));
        if (!results) return std::unexpected(from_text(results.error()));
        return print_listing(
            m, *results, result_json, "No daily memory matches found.", {"File", "Matches", "Snippet"},
            [](const ws::DailyMemorySearchResult& r) {
                return std::vector<std::string>{r.filename, std::to_string(r.match_count), r.snippet.value_or("")};
            });
    }
    if (op == "delete") {
        // Without --yes the deletion needs a confirmed prompt. A failed prompt is an error and a
        // refusal prints "Cancelled." and succeeds; in both cases nothing is deleted.
        if (!m.flag("yes")) {
            auto yes = confirm("Delete daily memory file '" + name + "'?", false);
            if (!yes) return std::unexpected(yes.error()); // "Prompt failed: ..."
            if (!*yes) {
                line(ui::colors::info("Cancelled."));
                return {};
            }
        }
        if (auto st = ws::delete_daily_memory_file(name); !st) return std::unexpected(from_text(st.error()));
        line(ui::colors::success("OpenClaw daily memory file deleted."));
        return {};
    }
    auto opened = ws::open_workspace_directory("memory");
    if (!opened) return std::unexpected(from_text(opened.error()));
    line(ui::colors::success("Opened OpenClaw daily memory directory."));
    return {};
}

} // namespace

// Writes straight to stdout and not through line, so the JSON is not altered by ui::clean_line. It
// returns success in every case, which lets callers end with it.
Status print_json_value(const json::Value& value) {
    std::string text = json::to_pretty_string(value);
    text += '\n';
    std::fputs(text.c_str(), stdout);
    return {};
}

// The values fill OpenClawPaths by position, so their order must follow its fields: folder, file,
// override. The first two are the paths in effect, the last only what the settings hold.
OpenClawPaths collect_paths() {
    return {openclaw_config::get_openclaw_dir().string(), openclaw_config::get_config_path().string(),
            brindle::device_settings::get_settings().openclaw_config_dir};
}

// Prints one line per warning as code, path in brackets if known, and message, for example
// "config_parse_failed [tools]: ...".
void print_config_warnings(const std::vector<OpenClawWarning>& warnings) {
    for (const auto& w : warnings) {
        std::string text = w.code;
        if (w.path) text += " [" + *w.path + "]";
        line(ui::colors::warning(text + ": " + w.message));
    }
}

// allow_append must match the check that failed, because it sets the range shown. With 3 entries
// the text says 1..=3, or 1..=4 for an insert; with none it says the list is empty, or 1..=1 for
// an insert.
core::CoreError index_out_of_range_error(std::string_view label, std::uint64_t index, std::size_t length,
                                         bool allow_append) {
    const std::size_t max = length + (allow_append ? 1 : 0);
    const std::string at = std::string(label) + " index " + std::to_string(index);
    std::string text = at + " is out of range; ", chinese = at + " 超出范围；";
    text += max == 0 ? std::string("list is empty.") : "expected 1..=" + std::to_string(max) + ".";
    chinese += max == 0 ? std::string("列表为空。") : "应为 1..=" + std::to_string(max) + "。";
    return core::CoreError::invalid_input(std::move(chinese)).in_english(std::move(text));
}

// Content given as an argument is used as it is, even when empty; only its absence makes the
// command read standard input to its end.
Result<std::string> read_content_or_stdin(const std::optional<std::string>& content) {
    if (content) return *content;
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // Reaching the end of input is normal and sets other flags; bad() is true only for a real read
    // failure, so empty input passes as empty text.
    if (std::cin.bad())
        return std::unexpected(core::CoreError::io_context("读取标准输入失败", {EIO, std::system_category()})
                                   .in_english("failed to read stdin"));

    // Piped input can hold arbitrary bytes, so it is refused here unless it is valid UTF-8, before
    // a caller can write it to a file.
    if (!is_utf8(text))
        return std::unexpected(core::CoreError::message("读取标准输入失败: stream did not contain valid UTF-8")
                                   .in_english("failed to read stdin: stream did not contain valid UTF-8"));
    return text;
}

// Turns the form back into the defaults section and writes it. It does no checks of its own, so
// callers validate number fields first.
Status save_agents_form(const form_ns::AgentsRuntimeForm& form) {
    return report_write(openclaw_config::set_agents_defaults(form_ns::apply_agents_runtime_form(form)),
                        "OpenClaw agents defaults saved.");
}

// Used by the edits that start from the stored section, where a legacy timeout that is not a
// number may already be present. Refusing here happens before any write, so the file keeps its
// content.
Status save_agents_form_checked(const form_ns::AgentsRuntimeForm& form) {
    if (form_ns::has_invalid_legacy_timeout(form))
        return std::unexpected(core::CoreError::invalid_input("保存前旧的 agents.defaults.timeout 必须是数字。")
                                   .in_english("Legacy agents.defaults.timeout must be numeric before saving."));
    return save_agents_form(form);
}

} // namespace brindle::cli::commands::config_openclaw

namespace brindle::cli::commands::openclaw {

// Word 2 picks the group, its handler reads the operation at word 3, and list edits read theirs at
// word 4: in `config openclaw tools allow add` these are tools, allow and add.
error::Status execute(const Matches& m) {
    using namespace config_openclaw;
    const std::string group = m.word(2);
    if (group == "path") return path_command();
    if (group == "health") return health_command(m);
    if (group == "dir") return dir_command(m);
    if (group == "env") return env_command(m);
    if (group == "tools") return tools_command(m);
    if (group == "agents") return agents_command(m);
    if (group == "workspace") return workspace_command(m);
    if (group == "memory") return memory_command(m);
    // A group that matches none of the names above ends here, so a new group needs its own test
    // before this line.
    return not_built(m, "the OpenClaw configuration commands");
}

} // namespace brindle::cli::commands::openclaw
