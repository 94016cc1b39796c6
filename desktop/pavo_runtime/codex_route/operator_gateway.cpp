#include "pavo_runtime/codex_route/operator_gateway.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "billing_client/settings.h"
#include "pavo_base/text.h"

namespace pavo_runtime::codex_route {

namespace {

std::string without_trailing_slashes(std::string text) {
    while (text.ends_with('/')) text.pop_back();
    return text;
}

OperatorGateway read_environment() {
    OperatorGateway gateway;
    const std::string model_api(billing_client::DEFAULT_MODEL_API_URL);
    const char* base = std::getenv("PAVO_BRINDLE_SUB2API_BASE_URL");
    gateway.bridge_base = without_trailing_slashes(pavo_base::trimmed(base ? std::string_view(base) : model_api));
    if (const char* configured = std::getenv("PAVO_SUB2API_SWITCH_URL")) {
        gateway.switch_url = pavo_base::trimmed(configured);
    } else {
        std::string root = model_api;
        if (root.ends_with("/v1")) root.resize(root.size() - 3);
        gateway.switch_url = root + "/switch-agent-group";
    }
    return gateway;
}

// The process's one setting.
struct Setting {
    std::mutex mutex;
    std::optional<OperatorGateway> gateway;
};

Setting& setting() {
    static Setting s;
    return s;
}

} // namespace

OperatorGateway operator_gateway() {
    Setting& s = setting();
    std::lock_guard lock(s.mutex);
    if (!s.gateway) s.gateway = read_environment();
    return *s.gateway;
}

void load_operator_gateway() {
    Setting& s = setting();
    std::lock_guard lock(s.mutex);
    s.gateway = read_environment();
}

} // namespace pavo_runtime::codex_route
