#include "cli/tui/frame/views.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "cli/commands/provider_forms.h"
#include "cli/commands/provider_input.h"
#include "cli/base/i18n.h"
#include "cli/commands/provider_quota.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/frame/home_page.h"
#include "cli/tui/data/openclaw_forms.h"
#include "cli/tui/frame/pages_shared.h"
#include "live_common/live_common.h"
#include "proxy_transform/provider_adapters.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/terminal/text_edit.h"
#include "cli/tui/frame/layout.h"
#include "cli/tui/frame/widgets.h"
#include "text/text.h"

namespace brindle::cli::tui::frame {

using navigation::ModuleTable;

using terminal::Buffer, terminal::Color, terminal::color_for_mode, terminal::ColorMode, terminal::detect_color_mode,
    terminal::Rect, terminal::Style, terminal::text_width;

using base::i18n::tr;
using navigation::RouteKind;

namespace {

using text::ascii_lower;

std::string strip_vs16(std::string s) {
    for (std::size_t p; (p = s.find("\xEF\xB8\x8F")) != std::string::npos;) s.erase(p, 3);
    return s;
}

// The header's info text (label, ": ", value): what the app is set to use.
// The header's info item: a label and its value (the current provider, the
// default model or the config count).
std::pair<std::string, std::string> header_info(const navigation::App& app, const data::UiData& data) {
    const core::AppType at = app.app_type;
    if (at == core::AppType::OpenCode) {
        const auto in_config = std::count_if(data.providers.begin(), data.providers.end(),
                                             [](const data::ProviderRow& p) { return p.in_config; });
        return {tr("OpenCode Config", "OpenCode 配置"),
                base::i18n::texts::in_config_count(static_cast<std::size_t>(in_config), data.providers.size())};
    }
    std::string value = tr("None", "无");
    if (at == core::AppType::OpenClaw) {
        const auto& oc = data.config.openclaw;
        std::optional<std::string> path;
        if (data.config.openclaw_config_path) path = data.config.openclaw_config_path->string();
        if (oc && data::openclaw::agents_section_blocked(oc->warnings, path)) value = tr("Config Error", "配置错误");
        else if (oc && oc->agents_defaults && oc->agents_defaults->model &&
                 !text::trim(oc->agents_defaults->model->primary).empty())
            value = oc->agents_defaults->model->primary;
        return {tr("Default Model", "默认模型"), value};
    }
    std::string label = tr("Provider:", "供应商：");
    for (std::string_view colon : {":", "："})
        if (label.ends_with(colon)) label.resize(label.size() - colon.size());
    for (const auto& p : data.providers)
        if (p.is_current) {
            value = data::provider_display_name(at, p);
            break;
        }
    return {label, value};
}

void draw_header(Buffer& b, const navigation::App& app, const data::UiData& data, const Theme& t, Rect r) {
    Rect in = block(b, r, "", fg(t.dim));
    if (in.w <= 0 || in.h <= 0) return;
    int x = b.put(in.x, in.y, "  brindle", fg(t.no_color ? Color{} : t.white, true), in.right());
    std::string badge;
    const data::RouteState route = data.proxy.app_route_state(app.app_type);
    const bool routed = route == data::RouteState::Routed;
    if (route != data::RouteState::NotSupported)
        badge = "  " + (routed ? tr("Proxy: On", "代理: 开") : tr("Proxy: Off", "代理: 关")) +
                (routed && data.proxy.failover ? tr(" · Failover", " · 故障转移") : "") + "  ";
    // Badge and info item are the right group; only the info text gives way:
    // it is shortened to what the badge and the current app's tab leave
    // (four cells go to its padding) and left out when fewer than five cells
    // would remain. The other app tabs take what is left between the title
    // and the group.
    const auto [label, value] = header_info(app, data);
    const int title_end = x;
    auto tab_w = [](core::AppType a) { return text_width(core::app_id(a)) + 2; };
    const bool current_shown =
        std::find(app.visible_apps.begin(), app.visible_apps.end(), app.app_type) != app.visible_apps.end();
    const int avail = std::max(0, in.right() - title_end - (current_shown ? tab_w(app.app_type) : 0));
    const int badge_room = badge.empty() ? 0 : text_width(badge) + 1;
    const std::string text = label + ": " + value;
    std::string info = "  " + text + "  ";
    if (avail < badge_room + text_width(info))
        info = avail - badge_room < 5 ? std::string() : "  " + frame::fit(text, avail - badge_room - 4) + "  ";
    const int group_w = text_width(badge) + text_width(info) + (!badge.empty() && !info.empty() ? 1 : 0);
    const int right_start = std::max(title_end, in.right() - group_w);
    // The tabs in app order, a plain space between two, up to the first that
    // does not fit whole between the title and the right group (none after
    // it is drawn). The current app's tab is claimed first, so it is drawn
    // wherever it stands; a tab is never cut inside its name.
    const int room = right_start - title_end;
    const bool current_fits = current_shown && tab_w(app.app_type) <= room;
    int used = current_fits ? tab_w(app.app_type) : 0;
    bool full = false;
    std::vector<core::AppType> tabs;
    for (core::AppType a : app.visible_apps) {
        if (a == app.app_type) {
            if (current_fits) tabs.push_back(a);
            continue;
        }
        // A tab beside one already claimed takes its separating space too.
        const int need = tab_w(a) + (used > 0 ? 1 : 0);
        full = full || used + need > room;
        if (full) continue;
        used += need;
        tabs.push_back(a);
    }
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const core::AppType a = tabs[i];
        if (i > 0) x = b.put(x, in.y, " ", {}, right_start);
        const std::string tab = " " + std::string(core::app_id(a)) + " ";
        Style s = a == app.app_type ? t.selected() : Style{t.terminal_white, t.surface};
        x = b.put(x, in.y, tab, s, right_start);
    }
    int gx = right_start;
    if (!badge.empty()) {
        Style s = routed ? t.selected() : Style{t.terminal_white, t.surface, t.no_color};
        gx = b.put(gx, in.y, badge, s, in.right());
        if (!info.empty()) gx = b.put(gx, in.y, " ", {}, in.right());
    }
    if (!info.empty()) b.put(gx, in.y, info, t.selected(), in.right());
}

void draw_menu(Buffer& b, const navigation::App& app, const Theme& t, Rect r) {
    Style border = app.content_focus ? fg(t.dim) : fg(t.accent, true);
    Rect in = block(b, r, tr("Menu", "菜单"), border);
    const auto& menu = navigation::menu_for_app(app.app_type);
    for (std::size_t i = 0; i < menu.size() && static_cast<int>(i) < in.h; ++i) {
        const int y = in.y + static_cast<int>(i);
        const bool sel = i == app.nav_index;
        Style s = sel ? t.selected() : Style{};
        if (sel) b.fill({in.x, y, in.w, 1}, s);
        int x = in.x;
        if (t.no_color) x = b.put(x, y, sel ? "➤ " : "  ", s, in.right());
        std::string label = navigation::nav_label(menu[i]);
        auto sp = label.find(' ');
        std::string icon = strip_vs16(label.substr(0, sp));
        std::string text = sp == std::string::npos ? label : label.substr(sp + 1);
        b.put(x + 1, y, icon, s, std::min(x + 3, in.right()));
        b.put(x + 4, y, text, s, in.right());
    }
}

// Commit and pull-request attribution both switched off (empty texts).
bool attribution_disabled(const json::Value& settings) {
    const json::Value* a = settings.is_object() ? settings.find("attribution") : nullptr;
    if (!a || !a->is_object()) return false;
    const json::Value* c = a->find("commit");
    const json::Value* pr = a->find("pr");
    return c && pr && c->is_string() && pr->is_string() && c->as_string().empty() && pr->as_string().empty();
}

enum class ProxyClass { None, NeedsProxy, NoProxySupport };

// Official providers cannot go through the proxy; a Claude provider that
// speaks another API, or a Codex one on Chat Completions, works only through it.
ProxyClass proxy_class(core::AppType app, const core::Provider& p) {
    const bool official = p.category && ascii_lower(*p.category) == "official";
    if (app == core::AppType::Claude) {
        if (official) return ProxyClass::NoProxySupport;
        if (proxy_transform::claude::api_format_needs_transform(proxy_transform::claude::claude_api_format(p)))
            return ProxyClass::NeedsProxy;
        return ProxyClass::None;
    }
    if (app == core::AppType::Codex) {
        if (official) return ProxyClass::NoProxySupport;
        if (proxy_transform::codex::provider_uses_chat_completions(p)) return ProxyClass::NeedsProxy;
    }
    return ProxyClass::None;
}

void draw_provider_rows(Buffer& b, const navigation::App& app, const data::UiData& data, const Theme& t, Rect in) {
    const auto rows = app.visible_providers(data);
    if (in.h <= 0) return;
    // Three columns one cell apart: the marker (3 cells), the name (44 %)
    // and the API URL (46 %), one cell in from the left; without colours the
    // selected row's "➤ " comes first.
    const Rect area = in.w >= 2 ? Rect{in.x + 1, in.y, in.w - 1, in.h} : in;
    const int marker_w = t.no_color ? 2 : 0;
    const int tw = std::max(0, area.w - marker_w);
    const int mark_x = area.x + marker_w;
    const int name_x = mark_x + 4;
    const int name_end = std::min(area.right(), name_x + tw * 44 / 100);
    const int url_x = name_end + 1;
    const int url_end = std::min(area.right(), url_x + tw * 46 / 100);
    b.put(name_x, area.y, frame::fit(tr("Name", "名称"), name_end - name_x), fg(t.dim, true), name_end);
    b.put(url_x, area.y, frame::fit("API URL", url_end - url_x), fg(t.dim, true), url_end);
    // A filter that hides every row leaves the header alone.
    if (rows.empty()) {
        if (area.h > 1 && data.providers.empty())
            b.put(area.x, area.y + 1, tr("No providers.", "暂无供应商。"), fg(t.dim), area.right());
        return;
    }
    const int visible = area.h - 1;
    const int sel = static_cast<int>(app.provider_list().selected);
    const int first = std::max(0, sel - visible + 1);
    const bool proxy_capable = app.app_type == core::AppType::Claude || app.app_type == core::AppType::Codex ||
                               app.app_type == core::AppType::Gemini;
    for (int i = 0; i < visible && first + i < static_cast<int>(rows.size()); ++i) {
        const auto& p = data.providers[rows[static_cast<std::size_t>(first + i)]];
        const int y = area.y + 1 + i;
        // The selected row stays marked while the menu has the focus.
        const bool is_sel = first + i == sel;
        Style s = is_sel ? t.selected() : Style{};
        if (is_sel) {
            b.fill({area.x, y, area.w, 1}, s);
            if (t.no_color) b.put(area.x, y, "➤ ", s, area.right());
        }
        std::string mark = p.is_current ? "✓" : " ";
        if (app.app_type == core::AppType::Hermes || app.app_type == core::AppType::OpenClaw)
            mark = p.is_default ? "*" : p.in_config ? "+" : "";
        else if (app.app_type == core::AppType::OpenCode) mark = p.in_config ? "+" : "";
        if (proxy_capable && data.proxy.failover) {
            // With automatic failover the marker is the place in the queue.
            const auto pos = data::queue_position_of(data, p.id);
            mark = pos ? std::to_string(*pos) : "";
        }
        b.put(mark_x, y, frame::fit(mark, 3), s, std::min(mark_x + 3, area.right()));
        // The name, its badge and its quota run on as one line. The badge is
        // shown whole: the name is shortened first to leave it its room, and
        // only a column too narrow for a few cells of name drops the badge.
        const std::string name = data::provider_display_name(app.app_type, p);
        const auto badge = proxy_class(app.app_type, p.provider);
        const bool needs = badge == ProxyClass::NeedsProxy;
        const std::string badge_text =
            badge == ProxyClass::None
                ? std::string()
                : "[" + (needs ? tr("Needs Proxy", "需要代理") : tr("No Proxy Support", "不支持代理")) + "]";
        const int name_room = name_end - name_x - (badge_text.empty() ? 0 : 2 + text_width(badge_text));
        const bool badge_fits = !badge_text.empty() && name_room >= std::min(text_width(name), 4);
        int x = b.put(name_x, y, badge_fits ? frame::fit(name, name_room) : name, s, name_end);
        if (badge_fits) {
            x = b.put(x, y, "  ", s, name_end);
            x = b.put(x, y, badge_text, is_sel ? s : (needs ? fg(t.accent, true) : fg(t.dim)), name_end);
        }
        if (p.is_current || first + i == sel) {
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            if (auto quota = provider_quota_line(data.quota_cache.get(p.id), t, now)) {
                SpanLine l{{"  (", is_sel ? s : fg(t.dim)}};
                for (const auto& span : *quota) l.push_back({span.text, is_sel ? s : span.style});
                l.push_back({")", is_sel ? s : fg(t.dim)});
                put_spans_fit(b, x, y, l, name_end);
            }
        }
        b.put(url_x, y, frame::fit(p.base_url.empty() ? "N/A" : p.base_url, url_end - url_x), s, url_end);
    }
}

void draw_providers(Buffer& b, const navigation::App& app, const data::UiData& data, const Theme& t, Rect r) {
    Style border = app.content_focus ? fg(t.accent, true) : fg(t.dim);
    Rect in = block(b, r, tr("🔑 Providers", "🔑 供应商"), border);
    if (in.h <= 0) return;
    const core::AppType at = app.app_type;
    const bool switch_app = at == core::AppType::Claude || at == core::AppType::Codex || at == core::AppType::Gemini;
    const auto rows = app.visible_providers(data);
    if (app.content_focus) {
        std::vector<frame::Hint> hints;
        if (data.providers.empty())
            hints = {{"Enter", tr("import current config", "导入当前配置")}, {"a", tr("add provider", "添加供应商")}};
        else if (rows.empty()) hints = {{"a", tr("add", "新增")}};
        else {
            const data::ProviderRow* sel = app.provider_list().selected < rows.size()
                                               ? &data.providers[rows[app.provider_list().selected]]
                                               : nullptr;
            hints = {{"Enter", tr("details", "详情")},
                     {"Space", switch_app ? tr("switch", "切换") : tr("add/remove", "添加/移除")},
                     {"a", tr("add", "新增")},
                     {"c", tr("copy", "复制")}};
            // A provider kept in Hermes' own providers dictionary is edited
            // in Hermes' configuration, not here.
            if (sel && !data::is_hermes_dict_provider(at, *sel)) {
                hints.push_back({"e", tr("edit", "编辑")});
                hints.push_back({"d", tr("delete", "删除")});
            }
            hints.push_back({"t", tr("test", "测试")});
            if (sel && commands::provider_quota::resolve_quota_target(at, sel->id, sel->provider))
                hints.push_back({"r", tr("refresh", "刷新")});
            if (switch_app) hints.push_back({"f", tr("manage failover", "管理故障转移")});
            if (sel && sel->in_config && at == core::AppType::Hermes) hints.push_back({"x", tr("enable", "启用")});
            if (sel && sel->in_config && at == core::AppType::OpenClaw)
                hints.push_back({"x", tr("set default", "设为默认")});
        }
        frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, frame::make_theme(at), hints);
    }
    Rect body{in.x, in.y + 1, in.w, in.h - 1};
    // A live file that could not be read is said on the page itself, for as
    // long as it stays so (the toast at load time is gone by then), on the
    // page's last rows, wrapped at words (up to six rows where there is room:
    // the user's file, however deep, and where in it the reader stopped).
    if (data.live_error && body.h >= 4) {
        const std::string text =
            "! " + tr("Live config could not be read: ", "无法读取当前应用的配置文件: ") + *data.live_error;
        auto told = frame::wrap_words(text, std::max(body.w - 2, 1));
        const std::size_t most = body.h >= 16 ? 6 : body.h >= 10 ? 4 : 2;
        if (told.size() > most) {
            told.resize(most);
            told.back() = frame::fit(told.back() + "…", std::max(body.w - 2, 1));
        }
        const int n = static_cast<int>(told.size());
        for (int i = 0; i < n; ++i)
            b.put(body.x + 1, body.bottom() - n + i, told[static_cast<std::size_t>(i)], fg(t.warn), body.right());
        body.h -= n;
    }
    if (data.providers.empty()) {
        // Nothing yet: say how to start.
        const Style bold{{}, {}, true};
        std::vector<std::pair<std::string, Style>> lines{
            {tr("No providers have been added yet", "还没有添加任何供应商"), bold},
            {"", {}},
            {tr("If you already have a config, use \"Import Current Config\". Everything will be safely stored in "
                "the default provider.",
                "如果你已有配置，请点击\"导入当前配置\"，所有数据将安全保存在 default 供应商中"),
             t.no_color ? Style{} : fg(t.dim)},
            {"", {}},
            {"  Enter  " + tr("import current config", "导入当前配置") + "  ",
             t.no_color ? bold : Style{t.terminal_white, t.accent, true}},
            {"  a  " + tr("add provider", "添加供应商") + "  ", t.no_color ? Style{} : Style{t.dim, t.surface, true}}};
        // The long line wraps at spaces where the page is narrower than it;
        // the space above is that of the six lines unwrapped, so the text
        // starts on the same row at every width.
        frame::draw_centered_lines(b, body, lines, body.h >= 8 ? (body.h - 6) / 2 : 0);
        return;
    }
    draw_provider_rows(b, app, data, t, body);
}

