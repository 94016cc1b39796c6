#include "pavo_app/skills/labels.h"

#include <cmath>

#include "pavo_base/text.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "tk/fonts.h"
#include "tk/timers.h"
#include "tk/tk.h"

using pavo_base::Value;

namespace pavo_app::skills {
namespace {

double widget_scale() {
    const double s = ctk::widget_scaling();
    return s == 0 ? 1.0 : s;
}

std::string single_spaced(const Value& v) {
    const std::string text = pavo_base::text_form(v);
    std::string out;
    for (std::string_view word : pavo_base::split_whitespace(text)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// One label's fixed fields and fit state, kept alive by the container's binding.
struct FitState {
    std::weak_ptr<ctk::CTkLabel> label;
    std::string container;
    AdaptiveLabelFit fit;
    std::string original;
    int wrap = 0;
    int height = 0;
    bool job = false;

    std::shared_ptr<ctk::CTkLabel> live() const {
        auto l = label.lock();
        return l && l->exists() && tk::call({"winfo", "exists", container}).to_int() ? l : nullptr;
    }
    bool fits(const std::shared_ptr<ctk::CTkLabel>& l, const std::string& font, const std::string& candidate,
              int budget, int max_height) {
        l->configure({{"text", candidate}});
        tk::update_idletasks();
        if (tk::font_measure(font, candidate) > budget) return false;
        return tk::call({"winfo", "reqheight", l->text_path()}).to_int() <= max_height;
    }
    void clamp(const std::shared_ptr<ctk::CTkLabel>& l) {
        if (fit.max_lines <= 0 || original.empty()) return;
        try {
            l->configure({{"text", original}});
            tk::update_idletasks();
            const std::string font = tk::call({l->text_path(), "cget", "-font"}).str();
            const int max_height = tk::font_linespace(font) * fit.max_lines + 4;
            const int line_px = std::max(80, static_cast<int>((wrap ? wrap : 320) * widget_scale()));
            const int budget = static_cast<int>(line_px * fit.max_lines * 0.94);
            if (tk::font_measure(font, original) <= budget) return;
            std::int64_t low = 0, high = static_cast<std::int64_t>(pavo_base::cp_length(original));
            std::string best = "…";
            while (low <= high) {
                const std::int64_t middle = (low + high) / 2;
                std::string candidate = clamp_candidate(original, static_cast<std::size_t>(middle));
                if (fits(l, font, candidate, budget, max_height)) {
                    best = std::move(candidate);
                    low = middle + 1;
                } else {
                    high = middle - 1;
                }
            }
            l->configure({{"text", best}});
        } catch (const std::exception&) {
            l->configure({{"text", short_text(Value(original), 80)}});
        }
    }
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
    void run(const std::shared_ptr<FitState>& self, int event_width) {
        auto l = live();
        if (!l) return;
        const int width_px =
            event_width ? event_width : static_cast<int>(tk::call({"winfo", "width", container}).to_int());
        const int w = adaptive_wrap_width(width_px, widget_scale(), fit.horizontal_padding, fit.reserved_width);
        if (w == 0) return;
        if (w != wrap) {
            wrap = w;
            l->configure({{"wraplength", w}});
            clamp(l);
        }
        if (!job) {
            job = true;
            std::weak_ptr<FitState> weak = self;
            tk::after_idle([weak] {
                if (auto s = weak.lock()) try {
                        s->measure();
                    } catch (const std::exception&) {}
            });
        }
    }
};

} // namespace

int adaptive_wrap_width(int width_px, double scale, int horizontal_padding, int reserved_width) {
    if (width_px <= 2) return 0;
    if (scale == 0) scale = 1.0;
    return std::max(140, static_cast<int>(width_px / scale) - horizontal_padding - reserved_width);
}

int adaptive_label_height(int requested_px, double scale) {
    if (scale == 0) scale = 1.0;
    return std::max(24, static_cast<int>(std::ceil(requested_px / scale)) + 2);
}

std::string clamp_candidate(const std::string& text, std::size_t length) {
    std::u32string cps = pavo_base::to_code_points(text);
    if (cps.size() > length) cps.resize(length);
    static const std::u32string trailing = U" ,，。;；:：";
    while (!cps.empty() && trailing.find(cps.back()) != std::u32string::npos) cps.pop_back();
    return pavo_base::from_code_points(cps) + "…";
}

std::shared_ptr<ctk::CTkLabel> adaptive_skill_label(ctk::Widget& container, ctk::Options options,
                                                    AdaptiveLabelFit fit) {
    std::string text;
    for (auto it = options.begin(); it != options.end(); ++it)
        if (it->first == "text") {
            if (const auto* s = std::get_if<std::string>(&it->second)) text = single_spaced(Value(*s));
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
    try {
        tk::bind(
            container.path(), "<Configure>",
            [state](const tk::Event& e) {
                try {
                    state->run(state, e.width);
                } catch (const std::exception&) {}
            },
            true);
        std::weak_ptr<FitState> weak = state;
        tk::after_idle([weak] {
            if (auto s = weak.lock()) try {
                    s->run(s, 0);
                } catch (const std::exception&) {}
        });
    } catch (const std::exception&) {}
    return label;
}

std::string short_text(const Value& value, std::size_t n) {
    return pavo_runtime::skill_store::shorten(value, n);
}

std::string full_text(const Value& value) {
    std::string text = pavo_base::text_form(value), out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return std::string(pavo_base::strip(out));
}

void set_label_text(const std::shared_ptr<ctk::CTkLabel>& label, const std::string& text) {
    try {
        if (label && label->exists()) label->configure({{"text", text}});
    } catch (const std::exception&) {}
}

} // namespace pavo_app::skills
