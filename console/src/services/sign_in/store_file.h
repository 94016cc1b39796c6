// The account stores on disk (owner-only files in the configuration folder),
// read and written through the configuration folder's one file layer: a crash
// at any point leaves either the old file or the new one whole, a link is
// written through and kept, and a pipe or folder there is refused at once.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/errors.h"

namespace brindle::services::sign_in {

enum class ReadOutcome { Missing, Read, Failed };
struct StoreText {
    ReadOutcome outcome = ReadOutcome::Missing;
    std::string text;  // when Read
    std::string error; // when Failed: why, naming the file, in the interface's language
};
StoreText read_store(const std::filesystem::path& path);

// The text of a store's error in the interface's language.
std::string store_error_text(const core::CoreError& e);

// The store written whole, owner-only.
error::Status write_store_atomic(const std::filesystem::path& path, std::string_view bytes);

// Keeps an unreadable store beside itself as "<name>.corrupt" (a copy of what
// parses badly, replacing an older copy; the file itself, moved to the first
// free name, when its bytes cannot be read) before a save replaces it. An error
// when it could not be kept: the save must not replace it then.
error::Status keep_unreadable_copy(const std::filesystem::path& path, std::string_view log_prefix);

} // namespace brindle::services::sign_in
