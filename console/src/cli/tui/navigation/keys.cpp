// How the App takes a key: the overlay's, the filter's, the menu's and the
// page's handlers, each looked up in the one table of modules, which is
// typed over the App and read here, above both.
#include <algorithm>
#include <cctype>
#include <limits>

#include "cli/base/i18n.h"
#include "cli/tui/navigation/app.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/data/data.h"
#include "cli/tui/data/pages_state.h"
#include "cli/tui/terminal/buffer.h"
#include "text/utf8.h"
#include "text/text.h"

namespace brindle::cli::tui::navigation {

using terminal::kControl, terminal::KeyCode, terminal::KeyEvent;

using base::i18n::tr;

void App::open_help() {
    if (const auto& help = table().help) show_help(help(*this));
}

namespace {

bool overlay_takes_text(const Overlay& o) {
    using K = Overlay::Kind;
    if (o.kind == K::TextInput || o.kind == K::ModelPicker || o.kind == K::McpEnvEntry) return true;
    return (o.kind == K::ClaudeModelFields || o.kind == K::ModelTable) && o.sub != 0;
}

// Overlays over which `?` opens help (the overlay waits in the stash).
bool help_over(const Overlay& o) {
    using K = Overlay::Kind;
    switch (o.kind) {
        case K::BackupPicker:
        case K::TextView:
        case K::CommonConfigSnippetMenu:
        case K::ProviderTestPicker:
        case K::LiveConfigConflict:
        case K::FailoverQueue:
        case K::ApiFormatPicker:
        case K::TemplatePicker:
        case K::AccountPicker:
        case K::AccountActions:
        case K::ToolsProfilePicker:
        case K::AgentsModelPicker:
        case K::McpAppsPicker:
        case K::VisibleAppsPicker:
        case K::SkillAppsPicker:
        case K::SkillImportPicker:
        case K::SyncMethodPicker:
        case K::McpEnvList:
        case K::McpTransportPicker:
        case K::SpeedtestResult:
        case K::StreamCheckResult:
        case K::UpdateAvailable:
        case K::UpdateResult:
        case K::ListPicker: return true;
        case K::ClaudeModelFields:
        case K::ModelTable: return o.sub == 0;
        default: return false;
    }
}

} // namespace

void move_cursor(std::size_t& sel, std::size_t count, const KeyEvent& key) {
    if (count == 0) {
        sel = 0;
        return;
    }
    sel = std::min(sel, count - 1);
    if (key.code == KeyCode::Up && sel > 0) --sel;
    else if (key.code == KeyCode::Down && sel + 1 < count) ++sel;
}

bool App::text_entry_active() const {
    return overlay_takes_text(overlay_) || editor != nullptr || filter_editing || (form && form->editing_text());
}

Action App::handle_overlay_key(const data::UiData& data, const KeyEvent& key) {
    if (const auto* o = overlay_module(table(), overlay_.kind); o && o->keys) {
        if (auto action = o->keys(*this, overlay_, data, key)) return *action;
    }
    return {};
}

const terminal::text_edit::TextInput& App::active_filter_input() const {
    if (filter_editing)
        return part<data::SessionsState>().message_search_editing ? part<data::SessionsState>().message_search : filter;
    const bool messages_shown =
        route.kind == RouteKind::Sessions && content_focus && part<data::SessionsState>().focus_messages;
    return messages_shown && !normalized_filter(part<data::SessionsState>().message_search.text).empty()
               ? part<data::SessionsState>().message_search
               : filter;
}

bool App::filter_bar_shown() const {
    return filter_editing || !normalized_filter(active_filter_input().text).empty();
}

Action App::handle_filter_key(const KeyEvent& key) {
    if (part<data::SessionsState>().message_search_editing) {
        auto& search = part<data::SessionsState>().message_search;
        if (key.code == KeyCode::Enter) filter_editing = part<data::SessionsState>().message_search_editing = false;
        else if (key.code == KeyCode::Esc) {
            filter_editing = part<data::SessionsState>().message_search_editing = false;
            if (!search.text.empty()) {
                search.clear();
                search_changed();
            }
        } else {
            const std::string before = search.text;
            search.handle_key(key);
            if (search.text != before) search_changed();
        }
        return {};
    }
    const std::string before = filter.text;
    Action a = handle_list_filter_key(key);
    if (route.kind == RouteKind::Sessions) {
        // The list narrows under the open messages: they close, and a new
        // text starts the list from its top.
        part<data::SessionsState>().focus_messages = false;
        if (filter.text != before) part<data::SessionsState>().index = 0;
    }
    return a;
}

Action App::handle_list_filter_key(const KeyEvent& key) {
    // On Daily Memory the filter is a search of the files' text, run when
    // the typing ends (and dropped with Esc), not on every key.
    const bool daily = route.kind == RouteKind::ConfigOpenClawDailyMemory;
    Action search;
    search.kind = ActionKind::SearchDailyMemory;
    if (key.code == KeyCode::Enter) {
        filter_editing = false;
        if (daily) {
            search.args = {filter.text};
            return search;
        }
    } else if (key.code == KeyCode::Esc) {
        filter.clear();
        filter_editing = false;
        if (daily) {
            search.args = {""};
            return search;
        }
    } else {
        const bool had_text = !filter.text.empty();
        if (filter.handle_key(key) == 2) return {};
        // The search ends with its text: every file shows again.
        if (daily && had_text && filter.text.empty()) {
            search.args = {""};
            return search;
        }
    }
    return {};
}

Action App::handle_menu_key(const KeyEvent& key) {
    const auto& menu = menu_for_app(app_type);
    if (key.code == KeyCode::Up && nav_index > 0) --nav_index;
    else if (key.code == KeyCode::Down && nav_index + 1 < menu.size()) ++nav_index;
    else if (key.code == KeyCode::Enter) {
        NavItem item = nav_index < menu.size() ? menu[nav_index] : NavItem::Home;
        if (item == NavItem::Exit)
            open_confirm(ConfirmAction::Quit, tr("Exit", "退出"), tr("Exit brindle?", "确定退出 brindle？"));
        else navigate(route_for_nav(item));
    }
    return {};
}

Action App::handle_content_key(const data::UiData& data, const KeyEvent& key) {
    if (const auto* p = page(table(), route.kind); p && p->keys) {
        if (auto action = p->keys(*this, data, key)) return *action;
    }
    if (route.kind != RouteKind::Providers && route.kind != RouteKind::Main) return {};
    const auto shown = visible_providers(data);
    auto& selected = provider_list().selected;
    if (key.code == KeyCode::Up) selected = selected > 0 ? selected - 1 : 0;
    else if (key.code == KeyCode::Down) {
        if (!shown.empty()) selected = std::min(selected + 1, shown.size() - 1);
    } else if (key.code == KeyCode::Enter && route.kind == RouteKind::Providers && !shown.empty()) {
        navigate({RouteKind::ProviderDetail, data.providers[shown[selected]].id});
    }
    return {};
}

void App::search_changed() {
    if (const auto* p = page(table(), route.kind); p && p->search_changed) p->search_changed(*this);
}

std::optional<Action> App::handle_global_key(const KeyEvent& key) {
    if (key.is_char('c', kControl)) {
        request_quit();
        return Action{ActionKind::Quit};
    }
    if (key.is_char(',', kControl) && overlay_.kind == Overlay::Kind::None && !editor && !form) {
        navigate({RouteKind::Settings});
        return Action{};
    }
    if (key.code == KeyCode::Esc && overlay_.kind == Overlay::Kind::None && !text_entry_active() &&
        part<data::AccountsPageState>().chatgpt_login) {
        open_confirm(ConfirmAction::CancelChatGptLogin, tr("Cancel Login?", "取消登录？"),
                     tr("The ChatGPT login flow is still waiting for browser confirmation. Press Enter to cancel, or "
                        "Esc to keep waiting.",
                        "当前 ChatGPT 登录流程仍在等待浏览器确认。按 Enter 确认取消，按 Esc 返回继续等待。"));
        return Action{};
    }
    return std::nullopt;
}

std::optional<Action> App::handle_help_key(const KeyEvent& key) {
    if (!key.is_char('?') || editor || filter_editing || (form && form->editing_text())) return std::nullopt;
    if (overlay_.kind == Overlay::Kind::None) {
        // On the local proxy rows `?` explains the proxy instead.
        if (route.kind == RouteKind::SettingsProxy ||
            (route.kind == RouteKind::Settings && content_focus && part<data::SettingsPageState>().index == 7)) {
            Action a{ActionKind::OpenProxyPanel};
            a.flag = true;
            return a;
        }
        open_help();
        return Action{};
    }
    if (overlay_.kind != Overlay::Kind::Help && !overlay_takes_text(overlay_) && stashed_.kind == Overlay::Kind::None &&
        help_over(overlay_)) {
        // The page is chosen while the overlay is still open: some point at their form field.
        if (const auto& help = table().help) {
            const auto page = help(*this);
            stashed_ = std::move(overlay_);
            show_help(page);
        }
        return Action{};
    }
    return std::nullopt;
}

Action App::handle_screen_key(const data::UiData& data, const KeyEvent& key) {
    for (const auto& handler : table().screen_keys)
        if (auto action = handler(*this, data, key)) return *action;
    return {};
}

Action App::handle_page_key(const data::UiData& data, const KeyEvent& key) {
    const Page* shown = page(table(), route.kind);
    if (key.code == KeyCode::Left || key.code == KeyCode::Right) {
        // A page with panes of its own (Sessions) moves between them first.
        if (shown && shown->sideways)
            if (auto action = shown->sideways(*this, data, key)) return *action;
        if (key.code == KeyCode::Left) content_focus = false;
        else if (route.kind != RouteKind::Main) content_focus = true;
        return {};
    }
    if (key.is_char('/') || key.is_char('f', kControl) || key.is_char('F', kControl)) {
        filter_editing = true;
        // With the messages open the bar searches them; elsewhere it narrows the list.
        part<data::SessionsState>().message_search_editing =
            route.kind == RouteKind::Sessions && content_focus && part<data::SessionsState>().focus_messages;
        return {};
    }
    if (key.is_char('[') || key.is_char(']')) return switch_app_key(key);
    if (key.is_char('q') || key.code == KeyCode::Esc) {
        go_back();
        return {};
    }
    if (shown && shown->any_focus)
        if (auto action = shown->any_focus(*this, data, key)) return *action;
    return content_focus ? handle_content_key(data, key) : handle_menu_key(key);
}

Action App::switch_app_key(const KeyEvent& key) {
    if (visible_apps.size() < 2) return {};
    // The next or previous visible app from the current app's place in app
    // order, which holds even when the current app is hidden.
    const auto& order = core::kAllApps;
    const std::size_t n = order.size();
    const auto at = static_cast<std::size_t>(std::find(order.begin(), order.end(), app_type) - order.begin());
    for (std::size_t step = 1; step <= n; ++step) {
        const core::AppType a = order[key.ch == ']' ? (at + step) % n : (at + n * 2 - step) % n];
        if (std::find(visible_apps.begin(), visible_apps.end(), a) == visible_apps.end()) continue;
        if (a == app_type) return {};
        return {ActionKind::SwitchApp, a};
    }
    return {};
}

// A key goes, in this order, to what the whole UI takes (quit, settings, the
// pending sign-in), then after the vim movement keys became arrows to `?`,
// the open overlay, the editor or a form, the filter bar, and last the page.
Action App::handle_key(const data::UiData& data, KeyEvent key) {
    clamp_selections(data);
    if (overlay_.kind == Overlay::Kind::None) stashed_ = {};
    if (auto action = handle_global_key(key)) return *action;
    // Vim movement outside text entry; Shift, Control or Alt held stay with the arrow.
    if (!text_entry_active() && key.code == KeyCode::Char) {
        if (key.ch == 'h') key = {KeyCode::Left, 0, key.mods};
        else if (key.ch == 'j') key = {KeyCode::Down, 0, key.mods};
        else if (key.ch == 'k') key = {KeyCode::Up, 0, key.mods};
        else if (key.ch == 'l') key = {KeyCode::Right, 0, key.mods};
    }
    if (auto action = handle_help_key(key)) return *action;
    if (overlay_.kind != Overlay::Kind::None) return handle_overlay_key(data, key);
    if (editor || form) return handle_screen_key(data, key);
    if (filter_editing) {
        Action a = handle_filter_key(key);
        // The selection stays where it was while the rows still hold it.
        clamp_selections(data);
        return a;
    }
    return handle_page_key(data, key);
}

} // namespace brindle::cli::tui::navigation