// The keys of a provider's detail page: those its app and the provider take.
std::vector<frame::Hint> detail_hints(core::AppType at, const data::ProviderRow& p, bool has_quota) {
    const bool switch_app = at == core::AppType::Claude || at == core::AppType::Codex || at == core::AppType::Gemini;
    std::vector<frame::Hint> hints{{"Space", switch_app ? tr("switch", "切换") : tr("add/remove", "添加/移除")},
                                   {"e", tr("edit", "编辑")},
                                   {"t", tr("test", "测试")}};
    if (has_quota) hints.push_back({"r", tr("refresh", "刷新")});
    // No "o": a temporary launch is not offered on this platform (the key
    // says so when pressed).
    if (switch_app) hints.push_back({"f", tr("manage failover", "管理故障转移")});
    if (at == core::AppType::Hermes && p.in_config) hints.push_back({"x", tr("enable", "启用")});
    else if (at == core::AppType::OpenClaw && p.in_config) hints.push_back({"x", tr("set default", "设为默认")});
    if (data::is_hermes_dict_provider(at, p)) std::erase_if(hints, [](const frame::Hint& h) { return h.first == "e"; });
    return hints;
}

void draw_detail(Buffer& b, const navigation::App& app, const data::UiData& data, const Theme& t, Rect r) {
    Style border = app.content_focus ? fg(t.accent, true) : fg(t.dim);
    const data::ProviderRow* p = nullptr;
    for (const auto& row : data.providers)
        if (row.id == app.route.id) {
            p = &row;
            break;
        }
    if (!p) {
        Rect in = block(b, r, tr("Provider", "供应商"), border);
        b.put(in.x, in.y, tr("Provider not found.", "未找到该供应商。"), Style{}, in.right());
        return;
    }
    Rect in = block(b, r, tr("Provider Detail", "供应商详情"), border);
    if (in.h <= 0) return;
    const core::AppType at = app.app_type;
    const bool switch_app = at == core::AppType::Claude || at == core::AppType::Codex || at == core::AppType::Gemini;
    const bool has_quota = commands::provider_quota::resolve_quota_target(at, p->id, p->provider).has_value();
    if (app.content_focus)
        frame::draw_key_hints(b, {in.x, in.y, in.w, 1}, frame::make_theme(at), detail_hints(at, *p, has_quota));
    Rect body{in.x, in.y + 1, in.w, in.h - 1};
    if (body.w >= 2) body = {body.x + 1, body.y, body.w - 1, body.h};
    int y = body.y;
    const Style label = t.no_color ? Style{} : fg(t.accent);
    auto line = [&](const std::string& l, const SpanLine& value) {
        if (y >= body.bottom()) return;
        SpanLine spans{{l, label}, {": ", {}}};
        spans.insert(spans.end(), value.begin(), value.end());
        put_spans_fit(b, body.x, y++, spans, body.right());
    };
    auto blank = [&] { ++y; };
    line("ID", {{p->id, {}}});
    line(tr("Name", "名称"), {{data::provider_display_name(at, *p), {}}});
    if (const auto c = proxy_class(at, p->provider); c != ProxyClass::None)
        line(tr("Proxy", "代理"), {c == ProxyClass::NeedsProxy
                                       ? Span{tr("Needs Proxy", "需要代理"), t.no_color ? Style{} : fg(t.accent)}
                                       : Span{tr("No Proxy Support", "不支持代理"), t.no_color ? Style{} : fg(t.dim)}});
    blank();
    if (!p->base_url.empty()) line("API URL", {{p->base_url, {}}});
    auto status_of = [&](const std::string& in_config) {
        return p->is_default  ? tr("default", "默认")
               : p->in_config ? in_config
               : p->is_saved  ? tr("saved only", "仅已保存")
                              : tr("untracked", "未跟踪");
    };
    if (at == core::AppType::OpenClaw) {
        blank();
        line(tr("Status", "状态"), {{status_of(tr("in config + saved", "配置中 + 已保存")), {}}});
        if (const auto& model = p->default_model ? p->default_model : p->primary_model)
            line(tr("Model", "模型"), {{*model, {}}});
    } else if (at == core::AppType::OpenCode || at == core::AppType::Hermes) {
        blank();
        line(tr("Config Status", "配置状态"),
             {{at == core::AppType::Hermes && p->is_default ? tr("in use", "已在用")
                                                            : status_of(tr("in config", "已添加到配置")),
               {}}});
    } else if (at == core::AppType::Claude) {
        const json::Value& settings = p->provider.settings_config;
        line(tr("Hide AI Attribution", "隐藏 AI 署名"), {{attribution_disabled(settings) ? "✓" : " ", {}}});
        if (const json::Value* env = settings.is_object() ? settings.find("env") : nullptr; env && env->is_object()) {
            auto text = [&](std::string_view key) -> const std::string* {
                const json::Value* v = env->find(key);
                return v && v->is_string() ? &v->as_string() : nullptr;
            };
            blank();
            const std::string* base = text("ANTHROPIC_BASE_URL");
            line(tr("Base URL", "API 请求地址"), {{base ? *base : "N/A", {}}});
            line(tr("API Format", "API 格式"), {{commands::provider_input::claude_api_format_label(
                                                     proxy_transform::claude::claude_api_format(p->provider)),
                                                 {}}});
            const std::string* key = text("ANTHROPIC_AUTH_TOKEN");
            if (!key) key = text("ANTHROPIC_API_KEY");
            line("API Key", {{key ? frame::masked_key(*key) : "N/A", {}}});
        }
    }
    if (switch_app) {
        blank();
        const auto queued = data::queue_position_of(data, p->id);
        const std::string pos = queued ? std::to_string(*queued) : "";
        line(tr("Failover queue", "故障转移队列"),
             {{queued ? tr("Queued #" + pos, "已加入 #" + pos) : tr("Not in queue", "未加入队列"), {}}});
        line(tr("Queue ordering", "队列排序"),
             {{tr("Uses provider order; moving queue entries can also reorder providers.",
                  "使用供应商顺序；移动队列项也可能重排供应商。"),
               {}}});
    }
    if (has_quota) {
        blank();
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        for (const auto& [l, value] : provider_quota_detail(data.quota_cache.get(p->id), t, now)) line(l, value);
    }
}

