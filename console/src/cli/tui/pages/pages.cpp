#include "cli/tui/pages/pages.h"
#include "core/test_switch.h"
#include "process/desktop_open.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "openclaw_config/openclaw_config.h"
#include "config_dir/config.h"
#include "cli/tui/pages/usage_page.h"

namespace brindle::cli::tui::pages {

using terminal::Buffer, terminal::KeyEvent, terminal::Rect, terminal::Style;

using navigation::RouteKind;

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

const PageData& page_data(const navigation::App& app) {
    static const PageData empty;
    const auto& s = app.loaded_page();
    return s.data ? *s.data : empty;
}

void mark_stale(navigation::App& app) {
    app.loaded_page().stale = true;
    // The usage shown was read before the change: it is asked for again (a
    // whole reload of the snapshot brings it too), and the answers to the
    // loads still running are not wanted.
    auto& usage = page_part<data::UsagePageState>(app);
    usage.stale = true;
    usage.custom_again = true;
    usage.pending.clear();
    usage.in_flight.clear();
    usage.failure.reset();
}

void usage_reloaded(navigation::App& app) {
    page_part<data::UsagePageState>(app).stale = false;
}

navigation::Action report(navigation::App& app, const error::Status& status, bool reload) {
    if (!status) app.push_toast(cli::base::i18n::error_for_ui(status.error()), navigation::ToastLevel::Error);
    mark_stale(app);
    return reload ? navigation::Action{navigation::ActionKind::Refresh} : navigation::Action{};
}

void open_text_view(navigation::App& app, std::string title, std::vector<std::string> lines) {
    frame::dialogs::open_text_view(app, navigation::Overlay::Kind::TextView, std::move(title), std::move(lines));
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
        d.error = cli::base::i18n::error_for_ui(sections.error());
        return;
    }
    d.openclaw_env = std::move(sections->env);
    d.openclaw_tools = std::move(sections->tools);
    d.openclaw_agents = std::move(sections->agents_defaults);
    d.openclaw_warnings = std::move(sections->warnings);
    // The model choices of the agents page come from the stored OpenClaw providers.
    if (auto db = database::Database::init()) {
        if (auto all = database::dao::providers::get_all_providers(**db, "openclaw")) {
            std::vector<data::openclaw::ProviderModels> providers;
            for (const auto& [id, p] : *all) providers.push_back({p.id, p.name, p.settings_config});
            d.model_choices = data::openclaw::model_ref_choices(providers);
        }
    }
}

void load_into(navigation::App& app, PageData& d) {
    const core::AppType a = app.app_type;
    switch (app.route.kind) {
        case RouteKind::Config:
        case RouteKind::ConfigWebDav: {
            d.config_dir = brindle::config_dir::get_app_config_dir();
            d.config_file = d.config_dir / "brindle.db";
            if (auto list = services::backup::list_backups(d.config_file)) d.backups = std::move(*list);
            else d.error = cli::base::i18n::error_for_ui(list.error());
            break;
        }
        case RouteKind::Settings:
        case RouteKind::SettingsProxy:
        case RouteKind::SettingsAccounts: {
            if (auto p = load_proxy_settings(a)) d.proxy = *p;
            else d.error = cli::base::i18n::error_for_ui(p.error());
            break;
        }
        case RouteKind::ConfigOpenClawWorkspace:
        case RouteKind::ConfigOpenClawDailyMemory: {
            if (auto ws = data::load_openclaw_workspace()) {
                d.workspace_dir = std::move(ws->dir);
                d.workspace_files = std::move(ws->files);
                d.daily_files = std::move(ws->daily_memory_files);
            } else d.error = cli::base::i18n::error_for_ui(ws.error());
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
            } else d.error = cli::base::i18n::error_for_ui(m.error());
            break;
        }
        default: break;
    }
}

} // namespace

