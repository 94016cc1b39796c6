// The keys of the OpenClaw Tool Permissions and Agents Config pages: their
// pickers and text questions on the working copies, and the save each
// finished edit asks for (openclaw_sections_write.cpp writes it back).
#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/openclaw.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/widgets.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

namespace brindle::cli::tui::pages::openclaw {

using navigation::ModuleTable;

using terminal::Buffer, terminal::KeyCode, terminal::KeyEvent, terminal::Rect;

using base::i18n::tr;
using navigation::ToastLevel;
namespace norm = commands::openclaw_form_normalization;

namespace {

data::openclaw::ToolsForm& ensure_tools(navigation::App& app) {
    auto& s = page_part<data::OpenClawFormsState>(app);
    if (!s.tools) s.tools = data::openclaw::tools_form(page_data(app).openclaw_tools);
    return *s.tools;
}

data::openclaw::AgentsForm& ensure_agents(navigation::App& app) {
    auto& s = page_part<data::OpenClawFormsState>(app);
    if (!s.agents) s.agents = data::openclaw::agents_form(page_data(app).openclaw_agents);
    return *s.agents;
}

} // namespace

navigation::Action save_tools(navigation::App& app) {
    if (tools_blocked(page_data(app))) {
        app.push_toast(tr("Fix OpenClaw tools parse warnings before saving tool permissions",
                          "请先修复 OpenClaw 工具配置解析警告，再保存工具权限"),
                       ToastLevel::Error);
        return {};
    }
    if (!page_part<data::OpenClawFormsState>(app).tools) return {};
    const std::string text = json::to_pretty_string(
        json::to_value(data::openclaw::tools_record(*page_part<data::OpenClawFormsState>(app).tools)));
    return frame::editor::save_action({frame::editor::SubmitKind::OpenClawTools}, text);
}

navigation::Action save_agents_guarded(navigation::App& app) {
    if (agents_blocked(page_data(app))) {
        app.push_toast(tr("Fix OpenClaw agents parse warnings before saving agents defaults",
                          "请先修复 OpenClaw agents.defaults 解析警告，再保存 Agents 配置"),
                       ToastLevel::Error);
        return {};
    }
    if (!page_part<data::OpenClawFormsState>(app).agents) return {};
    if (data::openclaw::has_unmigratable_timeout(*page_part<data::OpenClawFormsState>(app).agents)) {
        app.push_toast(tr("Resolve agents.defaults.timeout before saving agents config",
                          "请先处理 agents.defaults.timeout，再保存 Agents 配置"),
                       ToastLevel::Error);
        return {};
    }
    const std::string text = json::to_pretty_string(
        json::to_value(data::openclaw::agents_record(*page_part<data::OpenClawFormsState>(app).agents)));
    return frame::editor::save_action({frame::editor::SubmitKind::OpenClawAgents}, text);
}

namespace {

void open_tool_rule_input(navigation::App& app, std::uint8_t list, bool replace, std::size_t index, std::string text) {
    if (list == 0) return;
    auto& asked =
        app.open_text_input(list == 1 ? tr("Allow List", "允许列表") : tr("Deny List", "拒绝列表"),
                            tr("Tool name or pattern", "工具名称或模式"), navigation::kToolRule, std::move(text));
    asked.column = list;
    asked.mode = replace ? 1 : 0;
    asked.index = index;
}

void open_model_picker(navigation::App& app, std::vector<data::openclaw::ModelChoice> choices,
                       std::optional<std::size_t> cursor, std::size_t target, const std::string& current) {
    navigation::Overlay o;
    o.kind = navigation::Overlay::Kind::AgentsModelPicker;
    const auto& form = *page_part<data::OpenClawFormsState>(app).agents;
    o.title = form.section == 0                                            ? tr("Default Model", "默认模型")
              : form.section == 1 && target < form.fields.fallbacks.size() ? tr("Fallback Models", "回退模型")
                                                                           : tr("Add fallback model", "添加回退模型");
    for (auto& c : choices) {
        o.items.push_back(std::string(c.ref == current ? "✓" : " ") + "  " + c.label);
        o.args.push_back(c.ref);
    }
    o.selected = cursor;
    o.index = target;
    app.open_overlay(std::move(o));
}

std::optional<std::size_t> position_of(const std::vector<data::openclaw::ModelChoice>& choices,
                                       const std::string& ref) {
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i].ref == ref) return i;
    return std::nullopt;
}

} // namespace