void draw_not_built(Buffer& b, const Theme& t, Rect r) {
    Rect in = block(b, r, "", fg(t.dim));
    b.put(in.x + 1, in.y, tr("This page is not available in this build.", "此页面在当前版本中不可用。"), fg(t.dim),
          in.right());
}

void draw_filter(Buffer& b, const navigation::App& app, const Theme& t, Rect r) {
    Style border = app.filter_editing ? fg(t.accent) : fg(t.dim);
    Rect in = block(b, r, tr("Filter", "过滤"), border);
    Rect in2 = block(b, in, "🔎 ", border);
    if (in2.h <= 0) return;
    draw_input(b, in2.x, in2.y, in2.right(), app.active_filter_input(), app.filter_editing);
}

Color toast_colour(const navigation::Toast& toast, const Theme& t) {
    return toast.level == navigation::ToastLevel::Error     ? t.err
           : toast.level == navigation::ToastLevel::Warning ? t.warn
                                                            : t.accent;
}

// What a toast shows: its kind's mark, a space, then the message.
std::string toast_text(const navigation::Toast& toast) {
    const char* mark = toast.level == navigation::ToastLevel::Error     ? " ✗ "
                       : toast.level == navigation::ToastLevel::Warning ? " ! "
                       : toast.level == navigation::ToastLevel::Success ? " ✓ "
                                                                        : " ℹ ";
    return mark + (" " + toast.message);
}

