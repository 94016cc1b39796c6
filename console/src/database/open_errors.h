// The texts of a database file that cannot be used as it stands: one the
// library finds damaged (when opening or later), and one the disk has no room
// to write. Both name the file; only the damaged one gives the ways to replace
// it, since a full disk leaves a sound database that must stay where it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/errors.h"

namespace brindle::database {

// "database.unreadable": the file, where its backups are and how to replace it
// (restore, import). `cause_zh` and `cause_en` say why, each in its language.
core::CoreError unreadable_database_error(const std::filesystem::path& file, std::string_view cause_zh,
                                          std::string_view cause_en);
// The same from an error value: a database error's English half is the
// library's own text, with no Chinese prefix.
core::CoreError unreadable_database_error(const std::filesystem::path& file, const core::CoreError& cause);
// "database.disk_full": the disk holding `file` is full; nothing was changed.
core::CoreError disk_full_database_error(const std::filesystem::path& file);
// "database.busy": another process holds the database locked past the wait;
// the file is sound, never to be called damaged.
core::CoreError busy_database_error(const std::filesystem::path& file);
// Whether a .sql backup stands in `dir`.
bool has_backups(const std::filesystem::path& dir);
// Whether an error already says what is wrong with the file (one of the above,
// or the file layer's own: a pipe, a loop, unreadable), so no caller wraps it again.
bool is_database_file_error(const core::CoreError& e);

} // namespace brindle::database
