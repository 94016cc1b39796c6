// The version manifest of the account service as a validated record, the
// Semantic Versioning 2.0.0 order of release texts and the update decision.
// Pure computation: no files, no network, no shared state.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"

namespace pavo_update {

// A refused manifest or version text; what() is one of the fixed messages.
class InvalidValueError : public pavo_base::ArgumentError {
public:
    using pavo_base::ArgumentError::ArgumentError;
};

inline constexpr std::string_view kInvalidVersion = "版本号必须是有效的语义化版本号。";

enum class UpdateKind { NONE, NORMAL, REQUIRED };
std::string_view to_text(UpdateKind kind); // "none", "normal", "required"

struct VersionConfig {
    std::string latest_version;
    std::string min_supported_version;
    std::string title;
    std::vector<std::string> release_notes;
    std::string package_url;
    std::int64_t package_size = 0; // 0: the manifest gave no size
    std::string sha256;            // 64 lower-case hexadecimal digits

    bool operator==(const VersionConfig&) const = default;

    // Validates a decoded manifest; throws InvalidValueError with the message of
    // the first step that fails.
    static VersionConfig from_payload(const pavo_base::Value& payload);
    // The record as the JSON object kept beside a staged package (field order).
    pavo_base::Dict as_dict() const;
};

// 1, 0 or -1 by SemVer precedence; build metadata is ignored. Throws
// InvalidValueError for a text that is not a version (the left one first).
int compare_versions(std::string_view left, std::string_view right);

UpdateKind decide_update(std::string_view current_version, const VersionConfig& config);

// The last segment of the URL's path (query and fragment left out, empty and
// "." segments skipped); "" when the path has none or the URL does not parse.
std::string last_path_segment(std::string_view url);

} // namespace pavo_update
