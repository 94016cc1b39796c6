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

// The limits as the store holds them: a mapping from key to JSON value, the
// eight defaults first (in this order), then any key a limits file or the
// caller adds. Nothing is checked when the mapping is built; each reader
// converts the value it uses when it uses it.
pavo_base::Dict default_limits();

// `base` with the members of the JSON text `json` set over it, values as
// parsed. Text that is no JSON leaves `base`; throws pavo_base::TypeError when
// the top-level value is no object.
pavo_base::Dict limits_over(const pavo_base::Dict& base, std::string_view json);

// One limit as a whole number: a number truncated toward zero, true/false as
// 1/0, text holding a decimal integer. A key missing from `limits` reads its
// default. Throws pavo_base::TypeError for a value of another kind,
// pavo_base::ArgumentError for text that is no integer.
std::int64_t limit_int(const pavo_base::Dict& limits, std::string_view key);

// The eight limits converted, for the readers that apply them together (the
// ZIP reader and the document tools). Sizes are in MiB; the ratio is the most
// a member may decompress to over its compressed size (a number, true/false or
// text holding a decimal number). Throws as limit_int does.
struct DocumentLimits {
    std::int64_t max_single_file_mb = 100;
    std::int64_t max_project_storage_mb = 2048;
    std::int64_t max_archive_files = 1000;
    std::int64_t max_archive_uncompressed_mb = 2048;
    std::int64_t max_concurrent_parsers = 3;
    std::int64_t max_stage_documents = 30;
    std::int64_t max_archive_depth = 2;
    double max_compression_ratio = 200;

    bool operator==(const DocumentLimits&) const = default;
};
DocumentLimits typed_limits(const pavo_base::Dict& limits);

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
