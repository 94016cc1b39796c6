// The document limits: eight defaults, overridden by the program folder's
// runtime/config/document_limits.json. The document store reads them, and so do
// the Office tool and the PDF worker of the same program folder, which hold
// what they decompress to the same numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_documents {

// The limits mapping with its eight defaults, in their declared order.
pavo_base::Dict default_limits();
// A limit value as an integer: numbers truncated toward zero, true/false as 1/0,
// text holding a decimal integer. Anything else throws pavo_base::TypeError
// (or ArgumentError for text that is no integer).
std::int64_t limit_as_int(const pavo_base::Value& value, std::string_view key);
// Sets each member of `source` (a JSON object, else TypeError) in `target`.
void merge_into(pavo_base::Dict& target, const pavo_base::Value& source);
// Limits of the two document tools of the program folder, beside the eight
// above (whose sizes and ratio they also apply to what they decompress). The
// text view reads at most 100,000 lines, so a sheet holds at most as many rows
// and a document as many paragraphs; a tool's answer must fit in what the
// adapters read back without growing the program by more than a few hundred MB.
inline constexpr std::int64_t MAX_SHEET_ROWS = 100000;
inline constexpr std::int64_t MAX_SHEET_CELLS = 1000000;
inline constexpr std::int64_t MAX_DOCUMENT_PARAGRAPHS = 100000;
inline constexpr std::size_t MAX_TOOL_ANSWER_BYTES = std::size_t{32} << 20;
// The PDF worker's address space: enough for poppler on large text documents,
// far below what a decompression bomb would take.
inline constexpr std::uint64_t PDF_WORKER_ADDRESS_SPACE = std::uint64_t{1} << 30;

// The defaults with the limits file of `program_root` merged over them; a
// missing, unreadable or malformed file leaves the defaults (bytes that are not
// UTF-8, or a top-level value that is no object, throw).
pavo_base::Dict program_limits(const std::filesystem::path& program_root);

} // namespace pavo_documents
