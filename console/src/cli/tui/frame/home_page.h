// The Home page: the current provider, WebDAV sync, the local tools and, while
// the app's traffic goes through the local proxy, its dashboard with the
// activity wave; and the one-line quota status that provider lists share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/tui/navigation/app.h"
#include "cli/tui/terminal/buffer.h"
#include "cli/tui/data/data.h"
#include "cli/tui/frame/widgets.h"
#include "cli/tui/data/pages_state.h"

namespace brindle::cli::tui::frame {

struct Span {
    std::string text;
    terminal::Style style;
};
using SpanLine = std::vector<Span>;

// One half of the wave: `rows` texts of `width` Braille glyphs, top first.
// The newest sample is in the rightmost column; the largest fills all rows.
std::vector<std::string> wave_lines(int width, int rows, const std::vector<std::uint64_t>& samples, bool downward);
// "1d 1h 1m 1s", "0s".
std::string uptime_text(std::uint64_t seconds);
// "~532", "~1.2k", "~15k", "~3.4M".
std::string compact_count(std::uint64_t n);
// The quota status of a provider, or none when there is nothing to say.
std::optional<SpanLine> provider_quota_line(const data::QuotaEntry* entry, const Theme& t, std::int64_t now_ms);
// The detail page's quota lines (label, value), at least one.
std::vector<std::pair<std::string, SpanLine>> provider_quota_detail(const data::QuotaEntry* entry, const Theme& t,
                                                                    std::int64_t now_ms);
// "5 seconds ago", "1 minute ago", ... (at least one second).
std::string elapsed_long(std::int64_t ms);
// Writes spans from x, never past max_x; returns the column after the last.
int put_spans(terminal::Buffer& b, int x, int y, const SpanLine& line, int max_x);
// The same, ending in "…" where the line does not fit before `max_x`.
int put_spans_fit(terminal::Buffer& b, int x, int y, const SpanLine& line, int max_x);

void render_main_page(terminal::Buffer& b, const navigation::App& app, const data::UiData& data, terminal::Rect area,
                      const Theme& t);

} // namespace brindle::cli::tui::frame

namespace brindle::cli::tui::navigation {
// Home's traffic, fade, quota query and local check: its view, and the loop and the workers that feed it.
template <>
struct PagePart<data::HomeState> : PageReach<data::HomeState> {};
} // namespace brindle::cli::tui::navigation
