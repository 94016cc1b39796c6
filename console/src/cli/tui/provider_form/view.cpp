// The provider form on screen: the field list, the input strip and the JSON preview.
#include "cli/tui/provider_form/internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/commands/provider_input.h"
#include "cli/commands/provider_templates.h"
#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/frame/form_table.h"
#include "cli/tui/work/managed_accounts.h"
#include "cli/tui/pages/provider_actions.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/widgets.h"
#include "codex_config/codex_config.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/edit.h"
#include "services/provider/snippet_update.h"
#include "services/codex_oauth/manager.h"
#include "services/codex_oauth/models.h"
#include "services/model_fetch/model_fetch.h"
#include "services/provider/live_merge.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "toml_edit/document.h"
#include "text/text.h"

namespace brindle::cli::tui::provider_form {

using terminal::Buffer, terminal::Rect, terminal::Style;

namespace {

std::string checkbox(bool on) {
    return on ? "[✓]" : "[ ]";
}

std::string boolean(bool on) {
    return on ? "true" : "false";
}

// An input field's text as it stands outside editing: a key masked as on
// the provider's detail page.
std::string shown_text(const ProviderForm& f, int field) {
    // Blank text skips both masks and comes back as it is, so the table can still turn it into
    // "N/A". The OpenClaw test has to stay first: it hides the API key whole, while the next one
    // lets through whatever masked_key leaves readable.
    const std::string t = f.text(field);
    if (field == kApiKey && f.app == core::AppType::OpenClaw && !text::trimmed(t).empty()) return "[redacted]";
    if (is_secret_field_id(field) && !text::trimmed(t).empty()) return frame::masked_key(t);
    return t;
}

} // namespace

// The table's value of a row; an empty one reads "N/A".
std::string field_value(const ProviderForm& f, int field) {
    const std::string open = tr("open", "打开");
    std::string v;
    if (is_input_field(field)) {
        v = shown_text(f, field);
    } else {
        switch (field) {
            case kClaudeApiFormat: v = format_label(f.api_format); break;
            case kClaudeModelConfig: {
                int n = 0;
                // Counts the filled inputs by walking the ids from kClaudeModel to
                // kClaudeOpusModel, so those ids must stay contiguous and number the five written
                // in "/5". With two of them filled the row reads "Configured 2/5"; an input of
                // spaces counts as empty.
                for (int i = kClaudeModel; i <= kClaudeOpusModel; ++i) n += text::trimmed(f.text(i)).empty() ? 0 : 1;
                v = tr("Configured ", "已配置 ") + std::to_string(n) + "/5";
                break;
            }
            case kHideAttribution: v = checkbox(f.hide_attribution); break;
            case kGeminiAuthType: v = f.gemini_api_key ? "api_key" : "oauth"; break;
            case kCodexWireApi: v = f.codex_wire_responses ? "responses" : "chat"; break;
            case kCodexRequiresAuth: v = checkbox(f.codex_requires_auth); break;
            case kOpenClawSendUserAgent: v = checkbox(f.send_user_agent); break;
            case kAttachCommonConfig: v = checkbox(f.attach_common); break;
            case kHermesApiMode: v = base::i18n::texts::api_format_label(hermes_mode(f)); break;
            // The mode has no member of its own here: it is the text of the kPackageOrApi input,
            // which field_input_text reads too.
            case kOpenClawApiMode: v = text::trimmed(f.text(kPackageOrApi)); break;
            case kOpenClawModels:
                // A value that is not an array counts as zero models, which also keeps as_array()
                // from being called on another type.
                v = base::i18n::texts::models_with_fallbacks(
                    f.openclaw_models.is_array() ? f.openclaw_models.as_array().size() : 0);
                break;
            case kHermesModels:
                v = base::i18n::texts::models_configured(f.hermes_models.is_array() ? f.hermes_models.as_array().size()
                                                                                    : 0);
                break;
            // Without a bound account the row names the default rule rather than falling through
            // to "N/A".
            case kChatGptAccount: v = f.bound_account.value_or(tr("Follow default", "跟随默认账号")); break;
            case kFastMode: v = checkbox(f.fast_mode); break;
            case kCodexLocalRouting:
            case kCommonConfigSnippet:
            case kUsageQuery: v = open; break;
            default: break;
        }
    }
    // The trim only decides whether the value is blank; a value with text is returned with its
    // outer spaces kept.
    return text::trimmed(v).empty() ? std::string("N/A") : v;
}

// What the input strip under the table shows for a row that is not being
// edited: an input's own text, else the setting the row stands for.
std::string field_input_text(const ProviderForm& f, int field) {
    // Unlike the table, the strip leaves a blank input blank instead of writing "N/A".
    if (is_input_field(field)) return shown_text(f, field);
    switch (field) {
        case kClaudeApiFormat: return "api_format = " + format_label(f.api_format);
        case kClaudeModelConfig: return tr("Press Enter to configure Claude models", "按 Enter 配置 Claude 模型");
        case kHideAttribution:
            // The escaped literal puts two quote characters on screen, showing that hiding the
            // attribution means an empty string, as opposed to leaving the setting at its default.
            return "attribution.commit/pr = " + std::string(f.hide_attribution ? "\"\"" : "<default>");
        case kChatGptAccount: return tr("open", "打开");
        case kFastMode: return "codex_fast_mode = " + boolean(f.fast_mode);
        case kCodexLocalRouting:
            // Local routing is derived, not stored as a flag of its own: it reads true for a Codex
            // provider that is not the official one and has api_format 1. The same number decides
            // the first row in routing_input_line.
            return "local_routing = " +
                   boolean(f.app == core::AppType::Codex && !f.is_codex_official() && f.api_format == 1);
        case kGeminiAuthType: return std::string("auth_type = ") + (f.gemini_api_key ? "api_key" : "oauth");
        case kCodexWireApi: return std::string("wire_api = ") + (f.codex_wire_responses ? "responses" : "chat");
        case kCodexRequiresAuth: return "requires_openai_auth = " + boolean(f.codex_requires_auth);
        case kOpenClawApiMode: return "api = " + text::trimmed(f.text(kPackageOrApi));
        case kOpenClawSendUserAgent: return "send_user_agent = " + boolean(f.send_user_agent);
        case kOpenClawModels: return tr("Press Enter to edit OpenClaw models", "按 Enter 编辑 OpenClaw 模型列表");
        case kHermesApiMode: return "api_mode = " + base::i18n::texts::api_format_label(hermes_mode(f));
        case kHermesModels: return tr("Enter to edit models", "Enter 编辑模型列表");
        case kAttachCommonConfig: return "apply_common_config = " + boolean(f.attach_common);
        // Rows without a case, such as the usage query and the common snippet, leave the strip
        // empty although the table shows "open" for them.
        default: return {};
    }
}

namespace {

// The JSON string that starts at `quote` in `line`, and where it ends.
std::optional<std::pair<std::string, std::size_t>> string_at(std::string_view line, std::size_t quote) {
    // Starts behind the opening quote and steps over the character after a backslash, so an
    // escaped quote does not end the string. For the text "a\"b": 1 with the quote at 0, the
    // backslash at 2 skips 3, the closing quote is found at 5, and the result is a"b with end 6.
    for (std::size_t i = quote + 1; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] != '"') continue;
        // Parsing the quoted slice decodes its escapes, so the caller can compare the result with
        // real key names rather than with their written form.
        auto v = json::parse(line.substr(quote, i + 1 - quote));
        if (!v || !v->is_string()) return std::nullopt;
        return std::pair{v->as_string(), i + 1};
    }
    return std::nullopt;
}

