#include "cli/tui/pages/pages.h"
#include "core/test_switch.h"
#include "process/desktop_open.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "cli/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/state/modules.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "openclaw_config/openclaw_config.h"
#include "config_dir/config.h"

namespace brindle::cli::tui::pages {

using app::RouteKind;

bool owns(RouteKind route) {
    switch (route) {
        case RouteKind::Usage:
        case RouteKind::UsageDetails:
        case RouteKind::UsageLogDetail:
        case RouteKind::Pricing:
        case RouteKind::Sessions:
        case RouteKind::Config:
        case RouteKind::ConfigWebDav:
        case RouteKind::ConfigOpenClawWorkspace:
        case RouteKind::ConfigOpenClawDailyMemory:
        case RouteKind::ConfigOpenClawEnv:
        case RouteKind::ConfigOpenClawTools:
        case RouteKind::ConfigOpenClawAgents:
        case RouteKind::HermesMemory:
        case RouteKind::Settings:
        case RouteKind::SettingsProxy:
        case RouteKind::SettingsAccounts: return true;
        default: return false;
    }
}

PageState& state(app::App& app) {
    if (!app.pages) app.pages = std::make_shared<PageState>();
    return *app.pages;
}

const PageState& state(const app::App& app) {
    static const PageState empty;
    return app.pages ? *app.pages : empty;
}

bool PageState::is_range_loading(int app, UsageRangeKind range, std::int64_t start, std::int64_t end) const {
    const bool custom = range == UsageRangeKind::Custom;
    return std::any_of(usage_in_flight.begin(), usage_in_flight.end(), [&](const UsageRequest& r) {
        if (r.app != app) return false;
        const bool other_custom = r.range == UsageRangeKind::Custom;
        return custom && other_custom ? r.start == start && r.end == end : !custom && !other_custom;
    });
}

void mark_stale(app::App& app) {
    auto& s = state(app);
    s.stale = true;
    s.usage_cache.clear();
    ++s.data_epoch;
    // A load still running read the data before the change: ask again.
    s.loading_key.clear();
}

app::Action report(app::App& app, const error::Status& status, bool reload) {
    if (!status) app.push_toast(cli::i18n::error_shown(status.error()), app::ToastLevel::Error);
    mark_stale(app);
    return reload ? app::Action{app::ActionKind::Refresh} : app::Action{};
}

void open_text_view(app::App& app, std::string title, std::vector<std::string> lines) {
    dialogs::open_text_view(app, app::Overlay::Kind::TextView, std::move(title), std::move(lines));
}

std::optional<std::string> open_folder(const std::filesystem::path& dir) {
    if (core::test_switch("BRINDLE_TEST_DISABLE_OPEN")) return std::nullopt;
    if (auto why = process::open_in_desktop(dir)) return "Failed to open directory " + dir.string() + ": " + *why;
    return std::nullopt;
}

namespace {

// The env, tools and agents.defaults sections with the health findings (as
// the snapshot reads them) and the model choices of the agents page.
void load_openclaw_sections(PageData& d) {
    d.openclaw_config_path = openclaw_config::get_config_path().string();
    auto sections = data::load_openclaw_sections();
    if (!sections) {
        d.error = cli::i18n::error_shown(sections.error());
        return;
    }
    d.openclaw_env = std::move(sections->env);
    d.openclaw_tools = std::move(sections->tools);
    d.openclaw_agents = std::move(sections->agents_defaults);
    d.openclaw_warnings = std::move(sections->warnings);
    // The model choices of the agents page come from the stored OpenClaw providers.
    if (auto db = database::Database::init()) {
        if (auto all = database::dao::providers::get_all_providers(**db, "openclaw")) {
            std::vector<openclaw::ProviderModels> providers;
            for (const auto& [id, p] : *all) providers.push_back({p.id, p.name, p.settings_config});
            d.model_choices = openclaw::model_ref_choices(providers);
        }
    }
}

void load_into(app::App& app, PageData& d) {
    const core::AppType a = app.app_type;
    auto& s = state(app);
    switch (app.route.kind) {
        case RouteKind::Config:
        case RouteKind::ConfigWebDav: {
            d.config_dir = brindle::config_dir::get_app_config_dir();
            d.config_file = d.config_dir / "brindle.db";
            if (auto list = services::backup::list_backups(d.config_file)) d.backups = std::move(*list);
            else d.error = cli::i18n::error_shown(list.error());
            break;
        }
        case RouteKind::Settings:
        case RouteKind::SettingsProxy:
        case RouteKind::SettingsAccounts: {
            if (auto p = load_proxy_settings(a)) d.proxy = *p;
            else d.error = cli::i18n::error_shown(p.error());
            break;
        }
        case RouteKind::Usage:
        case RouteKind::UsageDetails:
        case RouteKind::UsageLogDetail: {
            if (auto u = load_usage(a, s.usage_range, s.custom_start, s.custom_end)) d.usage = std::move(*u);
            else d.error = cli::i18n::error_shown(u.error());
            break;
        }
        case RouteKind::Pricing: {
            if (auto p = load_pricing(a)) {
                d.pricing = std::move(p->rows);
                d.unpriced_models = p->unpriced_models;
                d.unpriced_tokens = p->unpriced_tokens;
                d.unpriced_cost_usd = p->unpriced_cost_usd;
            } else d.error = cli::i18n::error_shown(p.error());
            break;
        }
        case RouteKind::ConfigOpenClawWorkspace:
        case RouteKind::ConfigOpenClawDailyMemory: {
            if (auto ws = data::load_openclaw_workspace()) {
                d.workspace_dir = std::move(ws->dir);
                d.workspace_files = std::move(ws->files);
                d.daily_files = std::move(ws->daily_memory_files);
            } else d.error = cli::i18n::error_shown(ws.error());
            break;
        }
        case RouteKind::ConfigOpenClawEnv:
        case RouteKind::ConfigOpenClawTools:
        case RouteKind::ConfigOpenClawAgents: load_openclaw_sections(d); break;
        case RouteKind::HermesMemory: {
            if (auto m = data::load_hermes_memory()) {
                d.memory_dir = std::move(m->dir);
                d.memory_text = std::move(m->memory);
                d.user_text = std::move(m->user_profile);
                d.memory_settings = m->settings;
            } else d.error = cli::i18n::error_shown(m.error());
            break;
        }
        default: break;
    }
}

} // namespace

namespace {

// The page shows `d`, loaded for `key`; no load is running any more.
void show_loaded(PageState& s, std::shared_ptr<PageData> d, int route, core::AppType a, const std::string& key) {
    s.data = std::move(d);
    s.loaded_route = route;
    s.loaded_app = static_cast<int>(a);
    s.loaded_key = key;
    s.loading.reset();
    s.loading_key.clear();
}

// Keeps a view's figures by what they were asked for; bounded, since custom
// ranges could otherwise pile up.
void keep_page_data(PageState& s, const std::string& key, const std::shared_ptr<PageData>& d) {
    constexpr std::size_t kMostCached = 16;
    if (s.usage_cache.size() >= kMostCached && !s.usage_cache.contains(key)) s.usage_cache.clear();
    s.usage_cache[key] = d;
}

// Starts the load of a usage or pricing page on a worker. A custom range
// interrupts the custom range loading before it (only one is ever wanted),
// and a change of the data the load that read them before; otherwise a fixed
// range or the prices run to their end, and an answer for a view no longer
// shown is kept for when it comes back. The page keeps showing the
// data it has while the same view is reloaded, and shows loading otherwise.
void start_page_load(app::App& app, int route, const std::string& key) {
    auto& s = state(app);
    const bool pricing = route == static_cast<int>(RouteKind::Pricing);
    const UsageRangeKind range = s.usage_range;
    const bool custom = !pricing && range == UsageRangeKind::Custom;
    // A load that read the data before they changed is of no use any more.
    if (s.loading && ((s.loading_custom && custom) || s.loading_epoch != s.data_epoch)) s.loading->cancel();
    auto ticket = std::make_shared<PageLoadTicket>();
    s.loading = ticket;
    s.loading_custom = custom;
    s.loading_epoch = s.data_epoch;
    s.loading_key = key;
    const std::uint64_t generation = ++s.load_generation;
    if (s.loaded_key != key) {
        auto cached = s.usage_cache.find(key);
        s.data = cached == s.usage_cache.end() ? nullptr : cached->second;
    }
    s.stale = false;
    const core::AppType a = app.app_type;
    const std::int64_t start = s.custom_start, end = s.custom_end;
    const std::uint64_t epoch = s.data_epoch;
    const PageState::UsageRequest asked{static_cast<int>(a), range, start, end};
    if (!pricing) s.usage_in_flight.insert(asked);
    auto job = [=]() -> JobResult {
        auto d = std::make_shared<PageData>();
        if (pricing) {
            if (auto p = load_pricing(a, ticket.get())) {
                d->pricing = std::move(p->rows);
                d->unpriced_models = p->unpriced_models;
                d->unpriced_tokens = p->unpriced_tokens;
                d->unpriced_cost_usd = p->unpriced_cost_usd;
            } else d->error = cli::i18n::error_shown(p.error());
        } else if (auto u = load_usage(a, range, start, end, ticket.get())) d->usage = std::move(*u);
        else d->error = cli::i18n::error_shown(u.error());
        return [=](app::App& ui) {
            auto& st = state(ui);
            st.usage_in_flight.erase(asked);
            // A view no longer shown keeps its figures for when it comes back.
            if (st.load_generation != generation) {
                if (d->error.empty() && !ticket->cancelled() && st.data_epoch == epoch) keep_page_data(st, key, d);
                return;
            }
            if (ticket->cancelled()) {
                // Stopped while it was still the newest (the database was
                // released for a replacement): the page loads again.
                st.loading.reset();
                st.loading_key.clear();
                st.stale = true;
                return;
            }
            if (!d->error.empty()) ui.push_toast("Usage/pricing refresh failed: " + d->error, app::ToastLevel::Warning);
            else keep_page_data(st, key, d);
            show_loaded(st, d, route, a, key);
        };
    };
    if (!worker_present(Worker::UsagePricing)) {
        s.usage_in_flight.erase(asked);
        if (custom) {
            // A custom range is read only off the UI thread: it can span the whole log.
            app.push_toast("Usage/pricing worker is not running; custom range cannot be loaded.",
                           app::ToastLevel::Warning);
            auto none = std::make_shared<PageData>();
            none->usage.emplace();
            show_loaded(s, none, route, a, key);
            return;
        }
        // The fixed ranges and the prices come here, with the data, as a
        // load of the whole snapshot brings them.
        if (auto shown = job()) shown(app);
        return;
    }
    // A custom range can read the whole log: it runs on a thread of its own,
    // so the fixed ranges and the pricing page never wait behind it. Only the
    // newest of the loads waiting for either runs.
    std::optional<std::string> failure;
    if (custom) failure = run_custom_usage_load(std::move(job));
    // Of the loads waiting for the worker, the newest of each view (app and
    // range, or the app's prices) runs.
    else if (send_to_worker(Worker::UsagePricing, std::move(job), key) != Sent::Queued)
        failure = std::string("Usage/pricing refresh request failed: ") + kClosedChannel;
    if (!failure) return;
    s.usage_in_flight.erase(asked);
    // Nothing was asked: the page says why instead of asking again at every frame.
    auto failed = std::make_shared<PageData>();
    failed->error = *failure;
    show_loaded(s, failed, route, a, key);
}

} // namespace

namespace usage {

std::string usage_key(const app::App& app, UsageRangeKind range) {
    const auto& s = state(app);
    return std::to_string(static_cast<int>(RouteKind::Usage)) + "|" + std::to_string(static_cast<int>(app.app_type)) +
           "|" + std::to_string(static_cast<int>(range)) + "|" + std::to_string(s.custom_start) + "|" +
           std::to_string(s.custom_end);
}

const UsageData* usage_known(const app::App& app, UsageRangeKind range) {
    const auto& s = state(app);
    const std::string key = usage_key(app, range);
    if (s.data && s.loaded_key == key && s.data->usage) return &*s.data->usage;
    auto cached = s.usage_cache.find(key);
    return cached != s.usage_cache.end() && cached->second->usage ? &*cached->second->usage : nullptr;
}

} // namespace usage

void prepare(app::App& app) {
    // The Sessions page keeps its own lists, filled by the sessions worker.
    if (!owns(app.route.kind) || app.route.kind == RouteKind::Sessions) return;
    auto& s = state(app);
    const int route = static_cast<int>(app.route.kind);
    const int a = static_cast<int>(app.app_type);
    // The usage pages share one load; so do the settings pages and the config pages.
    auto family = [](int r) {
        switch (static_cast<RouteKind>(r)) {
            case RouteKind::UsageDetails:
            case RouteKind::UsageLogDetail: return static_cast<int>(RouteKind::Usage);
            case RouteKind::SettingsProxy:
            case RouteKind::SettingsAccounts: return static_cast<int>(RouteKind::Settings);
            case RouteKind::ConfigWebDav: return static_cast<int>(RouteKind::Config);
            default: return r;
        }
    };
    // The usage and pricing pages read the request log, which can hold millions
    // of rows: they load on a worker, and a newer request interrupts the older.
    if (family(route) == static_cast<int>(RouteKind::Usage) || route == static_cast<int>(RouteKind::Pricing)) {
        const std::string key = family(route) == static_cast<int>(RouteKind::Usage)
                                    ? usage::usage_key(app, s.usage_range)
                                    : std::to_string(family(route)) + "|" + std::to_string(a);
        if (!s.stale && s.data && s.loaded_key == key) return;
        if (s.loading && s.loading_key == key) return;
        start_page_load(app, route, key);
        return;
    }
    if (!s.stale && s.data && family(s.loaded_route) == family(route) && s.loaded_app == a) return;
    // A usage or pricing load still running is for a page no longer shown.
    if (s.loading) s.loading->cancel();
    s.loading.reset();
    s.usage_in_flight.clear();
    s.loading_key.clear();
    ++s.load_generation;
    auto d = std::make_shared<PageData>();
    load_into(app, *d);
    if (!d->error.empty())
        app.push_toast(i18n::tr("Failed to load this page: ", "页面数据加载失败: ") + d->error,
                       app::ToastLevel::Warning);
    s.data = std::move(d);
    s.loaded_route = route;
    s.loaded_app = a;
    s.loaded_key.clear();
    s.stale = false;
}

void wait_page_load(app::App& app) {
    wait_jobs();
    drain_jobs(app);
}

app::Action handle_key(app::App& app, const data::UiData& data, const KeyEvent& key) {
    prepare(app);
    switch (app.route.kind) {
        case RouteKind::Config: return config::handle_config_key(app, key);
        case RouteKind::ConfigWebDav: return config::handle_webdav_key(app, key);
        case RouteKind::Settings: return config::handle_settings_key(app, key);
        case RouteKind::SettingsProxy: return config::handle_proxy_key(app, data, key);
        case RouteKind::SettingsAccounts: return config::handle_accounts_key(app, key);
        case RouteKind::Usage: return usage::handle_usage_key(app, key);
        case RouteKind::UsageDetails:
        case RouteKind::UsageLogDetail: return usage::handle_details_key(app, key);
        case RouteKind::Pricing: return usage::handle_pricing_key(app, key);
        case RouteKind::Sessions: return sessions::handle_key(app, key);
        case RouteKind::ConfigOpenClawWorkspace: return openclaw::handle_workspace_key(app, key);
        case RouteKind::ConfigOpenClawDailyMemory: return openclaw::handle_daily_key(app, key);
        case RouteKind::HermesMemory: return openclaw::handle_hermes_key(app, key);
        case RouteKind::ConfigOpenClawEnv: return openclaw::handle_env_key(app, key);
        case RouteKind::ConfigOpenClawTools: return openclaw::handle_tools_key(app, key);
        case RouteKind::ConfigOpenClawAgents: return openclaw::handle_agents_key(app, key);
        default: return {};
    }
}

void draw(Buffer& b, const app::App& app, const data::UiData& data, Rect area) {
    (void)data;
    const Theme t = theme_for(app.app_type);
    switch (app.route.kind) {
        case RouteKind::Config: config::render_config(b, app, area, t); break;
        case RouteKind::ConfigWebDav: config::render_webdav(b, app, area, t); break;
        case RouteKind::Settings: config::render_settings(b, app, area, t); break;
        case RouteKind::SettingsProxy: config::render_proxy_settings(b, app, area, t); break;
        case RouteKind::SettingsAccounts: config::render_accounts(b, app, area, t); break;
        case RouteKind::Usage: usage::render_usage(b, app, area, t); break;
        case RouteKind::UsageDetails: usage::render_details(b, app, area, t); break;
        case RouteKind::UsageLogDetail: usage::render_log_detail(b, app, area, t); break;
        case RouteKind::Pricing: usage::render_pricing(b, app, area, t); break;
        case RouteKind::Sessions: sessions::render(b, app, area, t); break;
        case RouteKind::ConfigOpenClawWorkspace: openclaw::render_workspace(b, app, area, t); break;
        case RouteKind::ConfigOpenClawDailyMemory: openclaw::render_daily(b, app, area, t); break;
        case RouteKind::HermesMemory: openclaw::render_hermes(b, app, area, t); break;
        case RouteKind::ConfigOpenClawEnv:
        case RouteKind::ConfigOpenClawTools:
        case RouteKind::ConfigOpenClawAgents: openclaw::render_section(b, app, area, t); break;
        default: break;
    }
    // A page whose data could not be read says why, on its own frame (the
    // usage overview shows it in place of its figures).
    if (app.route.kind == RouteKind::Usage || app.route.kind == RouteKind::Sessions) return;
    const auto& s = state(app);
    if (!s.data || s.data->error.empty() || area.h < 4 || area.w < 6) return;
    const int y = area.bottom() - 2;
    for (int x = area.x + 1; x < area.right() - 1; ++x) b.put(x, y, " ", Style{}, area.right() - 1);
    b.put(area.x + 2, y, fit("⚠ " + i18n::tr("Failed to load: ", "加载失败: ") + s.data->error, area.w - 4),
          t.fg(t.warn, true), area.right() - 1);
}

} // namespace brindle::cli::tui::pages
