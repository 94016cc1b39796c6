// The URL forms of text and paths that the program writes: percent-encoding
// and RFC 8089 file URIs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pavo_base {

// Percent-encodes every byte but ASCII letters, digits and the bytes of `keep`
// (upper-case hex). The default keeps RFC 3986's unreserved marks, which makes
// it the encoding of one path segment or query value.
std::string percent_encode(std::string_view text, std::string_view keep = "-._~");

// The file URI of an absolute POSIX path: "file://" and the path, each byte
// percent-encoded but ASCII letters, digits and "_.-~/".
std::string file_uri(const std::filesystem::path& absolute);

} // namespace pavo_base
