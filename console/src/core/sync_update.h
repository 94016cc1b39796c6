// WebDAV sync manifests (current and version 1) and the self-update documents of the
// release host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace brindle::core {

// Digest and size of one artifact. The file name is missing on purpose of the layout: it is the
// key under which SyncManifest keeps this record, whereas V1ArtifactMeta has a path of its own.
struct ArtifactMeta {
    std::string sha256;
    json::u64 size = 0;
    static constexpr std::string_view kRecordName = "ArtifactMeta";
    static constexpr auto fields() {
        using json::required;
        return std::tuple{required("sha256", &ArtifactMeta::sha256), required("size", &ArtifactMeta::size)};
    }
    friend bool operator==(const ArtifactMeta&, const ArtifactMeta&) = default;
};

// manifest.json of a snapshot; artifacts are kept sorted by file name.
struct SyncManifest {
    std::string format;
    json::u32 version = 0;
    // None means the manifest does not state a version, which is different from a stated 0; the
    // key is then left out when the record is written.
    std::optional<json::u32> db_compat_version;
    std::string device_name;
    std::string created_at;
    // Sorting makes the order independent of the order in which artifacts were added, so two
    // manifests with the same artifacts list them alike.
    json::SortedMap<ArtifactMeta> artifacts;
    std::string snapshot_id;
    static constexpr std::string_view kRecordName = "SyncManifest";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        using S = SyncManifest;
        // These strings are the stored format and differ from the member names (createdAt for
        // created_at). Renaming a member changes nothing on disk; changing a string cuts the tie
        // to manifests already written.
        return std::tuple{required("format", &S::format),
                          required("version", &S::version),
                          defaulted("dbCompatVersion", &S::db_compat_version, Omit::WhenNone),
                          required("deviceName", &S::device_name),
                          required("createdAt", &S::created_at),
                          required("artifacts", &S::artifacts),
                          required("snapshotId", &S::snapshot_id)};
    }
    friend bool operator==(const SyncManifest&, const SyncManifest&) = default;
};

struct V1ArtifactMeta {
    std::string path;
    std::string sha256;
    json::u64 size = 0;
    static constexpr std::string_view kRecordName = "V1ArtifactMeta";
    static constexpr auto fields() {
        using json::required;
        using S = V1ArtifactMeta;
        return std::tuple{required("path", &S::path), required("sha256", &S::sha256), required("size", &S::size)};
    }
    friend bool operator==(const V1ArtifactMeta&, const V1ArtifactMeta&) = default;
};

// Version 1 has three fixed artifacts, each under its own key and each required, where the current
// manifest has an open map. A further artifact would have no place in this record.
struct V1ManifestArtifacts {
    V1ArtifactMeta db_sql;
    V1ArtifactMeta skills_zip;
    V1ArtifactMeta settings_sync;
    static constexpr std::string_view kRecordName = "V1ManifestArtifacts";
    static constexpr auto fields() {
        using json::required;
        using S = V1ManifestArtifacts;
        return std::tuple{required("dbSql", &S::db_sql), required("skillsZip", &S::skills_zip),
                          required("settingsSync", &S::settings_sync)};
    }
    friend bool operator==(const V1ManifestArtifacts&, const V1ManifestArtifacts&) = default;
};

// Like SyncManifest it has format and version at the top, so those two keys can tell the layouts
// apart. It has no snapshot id, and its artifacts are a nested record, not a map.
struct V1Manifest {
    std::string format;
    json::u32 version = 0;
    std::string updated_at;
    std::string updated_by;
    V1ManifestArtifacts artifacts;
    static constexpr std::string_view kRecordName = "V1Manifest";
    static constexpr auto fields() {
        using json::required;
        using S = V1Manifest;
        return std::tuple{required("format", &S::format), required("version", &S::version),
                          required("updatedAt", &S::updated_at), required("updatedBy", &S::updated_by),
                          required("artifacts", &S::artifacts)};
    }
    friend bool operator==(const V1Manifest&, const V1Manifest&) = default;
};

struct ReleaseAsset {
    std::string name;
    std::string browser_download_url;
    // Kept as the host sent it, with no check of its form here. It is none when the host gives no
    // digest, so code that compares a download with it needs a path for that case.
    std::optional<std::string> digest;
    static constexpr std::string_view kRecordName = "ReleaseAsset";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        using S = ReleaseAsset;
        return std::tuple{required("name", &S::name), required("browser_download_url", &S::browser_download_url),
                          defaulted("digest", &S::digest, Omit::WhenNone)};
    }
    friend bool operator==(const ReleaseAsset&, const ReleaseAsset&) = default;
};

struct ReleaseInfo {
    std::string tag_name;
    std::vector<ReleaseAsset> assets;
    static constexpr std::string_view kRecordName = "ReleaseInfo";
    static constexpr auto fields() {
        using json::required, json::defaulted;
        // A release whose JSON has no assets key still reads and gives an empty list, so looking
        // for a file in it can find nothing. The tag is required.
        return std::tuple{required("tag_name", &ReleaseInfo::tag_name), defaulted("assets", &ReleaseInfo::assets)};
    }
    friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

struct UpdatePlatformVariant {
    std::string url;
    // Belongs to the file behind url of the same record, so the two have to be changed together.
    std::string signature;
    static constexpr std::string_view kRecordName = "UpdatePlatformVariant";
    static constexpr auto fields() {
        using json::required;
        return std::tuple{required("url", &UpdatePlatformVariant::url),
                          required("signature", &UpdatePlatformVariant::signature)};
    }
    friend bool operator==(const UpdatePlatformVariant&, const UpdatePlatformVariant&) = default;
};

struct UpdatePlatformEntry {
    std::string url;
    std::string signature;
    // More builds for the same platform, by name; empty when the key is missing. Since url and
    // signature above stay required, an entry can be used without looking in here.
    json::OrderedMap<UpdatePlatformVariant> variants;
    static constexpr std::string_view kRecordName = "UpdatePlatformEntry";
    static constexpr auto fields() {
        using json::required, json::defaulted;
        using S = UpdatePlatformEntry;
        return std::tuple{required("url", &S::url), required("signature", &S::signature),
                          defaulted("variants", &S::variants)};
    }
    friend bool operator==(const UpdatePlatformEntry&, const UpdatePlatformEntry&) = default;
};

// latest.json of a release.
struct UpdateManifest {
    std::string version;
    std::optional<std::string> notes;
    // Plain text here: the value is neither parsed nor checked when the record is read.
    std::optional<std::string> pub_date;
    // The key has to be present, but the object may lack a given platform or be empty, so a lookup
    // has to allow for a miss.
    json::OrderedMap<UpdatePlatformEntry> platforms;
    static constexpr std::string_view kRecordName = "UpdateManifest";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        using S = UpdateManifest;
        return std::tuple{required("version", &S::version), defaulted("notes", &S::notes, Omit::WhenNone),
                          defaulted("pub_date", &S::pub_date, Omit::WhenNone), required("platforms", &S::platforms)};
    }
    friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

} // namespace brindle::core