navigation::Action handle_tools_key(navigation::App& app, const KeyEvent& key) {
    auto& s = page_part<data::OpenClawFormsState>(app);
    if (tools_unparsed(page_data(app))) {
        s.tools.reset();
        if (key.code == KeyCode::Enter)
            app.push_toast(tr("Fix OpenClaw tools parse warnings before saving tool permissions",
                              "请先修复 OpenClaw 工具配置解析警告，再保存工具权限"),
                           ToastLevel::Error);
        return {};
    }
    data::openclaw::ToolsForm& f = ensure_tools(app);
    if (key.code == KeyCode::Up) data::openclaw::tools_up(f);
    else if (key.code == KeyCode::Down) data::openclaw::tools_down(f);
    else if (key.code == KeyCode::Enter || key.is_char('e')) {
        if (f.section == 0) {
            navigation::Overlay o;
            o.kind = navigation::Overlay::Kind::ToolsProfilePicker;
            o.title = tr("Permission Profile", "权限档位");
            const auto current = data::openclaw::profile_index(f.profile);
            for (std::size_t i = 0; i < std::size(data::openclaw::kProfiles); ++i)
                o.items.push_back(std::string(current && *current == i ? "✓" : " ") + "  " +
                                  data::openclaw::profile_label(i));
            o.selected = current;
            app.open_overlay(std::move(o));
            return {};
        }
        auto& list = f.section == 1 ? f.allow : f.deny;
        if (f.row < list.size()) open_tool_rule_input(app, f.section, true, f.row, list[f.row]);
        else open_tool_rule_input(app, f.section, false, f.row, "");
    } else if (key.code == KeyCode::Backspace || key.code == KeyCode::Delete) {
        if (f.section == 0) return {};
        auto& list = f.section == 1 ? f.allow : f.deny;
        if (f.row >= list.size()) return {};
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(f.row));
        f.row = std::min(f.row, list.size());
        return save_tools(app);
    }
    return {};
}

