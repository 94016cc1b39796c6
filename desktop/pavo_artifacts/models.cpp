/*
 * Builds the record of one produced file, checks it, and turns it into a Dict and back. The
 * constructors check nothing, so a record can be invalid until validate runs; as_dict calls it
 * before writing a key and from_dict before returning, which keeps invalid records from crossing
 * in either direction. from_dict also fills in a missing id and creation time and reads numbers
 * through read_integer, which takes several kinds of value. Refusals are exceptions: TypeError for
 * a wrong shape or missing key, ArgumentError for a bad value.
 */
#include "pavo_artifacts/models.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "pavo_artifacts/random_id.h"
#include "pavo_base/errors.h"

namespace pavo_artifacts {

using pavo_base::Dict;
using pavo_base::text_of;
using pavo_base::Value;

bool is_artifact_type(std::string_view type) {
    for (auto t : ARTIFACT_TYPES)
        if (t == type) return true;
    return false;
}

namespace models {

// UTC time as text, with the fraction left out when it is zero: 42 microseconds past a second
// gives "12:00:05.000042+00:00", the full second "12:00:05+00:00". Because '+' sorts before '.',
// comparing the texts still puts the full second first, so text order follows time order.
std::string now() {
    using namespace std::chrono;
    const auto now = time_point_cast<microseconds>(system_clock::now());
    const auto secs = time_point_cast<seconds>(now);
    const auto micros = (now - secs).count();
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];
    if (micros == 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
    return buf;
}

std::string new_artifact_id() {
    return "artifact-" + random_uuid_hex();
}

} // namespace models

// A value that can't be read leaves the switch by break and reaches the one throw at the end,
// which names the field and shows the value. Null, lists and maps go there through default.
std::int64_t models::read_integer(const Value& v, std::string_view field) {
    switch (v.type()) {
        case Value::Type::Bool: return v.as_bool() ? 1 : 0;
        case Value::Type::Int: return v.as_int();
        case Value::Type::Double: {
            const double d = v.as_double();
            if (!std::isfinite(d)) break;
            // The fraction is cut toward zero, not rounded: 2.9 gives 2 and -2.9 gives -2.
            return static_cast<std::int64_t>(std::trunc(d));
        }
        case Value::Type::String: {
            const std::string& s = v.as_string();
            std::size_t b = s.find_first_not_of(" \t\n\r\f\v");
            std::size_t e = s.find_last_not_of(" \t\n\r\f\v");
            if (b == std::string::npos) break;
            std::string digits = s.substr(b, e - b + 1);
            // Skips one leading sign, so " +42 " reads as 42 while a lone "-" has nothing after it
            // and is refused.
            std::size_t i = (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
            if (i == digits.size()) break;
            bool ok = true;
            // The whole text must be digits, since stoll alone would stop at the first other
            // character and read "12abc" as 12. This also refuses "4.2", although the double 4.2
            // is accepted.
            for (std::size_t k = i; k < digits.size(); ++k) ok = ok && digits[k] >= '0' && digits[k] <= '9';
            if (!ok) break;
            try {
                return std::stoll(digits);
            } catch (const std::out_of_range&) {
                // Digits too large for 64 bits end in the same ArgumentError as other bad text.
                break;
            }
        }
        default: break;
    }
    throw pavo_base::ArgumentError("invalid literal for integer field " + std::string(field) + ": " +
                                   pavo_base::to_repr(v));
}

Artifact::Artifact(std::string type_, std::string mime_type_, std::string uri_, std::string local_path_,
                   std::string filename_, std::string title_)
    : type(std::move(type_)), mime_type(std::move(mime_type_)), uri(std::move(uri_)),
      local_path(std::move(local_path_)), filename(std::move(filename_)), title(std::move(title_)) {}

Artifact::Artifact(std::string type_, std::string mime_type_, std::string uri_, std::string local_path_,
                   std::string filename_, std::string title_, std::string artifact_id_, std::string created_at_)
    : type(std::move(type_)), mime_type(std::move(mime_type_)), uri(std::move(uri_)),
      local_path(std::move(local_path_)), filename(std::move(filename_)), title(std::move(title_)),
      artifact_id(std::move(artifact_id_)), created_at(std::move(created_at_)) {}

void Artifact::validate_identity() const {
    if (!is_artifact_type(type)) throw pavo_base::ArgumentError("unsupported artifact type: " + type);
    // An empty uri, local_path or title is allowed; from_dict just requires those keys to be
    // present.
    if (artifact_id.empty() || mime_type.empty() || filename.empty())
        throw pavo_base::ArgumentError("artifact id, mime type, and filename are required");
}

void Artifact::validate() const {
    validate_identity();
    if (duration_ms < 0) throw pavo_base::ArgumentError("duration_ms cannot be negative");
    // This is the version of the record, separate from the database layout's; a lower number is
    // refused as well as a higher one.
    if (schema_version != models::SCHEMA_VERSION)
        throw pavo_base::ArgumentError("artifact schema_version must be " + std::to_string(models::SCHEMA_VERSION));
    if (!usage.is_dict() || !metadata.is_dict())
        throw pavo_base::ArgumentError("artifact usage and metadata must be objects");
}

Dict Artifact::as_dict() const {
    validate();
    Dict d;
    d.set("type", type);
    d.set("mime_type", mime_type);
    d.set("uri", uri);
    d.set("local_path", local_path);
    d.set("filename", filename);
    d.set("title", title);
    d.set("artifact_id", artifact_id);
    d.set("duration_ms", duration_ms);
    d.set("provider", provider);
    d.set("model", model);
    d.set("usage", usage);
    d.set("metadata", metadata);
    d.set("created_at", created_at);
    d.set("schema_version", schema_version);
    return d;
}

Artifact Artifact::from_dict(const Value& raw) {
    const Dict* map = raw.if_dict();
    if (!map) throw pavo_base::TypeError("artifact data must be a map");
    for (std::string_view required : {"type", "mime_type", "uri", "local_path", "filename", "title"})
        if (!map->contains(required))
            throw pavo_base::TypeError("Artifact missing required field: '" + std::string(required) + "'");
    const Value* id = map->find("artifact_id");
    const Value* created = map->find("created_at");
    // The id and time are made up only when their keys are absent, so a stored record keeps its
    // own across a round trip.
    Artifact a(text_of(map->at("type")), text_of(map->at("mime_type")), text_of(map->at("uri")),
               text_of(map->at("local_path")), text_of(map->at("filename")), text_of(map->at("title")),
               id ? text_of(*id) : models::new_artifact_id(), created ? text_of(*created) : models::now());
    if (const Value* v = map->find("provider")) a.provider = text_of(*v);
    if (const Value* v = map->find("model")) a.model = text_of(*v);
    // Copied whatever its kind; the final validate refuses anything but a map.
    if (const Value* v = map->find("usage")) a.usage = *v;
    if (const Value* v = map->find("metadata")) a.metadata = *v;
    // The numbers are read in the checks' own order: a record of an unknown
    // type or without its names is refused for that before a number of the
    // wrong kind is.
    a.validate_identity();
    // Null and "" count as a duration of 0. schema_version has no such allowance: there both make
    // read_integer throw.
    if (const Value* v = map->find("duration_ms"))
        a.duration_ms =
            (v->is_null() || (v->is_string() && v->as_string().empty())) ? 0 : models::read_integer(*v, "duration_ms");
    // Reports a negative duration before schema_version is read: with -1 and "x" in the two
    // fields, the error is about the duration.
    if (a.duration_ms < 0) a.validate();
    if (const Value* v = map->find("schema_version")) a.schema_version = models::read_integer(*v, "schema_version");
    a.validate();
    return a;
}

} // namespace pavo_artifacts
