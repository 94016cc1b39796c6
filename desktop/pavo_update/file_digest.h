// SHA-256 of a file read in blocks of 1 MiB, so that memory stays fixed
// whatever the size.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pavo_update {

inline constexpr std::size_t kDigestBlock = 1048576;

// 64 lower-case hexadecimal digits. `before_block` runs after each block is
// read and before it is added (it may throw to stop). Throws
// std::filesystem::filesystem_error when the file cannot be read.
std::string file_sha256(const std::filesystem::path& path, const std::function<void()>& before_block = {});

// Lower-case hexadecimal SHA-256 of bytes in memory.
std::string bytes_sha256(std::string_view bytes);

// The same digest computed here without the crypto library, for the few
// bytes of the start-up guard: a start must not load libcrypto.
std::string small_sha256(std::string_view bytes);

} // namespace pavo_update