// A text taller than its box loses its middle, not its end: the end of an
// error says what went wrong (a long path comes before it).
void keep_the_end(std::vector<std::string>& rows, std::size_t room) {
    if (rows.size() <= room) return;
    if (room < 3) {
        rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(room));
        return;
    }
    const std::size_t head = (room - 1) / 2, tail = room - 1 - head;
    std::vector<std::string> cut(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(head));
    cut.emplace_back("…");
    cut.insert(cut.end(), rows.end() - static_cast<std::ptrdiff_t>(tail), rows.end());
    rows = std::move(cut);
}

// The toast is a box centred in the content area, its lines centred in it:
// 28 to 72 columns wide, at least five rows high where the area allows,
// its text wrapped at spaces (a word wider than a row broken where it is full).
void draw_toast_box(Buffer& b, const navigation::App& app, const Theme& t, Rect area) {
    if (!app.toast) return;
    std::vector<std::string> lines;
    const std::string text = toast_text(*app.toast);
    std::string_view rest = text;
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
        lines.emplace_back(rest.substr(0, nl));
    lines.emplace_back(rest);
    int widest = 0;
    for (const auto& l : lines) widest = std::max(widest, text_width(l));
    const int most_w = area.w < 5 ? 1 : std::min(area.w - 4, 72);
    const int w = std::min(std::max(widest + 8, 28), most_w);
    std::vector<std::string> rows;
    for (const auto& l : lines)
        for (auto& piece : frame::wrap_words(l, std::max(w - 2, 1))) rows.push_back(std::move(piece));
    const int most_h = std::max(area.h - 4, 1);
    const int h = std::min({std::max(static_cast<int>(rows.size()) + 2, std::min(most_h, 5)), most_h, area.h});
    keep_the_end(rows, static_cast<std::size_t>(std::max(h - 2, 1)));
    Rect box{area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
    // A text edited under it is out of sight: so is its cursor.
    if (const auto& at = b.cursor(); at && box.contains(*at)) b.hide_cursor();
    b.fill(box, Style{});
    const Color c = toast_colour(*app.toast, t);
    Rect in = block(b, box, "", t.no_color ? Style{{}, {}, true} : Style{c, t.surface, true});
    const int spare = in.h - static_cast<int>(rows.size());
    int y = in.y + (spare >= 2 ? spare / 2 : 0);
    for (const auto& row : rows) {
        if (y >= in.bottom()) break;
        const int x = in.x + std::max(0, (in.w - text_width(row)) / 2);
        b.put(x, y++, row, t.no_color ? Style{{}, {}, true} : Style{c, t.surface, true}, in.right());
    }
}

// Key hints as a chip group: each key bold with a space either side, a
// space and its label; two spaces between hints and one closing space, all
// in the group's colours; then one plain space. A hint that would not fit
// whole is left out with the ones after it (the help page lists them all).
int draw_chip_group(Buffer& b, int x, int y, int max_x, const std::vector<frame::Hint>& hints, Style group) {
    Style key = group;
    key.bold = true;
    for (std::size_t i = 0; i < hints.size(); ++i) {
        const int w = (i > 0 ? 2 : 0) + text_width(hints[i].first) + 3 + text_width(hints[i].second);
        if (x + w + 1 > max_x) break;
        if (i > 0) x = b.put(x, y, "  ", group, max_x);
        x = b.put(x, y, " " + hints[i].first + " ", key, max_x);
        x = b.put(x, y, " " + hints[i].second, group, max_x);
    }
    x = b.put(x, y, " ", group, max_x);
    return b.put(x, y, " ", {}, max_x);
}

void draw_footer(Buffer& b, const navigation::App& app, const data::UiData& data, const Theme& t, Rect r) {
    if (r.h <= 0) return;
    if (app.filter_editing) {
        b.put(
            r.x, r.y,
            frame::fit(
                tr("Type to filter, Enter apply, Esc clear & exit", "输入关键字过滤，Enter 应用，Esc 清空并退出"), r.w),
            fg(t.dim), r.right());
        return;
    }
    // P on the home page gives a managed route back; it is named only there
    // and only while such a route serves the current app: this build starts
    // no background route, and a foreground proxy stops in its own terminal.
    const bool proxy_hint = app.route.kind == RouteKind::Main &&
                            data.proxy.app_route_state(app.app_type) == data::RouteState::Routed && data.proxy.managed;
    const std::string proxy_label = tr("proxy off", "代理关");
    if (t.no_color) {
        std::vector<std::string> left_out;
        b.put(r.x, r.y,
              frame::fit_hints(
                  tr("←→ menu/content  ↑↓ move", "←→ 菜单/内容  ↑↓ 移动") + "  " +
                      (proxy_hint ? "P " + proxy_label + "  " : std::string()) +
                      tr("[ ] switch app  / filter  Esc back  ? help", "[ ] 切换应用  / 过滤  Esc 返回  ? 帮助"),
                  r.w, &left_out),
              Style{}, r.right());
        for (auto& hint : left_out) b.note_left_out(std::move(hint), {});
        return;
    }
    const ColorMode mode = detect_color_mode();
    const Style global{color_for_mode(mode, 0xFFFFFF), color_for_mode(mode, 0x6571A0)};
    const Style context{color_for_mode(mode, 0x6C6C6C), color_for_mode(mode, 0xF8F8F8)};
    int x = draw_chip_group(b, r.x, r.y, r.right(),
                            {{"←→", tr("menu/content", "菜单/内容")}, {"↑↓", tr("move", "移动")}}, global);
    std::vector<frame::Hint> hints;
    if (proxy_hint) hints.emplace_back("P", proxy_label);
    hints.insert(hints.end(), {{"[ ]", tr("switch app", "切换应用")},
                               {"/", tr("filter", "过滤")},
                               {"Esc", tr("back", "返回")},
                               {"?", tr("help", "帮助")}});
    draw_chip_group(b, x, r.y, r.right(), hints, context);
}

void draw_overlay(Buffer& b, const navigation::App& app, const data::UiData& data, const Theme& t) {
    const auto& o = app.overlay();
    if (o.kind == navigation::Overlay::Kind::None) return;
    if (const auto* m = overlay_module(app.table(), o.kind); m && m->view) {
        m->view(b, app, data);
        return;
    }
    int w = text_width(o.title) + 4;
    for (const auto& l : o.lines) w = std::max(w, text_width(l) + 4);
    int h = static_cast<int>(o.lines.size()) + 2;
    const std::string hint = dialogs::confirm_hint(o.confirm);
    if (o.kind == navigation::Overlay::Kind::Confirm) {
        h += 2;
        w = std::max(w, text_width(hint) + 4);
    }
    Rect r = centered(b.overlay_area(), std::max(w, 30), h);
    b.fill(r, Style{});
    Rect in = block(b, r, o.title, fg(t.accent, true));
    int y = in.y;
    for (std::size_t i = static_cast<std::size_t>(std::max(0, o.scroll)); i < o.lines.size() && y < in.bottom(); ++i)
        b.put(in.x + 1, y++, o.lines[i], Style{}, in.right());
    if (o.kind == navigation::Overlay::Kind::Confirm && in.h >= 2)
        b.put(in.x + 1, in.bottom() - 1, hint, fg(t.dim), in.right());
}

} // namespace