// The first preview line that holds the key at `path`, following the
// enclosing keys down from the top of the text.
std::optional<std::size_t> line_of_key(const std::vector<std::string>& path, const std::vector<std::string>& lines) {
    // Holds the keys that enclose the current line. The root brace has no key and is not pushed,
    // so a top-level key is matched with an empty stack. For the path env, A over the lines {,
    // "env": { and "A": "1", the second line pushes env and the third matches with one key on the
    // stack, giving index 2.
    std::vector<std::string> stack;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = text::trim_start(lines[i], " \t");
        // Closing brackets are taken off before the line is searched for a key, because what
        // follows them belongs to the outer level. The empty check covers the root's own closing
        // brace, which has nothing to pop.
        while (!line.empty() && (line.front() == ']' || line.front() == '}')) {
            line.remove_prefix(1);
            if (!stack.empty()) stack.pop_back();
        }
        const auto quote = line.find('"');
        if (quote == std::string_view::npos) continue;
        auto key = string_at(line, quote);
        if (!key) continue;
        std::string_view rest = text::trim_start(line.substr(key->second), " ");
        // A string with no colon behind it is a value in an array, not a key.
        if (rest.empty() || rest.front() != ':') continue;
        rest = text::trim_start(rest.substr(1), " ");
        // The size test must come first: it keeps std::equal from reading past the end of path,
        // and it fails for an empty path, so back() is not reached then.
        if (stack.size() + 1 == path.size() && std::equal(stack.begin(), stack.end(), path.begin()) &&
            key->first == path.back())
            return i;
        // Pushed after the comparison, so a key is compared against its parents and becomes a
        // parent itself just for the lines below it.
        if (!rest.empty() && (rest.front() == '[' || rest.front() == '{')) stack.push_back(key->first);
    }
    return std::nullopt;
}

} // namespace