namespace {

// The key a usage request is known by: an app's fixed ranges and prices are
// one (range Today, no bounds), a custom range its bounds.
data::UsageRequest usage_request_key(core::AppType app, bool custom, std::int64_t start, std::int64_t end) {
    if (!custom) return {static_cast<int>(app), data::UsageRangeKind::Today, 0, 0};
    return {static_cast<int>(app), data::UsageRangeKind::Custom, start, end};
}

// The load of one request, run on the worker (or here without it); its
// answer waits in the page state for the loop.
std::function<work::JobResult()> usage_job(core::AppType app, data::UsageRequest asked, std::uint64_t id,
                                           std::shared_ptr<data::PageLoadTicket> ticket) {
    return [=]() -> work::JobResult {
        auto answer = std::make_shared<data::UsageAnswer>();
        answer->asked = asked;
        answer->id = id;
        auto part = data::load_usage_part(app, asked.range, asked.start, asked.end, ticket.get());
        if (part) answer->result = std::move(*part);
        else answer->result = std::unexpected(cli::base::i18n::error_for_ui(part.error()));
        return [answer](navigation::App& ui) { page_part<data::UsagePageState>(ui).answers.push_back(answer); };
    };
}

// On the worker: starts a custom range's load on its own thread; a thread
// that cannot start is the request's answer.
std::function<work::JobResult()> custom_start_job(work::Jobs& jobs, std::function<work::JobResult()> load,
                                                  data::UsageRequest asked, std::uint64_t id) {
    return [&jobs, load = std::move(load), asked, id]() mutable -> work::JobResult {
        auto failure = jobs.run_custom_usage_load(std::move(load));
        if (!failure) return nullptr;
        auto answer = std::make_shared<data::UsageAnswer>();
        answer->asked = asked;
        answer->id = id;
        answer->result = std::unexpected(*failure);
        return [answer](navigation::App& ui) { page_part<data::UsagePageState>(ui).answers.push_back(answer); };
    };
}

// The request could not be made: the page says why instead of asking again
// at every frame.
void usage_not_asked(data::UsagePageState& s, const data::UsageRequest& key, std::string why) {
    s.pending.erase(key);
    s.in_flight.erase(key);
    s.failure = std::pair{key, std::move(why)};
}

// Asks for the app's fixed ranges and prices, or for the custom range shown.
// A fixed load already asked for is not asked again; a custom range is, and
// it stops the custom load running (only the newest custom range is wanted).
void request_usage(navigation::App& app, bool custom) {
    auto& s = page_part<data::UsagePageState>(app);
    const core::AppType a = app.app_type;
    const auto key = usage_request_key(a, custom, s.custom_start, s.custom_end);
    if (custom) {
        s.custom_again = false;
        std::erase_if(s.pending, [&](const auto& p) {
            return p.first.app == key.app && p.first.range == data::UsageRangeKind::Custom;
        });
        std::erase_if(s.in_flight,
                      [&](const auto& r) { return r.app == key.app && r.range == data::UsageRangeKind::Custom; });
        if (s.loading) s.loading->cancel();
        s.loading.reset();
    } else {
        s.stale = false;
        if (s.pending.contains(key)) {
            s.in_flight.insert(key);
            return;
        }
    }
    const std::uint64_t id = ++s.counter;
    s.pending[key] = id;
    s.in_flight.insert(key);
    work::Jobs& jobs = app.jobs();
    std::shared_ptr<data::PageLoadTicket> ticket;
    if (custom) s.loading = ticket = std::make_shared<data::PageLoadTicket>(&jobs.page_loads());
    auto job = usage_job(a, key, id, ticket);
    if (!jobs.present(work::Worker::UsagePricing)) {
        if (custom) {
            // A custom range is read only off the UI thread: it can span the whole log.
            app.push_toast("Usage/pricing worker is not running; custom range cannot be loaded.",
                           navigation::ToastLevel::Warning);
            s.loading.reset();
            usage_not_asked(s, key, "");
            return;
        }
        // The fixed ranges and the prices are read here, as a reload of the
        // whole snapshot reads them.
        if (auto shown = job()) shown(app);
        return;
    }
    // Of the loads waiting for the worker, the newest of each app's fixed
    // ranges and of its custom ranges runs. A custom range can read the whole
    // log: the worker hands it to a thread of its own, so the fixed ranges
    // and the pricing page never wait behind it.
    if (custom) job = custom_start_job(jobs, std::move(job), key, id);
    const std::string merge = (custom ? "custom|" : "fixed|") + std::to_string(key.app);
    if (jobs.send(work::Worker::UsagePricing, std::move(job), merge) == work::Sent::Queued) return;
    const std::string failure = std::string("Usage/pricing refresh request failed: ") + work::kClosedChannel;
    if (custom) s.loading.reset();
    app.push_toast(failure, navigation::ToastLevel::Warning);
    usage_not_asked(s, key, failure);
}

// Whether the usage page needs a load: the fixed ranges (and prices) the
// snapshot lacks or read before a change, or the custom range shown.
void prepare_usage(navigation::App& app, const data::UiData& data, bool custom) {
    auto& s = page_part<data::UsagePageState>(app);
    const core::AppType a = app.app_type;
    if (data.app != a) return;
    const auto key = usage_request_key(a, custom, s.custom_start, s.custom_end);
    if (s.failure && s.failure->first == key) return;
    if (custom) {
        const bool shown = data.usage.of(data::UsageRangeKind::Custom, s.custom_start, s.custom_end) != nullptr;
        if ((!shown || s.custom_again) && !s.pending.contains(key)) request_usage(app, true);
        return;
    }
    if (!data.usage.loaded || s.stale) request_usage(app, false);
}

} // namespace

