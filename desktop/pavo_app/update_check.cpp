#include "pavo_app/update_check.h"

#include <mutex>
#include <vector>

#include "pavo_base/text.h"

namespace pavo_app {
namespace {

std::vector<std::string> version_parts(std::string_view v) {
    v = pavo_base::strip(v);
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
    if (size_t plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= v.size()) {
        size_t dot = v.find('.', start);
        if (dot == std::string_view::npos) dot = v.size();
        parts.emplace_back(v.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::mutex claim_mutex;
bool claimed = false;

} // namespace

int compare_versions(std::string_view a, std::string_view b) {
    auto pa = version_parts(a), pb = version_parts(b);
    const size_t n = std::max(pa.size(), pb.size());
    for (size_t i = 0; i < n; ++i) {
        std::string x = i < pa.size() ? pa[i] : "0", y = i < pb.size() ? pb[i] : "0";
        if (all_digits(x) && all_digits(y)) {
            x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size() - 1));
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

UpdateStatus evaluate_manifest(const pavo_base::Dict& manifest, std::string_view running_version) {
    UpdateStatus status;
    pavo_base::Value latest = manifest.get("latest_version");
    if (!latest.is_string() || pavo_base::strip(latest.as_string()).empty()) latest = manifest.get("version");
    std::string text = latest.is_string() ? std::string(pavo_base::strip(latest.as_string())) : std::string();
    if (text.empty()) {
        status.state = UpdateStatus::State::failed;
        status.error = "版本信息缺少最新版本号";
        return status;
    }
    status.latest_version = text;
    status.state =
        compare_versions(text, running_version) > 0 ? UpdateStatus::State::available : UpdateStatus::State::current;
    return status;
}

bool claim_update_check() {
    std::lock_guard lock(claim_mutex);
    if (claimed) return false;
    claimed = true;
    return true;
}

void reset_update_check_claim() {
    std::lock_guard lock(claim_mutex);
    claimed = false;
}

} // namespace pavo_app