// Walks the snippet and the settings side by side and collects the preview lines of the snippet's
// leaves. The caller passes an empty path and lines made from the same settings. A key counts when
// it is present in both; the values are not compared. If the snippet has an object where the
// settings hold something else, the recursion returns at once and marks nothing.
void mark_common_config_lines(const Value& settings, const Value& snippet, std::vector<std::string>& path,
                              const std::vector<std::string>& lines, std::set<std::size_t>& marked) {
    if (!snippet.is_object() || !settings.is_object()) return;
    for (const auto& [key, value] : snippet.as_object()) {
        const Value* have = settings.find(key);
        if (!have) continue;
        path.push_back(key);
        // An object with content is followed down, so its own line stays unmarked and its leaves
        // are marked instead. An empty object has no leaves and is treated as one; an array is
        // marked by the line of its key alone.
        if (value.is_object() && !value.as_object().empty()) {
            mark_common_config_lines(*have, value, path, lines, marked);
        } else if (auto line = line_of_key(path, lines)) {
            marked.insert(*line);
        }
        // Undoes the push above on both branches, so the next key of this level starts from the
        // same path.
        path.pop_back();
    }
}

namespace {

// The form's settings as the preview shows them: with the app's common
// snippet merged in when the form attaches it, and the lines that the
// snippet gives marked, so the user sees which values the provider does not
// set itself.
std::pair<std::string, std::set<std::size_t>> json_preview(const ProviderForm& f,
                                                           const std::optional<std::string>& snippet) {
    // When the merge gives no result, the preview falls back to the provider's own JSON instead of
    // staying empty.
    auto merged = to_provider_json_with_common_config(f, snippet);
    const Value whole = merged ? std::move(*merged) : f.to_provider_json();
    const Value* found = whole.find("settingsConfig");
    // Copies the settings out of the whole provider JSON; if they are absent an empty object
    // stands in, so the later steps have an object to work on.
    const Value settings = found ? *found : Value(json::Object{});
    std::optional<Value> parsed;
    const bool common_app = f.app == core::AppType::Claude || f.app == core::AppType::Gemini;
    if (common_app && f.attach_common && snippet && !text::trimmed(*snippet).empty()) {
        // A snippet that does not parse, or is not an object, leaves parsed unset: the text is
        // still shown, without marked lines.
        if (auto v = json::parse(text::trimmed(*snippet)); v && v->is_object()) parsed = std::move(*v);
    }
    // Redaction happens before the text is made, so the drawn string comes from the redacted copy.
    // The marking below looks keys up in the unredacted settings but takes line numbers from this
    // text, so redaction has to keep the keys and their nesting as they are.
    const std::string text = json::to_pretty_string(redact_json(settings));
    std::set<std::size_t> marked;
    if (parsed) {
        // A Gemini snippet lists its variables without the enclosing key, while the settings keep
        // them under "env". Wrapping makes the paths agree: {"A":"1"} becomes {"env":{"A":"1"}}
        // and is looked up as env, A. The move empties parsed, so it must not be read after this.
        const Value snip =
            f.app == core::AppType::Gemini ? Value::object({{"env", std::move(*parsed)}}) : std::move(*parsed);
        std::vector<std::string> path;
        mark_common_config_lines(settings, snip, path, frame::editor::split_lines(text), marked);
    }
    return {text, std::move(marked)};
}

} // namespace

