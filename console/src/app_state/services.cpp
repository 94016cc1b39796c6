#include "app_state/services.h"

#include <string>

#include "error/errors.h"

namespace brindle::app_state {

namespace {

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

std::vector<std::string_view> unfilled_services(const Services& s) {
    std::vector<std::string_view> out;
    each_slot(s, [&](std::string_view name, const auto& f) {
        if (!f) out.push_back(name);
    });
    return out;
}

error::Status require_services(const Services& s) {
    const auto missing = unfilled_services(s);
    if (missing.empty()) return {};
    return std::unexpected(
        error::message_error("应用状态打开时缺少其 " + std::string(missing.front()) + " 服务")
            .in_english("the application state was opened without its " + std::string(missing.front()) + " service"));
}

} // namespace brindle::app_state
