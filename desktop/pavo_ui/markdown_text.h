// The text side of assistant replies: the kind of renderer a reply needs, soft
// line breaks of hard-wrapped paragraphs joined, and Markdown tables read into
// plain cells, with tables that an agent split into sections merged back.
// Pure functions: no widgets, no state.
#pragma once

#include <string>
#include <vector>

namespace pavo_ui::markdown_message {

// "complex" (block Markdown: headings, lists, quotes, fences, links, table rows),
// "inline" (only emphasis, strike-through or code spans) or "plain".
std::string markdown_render_kind(const std::string& text);
bool looks_like_markdown(const std::string& text);
// Joins the lines of ordinary paragraphs with spaces; keeps structure, fenced code,
// blank lines and hard breaks (two trailing spaces, a backslash, <br>). A joined
// line longer than MAX_JOINED_LINE_BYTES keeps its next break.
inline constexpr std::size_t MAX_JOINED_LINE_BYTES = 4096;
std::string _collapse_soft_paragraph_breaks(const std::string& markdown_text);

// The plain text of one table cell: <br> as a line feed, images and links as their
// texts, emphasis, strike and code markers removed.
std::string _clean_cell_text(const std::string& value);
// The cleaned cells of one table line; a backslash escapes the next character and
// an escaped pipe stays in its cell.
std::vector<std::string> _split_table_row(const std::string& line);
bool _is_table_separator_line(const std::string& line);
bool _is_table_start(const std::vector<std::string>& lines, long index);
// Joins table sections that repeat the same header with only blank lines or rules
// between them, and drops body lines that repeat the header or a separator.
std::string _merge_repeated_table_sections(const std::string& markdown_text);

} // namespace pavo_ui::markdown_message
