// A full disk said as one: the words the window shows for a failure that a
// disk without room caused, instead of the storage's own ("disk I/O error").
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pavo_data {

// The room left on the disk that holds `folder` (its nearest existing
// folder), in bytes; nothing when it cannot be asked.
std::optional<unsigned long long> room_left(const std::filesystem::path& folder);

// When the disk that holds `folder` has less than a megabyte left (too
// little for the stores and state files a send writes, whatever the failure
// a send then met says: "disk I/O error", "database or disk is full", an
// agent that could not start): the words for the user, which name the
// folder and say that a send works again once there is room. Nothing
// otherwise.
std::optional<std::string> full_disk_notice(const std::filesystem::path& folder);

} // namespace pavo_data