// The preview beside the fields, with secrets redacted: the settings JSON, or
// for Codex auth.json over config.toml.
void draw_preview(Buffer& b, const frame::Theme& t, const ProviderForm& f, const std::optional<std::string>& snippet,
                  Rect side) {
    // The accent colour shows which pane has the keys. Pane 0 is the template row, 1 the field
    // list and 2 the preview.
    auto border = [&](bool focused) { return focused ? frame::fg(t.accent, true) : frame::fg(t.dim); };
    if (f.app != core::AppType::Codex) {
        Rect preview = frame::block(b, side, "JSON", border(f.pane == 2));
        const auto [text, marked] = json_preview(f, snippet);
        frame::draw_code_preview(b, preview, text, f.preview_scroll, {}, &marked, frame::bg(t.surface));
        return;
    }
    // Codex's two files as this provider writes them; the snippet is merged
    // in when they go live.
    const Value shown = redact_json(f.to_provider_json());
    // Both texts are split from the value that was already redacted, so the redaction has to stay
    // ahead of this call.
    const CodexPreviews texts = codex_previews(shown);
    // The upper box gets the rounded-down half and the lower one the rest, so no row is lost: a
    // height of 21 gives 10 and 11.
    const int top_h = side.h / 2;
    Rect auth = frame::block(b, {side.x, side.y, side.w, top_h}, "auth.json (JSON) *",
                             border(f.pane == 2 && !f.codex_config_focused));
    frame::draw_code_preview(b, auth, texts.auth, f.auth_scroll);
    Rect config = frame::block(b, {side.x, side.y + top_h, side.w, side.h - top_h}, "config.toml (TOML)",
                               border(f.pane == 2 && f.codex_config_focused));
    // The two boxes scroll separately, and codex_config_focused tells which of them is highlighted
    // while pane 2 is active.
    frame::draw_code_preview(b, config, texts.config, f.config_scroll);
}

// The strip's line on the local-routing page for the selected row.
std::string routing_input_line(const ProviderForm& f) {
    const auto entries = f.routing_entries();
    if (entries.empty()) return {};
    const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    // The cursor is clamped because the list of entries may be shorter than when it was last
    // moved. The subtraction relies on the empty check above; on an empty list it would wrap
    // around to a huge index.
    switch (entries[std::min(f.routing_cursor, entries.size() - 1)]) {
        case 0: return "local_routing = " + flag(f.api_format == 1);
        case 1:
            // Effort support implies thinking support: with thinking unset and effort true the
            // line still reads true. An unset flag counts as false.
            return "supportsThinking = " +
                   flag(f.supports_thinking.value_or(false) || f.supports_effort.value_or(false));
        case 2: return "supportsEffort = " + flag(f.supports_effort.value_or(false));
        default: return tr("Model Mapping", "模型映射");
    }
}

// The input strip: the selected row's value, or its text input while it is
// being edited (secrets stay hidden until then).
void draw_input_strip(Buffer& b, const frame::Theme& t, const ProviderForm& f, Rect r) {
    const auto& u = f.usage;
    const bool editing = u.open && u.editing;
    Rect in = frame::block(b, r, editing ? tr("Editing", "编辑中") : tr("Input", "输入"),
                           editing ? frame::fg(t.accent, true) : frame::fg(t.dim));
    if (in.h <= 0) return;
    // The strip serves two pages. With the usage page closed it shows the local-routing row, and
    // the usage cursor and inputs are not consulted.
    if (!u.open) {
        b.put(in.x + 1, in.y, routing_input_line(f), Style{}, in.right());
        return;
    }
    const auto fields = usage_fields(u);
    if (fields.empty()) return;
    const int field = fields[std::min(u.cursor, fields.size() - 1)];
    std::string line;
    switch (field) {
        case kUsageEnabled: line = std::string("enabled = ") + (u.enabled ? "true" : "false"); break;
        case kUsageTemplate: line = "templateType = " + usage_template_label(u.kind); break;
        case kUsageScript: line = tr("open", "打开") + " (" + usage_template_id(u.kind) + ")"; break;
        case kUsageCodingPlan: line = u.coding_plan; break;
        default:
            // A field with no text input behind it gives null here, and the line stays empty.
            if (const auto* input = u.input(field)) {
                const bool secret = field == kUsageApiKey || field == kUsageAccessToken;
                // The real text is drawn while editing, for fields that are not secret, and for a
                // blank secret, which has nothing to hide. A filled secret that is not being
                // edited falls through to the placeholder.
                if (editing || !secret || text::trimmed(input->text).empty()) {
                    frame::draw_input(b, in.x, in.y, in.right(), *input, editing);
                    return;
                }
                line = "[redacted]";
            }
    }
    b.put(in.x, in.y, line, Style{}, in.right());
}

