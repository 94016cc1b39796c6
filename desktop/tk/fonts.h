// Fonts and text metrics.
#pragma once

#include <string>
#include <vector>

namespace tk {

// The font families Tk can use on this display.
const std::vector<std::string>& font_families();
bool has_font_family(const std::string& family);

// The family to hand to Tk for `family`: itself when installed; for the Windows UI
// families the program names ("Microsoft YaHei UI", "Microsoft YaHei", "微软雅黑",
// "Segoe UI") the installed CJK sans-serif family (Noto Sans CJK SC first); for
// "Consolas" DejaVu Sans Mono; else
// `family` unchanged, which Tk then maps to its own default.
std::string resolve_family(const std::string& family);

// A Tk font description (a list: family, size, styles). `size` > 0 is points and
// < 0 is pixels, as in Tk. Styles are "bold", "italic", "underline", "overstrike".
std::string font_description(const std::string& family, int size, const std::vector<std::string>& styles = {});

// Named fonts.
void font_create(const std::string& name, const std::string& family, int size, const std::string& weight = "normal",
                 const std::string& slant = "roman", bool underline = false, bool overstrike = false);
void font_delete(const std::string& name);

// Pixel width of `text` in `font` (a name or a description) and the line height.
int font_measure(const std::string& font, const std::string& text);
int font_linespace(const std::string& font);

// Closes the fonts no widget uses any more that Xft keeps open for a quick
// reopen (after a conversation's widgets went).
void release_closed_fonts();

// Lets go of the pages of the font files the open faces map that glyphs were
// read from. A glyph once drawn lives in the X server's glyph set and its
// metrics in Xft's table, so the file is read again only for a glyph not yet
// drawn: the long answer of a conversation left read pages of its CJK faces
// that nothing on the screen needs.
void drop_font_file_pages();

} // namespace tk
