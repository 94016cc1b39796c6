// The record of one parsed document and the retrieval chunks cut from it.
//
// Both are plain mutable structures: the service builds them, changes single
// fields and saves them again. Their list and mapping fields are shared
// handles (pavo_base::List / Dict); copying a record shares them, `as_dict`
// never does. `from_dict` keeps only the members that name fields.
#pragma once

#include <cstdint>
#include <string>

#include "pavo_base/value.h"

namespace pavo_documents {

// Layout version of records and chunks.
inline constexpr std::int64_t SCHEMA_VERSION = 1;

struct DocumentRecord {
    std::string file_id;
    std::string file_name;
    std::string file_type;
    std::string source_path;
    std::string stored_path;
    std::int64_t size_bytes = 0;
    std::string parser;
    std::string status = "parsing";
    std::int64_t pages_or_slides = 0;
    pavo_base::List sections;
    pavo_base::List paragraphs;
    pavo_base::List tables;
    pavo_base::List styles;
    pavo_base::Dict metadata;
    pavo_base::List warnings;      // texts
    pavo_base::List scanned_pages; // integers
    bool needs_ocr = false;
    std::string summary;
    std::int64_t chunk_count = 0;
    std::string created_at;
    std::string updated_at;
    std::int64_t schema_version = SCHEMA_VERSION;

    // A new mapping of the 22 fields in declaration order, sharing nothing.
    pavo_base::Dict as_dict() const;
    // Builds a record from a stored mapping. Members that are no field names
    // are dropped; absent optional fields take their defaults; a value of
    // another kind than its field's is not refused but read as the nearest
    // the field holds (null text as "", 12.0 as 12, a container of the wrong
    // kind as an empty one). Throws pavo_base::TypeError when `raw` is not a
    // mapping or a required field (the first seven) is absent.
    static DocumentRecord from_dict(const pavo_base::Value& raw);
};

struct DocumentChunk {
    std::string id;
    std::string file_id;
    std::string text;
    std::int64_t ordinal = 0;
    pavo_base::Dict location;
    pavo_base::Dict metadata;
    std::int64_t schema_version = SCHEMA_VERSION;

    pavo_base::Dict as_dict() const;
    // As DocumentRecord::from_dict; `id`, `file_id`, `text` and `ordinal` are required.
    static DocumentChunk from_dict(const pavo_base::Value& raw);
};

// ---- Small shared helpers of the document modules ----------------------------

// The current UTC time as YYYY-MM-DDTHH:MM:SS.ffffff+00:00 (the fraction and its
// point left out when the microseconds are zero).
std::string utc_timestamp();
// 32 lowercase hexadecimal digits of a new random version-4 UUID.
std::string random_uuid_hex();
// The part of a stored file's name after its first "--" (the whole name when
// there is none): stored copies are named "<file id>--<original name>".
std::string display_name(const std::string& file_name);
// The lower-cased last extension with its point ("" when the only point is the
// first or the last character, or there is none).
std::string lower_suffix(const std::string& file_name);
// The first `n` code points of `text`.
std::string first_code_points(const std::string& text, std::size_t n);

} // namespace pavo_documents