// The main page's fields: a table of labels and values over an input box
// that shows the selected row's value and is where it is edited.
void draw_field_table(Buffer& b, const frame::Theme& t, const ProviderForm& f, Rect list) {
    const auto fields = f.visible_fields();
    // The box takes its three rows from the bottom of the list. With a height of 10 the table gets
    // 7; with a height of 2 the box claims both, the table gets none, and the function returns
    // before drawing a box.
    const int box_h = std::min(3, list.h);
    const Rect table{list.x, list.y, list.w, list.h - box_h};
    std::vector<frame::FieldRow> rows;
    for (int field : fields)
        rows.push_back(is_separator_field(field) ? frame::FieldRow{{}, {}, true}
                                                 : frame::FieldRow{field_label(f.app, field), field_value(f, field)});
    // Clamped because the visible fields depend on the form's state and the selection may point
    // past the end. The empty case is handled apart, since size() - 1 would wrap, and the table is
    // then told that nothing is selected.
    const std::size_t sel = fields.empty() ? 0 : std::min(f.selected, fields.size() - 1);
    frame::draw_field_table(b, t, table, rows, fields.empty() ? std::nullopt : std::optional<std::size_t>(sel));
    if (box_h < 3) return;
    // The editing flag counts only while the field pane is active, so a focused template row or
    // preview leaves the box showing the value as plain text.
    const bool editing = f.editing && f.pane == 1;
    Rect in = frame::draw_input_box(b, t, {list.x, table.bottom(), list.w, box_h}, editing);
    if (in.h <= 0 || fields.empty()) return;
    // The branch below chooses between the live input and the masked text. It uses at(), which
    // throws for a missing entry, so a field that is_input_field accepts must have its input in
    // the form.
    const int field = fields[sel];
    // A secret stays hidden until it is edited.
    if (editing && is_input_field(field)) frame::draw_input(b, in.x, in.y, in.right(), f.inputs.at(field), true);
    else b.put(in.x, in.y, field_input_text(f, field), Style{}, in.right());
}

