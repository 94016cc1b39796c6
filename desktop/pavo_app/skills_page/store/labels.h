// Text helpers of the skills page: labels that wrap at their container's real
// width, shorten to a number of lines with "…" and keep their height to their
// text; one-line and multi-line text forms; a label update that never fails.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ctk/ctk.h"

namespace pavo_app::skills_page::store {

struct AdaptiveLabelFit {
    int max_lines = 0;          // 0: never shortened
    int horizontal_padding = 0; // logical units taken off the container's width
    int reserved_width = 0;     // logical units of widgets beside the label
};

// A CTkLabel in `container` (anchor "w", justify "left", wraplength 320 unless
// `options` gives them); its text has runs of white space made single spaces.
// Unplaced: the caller places it; the first fit runs from the idle queue.
std::shared_ptr<ctk::CTkLabel> adaptive_skill_label(ctk::Widget& container, ctk::Options options,
                                                    AdaptiveLabelFit fit = {});

// Gives an adaptive label made above a new text and fit, fitted at once to its
// container's current width (a reused card showing another skill). Does
// nothing for a label that is gone or was not made adaptive.
void set_adaptive_label_text(const std::shared_ptr<ctk::CTkLabel>& label, const std::string& text,
                             AdaptiveLabelFit fit);

// The wrap width (logical units) for a container `width_px` device pixels wide,
// or 0 while it is not laid out (2 pixels or less).
int adaptive_wrap_width(int width_px, double scale, int horizontal_padding, int reserved_width);
// The label height (logical units) for an inner text `requested_px` high.
int adaptive_label_height(int requested_px, double scale);
// `text` cut to its first `length` characters, less trailing blanks and
// separators, with "…" behind.
std::string clamp_candidate(const std::string& text, std::size_t length);

// The text on one line, trimmed, at most `n` characters and "..." behind a cut.
std::string short_text(std::string_view text, std::size_t n = 120);
// The text with "\r\n" as "\n", trimmed; inner line breaks stay.
std::string full_text(std::string_view text);
// Sets the label's text when it is there and alive; never fails.
void set_label_text(const std::shared_ptr<ctk::CTkLabel>& label, const std::string& text);

} // namespace pavo_app::skills_page::store