navigation::Action handle_agents_key(navigation::App& app, const KeyEvent& key) {
    auto& s = page_part<data::OpenClawFormsState>(app);
    const auto& d = page_data(app);
    if (agents_unparsed(d)) {
        s.agents.reset();
        if (key.code == KeyCode::Enter)
            app.push_toast(tr("Fix OpenClaw agents parse warnings before saving agents defaults",
                              "请先修复 OpenClaw agents.defaults 解析警告，再保存 Agents 配置"),
                           ToastLevel::Error);
        return {};
    }
    data::openclaw::AgentsForm& f = ensure_agents(app);
    const auto& choices = d.model_choices;
    if (key.code == KeyCode::Up) data::openclaw::agents_up(f, choices);
    else if (key.code == KeyCode::Down) data::openclaw::agents_down(f, choices);
    else if (key.code == KeyCode::Backspace || key.code == KeyCode::Delete) {
        const data::openclaw::AgentsForm before = f;
        auto& x = f.fields;
        if (f.section == 0) x.primary_model.clear();
        else if (f.section == 1) {
            if (f.row < x.fallbacks.size()) {
                x.fallbacks.erase(x.fallbacks.begin() + static_cast<std::ptrdiff_t>(f.row));
                f.row = std::min(f.row, x.fallbacks.size());
            }
        } else {
            switch (f.row) {
                case 0: x.workspace.clear(); break;
                case 1:
                    x.timeout.clear();
                    x.timeout_seconds_seed.reset();
                    x.legacy_timeout = false;
                    break;
                case 2:
                    x.context_tokens.clear();
                    x.context_tokens_seed.reset();
                    break;
                default:
                    x.max_concurrent.clear();
                    x.max_concurrent_seed.reset();
                    break;
            }
        }
        if (!data::openclaw::same_fields(before, f)) return save_agents_guarded(app);
    } else if (key.code == KeyCode::Enter) {
        const auto& x = f.fields;
        if (f.section == 0) {
            if (choices.empty()) return {};
            open_model_picker(app, choices, position_of(choices, x.primary_model), 0, x.primary_model);
        } else if (f.section == 1) {
            if (f.row >= x.fallbacks.size()) {
                auto unused = data::openclaw::unused_model_choices(f, choices);
                if (unused.empty()) return {};
                open_model_picker(app, std::move(unused), 0, x.fallbacks.size(), "");
            } else {
                std::vector<data::openclaw::ModelChoice> offered;
                for (const auto& c : choices) {
                    if (!::brindle::text::is_unicode_blank(x.primary_model) && c.ref == x.primary_model) continue;
                    bool other = false;
                    for (std::size_t i = 0; i < x.fallbacks.size(); ++i)
                        if (i != f.row && x.fallbacks[i] == c.ref) other = true;
                    if (!other) offered.push_back(c);
                }
                if (offered.empty()) return {};
                const auto at = position_of(offered, x.fallbacks[f.row]);
                open_model_picker(app, std::move(offered), at, f.row, x.fallbacks[f.row]);
            }
        } else {
            const int row = static_cast<int>(std::min<std::size_t>(f.row, 3));
            app.open_text_input(field_label(row), field_label(row), navigation::kAgentsField, field_text(f, row))
                .field = row;
        }
    }
    return {};
}

namespace {

std::optional<navigation::Action> profile_picker_keys(navigation::App& app, navigation::Overlay& own,
                                                      const data::UiData&, const KeyEvent& key) {
    auto& o = own;
    const std::size_t last = std::size(data::openclaw::kProfiles) - 1;
    if (key.code == KeyCode::Up) o.selected = o.selected ? (*o.selected > 0 ? *o.selected - 1 : 0) : last;
    else if (key.code == KeyCode::Down) o.selected = o.selected ? std::min(*o.selected + 1, last) : 0;
    else if (key.code == KeyCode::Esc) app.dismiss_overlay();
    else if (key.code == KeyCode::Enter && o.selected) {
        const std::size_t row = std::min(*o.selected, last);
        app.dismiss_overlay();
        data::openclaw::ToolsForm& f = ensure_tools(app);
        const data::openclaw::ToolsForm before = f;
        f.profile = row == 0 ? std::nullopt : std::optional<std::string>(std::string(data::openclaw::kProfiles[row]));
        if (f == before) return navigation::Action{};
        return save_tools(app);
    }
    return navigation::Action{};
}

std::optional<navigation::Action> model_picker_keys(navigation::App& app, navigation::Overlay& own, const data::UiData&,
                                                    const KeyEvent& key) {
    auto& o = own;
    const std::size_t n = o.args.size();
    if (key.code == KeyCode::Up) {
        if (n > 0) o.selected = o.selected ? (*o.selected > 0 ? *o.selected - 1 : 0) : n - 1;
    } else if (key.code == KeyCode::Down) {
        if (n > 0) o.selected = o.selected ? std::min(*o.selected + 1, n - 1) : 0;
    } else if (key.code == KeyCode::Esc) app.dismiss_overlay();
    else if (key.code == KeyCode::Enter && o.selected && n > 0) {
        const std::string ref = o.args[std::min(*o.selected, n - 1)];
        const std::size_t target = o.index;
        app.dismiss_overlay();
        auto& s = page_part<data::OpenClawFormsState>(app);
        if (!s.agents) return navigation::Action{};
        data::openclaw::AgentsForm& f = *s.agents;
        const data::openclaw::AgentsForm before = f;
        auto& fb = f.fields.fallbacks;
        if (f.section == 0) f.fields.primary_model = ref;
        else if (f.section == 1) {
            if (target < fb.size()) {
                fb[target] = ref;
                f.row = target;
            } else {
                const std::size_t at = std::min(target, fb.size());
                fb.insert(fb.begin() + static_cast<std::ptrdiff_t>(at), ref);
                f.row = at;
            }
        } else return navigation::Action{};
        if (data::openclaw::same_fields(before, f)) return navigation::Action{};
        return save_agents_guarded(app);
    }
    return navigation::Action{};
}

void picker_view(Buffer& b, const navigation::App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    std::vector<Hint> hints{{"↑↓", tr("select", "选择")}};
    if (o.selected) hints.emplace_back("Enter", tr("apply", "应用"));
    hints.emplace_back("Esc", tr("cancel", "取消"));
    // The profile picker is 58 × 12, the model picker 70 × 12, on the content area.
    const bool profile = o.kind == navigation::Overlay::Kind::ToolsProfilePicker;
    const Rect body = frame::dialogs::picker_box(b, app, profile ? 58 : 70, 12, o.title, hints);
    std::optional<std::size_t> sel;
    if (o.selected && !o.items.empty()) sel = std::min(*o.selected, o.items.size() - 1);
    frame::draw_rows(b, t, body, o.items, sel);
}

} // namespace

