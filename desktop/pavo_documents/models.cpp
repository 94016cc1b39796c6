/*
 * Converts records and chunks to mappings and back, and supplies the time, id and file name
 * helpers. Both from_dict methods first insist on a mapping, then draw nearly every field through
 * a helper for its kind, so the rules for odd values sit in one place. The key strings in as_dict
 * and from_dict must match: a field added to just one of them is lost when a record is saved and
 * loaded again.
 */
#include "pavo_documents/models.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"

namespace pavo_documents {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::TypeError;
using pavo_base::Value;

namespace {

const Dict& require_dict(const Value& raw) {
    const Dict* d = raw.if_dict();
    if (!d) throw TypeError("a stored record must be a JSON object");
    return *d;
}

// Always throws, so the fallback after it in text_field and int_field is reached for optional
// fields alone.
[[noreturn]] void missing(const char* type, const char* field) {
    throw TypeError(std::string(type) + ".__init__() missing 1 required positional argument: '" + field + "'");
}

// The fields take the stored values as they come: a value of another kind
// is not refused (the record stays listed), it reads as the nearest the
// field can hold: a text field the value's text ("" for null), a number
// field a whole number (0 for what is none), a container field an empty one.
std::string text_field(const Dict& d, const char* type, const char* name, bool required, std::string fallback = {}) {
    const Value* v = d.find(name);
    if (!v) {
        if (required) missing(type, name);
        return fallback;
    }
    return pavo_base::text_of(*v);
}

std::int64_t int_field(const Dict& d, const char* type, const char* name, bool required, std::int64_t fallback) {
    const Value* v = d.find(name);
    if (!v) {
        if (required) missing(type, name);
        return fallback;
    }
    if (v->is_bool()) return v->as_bool() ? 1 : 0;
    if (v->is_int()) return v->as_int();
    // The bound lies just below the 64-bit maximum of about 9.22e18, which keeps the cast defined.
    // 12.9 becomes 12, while NaN, infinity, larger numbers, text and null end at the 0 below.
    if (v->is_double() && std::isfinite(v->as_double()) && std::fabs(v->as_double()) < 9.2e18)
        return static_cast<std::int64_t>(v->as_double());
    return 0;
}

// There is no required flag here or in dict_field: an absent container and one of the wrong kind
// both read as empty.
List list_field(const Dict& d, const char* name) {
    const Value* v = d.find(name);
    return v && v->is_list() ? v->as_list() : List();
}

Dict dict_field(const Dict& d, const char* name) {
    const Value* v = d.find(name);
    return v && v->is_dict() ? v->as_dict() : Dict();
}

} // namespace

Dict DocumentRecord::as_dict() const {
    return Dict{
        {"file_id", file_id},
        {"file_name", file_name},
        {"file_type", file_type},
        {"source_path", source_path},
        {"stored_path", stored_path},
        {"size_bytes", size_bytes},
        {"parser", parser},
        {"status", status},
        {"pages_or_slides", pages_or_slides},
        {"sections", sections},
        {"paragraphs", paragraphs},
        {"tables", tables},
        {"styles", styles},
        {"metadata", metadata},
        {"warnings", warnings},
        {"scanned_pages", scanned_pages},
        {"needs_ocr", needs_ocr},
        {"summary", summary},
        {"chunk_count", chunk_count},
        {"created_at", created_at},
        {"updated_at", updated_at},
        {"schema_version", schema_version},
    };
}

// Fields are read in the order below, so when several required ones are absent the exception names
// the first.
DocumentRecord DocumentRecord::from_dict(const Value& raw) {
    const Dict& d = require_dict(raw);
    constexpr const char* T = "DocumentRecord";
    DocumentRecord r;
    r.file_id = text_field(d, T, "file_id", true);
    r.file_name = text_field(d, T, "file_name", true);
    r.file_type = text_field(d, T, "file_type", true);
    r.source_path = text_field(d, T, "source_path", true);
    r.stored_path = text_field(d, T, "stored_path", true);
    // The 0 is never used, because a required field that is absent throws first.
    r.size_bytes = int_field(d, T, "size_bytes", true, 0);
    r.parser = text_field(d, T, "parser", true);
    r.status = text_field(d, T, "status", false, "parsing");
    r.pages_or_slides = int_field(d, T, "pages_or_slides", false, 0);
    r.sections = list_field(d, "sections");
    r.paragraphs = list_field(d, "paragraphs");
    r.tables = list_field(d, "tables");
    r.styles = list_field(d, "styles");
    r.metadata = dict_field(d, "metadata");
    r.warnings = list_field(d, "warnings");
    r.scanned_pages = list_field(d, "scanned_pages");
    // Read by truthiness rather than by type, so a stored 1 counts as true; an absent key keeps
    // the field's false.
    if (const Value* v = d.find("needs_ocr")) r.needs_ocr = pavo_base::truthy(*v);
    r.summary = text_field(d, T, "summary", false);
    r.chunk_count = int_field(d, T, "chunk_count", false, 0);
    r.created_at = text_field(d, T, "created_at", false);
    r.updated_at = text_field(d, T, "updated_at", false);
    r.schema_version = int_field(d, T, "schema_version", false, SCHEMA_VERSION);
    return r;
}

Dict DocumentChunk::as_dict() const {
    return Dict{
        {"id", id},
        {"file_id", file_id},
        {"text", text},
        {"ordinal", ordinal},
        {"location", location},
        {"metadata", metadata},
        {"schema_version", schema_version},
    };
}

DocumentChunk DocumentChunk::from_dict(const Value& raw) {
    const Dict& d = require_dict(raw);
    constexpr const char* T = "DocumentChunk";
    DocumentChunk c;
    c.id = text_field(d, T, "id", true);
    c.file_id = text_field(d, T, "file_id", true);
    c.text = text_field(d, T, "text", true);
    c.ordinal = int_field(d, T, "ordinal", true, 0);
    c.location = dict_field(d, "location");
    c.metadata = dict_field(d, "metadata");
    c.schema_version = int_field(d, T, "schema_version", false, SCHEMA_VERSION);
    return c;
}

std::string utc_timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
    // Splits the count into whole seconds for the calendar fields and a remainder for the
    // fraction: 1,500,000 microseconds give 1 second and 500000, printed as ".500000".
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    const long fraction = static_cast<long>(micros % 1000000);
    std::tm tm{};
    // gmtime_r fills the caller's tm rather than a static buffer, so threads calling this at once
    // do not disturb each other.
    gmtime_r(&seconds, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out(buf, n);
    if (fraction != 0) {
        // The buffer can be reused because out already holds its own copy of the date and time.
        std::snprintf(buf, sizeof buf, ".%06ld", fraction);
        out += buf;
    }
    return out + "+00:00";
}

std::string random_uuid_hex() {
    // Each thread has its own engine, seeded once from eight random_device values on its first
    // call, so no lock is needed between threads.
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::uint64_t hi = engine(), lo = engine();
    // Clears four bits and puts 4 in their place, which makes the 13th of the 32 digits a 4.
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL; // version 4
    // Forces the top two bits of the low half to binary 10, so the 17th digit is 8, 9, a or b.
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL; // RFC 4122 variant
    // Holds 32 digits and the terminator; %016llx pads with zeros, so small halves still give 16
    // digits.
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(hi),
                  static_cast<unsigned long long>(lo));
    return std::string(buf, 32);
}

// Cutting at the first "--" keeps later ones that belong to the original name: "a1--b--c.docx"
// gives "b--c.docx".
std::string display_name(const std::string& file_name) {
    const auto pos = file_name.find("--");
    return pos == std::string::npos ? file_name : file_name.substr(pos + 2);
}

// "A.TAR.GZ" gives ".gz", while ".profile" and "report." give "". A non-empty result thus has at
// least one character after its point, which format_of in the Office adapter relies on.
std::string lower_suffix(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == file_name.size()) return {};
    return pavo_base::lower(std::string_view(file_name).substr(dot));
}

std::string first_code_points(const std::string& text, std::size_t n) {
    return std::string(pavo_base::cp_slice(text, 0, static_cast<std::int64_t>(n)));
}

} // namespace pavo_documents
