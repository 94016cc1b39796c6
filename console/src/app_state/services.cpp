#include "app_state/services.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <set>

namespace brindle::app_state {

namespace {

std::mutex g_services_mutex;
Services g_services;

// Every slot with its name; a slot added to Services is added here too.
template <class Visit>
void each_slot(const Services& s, Visit&& visit) {
    visit("make_proxy_service", s.make_proxy_service);
    visit("migrate_common_config_upstream_semantics", s.migrate_common_config_upstream_semantics);
    visit("recover_interrupted_switches", s.recover_interrupted_switches);
}
constexpr std::size_t kSlots = 3;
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

} // namespace brindle::app_state
