#include "pavo_documents/limits.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"

namespace fs = std::filesystem;

namespace pavo_documents {

using pavo_base::Dict;
using pavo_base::Value;

Dict default_limits() {
    return Dict{
        {"max_single_file_mb", 100},   {"max_project_storage_mb", 2048},
        {"max_archive_files", 1000},   {"max_archive_uncompressed_mb", 2048},
        {"max_concurrent_parsers", 3}, {"max_stage_documents", 30},
        {"max_archive_depth", 2},      {"max_compression_ratio", 200},
    };
}

std::int64_t limit_as_int(const Value& value, std::string_view key) {
    if (value.is_bool()) return value.as_bool() ? 1 : 0;
    if (value.is_int()) return value.as_int();
    if (value.is_double()) {
        const double d = value.as_double();
        if (!std::isfinite(d)) throw pavo_base::ArgumentError("limit " + std::string(key) + " is not a finite number");
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (const std::string* s = value.if_string()) {
        std::string_view t = pavo_base::strip(*s);
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (t.empty() || ec != std::errc() || end != t.data() + t.size())
            throw pavo_base::ArgumentError("invalid literal for int() with base 10: " + pavo_base::to_repr(value));
        return n;
    }
    throw pavo_base::TypeError("limit " + std::string(key) + " is not a number");
}

void merge_into(Dict& target, const Value& source) {
    const Dict* d = source.if_dict();
    if (!d) throw pavo_base::TypeError("the limits file must hold a JSON object");
    for (auto [key, value] : *d) target.set(key, value);
}

Dict program_limits(const fs::path& program_root) {
    Dict limits = default_limits();
    const fs::path file = program_root / "runtime" / "config" / "document_limits.json";
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
        if (auto bytes = pavo_base::read_file_bytes(file)) {
            if (!pavo_base::has_utf8_bom(*bytes) && !pavo_base::is_valid_utf8(*bytes))
                throw pavo_base::ArgumentError("document_limits.json is not valid UTF-8");
            if (auto parsed = pavo_base::parse_json(*bytes)) merge_into(limits, *parsed);
        }
    }
    return limits;
}

} // namespace pavo_documents
