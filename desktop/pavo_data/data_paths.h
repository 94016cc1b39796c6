// The per-user data folder tree of the desktop program and its installation id.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pavo_base/value.h"

namespace pavo_data {

// The folder that stands for %LOCALAPPDATA%: $LOCALAPPDATA trimmed of white
// space when that leaves something, else the platform's per-user data folder
// (platform::local_app_data). Not checked for existence.
std::filesystem::path local_appdata();

// The folder tree under <local_appdata>/Pavo. An immutable value: build it with
// `defaults()` (or `at(root)`), or directly with all 16 paths.
struct PavoDataPaths {
    std::filesystem::path root;
    std::filesystem::path projects;       // projects
    std::filesystem::path documents;      // documents
    std::filesystem::path artifacts;      // artifacts
    std::filesystem::path secrets;        // secrets (0700)
    std::filesystem::path runtimes;       // runtimes
    std::filesystem::path backups;        // backups
    std::filesystem::path settings;       // settings
    std::filesystem::path agent_sessions; // agent-sessions
    std::filesystem::path data;           // data
    std::filesystem::path skills;         // skills
    std::filesystem::path auth;           // auth
    std::filesystem::path updates;        // updates
    std::filesystem::path logs;           // logs
    std::filesystem::path codex_home;     // codex-home
    std::filesystem::path skill_repos;    // skill-repos

    // The record for the current user; reads the environment on every call and
    // touches nothing on disk.
    static PavoDataPaths defaults();
    // The record `defaults` gives when the data root is `root`.
    static PavoDataPaths at(const std::filesystem::path& root);

    // Creates the 15 folders below the root (with missing parents) in field
    // order; the first failure throws std::filesystem::filesystem_error and
    // later folders are not made. The folders that hold keys or what the
    // conversations said (`secrets`, `runtimes`, `agent_sessions`,
    // `codex_home`, `data`, `documents`, `auth`, `logs`, `backups`) are the
    // user's alone (0700) whatever the umask; an existing one of the user's
    // that others can reach is narrowed.
    void ensure() const;

    std::filesystem::path device_id_file() const { return settings / "device.json"; }
    std::filesystem::path migration_file() const { return settings / "migration-v1.json"; }

    bool operator==(const PavoDataPaths&) const = default;
};

// Writes `payload` as a small state file: UTF-8, indent 2, non-ASCII kept,
// CR LF line ends, no final line break; staged in a temporary of this write's
// own beside the target and renamed over it. Creates the parent folders.
// Errors are thrown (std::filesystem::filesystem_error); the temporary goes
// with a failed write.
void atomic_json(const std::filesystem::path& target, const pavo_base::Value& payload);

// The installation id, canonical "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
// (lower case). Runs `ensure`, then reads `device_id_file`; a missing or damaged
// file (unreadable, not UTF-8, a byte-order mark, not a JSON object, no valid
// id) gets a new random version-4 id with its creation time. A damaged file
// is first kept aside whole (pavo_base::set_aside: a copy of what was read, or
// the file itself moved when it could not be read), and `kept_aside`, when
// given, says where; one that can be neither read nor kept, and a folder, pipe
// or device under the name, is never written over: the read's
// pavo_base::FileError is thrown. A stored id is accepted in any of the UUID
// forms (braces, "urn:uuid:", no hyphens, capitals) and returned canonical;
// the file is not rewritten then.
std::string get_or_create_device_id(const std::optional<PavoDataPaths>& paths = std::nullopt,
                                    std::optional<std::filesystem::path>* kept_aside = nullptr);

// The canonical form of a UUID text in the accepted forms, or nothing.
std::optional<std::string> canonical_uuid(std::string_view text);

} // namespace pavo_data