void add_to(ModuleTable& table) {
    table.page_view(RouteKind::Main, [](Buffer& b, const navigation::App& app, const data::UiData& data, Rect area) {
        render_main_page(b, app, data, area, make_theme(app.app_type));
    });
    table.page_view(RouteKind::Providers,
                    [](Buffer& b, const navigation::App& app, const data::UiData& data, Rect area) {
                        draw_providers(b, app, data, make_theme(app.app_type), area);
                    });
    table.page_view(RouteKind::ProviderDetail,
                    [](Buffer& b, const navigation::App& app, const data::UiData& data, Rect area) {
                        draw_detail(b, app, data, make_theme(app.app_type), area);
                    });
}

void draw(Buffer& b, const navigation::App& app, const data::UiData& data) {
    const Theme t = make_theme(app.app_type);
    b.clear();
    const Rect all = b.area();
    if (all.w <= 0 || all.h <= 0) return;
    const int header_h = std::min(3, all.h);
    const int footer_h = all.h > header_h ? 1 : 0;
    Rect header{0, 0, all.w, header_h};
    Rect body{0, header_h, all.w, std::max(0, all.h - header_h - footer_h)};
    Rect footer{0, all.h - footer_h, all.w, footer_h};
    draw_header(b, app, data, t, header);
    const int mw = std::min(menu_width(t), body.w);
    draw_menu(b, app, t, {body.x, body.y, mw, body.h});
    Rect content{body.x + mw, body.y, body.w - mw, body.h};
    b.set_overlay_area(content);
    if (app.filter_bar_shown()) {
        const int fh = std::min(5, content.h);
        draw_filter(b, app, t, {content.x, content.y, content.w, fh});
        content = {content.x, content.y + fh, content.w, content.h - fh};
    }
    bool screen_drawn = false;
    if (content.w > 0 && content.h > 0) {
        for (const auto& screen : app.table().screen_views)
            if (!screen_drawn && screen(b, app, data, content)) screen_drawn = true;
    }
    if (content.w > 0 && content.h > 0 && !screen_drawn) {
        if (const auto* p = page(app.table(), app.route.kind); p && p->view) p->view(b, app, data, content);
        else draw_not_built(b, t, content);
    }
    draw_footer(b, app, data, t, footer);
    // An open overlay covers what is under it: only a text it edits itself
    // shows the cursor.
    if (app.overlay().kind != navigation::Overlay::Kind::None) b.hide_cursor();
    draw_overlay(b, app, data, t);
    // Last, over an open overlay: a failure that opened a box of its own
    // (the resume command) still says why.
    draw_toast_box(b, app, t, b.overlay_area());
}

} // namespace brindle::cli::tui::frame
