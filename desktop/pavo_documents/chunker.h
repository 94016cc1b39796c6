// Cuts a parsed record into overlapping retrieval chunks.
//
// Windows of at most 1800 code points reach back 180 code points into the
// previous one and end at the last natural break (line feed, "。" or ". ") that
// lies beyond the window's middle. Paragraph chunks come first, then table
// chunks (rows as lines, cells joined by " | "); the summary is chunked only
// when nothing else gave text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_documents/models.h"

namespace pavo_documents {

inline constexpr std::size_t CHUNK_TARGET = 1800;
inline constexpr std::size_t CHUNK_OVERLAP = 180;

// The pieces of one text (CR LF and lone CR read as LF, trimmed); a piece can be
// empty when its window holds only white space.
std::vector<std::string> split_text(std::string_view text, std::size_t target = CHUNK_TARGET,
                                    std::size_t overlap = CHUNK_OVERLAP);

// The record's chunks in ordinal order (1, 2, ...). Throws pavo_base::TypeError
// when a paragraph or table entry is not a mapping.
std::vector<DocumentChunk> chunk_record(const DocumentRecord& record);

// The text form of a value inside a record (paragraph text, table cell, location):
// text as itself, integers in decimal, null as "None", others in
// pavo_base::to_str's form (True/False, 1.0, {'k': 'v'}).
std::string value_text(const pavo_base::Value& value);

} // namespace pavo_documents