void add_forms_to(ModuleTable& t) {
    t.overlay(navigation::Overlay::Kind::ToolsProfilePicker, profile_picker_keys, picker_view);
    t.overlay(navigation::Overlay::Kind::AgentsModelPicker, model_picker_keys, picker_view);
    t.text_submit(navigation::kToolRule,
                  [](navigation::App& app, const data::UiData&, const navigation::Overlay& closed,
                     const std::string& text) -> navigation::Action {
                      const std::string rule(::brindle::text::unicode_trim(text));
                      if (rule.empty()) {
                          app.push_toast(tr("Tool rule cannot be empty", "工具规则不能为空"), ToastLevel::Warning);
                          open_tool_rule_input(app, closed.column, closed.mode & 1, closed.index, text);
                          return {};
                      }
                      if (tools_unparsed(page_data(app))) return save_tools(app);
                      data::openclaw::ToolsForm& f = ensure_tools(app);
                      const data::openclaw::ToolsForm before = f;
                      auto& list = closed.column == 1 ? f.allow : f.deny;
                      std::size_t at = list.size();
                      if ((closed.mode & 1) && closed.index < list.size()) {
                          list[closed.index] = rule;
                          at = closed.index;
                      } else list.push_back(rule);
                      f.section = closed.column == 1 ? 1 : 2;
                      f.row = at;
                      if (f == before) return {};
                      return save_tools(app);
                  });
    t.text_submit(
        navigation::kAgentsField,
        [](navigation::App& app, const data::UiData&, const navigation::Overlay& closed,
           const std::string& text) -> navigation::Action {
            if (::brindle::text::is_unicode_blank(text)) return {};
            const int row = std::clamp(closed.field, 0, 3);
            // Rows 1 to 3 are numbers in openclaw.json: other text is refused
            // and the input opens again with it, so it can be mended.
            if (row != 0 && !norm::is_blank_or_number(text)) {
                app.push_toast(field_label(row) + tr(" must be a number.", " 必须是数字。"), ToastLevel::Error);
                app.open_text_input(field_label(row), field_label(row), navigation::kAgentsField, text).field = row;
                return {};
            }
            data::openclaw::AgentsForm& f = ensure_agents(app);
            std::string& field = field_text(f, row);
            if (field == text) return {};
            field = text;
            return save_agents_guarded(app);
        });
    t.save(frame::editor::SubmitKind::OpenClawTools, write_tools);
    t.save(frame::editor::SubmitKind::OpenClawAgents, write_agents);
}

} // namespace brindle::cli::tui::pages::openclaw
