#include "cli/tui/pages_providers_quota.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "cli/commands/provider_inspect.h"
#include "cli/i18n.h"
#include "cli/tui/registry.h"

namespace brindle::cli::tui::provider_quota_ui {

using app::Action;
using app::ActionKind;
using app::App;
using app::QuotaEntry;
using app::ToastLevel;
using i18n::tr;
namespace sub = services::subscription;

namespace {

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A counter telling queries apart, so that only the newest answer lands.
std::uint64_t next_serial() {
    static std::uint64_t serial = 0;
    return ++serial;
}

std::string window_label(const std::string& name) {
    if (name == "five_hour") return tr("5h", "5小时");
    if (name == "seven_day") return tr("7d", "7天");
    if (name == "weekly_limit") return tr("weekly", "周额度");
    if (name == "seven_day_opus") return tr("7d Opus", "7天 Opus");
    if (name == "seven_day_sonnet") return tr("7d Sonnet", "7天 Sonnet");
    if (name == "premium") return "premium";
    if (name == "gemini_pro") return "Gemini Pro";
    if (name == "gemini_flash") return "Gemini Flash";
    if (name == "gemini_flash_lite") return "Gemini Flash Lite";
    std::string out = name;
    for (auto& c : out)
        if (c == '_') c = ' ';
    return out;
}

std::string percent(double x) {
    const double v = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 100.0);
    return fmt::format("{:.0f}%", v);
}

struct Elapsed {
    std::int64_t n;
    char unit; // s m h d
};

Elapsed elapsed(std::int64_t then_ms, std::int64_t now) {
    const std::int64_t secs = std::max<std::int64_t>(0, (now - then_ms) / 1000);
    if (secs < 60) return {secs, 's'};
    if (secs < 3600) return {secs / 60, 'm'};
    if (secs < 86400) return {secs / 3600, 'h'};
    return {secs / 86400, 'd'};
}

std::string long_ago(std::int64_t then_ms, std::int64_t now) {
    const auto e = elapsed(then_ms, now);
    const std::string n = std::to_string(e.n);
    switch (e.unit) {
        case 's': return tr(n + " seconds ago", n + " 秒前");
        case 'm': return tr(n + " minutes ago", n + " 分钟前");
        case 'h': return tr(n + " hours ago", n + " 小时前");
        default: return tr(n + " days ago", n + " 天前");
    }
}

std::string short_ago(std::int64_t then_ms, std::int64_t now) {
    const auto e = elapsed(then_ms, now);
    return std::to_string(e.n) + e.unit + tr(" ago", "前");
}

std::string checking() {
    return tr("checking…", "查询中…");
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

} // namespace

std::string entry_key(AppType app, const std::string& provider_id) {
    return std::string(app_id(app)) + "\n" + provider_id;
}

std::optional<std::string> quota_line(const QuotaEntry& e, std::int64_t now) {
    if (!e.result) {
        if (e.querying) return checking();
        if (e.error) return tr("query failed", "查询失败");
        return std::nullopt;
    }
    if (const auto* r = std::get_if<sub::UsageResult>(&e.result->quota)) {
        if (!r->success) return tr("query failed", "查询失败");
        if (!r->data || r->data->empty()) return std::nullopt;
        std::vector<std::string> parts;
        for (const auto& d : *r->data) {
            std::string part;
            if (auto plan = provider_quota::plan_name_label(d)) part = *plan + " ";
            part += commands::provider_inspect::usage_entry_summary(d);
            parts.push_back(part);
        }
        std::string line = join(parts, "  ");
        if (e.querying) line += " | " + checking();
        else if (e.at_ms) line += " | " + long_ago(*e.at_ms, now);
        return line;
    }
    const auto& q = std::get<sub::SubscriptionQuota>(e.result->quota);
    using CS = sub::CredentialStatus;
    if (q.credential_status == CS::NotFound) return std::nullopt;
    std::string line;
    if (!q.success) {
        line = q.credential_status == CS::Expired ? tr("login expired", "登录过期") : tr("query failed", "查询失败");
    } else {
        std::vector<std::string> parts;
        for (const auto& tier : q.tiers) {
            if (tier.name == "seven_day_sonnet") continue;
            if (parts.size() == 2) break;
            parts.push_back(window_label(tier.name) + " " + percent(tier.utilization));
        }
        if (parts.empty()) return std::nullopt;
        line = join(parts, "  ");
    }
    if (e.at_ms) line += " | " + short_ago(*e.at_ms, now);
    if (e.querying) line += " | " + checking();
    return line;
}

std::optional<std::string> quota_line(const App& app, const std::string& provider_id) {
    const auto& ent = entities::of(app);
    auto it = ent.quota.find(entry_key(app.app_type, provider_id));
    if (it == ent.quota.end()) return std::nullopt;
    return quota_line(it->second, now_ms());
}

Action refresh_quota(App& app, const Provider& provider) {
    auto target = provider_quota::resolve_quota_target(app.app_type, provider.id, provider);
    if (!target) {
        app.push_toast(tr("This provider has no official quota query.", "当前供应商没有官方额度查询。"),
                       ToastLevel::Info);
        return {};
    }
    Action a;
    a.kind = ActionKind::RefreshQuota;
    a.args = {provider.id};
    return a;
}

namespace {

error::Status run_refresh(ActionContext& ctx, Action& a) {
    App& app = ctx.app;
    if (a.args.empty()) return {};
    auto& ent = entities::of(app);
    const Provider* p = ent.provider(a.args[0]);
    if (!p) return {};
    auto target = provider_quota::resolve_quota_target(app.app_type, p->id, *p);
    if (!target) {
        app.push_toast(tr("This provider has no official quota query.", "当前供应商没有官方额度查询。"),
                       ToastLevel::Info);
        return {};
    }
    const std::string key = entry_key(app.app_type, p->id);
    QuotaEntry& entry = ent.quota[key];
    if (!(entry.target == *target)) entry = QuotaEntry{};
    entry.target = *target;
    entry.querying = true;
    entry.announce = true;
    entry.serial = next_serial();
    const std::uint64_t serial = entry.serial;
    const std::string name = target->provider_name.empty() ? p->id : target->provider_name;
    app.push_toast(tr("Refreshing quota: ", "正在刷新额度: ") + name, ToastLevel::Info);
    spawn_job([target = *target, key, serial, name]() -> JobResult {
        auto result = provider_quota::query_provider_quota(target);
        return [result = std::move(result), key, serial, name](App& ui) {
            auto& quota = entities::of(ui).quota;
            auto it = quota.find(key);
            // A provider removed or queried again meanwhile: this answer is not wanted.
            if (it == quota.end() || it->second.serial != serial) return;
            QuotaEntry& e = it->second;
            e.querying = false;
            if (!result) {
                e.error = result.error();
                ui.push_toast(tr("Quota refresh failed: ", "额度刷新失败: ") + result.error(), ToastLevel::Warning);
                return;
            }
            e.error.reset();
            e.result = *result;
            e.at_ms = now_ms();
            if (e.announce) ui.push_toast(tr("Quota refreshed: ", "额度已刷新: ") + name, ToastLevel::Success);
        };
    });
    return {};
}

} // namespace

void register_all() {
    register_action(ActionKind::RefreshQuota, run_refresh);
}

} // namespace brindle::cli::tui::provider_quota_ui
