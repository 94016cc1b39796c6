// How the usage pages write their figures: costs, token counts, latencies,
// percentages and sparklines.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <expected>
#include <string_view>
#include <vector>

#include "cli/base/i18n.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/pages_data.h"
#include "text/text.h"

namespace brindle::cli::tui::pages::usage {

// `f` must take exactly one double; snprintf cuts longer text at 63 characters.
std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Decimals shrink as the amount grows: 0.0042 gives $0.004, 12.34 gives $12.3 and 150 gives $150.
std::string format_cost(double usd) {
    if (usd >= 100) return fmt("$%.0f", usd);
    if (usd >= 10) return fmt("$%.1f", usd);
    return fmt("$%.3f", usd);
}

std::string format_tokens(std::uint64_t n) {
    if (n < 1000) return std::to_string(n);
    if (n <= 999999) return fmt("%.1fk", static_cast<double>(n) / 1000.0);
    return fmt("%.1fM", static_cast<double>(n) / 1000000.0);
}

// The dash keeps an absent latency apart from a real 0ms.
std::string format_latency(std::optional<std::uint64_t> ms) {
    return ms ? std::to_string(*ms) + "ms" : "-";
}

std::string format_optional_percent(std::optional<double> v) {
    if (!v) return "-";
    // A ratio outside the scale is pinned to it, so 104 prints as 100%.
    return fmt("%.0f%%", std::clamp(*v, 0.0, 100.0));
}

std::string sparkline_text(const std::vector<double>& values) {
    static const char* levels[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    double max = 0;
    for (double v : values) max = std::max(max, v);
    std::string out;
    for (double v : values) {
        int level = 0;
        // Bars are scaled to the largest value: 0, 5 and 10 give levels 0, 4 and 7, as 3.5 rounds
        // up. An all-zero series skips the division and stays on the lowest bar.
        if (max > 2.220446049250313e-16) level = std::clamp(static_cast<int>(std::lround(v / max * 7)), 0, 7);
        out += levels[level];
    }
    return out;
}

} // namespace brindle::cli::tui::pages::usage
