#include "cli/tui/views.h"

#include <algorithm>

#include "cli/commands/provider_input.h"
#include "cli/i18n.h"
#include "cli/tui/pages_providers_quota.h"
#include "cli/tui/registry.h"
#include "cli/tui/widgets.h"

namespace brindle::cli::tui::ui {

using app::RouteKind;
using i18n::tr;

namespace {

int menu_width(const Theme& t) {
    // The widest label text over every app's menu in both languages.
    static const int widest = [] {
        int w = 0;
        for (const char* s : {"Home", "Providers", "Usage", "Sessions", "MCP Servers", "Prompts", "Memory",
                              "Configuration", "Skills", "Workspace Files", "Env Variables", "Tool Permissions",
                              "Agents Config", "Settings", "Exit", "Workspace 文件管理", "MCP 服务器"})
            w = std::max(w, text_width(s));
        return w;
    }();
    return (t.no_color ? 2 : 0) + 6 + std::max(10, widest + 2);
}

std::string strip_vs16(std::string s) {
    for (std::size_t p; (p = s.find("\xEF\xB8\x8F")) != std::string::npos;) s.erase(p, 3);
    return s;
}

void draw_header(Buffer& b, const app::App& app, const data::UiData& data, const Theme& t, Rect r) {
    Rect in = block(b, r, "", fg(t.dim));
    if (in.w <= 0 || in.h <= 0) return;
    int x = b.put(in.x, in.y, "  brindle", fg(t.no_color ? Color{} : t.white, true), in.right());
    std::string badge;
    if (app.app_type == AppType::Claude || app.app_type == AppType::Codex || app.app_type == AppType::Gemini)
        badge = "  " + (data.proxy.routed ? tr("Proxy: On", "代理: 开") : tr("Proxy: Off", "代理: 关")) + "  ";
    const int bw = text_width(badge);
    const int right_start = std::max(x, in.right() - bw);
    x += 2;
    for (AppType a : app.visible_apps) {
        const std::string tab = " " + std::string(app_id(a)) + " ";
        Style s = a == app.app_type ? t.selected() : Style{t.no_color ? Color{} : t.white, t.surface};
        if (x + text_width(tab) > right_start) break;
        x = b.put(x, in.y, tab, s, right_start);
        x = b.put(x, in.y, " ", {}, right_start);
    }
    if (!badge.empty()) {
        Style s = data.proxy.routed ? t.selected() : Style{t.no_color ? Color{} : t.white, t.surface, true};
        b.put(right_start, in.y, badge, s, in.right());
    }
}

void draw_menu(Buffer& b, const app::App& app, const Theme& t, Rect r) {
    Style border = app.content_focus ? fg(t.dim) : fg(t.accent, true);
    Rect in = block(b, r, tr("Menu", "菜单"), border);
    const auto& menu = app::menu_for_app(app.app_type);
    for (std::size_t i = 0; i < menu.size() && static_cast<int>(i) < in.h; ++i) {
        const int y = in.y + static_cast<int>(i);
        const bool sel = i == app.nav_index;
        Style s = sel ? t.selected() : Style{};
        if (sel) b.fill({in.x, y, in.w, 1}, s);
        int x = in.x;
        if (t.no_color) x = b.put(x, y, sel ? "➤ " : "  ", s, in.right());
        std::string label = app::nav_label(menu[i]);
        auto sp = label.find(' ');
        std::string icon = strip_vs16(label.substr(0, sp));
        std::string text = sp == std::string::npos ? label : label.substr(sp + 1);
        b.put(x + 1, y, icon, s, std::min(x + 3, in.right()));
        b.put(x + 4, y, text, s, in.right());
    }
}

std::string masked_key(const std::string& key) {
    if (key.empty()) return "-";
    return commands::provider_input::mask_secret(key);
}

void draw_provider_rows(Buffer& b, const app::App& app, const data::UiData& data, const Theme& t, Rect in,
                        bool focused) {
    const auto rows = app.visible_providers(data);
    if (in.h <= 0) return;
    b.put(in.x, in.y, tr("  Name", "  名称"), fg(t.dim, true), in.x + in.w / 2);
    b.put(in.x + in.w / 2, in.y, tr("API URL", "API 地址"), fg(t.dim, true), in.right());
    if (rows.empty()) {
        if (in.h > 1)
            b.put(in.x, in.y + 1,
                  data.providers.empty() ? tr("No providers.", "暂无供应商。")
                                         : tr("No providers match the filter.", "没有匹配过滤的供应商。"),
                  fg(t.dim), in.right());
        return;
    }
    const int visible = in.h - 1;
    const int sel = static_cast<int>(app.provider_selected);
    const int first = std::max(0, sel - visible + 1);
    for (int i = 0; i < visible && first + i < static_cast<int>(rows.size()); ++i) {
        const auto& p = data.providers[rows[static_cast<std::size_t>(first + i)]];
        const int y = in.y + 1 + i;
        const bool is_sel = focused && first + i == sel;
        Style s = is_sel ? t.selected() : Style{};
        if (is_sel) b.fill({in.x, y, in.w, 1}, s);
        std::string mark = p.is_current ? "✓ " : "  ";
        int x = b.put(in.x, y, mark, is_sel ? s : fg(t.ok, true), in.x + in.w / 2 - 1);
        x = b.put(x, y, p.name, s, in.x + in.w / 2 - 1);
        if (p.is_current || first + i == sel)
            if (auto quota = provider_quota_ui::quota_line(app, p.id))
                b.put(x, y, "  (" + *quota + ")", is_sel ? s : fg(t.dim), in.x + in.w / 2 - 1);
        b.put(in.x + in.w / 2, y, p.base_url.empty() ? "-" : p.base_url, is_sel ? s : fg(t.dim), in.right());
    }
}

void draw_home(Buffer& b, const app::App& app, const data::UiData& data, const Theme& t, Rect r) {
    Rect in = block(b, r, tr("Home", "首页"), fg(t.dim));
    if (in.h <= 0) return;
    const data::ProviderRow* current = nullptr;
    for (const auto& p : data.providers)
        if (p.is_current) current = &p;
    int y = in.y;
    auto line = [&](const std::string& label, const std::string& value, Style vs) {
        if (y >= in.bottom()) return;
        int x = b.put(in.x + 1, y, label, fg(t.dim), in.right());
        b.put(x + 1, y, value, vs, in.right());
        ++y;
    };
    line(tr("App:", "应用:"), std::string(app_id(app.app_type)), fg(t.accent, true));
    line(tr("Current provider:", "当前供应商:"), current ? current->name : tr("(none)", "（无）"), Style{});
    line(tr("API URL:", "API 地址:"), current && !current->base_url.empty() ? current->base_url : "-", fg(t.info));
    line(tr("Providers:", "供应商数量:"), std::to_string(data.providers.size()), Style{});
    line(tr("Proxy:", "代理:"),
         data.proxy.running ? tr("running", "运行中") + " " + data.proxy.address : tr("stopped", "未运行"),
         data.proxy.running ? fg(t.ok) : fg(t.dim));
    if (data.proxy.running) {
        line(tr("Requests:", "请求数:"), std::to_string(data.proxy.total_requests), Style{});
        if (data.proxy.current_provider) line(tr("Serving:", "当前转发:"), *data.proxy.current_provider, Style{});
    }
    ++y;
    if (y + 2 < in.bottom()) {
        Rect list{in.x, y, in.w, in.bottom() - y};
        Rect li = block(b, list, tr("Providers", "供应商"), fg(t.dim));
        draw_provider_rows(b, app, data, t, li, false);
    }
}

void draw_providers(Buffer& b, const app::App& app, const data::UiData& data, const Theme& t, Rect r) {
    Style border = app.content_focus ? fg(t.accent, true) : fg(t.dim);
    Rect in = block(b, r, tr("Providers", "供应商"), border);
    draw_provider_rows(b, app, data, t, in, app.content_focus);
}

void draw_detail(Buffer& b, const app::App& app, const data::UiData& data, const Theme& t, Rect r) {
    Style border = app.content_focus ? fg(t.accent, true) : fg(t.dim);
    Rect in = block(b, r, tr("Provider Detail", "供应商详情"), border);
    const data::ProviderRow* p = nullptr;
    for (const auto& row : data.providers)
        if (row.id == app.route.id) p = &row;
    if (!p) {
        b.put(in.x + 1, in.y, tr("Provider not found.", "未找到供应商。"), fg(t.warn), in.right());
        return;
    }
    int y = in.y;
    auto line = [&](const std::string& label, const std::string& value) {
        if (y >= in.bottom()) return;
        int x = b.put(in.x + 1, y, label, fg(t.dim), in.x + 16);
        (void)x;
        b.put(in.x + 16, y, value.empty() ? "-" : value, Style{}, in.right());
        ++y;
    };
    line(tr("Name", "名称"), p->name);
    line("ID", p->id);
    line(tr("API URL", "API 地址"), p->base_url);
    line(tr("API Key", "API 密钥"), masked_key(p->api_key));
    line(tr("Website", "网站"), p->website);
    line(tr("Category", "分类"), p->category);
    line(tr("Notes", "备注"), p->notes);
    line(tr("Current", "当前"), p->is_current ? tr("yes", "是") : tr("no", "否"));
    if (auto quota = provider_quota_ui::quota_line(app, p->id)) line(tr("Quota", "额度"), *quota);
}

void draw_not_built(Buffer& b, const Theme& t, Rect r) {
    Rect in = block(b, r, "", fg(t.dim));
    b.put(in.x + 1, in.y, tr("This page is not available in this build.", "此页面在当前版本中不可用。"), fg(t.dim),
          in.right());
}

void draw_filter(Buffer& b, const app::App& app, const Theme& t, Rect r) {
    Style border = app.filter_editing ? fg(t.accent) : fg(t.dim);
    Rect in = block(b, r, tr("Filter", "过滤"), border);
    Rect in2 = block(b, in, "🔎 ", border);
    if (in2.h <= 0) return;
    std::string text = app.filter;
    while (text_width(text) > in2.w - 1 && !text.empty()) text.erase(0, 1);
    int x = b.put(in2.x, in2.y, text, Style{}, in2.right());
    if (app.filter_editing && x < in2.right()) b.put(x, in2.y, " ", Style{{}, {}, false, true});
}

void draw_footer(Buffer& b, const app::App& app, const data::UiData& data, const Theme& t, Rect r) {
    if (r.h <= 0) return;
    if (app.toast) {
        Color c = app.toast->level == app::ToastLevel::Error     ? t.err
                  : app.toast->level == app::ToastLevel::Warning ? t.warn
                  : app.toast->level == app::ToastLevel::Success ? t.ok
                                                                 : t.info;
        b.put(r.x, r.y, " " + app.toast->message + " ",
              t.no_color ? Style{{}, {}, true, true} : Style{c, t.surface, true}, r.right());
        return;
    }
    if (app.filter_editing) {
        b.put(r.x, r.y,
              tr("Type to filter, Enter apply, Esc clear & exit", "输入关键字过滤，Enter 应用，Esc 清空并退出"),
              fg(t.dim), r.right());
        return;
    }
    if (app.content_focus) {
        if (const auto* hint = footer_hint(app.route.kind)) {
            if (auto text = (*hint)(app, data)) {
                b.put(r.x, r.y, *text, fg(t.dim), r.right());
                return;
            }
        }
    }
    b.put(r.x, r.y,
          tr("←→ menu/content  ↑↓ move  [ ] switch app  / filter  Esc back  ? help",
             "←→ 菜单/内容  ↑↓ 移动  [ ] 切换应用  / 过滤  Esc 返回  ? 帮助"),
          fg(t.dim), r.right());
}

void draw_overlay(Buffer& b, const app::App& app, const data::UiData& data, const Theme& t) {
    const auto& o = app.overlay;
    if (o.kind == app::Overlay::Kind::None) return;
    if (const auto* view = overlay_view(o.kind)) {
        (*view)(b, app, data);
        return;
    }
    int w = text_width(o.title) + 4;
    for (const auto& l : o.lines) w = std::max(w, text_width(l) + 4);
    int h = static_cast<int>(o.lines.size()) + 2;
    const std::string hint = tr("Enter/y confirm   Esc/n cancel", "Enter/y 确认   Esc/n 取消");
    if (o.kind == app::Overlay::Kind::Confirm) {
        h += 2;
        w = std::max(w, text_width(hint) + 4);
    }
    Rect r = centered(b.area(), std::max(w, 30), h);
    b.fill(r, Style{});
    Rect in = block(b, r, " " + o.title + " ", fg(t.accent, true));
    int y = in.y;
    for (std::size_t i = static_cast<std::size_t>(std::max(0, o.scroll)); i < o.lines.size() && y < in.bottom(); ++i)
        b.put(in.x + 1, y++, o.lines[i], Style{}, in.right());
    if (o.kind == app::Overlay::Kind::Confirm && in.h >= 2)
        b.put(in.x + 1, in.bottom() - 1, hint, fg(t.dim), in.right());
}

} // namespace

void draw(Buffer& b, const app::App& app, const data::UiData& data) {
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
    if (app.filter_editing || !app::normalized_filter(app.filter).empty()) {
        const int fh = std::min(5, content.h);
        draw_filter(b, app, t, {content.x, content.y, content.w, fh});
        content = {content.x, content.y + fh, content.w, content.h - fh};
    }
    bool screen_drawn = false;
    if (content.w > 0 && content.h > 0) {
        for (const auto& screen : screen_views())
            if (!screen_drawn && screen(b, app, data, content)) screen_drawn = true;
    }
    if (content.w > 0 && content.h > 0 && !screen_drawn) {
        if (const auto* view = page_view(app.route.kind)) (*view)(b, app, data, content);
        else switch (app.route.kind) {
                case RouteKind::Main: draw_home(b, app, data, t, content); break;
                case RouteKind::Providers: draw_providers(b, app, data, t, content); break;
                case RouteKind::ProviderDetail: draw_detail(b, app, data, t, content); break;
                default: draw_not_built(b, t, content); break;
            }
    }
    draw_footer(b, app, data, t, footer);
    draw_overlay(b, app, data, t);
}

} // namespace brindle::cli::tui::ui
