/*
 * Turns what Tk reports about fonts, lines and widths into heights and wrap lengths for the chat's
 * texts. The height fit runs from the event loop: a shared record is handed from one timed pass to
 * the next, each pass measures the text, and a box is reconfigured only when the measured height
 * differs from the last one. Measuring runs pending layout work, which can destroy the very
 * widgets being measured, so window handles are checked before and after it. Failed font and line
 * queries fall back to plain estimates instead of reaching the caller.
 */
#include "pavo_app/chat_page/text_fit.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "ctk/ctk.h"
#include "pavo_app/chat_page/conversation_paging.h"
#include "pavo_base/errors.h"
#include "tk/handle.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace pavo_app::chat_page::text_fit {
namespace conv = conversation;

namespace {

constexpr int kLeastLinePx = 16;
constexpr int kUnknownLinePx = 22;
constexpr int kPaddingPx = 12;

// Tries the display line count first, then the number of the last logical line, then 1, so the
// result is at least 1 and can serve as a factor.
int display_lines(const std::string& text_path) {
    // The text counts the steps from one display line to the next: a single
    // line reports none.
    if (auto counted = tk::try_call({text_path, "count", "-displaylines", "1.0", "end-1c"})) {
        try {
            // An empty reply counts as zero steps. A text wrapped over three display lines reports
            // 2 steps and gives 3.
            const long long n = counted->str().empty() ? 0 : counted->to_int();
            return static_cast<int>(std::max(1LL, n + 1));
        } catch (const tk::Error& caught) {
            pavo_base::drop_error(caught, "a text that cannot count its display lines is counted by its logical lines");
        }
    }
    if (auto index = tk::try_call({text_path, "index", "end-1c"})) {
        const std::string at = index->str();
        try {
            // A Tk index reads "line.column": "12.7" gives 12. Wrapping is not seen here, so a
            // long wrapped line counts once.
            return std::max(1, std::stoi(at.substr(0, at.find('.'))));
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "a text without a readable end counts as one line");
        }
    }
    return 1;
}

int line_spacing(const std::string& text_path) {
    auto font = tk::try_call({text_path, "cget", "-font"});
    if (!font) return kUnknownLinePx;
    auto spacing = tk::try_call({"font", "metrics", font->str(), "-linespace"});
    if (!spacing) return kUnknownLinePx;
    try {
        return std::max(kLeastLinePx, static_cast<int>(spacing->to_int()));
    } catch (const tk::Error& caught) {
        pavo_base::drop_error(caught, "an unreadable font is measured at the usual line spacing");
        return kUnknownLinePx;
    }
}

// State shared by the passes of one series. Each queued callback holds the shared pointer, so the
// record goes away once no further pass is queued.
struct Series {
    std::string box, text;
    // The windows the series was started for: a later box of the same name
    // is not fitted by its passes.
    tk::Handle box_window, text_window;
    int min_height = 30, max_height = conv::kMaxBoxPx;
    std::function<void()> resized;
    // -1 matches no real size, so the first pass sees both the width and the height as new.
    int last_width = -1, last_height = -1;
};

// One measurement, and perhaps the next one queued. A destroyed window or a toolkit error returns
// without queuing, which ends the series.
void pass(const std::shared_ptr<Series>& series, int index) {
    try {
        if (!series->text_window.alive() || !series->box_window.alive()) return;
        const int width = static_cast<int>(tk::call({"winfo", "width", series->text}).to_int());
        const int height = std::min(measure_content_height(series->text, series->min_height), series->max_height);
        // The layout work of the measure may have dropped the row.
        if (!series->box_window.alive()) return;
        if (height != series->last_height) {
            series->last_height = height;
            if (auto box = std::dynamic_pointer_cast<ctk::CTkTextbox>(ctk::Widget::find(series->box))) {
                box->configure({{"height", height}});
                if (series->resized) series->resized();
            }
        }
        // Tk reports a width of 1 for a window not laid out yet, so that value does not count as a
        // change.
        const bool width_changed = width > 1 && width != series->last_width;
        series->last_width = width;
        // The first passes follow each other regardless of the width; after them a pass with a
        // steady width is the last. The upper bound ends a series whose width keeps moving.
        if (index < conv::kFitLastPass && (index < conv::kFitPassesAlways || width_changed))
            tk::after(conv::kFitPassDelayMs, [series, index] { pass(series, index + 1); });
    } catch (const tk::Error& caught) {
        pavo_base::drop_error(caught, "a box going away keeps the height it had; its series ends");
    }
}

} // namespace

