// The durable description of one produced file (an `Artifact`).
//
// Producers (music providers, the Office task router) describe every file they
// produce with one record and register it with the ArtifactRegistry. A record is
// mutable and checks nothing when a field is set: validate() is the only guard,
// and as_dict(), from_dict() and the registry run it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_artifacts {

class ArtifactRegistry;

// The artifact kinds: a record's `type` and the storage folders. Exact,
// case-sensitive matching.
inline constexpr std::array<std::string_view, 5> ARTIFACT_TYPES = {"audio", "video", "document", "file", "image"};
bool is_artifact_type(std::string_view type);

namespace models {
// Version of the record layout, stored in every row.
inline constexpr std::int64_t SCHEMA_VERSION = 1;
// The current instant in UTC: 2026-01-02T03:04:05.123456+00:00, the fraction left
// out when the microsecond count is zero. Text order is time order.
std::string now();
// "artifact-" followed by the 32 hex digits of a new random UUID.
std::string new_artifact_id();
// A stored integer field: integers as is, numbers with a fraction truncated
// toward zero, text holding an optionally signed decimal integer (blanks around
// it allowed). Anything else throws pavo_base::ArgumentError.
std::int64_t read_integer(const pavo_base::Value& value, std::string_view field);
} // namespace models

struct Artifact {
    // The six fields every record must be given.
    Artifact(std::string type, std::string mime_type, std::string uri, std::string local_path, std::string filename,
             std::string title);

    std::string type;
    std::string mime_type;
    std::string uri;
    std::string local_path;
    std::string filename;
    std::string title;
    std::string artifact_id = models::new_artifact_id();
    std::int64_t duration_ms = 0;
    std::string provider;
    std::string model;
    // JSON-compatible maps; anything but a Dict fails validation.
    pavo_base::Value usage = pavo_base::Dict();
    pavo_base::Value metadata = pavo_base::Dict();
    std::string created_at = models::now();
    std::int64_t schema_version = models::SCHEMA_VERSION;

    // Throws pavo_base::ArgumentError with the first failing check's message.
    void validate() const;
    // The first two checks of validate(): the type and the three names.
    void validate_identity() const;
    // The fourteen fields in declaration order; usage and metadata deep-copied.
    // Validates first.
    pavo_base::Dict as_dict() const;
    // A validated record from a map; unknown keys are dropped. A missing required
    // field throws pavo_base::TypeError naming it; a non-map throws TypeError.
    static Artifact from_dict(const pavo_base::Value& raw);

    friend bool operator==(const Artifact&, const Artifact&) = default;

private:
    friend class ArtifactRegistry;
    // Takes the identity and time as given, so reading stored rows does not
    // draw fresh defaults only to overwrite them.
    Artifact(std::string type, std::string mime_type, std::string uri, std::string local_path, std::string filename,
             std::string title, std::string artifact_id, std::string created_at);
};

} // namespace pavo_artifacts