namespace {

// The word the hint row gives Enter for the selected row of the main page.
std::string enter_word(int field) {
    // Gives the label alone and performs nothing, so a change to what Enter does on a row needs a
    // matching change here. Rows without a case read "edit".
    switch (field) {
        case kClaudeModelConfig:
        case kChatGptAccount:
        case kCodexLocalRouting:
        case kOpenClawModels:
        case kHermesModels:
        case kCommonConfigSnippet:
        case kUsageQuery: return tr("open", "打开");
        case kHideAttribution:
        case kFastMode:
        case kGeminiAuthType:
        case kOpenClawApiMode:
        case kOpenClawSendUserAgent:
        case kHermesApiMode: return tr("toggle", "启用/禁用");
        // Enter on a model id asks the provider for its models.
        case kCodexModel:
        case kGeminiModel:
        case kMainModelId: return tr("fetch model", "获取模型");
        default: return tr("edit", "编辑");
    }
}

// The first three hints apply to all panes; the rest depend on the pane. The branch for editing
// has to come before the plain field-pane branch, which would otherwise catch it too.
std::vector<frame::Hint> main_page_hints(const ProviderForm& f) {
    std::vector<frame::Hint> hints{
        {"Tab", tr("next pane", "切换窗口")}, {"Ctrl+S", tr("save", "保存")}, {"Esc", tr("close", "关闭")}};
    if (f.pane == 0) {
        // After a template was applied the row only shows which one: its
        // keys do nothing, so they are not offered.
        if (!f.template_done) {
            hints.emplace_back("←→", tr("select", "选择"));
            hints.emplace_back("Enter", tr("apply", "应用"));
        }
    } else if (f.pane == 1 && f.editing) {
        hints.emplace_back("←→", tr("move", "移动"));
        hints.emplace_back("Enter", tr("exit edit", "退出编辑"));
    } else if (f.pane == 1) {
        const auto fields = f.visible_fields();
        hints.emplace_back("↑↓", tr("select", "选择"));
        // An empty field list has no row to ask about, so the general word is used and the clamped
        // index is not computed.
        hints.emplace_back("Enter", fields.empty() ? tr("edit", "编辑")
                                                   : enter_word(fields[std::min(f.selected, fields.size() - 1)]));
        hints.emplace_back("Space", tr("toggle", "启用/禁用"));
    } else {
        hints.emplace_back("Enter", tr("edit", "编辑"));
        hints.emplace_back("↑↓", tr("scroll", "滚动"));
    }
    return hints;
}

// The usage-query page: hint row, the fields beside the extractor code and
// its instructions, the selected row's input strip along the bottom.
void draw_usage_page(Buffer& b, const frame::Theme& t, bool focused, const ProviderForm& f, Rect area) {
    // The usage query is set up for one provider: its name is in the title.
    const std::string title = base::i18n::texts::configure_usage_query_title(f.text(kName));
    Rect in = frame::block(b, area, title, focused ? frame::fg(t.accent, true) : frame::fg(t.dim));
    if (in.h <= 0) return;
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, t, usage_hints(f.usage));
    // Keeps one row for the hints and one for the body before the strip gets any. Five inner rows
    // give 1 hint row, 1 body row and a strip of 3; with four the strip would get 2, and it is not
    // drawn because it needs all three.
    const int strip_h = std::min(3, std::max(0, in.h - 2));
    const Rect body{in.x, in.y + 1, in.w, in.h - 1 - strip_h};
    if (strip_h == 3) draw_input_strip(b, t, f, {in.x, body.bottom(), in.w, 3});
    if (body.h <= 0) return;
    // The fields get 55 percent, rounded down, and the side pane the remainder, so the two fill
    // the width: 81 columns split into 44 and 37.
    const int fields_w = body.w * 55 / 100;
    const bool list_focused = f.usage.pane == kUsagePaneFields;
    Rect list = frame::block(b, {body.x, body.y, fields_w, body.h}, tr("Fields", "字段"),
                             list_focused ? frame::fg(t.accent, true) : frame::fg(t.dim));
    draw_usage_section(b, t, f, list);
    draw_usage_side(b, t, f, {body.x + fields_w, body.y, body.w - fields_w, body.h});
}

} // namespace

// Returns false, with nothing drawn, when there is no form or when an editor is open. Otherwise
// the form has claimed the area and the result is true, even if the area is too small to show
// anything inside the frame.
bool draw_form(Buffer& b, const App& app, const data::UiData&, Rect area) {
    const ProviderForm* f = form_of(app);
    if (!f || app.editor) return false;
    const auto t = frame::make_theme(app.app_type);
    // The usage page is tested before the section, so it covers the routing page if both are set.
    if (f->usage.open) {
        draw_usage_page(b, t, app.content_focus, *f, area);
        return true;
    }
    if (f->section != 0) {
        draw_routing_page(b, t, app.content_focus, *f, area);
        return true;
    }
    const std::string title = f->edited_id ? base::i18n::texts::edit_provider_title(text::trimmed(f->text(kName)))
                                           : tr("Add Provider", "新增供应商");
    Rect in = frame::block(b, area, title, app.content_focus ? frame::fg(t.accent, true) : frame::fg(t.dim));
    if (in.h <= 0) return true;
    frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, t, main_page_hints(*f));
    int y = in.y + 1;
    // Templates are offered only for a new provider. When an existing one is edited, the fields
    // and the preview start right under the hint row.
    if (!f->edited_id) {
        // The row shrinks to what is left below the hints. With three inner rows it gets 2, y
        // reaches the bottom, and the check below returns before the panes would get a height of
        // zero.
        const int h = std::min(3, std::max(0, in.bottom() - y));
        frame::draw_template_row(b, t, {in.x, y, in.w, h}, template_labels(f->app), f->template_index, f->pane == 0);
        y += h;
    }
    if (y >= in.bottom()) return true;
    const int fields_w = in.w * 55 / 100;
    Rect list = frame::block(b, {in.x, y, fields_w, in.bottom() - y}, tr("Fields", "字段"),
                             f->pane == 1 ? frame::fg(t.accent, true) : frame::fg(t.dim));
    draw_preview(b, t, *f, work::entities::of(app).common_snippet,
                 {in.x + fields_w, y, in.w - fields_w, in.bottom() - y});
    draw_field_table(b, t, *f, list);
    return true;
}

} // namespace brindle::cli::tui::provider_form
