// A full disk said as one: told from the write's own error (ENOSPC, EDQUOT),
// never from a guess at the room left, and the words the window shows for
// it instead of the storage's own ("disk I/O error").
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace pavo_data {

// Whether `error` is a write that found no room on its disk: ENOSPC or
// EDQUOT as the write itself returned it (a std::system_error, which the
// file layer's errors and std::filesystem's are).
bool disk_full(const std::exception& error);

// Whether a failure that came as words (an agent's, a store's) is a write
// that found no room: the system's words for ENOSPC or EDQUOT, their "os
// error" numbers, SQLite's "database or disk is full", or these words.
bool names_full_disk(std::string_view failure);

// The words for the user: the disk that holds `file` has no room, and the
// work goes on (a send works again, what waits is saved) once there is room,
// without a restart.
std::string full_disk_words(const std::filesystem::path& file);

} // namespace pavo_data
