/*
 * Builds the mapping of limits from the defaults and a JSON file, and turns its values into
 * numbers only when a reader asks. program_limits reads the file and passes its text to
 * limits_over; limit_int and typed_limits later convert what that returns. A value of the wrong
 * kind in the file therefore throws at conversion, not at loading.
 */
#include "pavo_documents/limits.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"

namespace fs = std::filesystem;

namespace pavo_documents {

using pavo_base::Dict;
using pavo_base::Value;

namespace {

std::int64_t limit_as_int(const Value& value, std::string_view key) {
    if (value.is_bool()) return value.as_bool() ? 1 : 0;
    if (value.is_int()) return value.as_int();
    if (value.is_double()) {
        const double d = value.as_double();
        // NaN and infinity have no integer value, so they are refused before the cast; 2.9 gives 2
        // and -2.9 gives -2.
        if (!std::isfinite(d)) throw pavo_base::ArgumentError("limit " + std::string(key) + " is not a finite number");
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (const std::string* s = value.if_string()) {
        std::string_view t = pavo_base::strip(*s);
        // from_chars accepts a minus sign but no plus, so "+12" would be refused without this.
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        // The number must use up the whole text: "12.5" stops at the point and is refused, as is a
        // value too large for 64 bits, which sets ec.
        if (t.empty() || ec != std::errc() || end != t.data() + t.size())
            throw pavo_base::ArgumentError("invalid literal for int() with base 10: " + pavo_base::to_repr(value));
        return n;
    }
    throw pavo_base::TypeError("limit " + std::string(key) + " is not a number");
}

double limit_as_real(const Value& v, std::string_view key) {
    if (v.is_number()) return v.as_double();
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    if (const std::string* s = v.if_string()) {
        char* end = nullptr;
        // strtod needs a terminated string, hence the std::string here where from_chars could work
        // on a view.
        const std::string t(pavo_base::strip(*s));
        const double d = std::strtod(t.c_str(), &end);
        if (!t.empty() && end == t.c_str() + t.size()) return d;
        throw pavo_base::ArgumentError("could not convert string to float: " + pavo_base::to_repr(v));
    }
    throw pavo_base::TypeError("limit " + std::string(key) + " is not a number");
}

} // namespace

Dict default_limits() {
    return Dict{{"max_single_file_mb", 100},   {"max_project_storage_mb", 2048},
                {"max_archive_files", 1000},   {"max_archive_uncompressed_mb", 2048},
                {"max_concurrent_parsers", 3}, {"max_stage_documents", 30},
                {"max_archive_depth", 2},      {"max_compression_ratio", 200}};
}

Dict limits_over(const Dict& base, std::string_view json) {
    Dict limits = base;
    auto parsed = pavo_base::parse_json(json);
    if (!parsed) return limits;
    const Dict* members = parsed->if_dict();
    if (!members) throw pavo_base::TypeError("the limits file must hold a JSON object");
    limits.update(*members);
    return limits;
}

std::int64_t limit_int(const Dict& limits, std::string_view key) {
    if (const Value* v = limits.find(key)) return limit_as_int(*v, key);
    return limit_as_int(default_limits().get(key), key);
}

DocumentLimits typed_limits(const Dict& limits) {
    DocumentLimits typed;
    // Pairs each key with the field it fills, so one loop converts the seven whole-number limits.
    // The ratio is a double and is handled separately.
    static constexpr std::pair<std::string_view, std::int64_t DocumentLimits::*> whole[] = {
        {"max_single_file_mb", &DocumentLimits::max_single_file_mb},
        {"max_project_storage_mb", &DocumentLimits::max_project_storage_mb},
        {"max_archive_files", &DocumentLimits::max_archive_files},
        {"max_archive_uncompressed_mb", &DocumentLimits::max_archive_uncompressed_mb},
        {"max_concurrent_parsers", &DocumentLimits::max_concurrent_parsers},
        {"max_stage_documents", &DocumentLimits::max_stage_documents},
        {"max_archive_depth", &DocumentLimits::max_archive_depth},
    };
    for (const auto& [key, member] : whole) typed.*member = limit_int(limits, key);
    // Without this key the struct's own initial value stays, so that value and the one in
    // default_limits have to agree.
    if (const Value* v = limits.find("max_compression_ratio"))
        typed.max_compression_ratio = limit_as_real(*v, "max_compression_ratio");
    return typed;
}

Dict program_limits(const fs::path& program_root) {
    const fs::path file = program_root / "runtime" / "config" / "document_limits.json";
    std::error_code ec;
    // The error_code overload makes a missing or unreachable path read as false instead of
    // throwing, which leads to the defaults.
    if (fs::is_regular_file(file, ec)) {
        if (auto bytes = pavo_base::read_file_bytes(file)) {
            if (!pavo_base::has_utf8_bom(*bytes) && !pavo_base::is_valid_utf8(*bytes))
                throw pavo_base::ArgumentError("document_limits.json is not valid UTF-8");
            return limits_over(default_limits(), *bytes);
        }
    }
    return default_limits();
}

} // namespace pavo_documents
