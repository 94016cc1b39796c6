#include "store/services.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <set>

namespace brindle::store {

namespace {

std::mutex g_services_mutex;
Services g_services;

// Every slot with its name; a slot added to Services is added here too.
template <class Visit>
void each_slot(const Services& s, Visit&& visit) {
    visit("migrate_common_config_upstream_semantics", s.migrate_common_config_upstream_semantics);
    visit("import_providers_from_live", s.import_providers_from_live);
    visit("import_default_from_live", s.import_default_from_live);
    visit("make_proxy_service", s.make_proxy_service);
    visit("has_live_runtime_session", s.has_live_runtime_session);
    visit("query_running", s.query_running);
    visit("recover_takeovers", s.recover_takeovers);
    visit("live_config_taken_over", s.live_config_taken_over);
    visit("proxy_takeover_active", s.proxy_takeover_active);
    visit("proxy_hot_switch", s.proxy_hot_switch);
    visit("sync_and_backfill", s.sync_and_backfill);
    visit("sync_skills", s.sync_skills);
    visit("recover_interrupted_switches", s.recover_interrupted_switches);
}
constexpr std::size_t kSlots = 13;
// All slots are std::function objects of one size: a new member changes the size
// and stops the build until each_slot names it.
static_assert(sizeof(Services) == kSlots * sizeof(std::function<void()>), "name every slot in each_slot");

} // namespace

void install_services(Services s) {
    std::lock_guard lk(g_services_mutex);
    g_services = std::move(s);
}

const Services& services() {
    return g_services;
}

std::vector<std::string_view> unfilled_services(const Services& s) {
    std::vector<std::string_view> out;
    each_slot(s, [&](std::string_view name, const auto& f) {
        if (!f) out.push_back(name);
    });
    return out;
}

void note_skipped(const void* slot) {
    std::string_view name = "unknown";
    each_slot(g_services, [&](std::string_view n, const auto& f) {
        if (static_cast<const void*>(&f) == slot) name = n;
    });
    static std::mutex noted_mutex;
    static std::set<std::string_view> noted;
    std::lock_guard lk(noted_mutex);
    if (noted.insert(name).second) spdlog::info("○ Step skipped: the {} service is not installed", name);
}

} // namespace brindle::store
