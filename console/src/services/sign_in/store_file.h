// The account stores on disk (owner-only files in the configuration folder).
// A write goes to a fresh owner-only sibling (created exclusively, synced) that
// is then renamed over the store, so a crash at any point leaves either the old
// file or the new one whole; the old file is never deleted first.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brindle::services::sign_in {

enum class ReadOutcome { Missing, Read, Failed };
struct StoreText {
    ReadOutcome outcome = ReadOutcome::Missing;
    std::string text;  // when Read
    std::string error; // when Failed: the operating system's text
};
StoreText read_store(const std::filesystem::path& path);

// Errors are the texts of the "IO 错误" variants: the operating system's text,
// "无效的存储路径" or "无效的存储文件名".
std::expected<void, std::string> write_store_atomic(const std::filesystem::path& path, std::string_view bytes);

// Keeps an unreadable store beside itself as "<name>.corrupt" (replacing an
// older copy) before a save replaces it. Best effort: failures are logged.
void keep_unreadable_copy(const std::filesystem::path& path, std::string_view log_prefix);

} // namespace brindle::services::sign_in