void request_app_usage(navigation::App& app) {
    auto& s = page_part<data::UsagePageState>(app);
    request_usage(app, false);
    if (s.range == data::UsageRangeKind::Custom) request_usage(app, true);
}

void take_usage_answers(navigation::App& app, data::UiData& current, work::workers::DataRefreshState* refresh) {
    auto& s = page_part<data::UsagePageState>(app);
    for (auto& answer : std::exchange(s.answers, {})) {
        auto pending = s.pending.find(answer->asked);
        if (pending == s.pending.end() || pending->second != answer->id) continue;
        s.pending.erase(pending);
        s.in_flight.erase(answer->asked);
        if (answer->asked.range == data::UsageRangeKind::Custom) s.loading.reset();
        const auto app_type = static_cast<core::AppType>(answer->asked.app);
        if (!answer->result) {
            if (app_type == app.app_type) {
                app.push_toast("Usage/pricing refresh failed: " + answer->result.error(),
                               navigation::ToastLevel::Warning);
                s.failure = std::pair{answer->asked, answer->result.error()};
            }
            continue;
        }
        if (s.failure && s.failure->first == answer->asked) s.failure.reset();
        if (refresh)
            if (auto kept = refresh->snapshots.find(app_type); kept != refresh->snapshots.end())
                kept->second.apply_usage_result(*answer->result);
        if (current.app != app_type) continue;
        current.apply_usage_result(std::move(*answer->result));
        if (refresh) refresh->cache_snapshot(current.app, current);
    }
}

namespace usage {

const std::string* load_error(const navigation::App& app) {
    const auto& s = page_part<data::UsagePageState>(app);
    const bool custom = app.route.kind != RouteKind::Pricing && s.range == data::UsageRangeKind::Custom;
    if (!s.failure || s.failure->first != usage_request_key(app.app_type, custom, s.custom_start, s.custom_end))
        return nullptr;
    return &s.failure->second;
}

const data::UsageData* usage_known(const navigation::App& app, const data::UiData& data, data::UsageRangeKind range) {
    if (data.app != app.app_type) return nullptr;
    const auto& s = page_part<data::UsagePageState>(app);
    return data.usage.of(range, s.custom_start, s.custom_end);
}

} // namespace usage