int measure_content_height(const std::string& text_path, int min_height) {
    try {
        // Wrapping depends on the final width, so pending geometry work runs before the lines are
        // counted. This may run other idle callbacks, so callers must expect widgets to be gone
        // afterwards.
        tk::update_idletasks();
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "a layout pass that fails leaves the text measured as it stands");
    }
    // Three lines at 20 px need 3 * 20 + 12 = 72 px. One line at 16 px gives 28 and is raised to a
    // minimum of 30.
    return std::max(min_height, display_lines(text_path) * line_spacing(text_path) + kPaddingPx);
}

int measured_text_width(const std::string& text_path, std::string_view text, int max_width) {
    // A line's first code points are measured: past them a line of the
    // narrowest letters is wider than a bubble can be.
    constexpr std::size_t kMeasuredPoints = 256;
    // The box's border spacing and the text's own padding on both sides, and
    // a pixel either way for rounding.
    constexpr int kBoxPaddingPx = 10;
    auto font = tk::try_call({text_path, "cget", "-font"});
    if (!font) return 0;
    // Tk measures in screen pixels while the box counts in unscaled units, so the result is
    // divided by the scaling; the lower limit keeps that division away from zero.
    const double scaling = std::max(0.1, ctk::widget_scaling());
    int widest = 0;
    // The `<=` lets an empty text or the empty line after a final newline be measured once too, so
    // an empty text comes out as the padding alone. The loop stops early once the limit is
    // reached, as longer lines could not change the result.
    for (std::size_t start = 0; start <= text.size() && widest < max_width;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        std::size_t cut = 0;
        // Each round takes one lead byte and the UTF-8 continuation bytes after it, so the cut
        // does not fall inside a character.
        for (std::size_t points = 0; cut < line.size() && points < kMeasuredPoints; ++points)
            for (++cut; cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80;) ++cut;
        // At a scaling of 1.5 a line of 300 screen pixels gives 300 / 1.5 + 10 = 210 units. A line
        // that cannot be measured is passed over.
        if (auto px = tk::try_call(
                {"font", "measure", font->str(), "-displayof", text_path, std::string(line.substr(0, cut))}))
            if (auto measured = px->try_int())
                widest = std::max(widest, static_cast<int>(*measured / scaling) + kBoxPaddingPx);
        start = end + 1;
    }
    return std::min(widest, max_width);
}

void schedule_content_fit(const std::string& box_path, const std::string& text_path, int min_height, int max_height,
                          std::function<void()> resized) {
    // The handles are looked up now and not in the first pass, so the series is tied to the
    // windows that exist at the time of the call.
    auto series = std::make_shared<Series>(Series{.box = box_path,
                                                  .text = text_path,
                                                  .box_window = tk::Handle::find(box_path),
                                                  .text_window = tk::Handle::find(text_path),
                                                  .min_height = min_height,
                                                  .max_height = max_height,
                                                  .resized = std::move(resized)});
    try {
        tk::after_idle([series] { pass(series, 0); });
    } catch (const tk::Error&) {
        // No idle queue (the window is closing): the first pass runs now.
        pass(series, 0);
    }
}

// `widest` must be at least 1, because it is the upper bound of a clamp that starts at 1. The
// binding holds the label weakly and so does not keep it alive.
void wrap_to_width(const std::shared_ptr<ctk::CTkLabel>& label, int widest) {
    tk::bind(
        label->path(), "<Configure>",
        [weak = std::weak_ptr<ctk::CTkLabel>(label), text = label->text_path(), widest](const tk::Event& e) {
            const auto shown = weak.lock();
            if (!shown || !shown->exists()) return;
            const double scale = ctk::widget_scaling() > 0 ? ctk::widget_scaling() : 1.0;
            // The text stands inside the label's own padding, on both sides.
            long inset = 0;
            if (auto place = tk::try_call({"winfo", "x", text})) inset = place->try_int().value_or(0);
            // An event width of 620 with an inset of 10 at a scaling of 1.5 leaves (620 - 20) /
            // 1.5 = 400 units.
            const int room = static_cast<int>(static_cast<double>(e.width - 2 * inset) / scale);
            // A wrap length of 0 would turn wrapping off in Tk, hence the lower bound of 1.
            const int wrap = std::clamp(room, 1, widest);
            // Setting the wrap length can change the label's size and raise another Configure, so
            // it is set only when it differs.
            if (ctk::opt_int("wraplength", shown->cget("wraplength")) != wrap) shown->configure({{"wraplength", wrap}});
        },
        true);
}

} // namespace pavo_app::chat_page::text_fit
