// Keyword retrieval over document chunks: no index, pure functions.
//
// Text is case-folded (full Unicode folding). Runs of two or more of [a-z0-9_]
// are whole-word terms; runs of two or more CJK ideographs (U+4E00..U+9FFF)
// give their overlapping two-character pieces. A chunk scores per matched term
// occurrence (3 for terms longer than two code points, else 1, capped by the
// question's own count), 4 per question term found in its file name and 25 when
// the whole question occurs in it. Ranked by score, then ordinal (stable), and
// taken until `limit` chunks or `max_chars` code points of text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_documents/models.h"

namespace pavo_documents {

inline constexpr std::size_t QUERY_DEFAULT_LIMIT = 10;
inline constexpr std::size_t QUERY_DEFAULT_MAX_CHARS = 18000;

// The terms of a text in order, with repetitions.
std::vector<std::string> query_terms(std::string_view text);

// The selected chunks in rank order (pointers into `chunks`). `records` maps a
// file id to its record; only `file_name` is read.
std::vector<const DocumentChunk*> relevant_chunks(std::string_view query, const std::vector<DocumentChunk>& chunks,
                                                  const std::map<std::string, const DocumentRecord*>& records,
                                                  long limit = QUERY_DEFAULT_LIMIT,
                                                  long max_chars = QUERY_DEFAULT_MAX_CHARS);

} // namespace pavo_documents