void prepare(navigation::App& app, const data::UiData& data) {
    // The Sessions page keeps its own lists, filled by the sessions worker.
    if (!owns(app.route.kind) || app.route.kind == RouteKind::Sessions) return;
    auto& s = app.loaded_page();
    const int route = static_cast<int>(app.route.kind);
    const int a = static_cast<int>(app.app_type);
    // The settings pages share one load; so do the config pages.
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
    // The usage and pricing pages show the snapshot's usage part; what it
    // lacks is asked of the usage/pricing worker.
    const bool usage_page = family(route) == static_cast<int>(RouteKind::Usage);
    if (usage_page || route == static_cast<int>(RouteKind::Pricing)) {
        prepare_usage(app, data,
                      usage_page && page_part<data::UsagePageState>(app).range == data::UsageRangeKind::Custom);
        return;
    }
    if (!s.stale && s.data && family(s.route) == family(route) && s.app == a) return;
    ++s.generation;
    auto d = std::make_shared<PageData>();
    load_into(app, *d);
    if (!d->error.empty())
        app.push_toast(base::i18n::tr("Failed to load this page: ", "页面数据加载失败: ") + d->error,
                       navigation::ToastLevel::Warning);
    s.data = std::move(d);
    s.route = route;
    s.app = a;
    s.stale = false;
}

void wait_page_load(navigation::App& app, data::UiData& data) {
    app.jobs().wait();
    app.jobs().drain(app);
    take_usage_answers(app, data);
}

navigation::Action handle_key(navigation::App& app, const data::UiData& data, const KeyEvent& key) {
    prepare(app, data);
    switch (app.route.kind) {
        case RouteKind::Config: return config::handle_config_key(app, key);
        case RouteKind::ConfigWebDav: return config::handle_webdav_key(app, key);
        case RouteKind::Settings: return config::handle_settings_key(app, key);
        case RouteKind::SettingsProxy: return config::handle_proxy_key(app, data, key);
        case RouteKind::SettingsAccounts: return config::handle_accounts_key(app, key);
        case RouteKind::Usage: return usage::handle_usage_key(app, data, key);
        case RouteKind::UsageDetails:
        case RouteKind::UsageLogDetail: return usage::handle_details_key(app, data, key);
        case RouteKind::Pricing: return usage::handle_pricing_key(app, data, key);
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

void draw(Buffer& b, const navigation::App& app, const data::UiData& data, Rect area) {
    const Theme t = frame::make_theme(app.app_type);
    switch (app.route.kind) {
        case RouteKind::Config: config::render_config(b, app, area, t); break;
        case RouteKind::ConfigWebDav: config::render_webdav(b, app, area, t); break;
        case RouteKind::Settings: config::render_settings(b, app, area, t); break;
        case RouteKind::SettingsProxy: config::render_proxy_settings(b, app, area, t); break;
        case RouteKind::SettingsAccounts: config::render_accounts(b, app, area, t); break;
        case RouteKind::Usage: usage::render_usage(b, app, data, area, t); break;
        case RouteKind::UsageDetails: usage::render_details(b, app, data, area, t); break;
        case RouteKind::UsageLogDetail: usage::render_log_detail(b, app, data, area, t); break;
        case RouteKind::Pricing: usage::render_pricing(b, app, data, area, t); break;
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
    const auto& s = app.loaded_page();
    const bool usage_page = app.route.kind == RouteKind::UsageDetails || app.route.kind == RouteKind::UsageLogDetail ||
                            app.route.kind == RouteKind::Pricing;
    const std::string* error = usage_page ? usage::load_error(app) : s.data ? &s.data->error : nullptr;
    if (!error || error->empty() || area.h < 4 || area.w < 6) return;
    const int y = area.bottom() - 2;
    for (int x = area.x + 1; x < area.right() - 1; ++x) b.put(x, y, " ", Style{}, area.right() - 1);
    b.put(area.x + 2, y, fit("⚠ " + base::i18n::tr("Failed to load: ", "加载失败: ") + *error, area.w - 4),
          t.fg(t.warn, true), area.right() - 1);
}

} // namespace brindle::cli::tui::pages
