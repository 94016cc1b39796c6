/*
 * Writes text and paths in their URL forms and takes an address apart. The encoder works byte by
 * byte and also serves the file URI. The splitter takes the scheme and authority off the front,
 * then cuts the fragment and the query off the end, and what is left is the path; it decodes
 * nothing.
 */
#include "pavo_base/url_text.h"

#include <cctype>

namespace pavo_base {

std::string percent_encode(std::string_view text, std::string_view keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // The ranges are plain ASCII whatever the locale, so unless `keep` lists its bytes, "é"
        // (C3 A9) becomes "%C3%A9".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           keep.find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string file_uri(const std::filesystem::path& absolute) {
    return "file://" + percent_encode(absolute.generic_string(), "_.-~/");
}

AddressParts split_address(std::string_view rest) {
    AddressParts p;
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool scheme = true;
        for (std::size_t i = 0; i < colon && scheme; ++i) {
            const auto c = static_cast<unsigned char>(rest[i]);
            scheme = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        }
        if (scheme) {
            for (char c : rest.substr(0, colon))
                p.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            rest.remove_prefix(colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t end = rest.find_first_of("/?#");
        p.authority = std::string(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        p.has_authority = true;
    }
    // The fragment goes before the query, so a "?" after "#" stays in it: "a#b?c" has no query.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        p.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        p.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    p.path = std::string(rest);
    return p;
}

} // namespace pavo_base
