/*
 * Creates text labels that re-wrap to their container's width and then take the height the wrapped
 * text needs. A resize of the container runs fit, which sets the wrap length and queues
 * measure_height for when Tk is idle, because the new height is known only after the new wrap is
 * laid out. Both steps share one FitState, which remembers the values last applied so that
 * unchanged ones are not configured again.
 */
#include "pavo_app/settings/adaptive_label.h"

#include <cmath>

#include "pavo_base/errors.h"
#include "tk/tk.h"

namespace pavo_app::settings {

namespace {

double current_scaling() {
    const double s = ctk::widget_scaling();
    return s > 0 ? s : 1.0;
}

bool has_option(const ctk::Options& o, std::string_view name) {
    for (const auto& [key, value] : o)
        if (key == name) return true;
    return false;
}

// What the two steps of one label share; owned by the callbacks.
struct FitState {
    // Weak, because the container's binding keeps this state alive and must not keep the widgets
    // alive with it.
    std::weak_ptr<ctk::CTkLabel> label;
    std::weak_ptr<ctk::Widget> container;
    AdaptiveLabelOptions options;
    // The wrap and height last applied; a new wrap therefore sets the height again even if the
    // number is the same.
    std::optional<std::pair<int, int>> size;
    std::optional<int> wrap;
    bool measure_pending = false;
};

// Both steps end silently on a failure: a label that cannot be measured or
// configured keeps what it had, and the next resize tries again.
void measure_height(const std::shared_ptr<FitState>& st) {
    // Cleared before anything can return or throw, otherwise fit would never queue another
    // measurement.
    st->measure_pending = false;
    try {
        auto label = st->label.lock();
        if (!label || !label->exists()) return;
        const int requested = [&] {
            auto h = tk::try_call({"winfo", "reqheight", label->text_path()});
            return h ? std::atoi(h->str().c_str()) : 0;
        }();
        const int height = adaptive_height(requested, current_scaling());
        const std::pair<int, int> size{st->wrap.value_or(0), height};
        if (st->size != size) {
            st->size = size;
            label->configure({{"height", height}});
        }
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a label that cannot be measured keeps its height");
    }
}

void fit(const std::shared_ptr<FitState>& st, int event_width) {
    try {
        auto label = st->label.lock();
        auto container = st->container.lock();
        if (!label || !label->exists() || !container || !container->exists()) return;
        // The first call passes 0, having no event to take a width from, and asks the container
        // instead.
        const int width_px = event_width > 0 ? event_width : container->winfo_width();
        auto wrap = adaptive_wrap(width_px, current_scaling(), st->options);
        if (!wrap) return;
        if (st->wrap != *wrap) {
            st->wrap = *wrap;
            label->configure({{"wraplength", *wrap}});
        }
        // A burst of resize events shares one queued measurement. The flag is set only after
        // queuing worked, so a throw leaves the next resize free to try.
        if (!st->measure_pending) {
            label->after_idle([st] { measure_height(st); });
            st->measure_pending = true;
        }
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a label that cannot follow its container keeps its wrap");
    }
}

} // namespace

std::optional<int> adaptive_wrap(int width_px, double scale, const AdaptiveLabelOptions& o) {
    // Tk reports a width of 1 for a window that has not been laid out, which says nothing about
    // the space for text.
    if (width_px <= 2) return std::nullopt;
    if (!(scale > 0)) scale = 1.0;
    const int logical = static_cast<int>(width_px / scale);
    // For example, 600 px at scale 1.5 is 400 logical units; with padding 20 and 30 reserved the
    // wrap is 350. A result of 100 would be raised to 140.
    return std::max(140, logical - o.horizontal_padding - o.reserved_width);
}

int adaptive_height(int requested_px, double scale) {
    if (!(scale > 0)) scale = 1.0;
    // Rounded up so that no part of a text line is cut off: 50 px at scale 1.5 gives 34 plus 2, so
    // 36. A failed measurement of 0 gives the minimum, 24.
    return std::max(24, static_cast<int>(std::ceil(requested_px / scale)) + 2);
}

std::shared_ptr<ctk::CTkLabel> adaptive_text_label(ctk::Widget& container, ctk::Options options,
                                                   AdaptiveLabelOptions o) {
    // Defaults are added only where the caller gave no value of their own.
    if (!has_option(options, "anchor")) options.emplace_back("anchor", "w");
    if (!has_option(options, "justify")) options.emplace_back("justify", "left");
    if (!has_option(options, "wraplength")) options.emplace_back("wraplength", 320);
    auto label = ctk::CTkLabel::create(container, options);
    auto st = std::make_shared<FitState>();
    st->label = label;
    st->container = ctk::Widget::find(container.path());
    st->options = o;
    // Added to the container's bindings, never replacing them: several labels
    // follow one card.
    try {
        tk::bind(
            container.path(), "<Configure>", [st](const tk::Event& e) { fit(st, e.width); }, true);
        // Covers a container that already has its size and may send no further resize event.
        container.after_idle([st] { fit(st, 0); });
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "without its binding the label keeps its first wrap");
    }
    return label;
}

} // namespace pavo_app::settings
