// Fitting texts to their room. A user's bubble to its wrapped text: the box is drawn at an
// estimated height and, once the toolkit has laid it out, takes the height
// its display lines need. The width can still change in the first moments
// (the row packing around it), so the fit runs in a short series of passes:
// at the next idle moment, then kFitPassDelayMs apart, three passes at
// least and up to six while the width keeps changing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ctk {
class CTkLabel;
}

namespace pavo_app::chat_page::text_fit {

// The pixel height the Tk text `text_path` needs for its present text at its
// present width: its display lines times the font's line spacing (16 px at
// least; 22 px when the font cannot be read) plus 12 px of padding, and at
// least `min_height`. Each query falls back (to the logical line count, then
// to one line), so it never fails.
int measure_content_height(const std::string& text_path, int min_height = 30);

// The width, in the box's own units, a user's bubble needs so that each line
// of `text` shows whole in the font of its Tk text `text_path`, padding
// included, at most `max_width`; 0 when the font cannot be read. The width
// estimate counts display units at a share of the font's size made for one
// face: this system's CJK face draws Latin letters wider, and "hello
// markdown" broke as "hello markdow" over "n".
int measured_text_width(const std::string& text_path, std::string_view text, int max_width);

// Starts a fit series for the CTk text box at `box_path` (whose Tk text is
// `text_path`): each pass that measures a new height gives it to the box,
// never past `max_height`, and calls `resized`. A box destroyed meanwhile
// ends its series; so does any error of the toolkit.
void schedule_content_fit(const std::string& box_path, const std::string& text_path, int min_height, int max_height,
                          std::function<void()> resized);

// Keeps the wrap length of `label` at `widest` or at the width the label
// is given, whichever is less (both in the label's own units), each time
// its size changes: a label never wraps past its own right edge, where the
// rest of a long line would be cut.
void wrap_to_width(const std::shared_ptr<ctk::CTkLabel>& label, int widest);

} // namespace pavo_app::chat_page::text_fit
