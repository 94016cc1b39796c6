// The URL forms of text and paths that the program writes: percent-encoding
// and RFC 8089 file URIs; and an address split into its parts.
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

// An address split the way a URL split does, each part as written: the scheme
// (lower-cased; empty when the address begins with no letters, digits, "+",
// "-" or "." up to ":" after a letter), whether "//" followed it, the
// authority after "//" up to "/", "?" or "#" (user information and port
// included), the path up to "?" or "#", the query after "?" and the fragment
// after "#". Nothing is checked: what the parts may hold is the caller's.
struct AddressParts {
    std::string scheme;
    bool has_authority = false;
    std::string authority;
    std::string path;
    std::string query;
    std::string fragment;
};
AddressParts split_address(std::string_view address);

} // namespace pavo_base
