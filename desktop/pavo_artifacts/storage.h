// Atomic file writers and the per-type artifact folders.
//
// atomic_bytes_write / atomic_json_write replace a file's whole content through
// a staging file in the same folder (created 0600, forced to disk, renamed over
// the destination), optionally keeping the previous content in "<name>.backup".
// They are built on pavo_base::atomic_write_file, the one low-level atomic
// writer of the desktop program.
//
// ArtifactStorage hands out fresh paths in root/<type>/ and takes existing files
// into the store by copying.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_artifacts {

struct AtomicWriteFlags {
    // Copy the destination's current content to "<name>.backup" first.
    bool keep_backup = true;
};

// Replaces `destination` with `payload`; returns `destination` unchanged (a
// relative path stays relative). Missing folders are created. Failures throw
// (std::filesystem::filesystem_error) after the staging files are removed; an
// existing destination then keeps its previous content.
std::filesystem::path atomic_bytes_write(const std::filesystem::path& destination, std::string_view payload,
                                         AtomicWriteFlags flags = {});

// The value as JSON text (keys sorted, indent 2, non-ASCII as itself, no final
// line break), written with atomic_bytes_write.
std::filesystem::path atomic_json_write(const std::filesystem::path& destination, const pavo_base::Value& value,
                                        AtomicWriteFlags flags = {});

// The JSON text form atomic_json_write writes.
std::string json_file_text(const pavo_base::Value& value);

class ArtifactStorage {
public:
    // Root: `root` when given and not empty, else the data folder's artifacts
    // folder. Creates nothing.
    explicit ArtifactStorage(std::optional<std::filesystem::path> root = std::nullopt);

    const std::filesystem::path& root() const { return root_; }

    // root/<type>, created with its ancestors. Throws pavo_base::ArgumentError
    // "unsupported artifact storage type" for anything but the five kinds.
    std::filesystem::path directory(std::string_view artifact_type) const;

    // A fresh path root/<type>/<type>_<32 hex><suffix>. The suffix is lower-cased
    // and must be "." followed by at most 11 of [a-z0-9.]; otherwise
    // ArgumentError "artifact suffix is invalid" (checked before the type).
    std::filesystem::path allocate(std::string_view artifact_type, std::string_view suffix) const;

    // Copies `source` into root/<type>/ under `filename` (its last component) or
    // the source's own name; replaces a file of that name atomically. Returns the
    // stored copy's absolute, link-resolved path. ArgumentError "artifact filename
    // is invalid" for an empty, "." or ".." name.
    std::filesystem::path import_file(const std::filesystem::path& source, std::string_view artifact_type,
                                      std::optional<std::string> filename = std::nullopt) const;

private:
    std::filesystem::path root_;
};

} // namespace pavo_artifacts
