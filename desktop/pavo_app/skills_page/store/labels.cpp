/*
 * Makes labels that wrap to their container's width, shorten their text to a line limit and take
 * the height it needs. Each label has a FitState: a container <Configure> event enters run, which
 * sets the wrap length, clamps the text and queues measure for idle time. set_adaptive_label_text
 * finds that state by the label's path and sends new text through the same run. Tk reports pixels
 * while the label's wrap length and height are unscaled, so values are divided by the widget scale
 * on the way in and multiplied for pixel budgets.
 */
#include "pavo_app/skills_page/store/labels.h"

#include <cmath>

#include "pavo_base/text.h"
#include "tk/fonts.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"

namespace pavo_app::skills_page::store {
namespace {

// The result is used as a divisor, so a scale of zero is read as 1.
double widget_scale() {
    const double s = ctk::widget_scaling();
    return s == 0 ? 1.0 : s;
}

// Line breaks and runs of blanks become one space and the ends are trimmed: "a\n  b" gives "a b",
// and blank text gives an empty string.
std::string single_spaced(std::string_view text) {
    std::string out;
    for (std::string_view word : pavo_base::split_whitespace(text)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// The width of a text in a font, measured at each use.
int measured_width(const std::string& font, const std::string& text) {
    return tk::font_measure(font, text);
}

// One label's fixed fields and fit state, kept alive by the container's binding.
struct FitState {
    // Held weakly because the container's binding owns this state and would otherwise keep the
    // label object alive as long as itself.
    std::weak_ptr<ctk::CTkLabel> label;
    std::string container;
    AdaptiveLabelFit fit;
    // The uncut text, from which each fit starts, so a wider container can bring back words cut at
    // a narrower width.
    std::string original;
    std::string shown; // the text the label holds now
    // The last wrap length applied, in unscaled units; 0 means not fitted yet.
    int wrap = 0;
    int height = 0;
    bool job = false;

    std::shared_ptr<ctk::CTkLabel> live() const {
        auto l = label.lock();
        return l && l->exists() && tk::call({"winfo", "exists", container}).to_int() ? l : nullptr;
    }
    // Whether `candidate` keeps within the width budget and the line count.
    // The width is measured first (no widget change for a text that is too
    // long); the height is the text label's own request, which Tk updates as
    // soon as the text is set, so no drawing pass is needed between tries.
    static bool fits(const std::string& text_label, const std::string& font, const std::string& candidate, int budget,
                     int max_height) {
        if (tk::font_measure(font, candidate) > budget) return false;
        tk::call({text_label, "configure", "-text", candidate});
        return tk::call({"winfo", "reqheight", text_label}).to_int() <= max_height;
    }
    // Skips the widget when the text is already there. This holds only while shown matches the
    // widget, so code that sets the text by another way has to clear shown first.
    void show_text(const std::shared_ptr<ctk::CTkLabel>& l, const std::string& text) {
        if (text == shown) return;
        l->configure({{"text", text}});
        shown = text;
    }
    // Finds the longest prefix that fits by binary search. With wrap 300, scale 1 and two lines,
    // the width budget is about 564 pixels; at a line height of 17 the height limit is 38.
    void clamp(const std::shared_ptr<ctk::CTkLabel>& l) {
        if (fit.max_lines <= 0 || original.empty()) return;
        try {
            const std::string text_label = l->text_path();
            const std::string font = tk::call({text_label, "cget", "-font"}).str();
            const int max_height = tk::font_linespace(font) * fit.max_lines + 4;
            const int line_px = std::max(80, static_cast<int>((wrap ? wrap : 320) * widget_scale()));
            // Six percent of the total width is held back, since word wrap leaves line ends
            // unfilled.
            const int budget = static_cast<int>(line_px * fit.max_lines * 0.94);
            if (measured_width(font, original) <= budget) return show_text(l, original);
            // Signed, because high drops to -1 when even length 0 does not fit; best then stays
            // the bare ellipsis.
            std::int64_t low = 0, high = static_cast<std::int64_t>(pavo_base::cp_length(original));
            std::string best = "…";
            while (low <= high) {
                const std::int64_t middle = (low + high) / 2;
                std::string candidate = clamp_candidate(original, static_cast<std::size_t>(middle));
                if (fits(text_label, font, candidate, budget, max_height)) {
                    best = std::move(candidate);
                    low = middle + 1;
                } else {
                    high = middle - 1;
                }
            }
            // The tries changed the text label alone: the widget takes the result.
            shown.clear();
            show_text(l, best);
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "the 80-character cut stands in for the fitted one");
            shown.clear();
            show_text(l, short_text(original, 80));
        }
    }
    // Runs at idle time, after the wrap and text changes of run. job is cleared before the early
    // return, so a later run can queue another measurement.
    void measure() {
        job = false;
        auto l = label.lock();
        if (!l || !l->exists()) return;
        const int h = adaptive_label_height(static_cast<int>(tk::call({"winfo", "reqheight", l->text_path()}).to_int()),
                                            widget_scale());
        if (h != height) {
            height = h;
            l->configure({{"height", h}});
        }
    }
    // An event_width of 0 means the container is asked for its width. The wrap length is stored
    // before clamp, which computes its budget from it; an unchanged width skips both but still
    // queues a measurement.
    void run(const std::shared_ptr<FitState>& self, int event_width) {
        auto l = live();
        if (!l) return;
        const int width_px =
            event_width ? event_width : static_cast<int>(tk::call({"winfo", "width", container}).to_int());
        const int w = adaptive_wrap_width(width_px, widget_scale(), fit.horizontal_padding, fit.reserved_width);
        // The container has no real width yet; a later <Configure> does the fit.
        if (w == 0) return;
        if (w != wrap) {
            wrap = w;
            l->configure({{"wraplength", w}});
            clamp(l);
        }
        if (!job) {
            // A burst of resize events shares one queued measurement.
            job = true;
            std::weak_ptr<FitState> weak = self;
            tk::after_idle([weak] {
                if (auto s = weak.lock()) try {
                        s->measure();
                    } catch (const tk::Error&) {
                        // The label went before the idle fit: nothing is left to measure.
                    }
            });
        }
    }
};

// The fit state of each adaptive label by its path (held weakly: the
// container's binding owns it).
std::map<std::string, std::weak_ptr<FitState>>& fit_states() {
    static std::map<std::string, std::weak_ptr<FitState>> states;
    return states;
}

void remember_fit_state(const std::string& path, const std::shared_ptr<FitState>& state) {
    auto& states = fit_states();
    // Expired entries are swept only once the map holds 256, so most insertions stay cheap. Live
    // entries are kept, and the map may grow past that number.
    if (states.size() >= 256) std::erase_if(states, [](const auto& entry) { return entry.second.expired(); });
    states[path] = state;
}

} // namespace

// Works only on labels made by adaptive_skill_label whose state is still alive; for others it
// returns without a change.
void set_adaptive_label_text(const std::shared_ptr<ctk::CTkLabel>& label, const std::string& text,
                             AdaptiveLabelFit fit) {
    if (!label || !label->exists()) return;
    auto it = fit_states().find(label->path());
    auto state = it == fit_states().end() ? nullptr : it->second.lock();
    if (!state) return;
    const std::string spaced = single_spaced(text);
    if (state->original == spaced && state->fit.max_lines == fit.max_lines &&
        state->fit.horizontal_padding == fit.horizontal_padding && state->fit.reserved_width == fit.reserved_width)
        return;
    state->original = spaced;
    state->fit = fit;
    // The full text goes in first, and stays if the container has no width yet. Otherwise run sees
    // a wrap length of at least 140 against the 0 set below, and so clamps again.
    state->show_text(label, spaced);
    state->wrap = 0; // fitted afresh at the current width
    state->run(state, 0);
}

int adaptive_wrap_width(int width_px, double scale, int horizontal_padding, int reserved_width) {
    if (width_px <= 2) return 0;
    if (scale == 0) scale = 1.0;
    return std::max(140, static_cast<int>(width_px / scale) - horizontal_padding - reserved_width);
}

// Rounds up so the last line is not clipped: 41 pixels at scale 1.5 become 28, plus 2 is 30. Small
// requests are raised to 24.
int adaptive_label_height(int requested_px, double scale) {
    if (scale == 0) scale = 1.0;
    return std::max(24, static_cast<int>(std::ceil(requested_px / scale)) + 2);
}

// Cuts by code points, so no multi-byte character is split, and drops trailing separators before
// the ellipsis: "ab, cd" at length 4 becomes "ab…". The ellipsis is added even when nothing was
// cut.
std::string clamp_candidate(const std::string& text, std::size_t length) {
    std::u32string cps = pavo_base::to_code_points(text);
    if (cps.size() > length) cps.resize(length);
    static const std::u32string trailing = U" ,，。;；:：";
    while (!cps.empty() && trailing.find(cps.back()) != std::u32string::npos) cps.pop_back();
    return pavo_base::from_code_points(cps) + "…";
}

std::shared_ptr<ctk::CTkLabel> adaptive_skill_label(ctk::Widget& container, ctk::Options options,
                                                    AdaptiveLabelFit fit) {
    // The text option is taken out, collapsed and put back, so the label and its FitState start
    // from the same string. A value that is not a string counts as empty.
    std::string text;
    for (auto it = options.begin(); it != options.end(); ++it)
        if (it->first == "text") {
            if (const auto* s = std::get_if<std::string>(&it->second)) text = single_spaced(*s);
            options.erase(it);
            break;
        }
    options.emplace_back("text", text);
    for (const auto& [name, value] : {std::pair<const char*, ctk::Opt>{"anchor", std::string("w")},
                                      {"justify", std::string("left")},
                                      {"wraplength", 320}})
        if (!ctk::find_opt(options, name)) options.emplace_back(name, value);
    auto label = ctk::CTkLabel::create(container, options);
    auto state = std::make_shared<FitState>();
    state->label = label;
    state->container = container.path();
    state->fit = fit;
    state->original = text;
    state->shown = text;
    remember_fit_state(label->path(), state);
    try {
        // The handler's shared pointer is what keeps the state alive after this function returns;
        // the map and the idle callbacks hold it weakly.
        tk::bind(
            container.path(), "<Configure>",
            [state](const tk::Event& e) {
                try {
                    state->run(state, e.width);
                } catch (const tk::Error&) {
                    // The labels went meanwhile: nothing is left to fit.
                }
            },
            true);
        std::weak_ptr<FitState> weak = state;
        // A container that is already laid out may send no further <Configure>, so a first fit is
        // queued as well.
        tk::after_idle([weak] {
            if (auto s = weak.lock()) try {
                    s->run(s, 0);
                } catch (const tk::Error&) {
                    // The labels went meanwhile: nothing is left to fit.
                }
        });
    } catch (const tk::Error&) {
        // The container went meanwhile: nothing is left to fit.
    }
    return label;
}

std::string short_text(std::string_view text, std::size_t n) {
    return pavo_base::one_line_cut(text, n);
}

// Keeps line breaks, unlike single_spaced: "\r\n" becomes "\n", a lone "\r" stays, and the ends
// are stripped.
std::string full_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return std::string(pavo_base::strip(out));
}

// For plain labels: a FitState does not learn of text set here, so its next fit could put the
// earlier text back.
void set_label_text(const std::shared_ptr<ctk::CTkLabel>& label, const std::string& text) {
    try {
        if (label && label->exists()) label->configure({{"text", text}});
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

} // namespace pavo_app::skills_page::store
