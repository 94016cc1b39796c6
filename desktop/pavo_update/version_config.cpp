/*
 * Checks an update manifest and orders version strings, from which the kind of update is decided.
 * A version string is parsed into a key whose member order does the comparing, and both
 * compare_versions and decide_update rest on that key. from_payload validates field by field and
 * throws InvalidValueError at the first bad one, so a partly checked config is never returned.
 * as_dict writes the fields back under the keys that from_payload reads.
 */
#include "pavo_update/version_config.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "pavo_base/text.h"
#include "pavo_base/url_text.h"

namespace pavo_update {
namespace {

using pavo_base::trimmed_text;
using pavo_base::Value;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

// A decimal number kept as its digits (no upper bound); compared by value.
struct Number {
    std::string digits; // without leading zeros ("" is zero)
    auto operator<=>(const Number& o) const {
        // Without leading zeros the longer number is the larger, and equal lengths compare as
        // text. So "9" orders before "10", which plain text comparison would reverse, and no
        // length of digits can overflow.
        if (auto c = digits.size() <=> o.digits.size(); c != 0) return c;
        return digits <=> o.digits;
    }
    bool operator==(const Number&) const = default;
};
// "007" becomes "7" and "0" becomes "". The ordering by length in Number depends on this, so
// numbers should be built here.
Number number_of(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == '0') ++i;
    return Number{std::string(text.substr(i))};
}

// One pre-release identifier: numeric ones order below alphanumeric ones.
struct Identifier {
    int tag = 1; // 0 numeric, 1 text, 2 "no pre-release part"
    Number number;
    std::string text;
    auto operator<=>(const Identifier& o) const {
        // The tag decides first, so the payloads are compared only between identifiers of the same
        // kind.
        if (auto c = tag <=> o.tag; c != 0) return c;
        if (tag == 0) return number <=> o.number;
        return text <=> o.text;
    }
    bool operator==(const Identifier&) const = default;
};

struct VersionKey {
    // Declaration order is comparison order: the defaulted operator goes through major, minor,
    // patch and then `pre`. Reordering the members would change which release counts as newer.
    Number major, minor, patch;
    std::vector<Identifier> pre; // lexicographic; a prefix orders first
    auto operator<=>(const VersionKey&) const = default;
};

// `digits` at `pos`: "0" or a run not starting with 0.
std::optional<std::string_view> core_number(std::string_view s, size_t& pos) {
    size_t start = pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
    std::string_view run = s.substr(start, pos - start);
    // "0" passes but "01" does not, so "1.02.0" is refused as a version.
    if (run.size() > 1 && run[0] == '0') return std::nullopt;
    return run;
}

// Dots are part of the run, so "rc.1" comes back whole and a '+' ends it. The result may be empty;
// semver refuses that after both '-' and '+'.
std::string_view ident_run(std::string_view s, size_t& pos) {
    size_t start = pos;
    while (pos < s.size() && is_ident_char(s[pos])) ++pos;
    return s.substr(start, pos - start);
}

std::vector<Identifier> prerelease_key(std::string_view pre) {
    std::vector<Identifier> out;
    size_t start = 0;
    while (true) {
        size_t dot = pre.find('.', start);
        std::string_view id = pre.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        bool numeric = !id.empty();
        for (char c : id) numeric = numeric && is_digit(c);
        // "rc.10" becomes the text "rc" and the number 10, which puts rc.9 before rc.10.
        out.push_back(numeric ? Identifier{0, number_of(id), {}} : Identifier{1, {}, std::string(id)});
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

VersionKey semver(std::string_view raw) {
    std::string_view s = pavo_base::strip(raw);
    size_t pos = 0;
    auto fail = [] { return InvalidValueError(std::string(kInvalidVersion)); };
    auto major = core_number(s, pos);
    // The bounds test must stay ahead of `s[pos++]`, which both checks for the dot and steps over
    // it.
    if (!major || pos >= s.size() || s[pos++] != '.') throw fail();
    auto minor = core_number(s, pos);
    if (!minor || pos >= s.size() || s[pos++] != '.') throw fail();
    auto patch = core_number(s, pos);
    if (!patch) throw fail();
    // The key starts with the tag 2 identifier, which a pre-release part replaces. 1.2.0 therefore
    // orders above 1.2.0-rc.1, because 2 is greater than the tag 1 of "rc".
    VersionKey key{number_of(*major), number_of(*minor), number_of(*patch), {Identifier{2, {}, {}}}};
    if (pos < s.size() && s[pos] == '-') {
        ++pos;
        std::string_view pre = ident_run(s, pos);
        if (pre.empty()) throw fail();
        key.pre = prerelease_key(pre);
    }
    // The build part must not be empty, but it is not stored: 1.2.0+a and 1.2.0+b compare as
    // equal.
    if (pos < s.size() && s[pos] == '+') {
        ++pos;
        if (ident_run(s, pos).empty()) throw fail();
    }
    if (pos != s.size()) throw fail();
    return key;
}

struct UrlParts {
    std::string scheme, netloc, path;
};

// The scheme, the network location after "//" and the path of an address;
// nothing when the brackets of its host are not closed.
std::optional<UrlParts> split_url(std::string_view url) {
    pavo_base::AddressParts a = pavo_base::split_address(url);
    const bool open = a.authority.find('[') != std::string::npos;
    const bool close = a.authority.find(']') != std::string::npos;
    // Only the presence of each bracket is compared: "[::1" is refused, while a host with both or
    // neither passes.
    if (open != close) return std::nullopt;
    return UrlParts{std::move(a.scheme), std::move(a.authority), std::move(a.path)};
}

std::int64_t package_size_of(const Value& v) {
    auto fail = [] { return InvalidValueError("更新包大小无效。"); };
    // A value that is not truthy gives 0 before its type is looked at, so it is not an error.
    if (!pavo_base::truthy(v)) return 0;
    std::int64_t size = 0;
    if (v.is_bool()) {
        size = 1;
    } else if (v.is_int()) {
        size = v.as_int();
    } else if (v.is_double()) {
        double d = std::trunc(v.as_double());
        // The limit lies below the largest 64-bit integer (about 9.22e18), which keeps the cast
        // defined. A fraction is cut off, 1.9 becoming 1; infinities and NaN are refused.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18) throw fail();
        size = static_cast<std::int64_t>(d);
    } else if (v.is_string()) {
        std::string_view t = pavo_base::strip(v.as_string());
        size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
        // At most 18 digits may follow the sign. The largest such number fits in 64 bits, so stoll
        // below cannot overflow, and the digit check leaves it nothing it could fail to parse.
        if (i == t.size() || t.size() - i > 18) throw fail();
        for (size_t k = i; k < t.size(); ++k)
            if (!is_digit(t[k])) throw fail();
        size = std::stoll(std::string(t));
    } else {
        throw fail();
    }
    // Catches negatives from every branch above: "-5" parses as a number and is refused only here.
    if (size < 0) throw fail();
    return size;
}

bool is_hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

std::string_view to_text(UpdateKind kind) {
    switch (kind) {
        case UpdateKind::NONE: return "none";
        case UpdateKind::NORMAL: return "normal";
        case UpdateKind::REQUIRED: return "required";
    }
    return "none";
}

int compare_versions(std::string_view left, std::string_view right) {
    VersionKey a = semver(left);
    VersionKey b = semver(right);
    auto c = a <=> b;
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

UpdateKind decide_update(std::string_view current_version, const VersionConfig& config) {
    // With latest 2.0.0 and minimum 1.5.0, 2.0.0 gives NONE, 1.5.0 gives NORMAL and 1.4.0 gives
    // REQUIRED. A version that cannot be parsed throws out of the comparison.
    if (compare_versions(current_version, config.latest_version) >= 0) return UpdateKind::NONE;
    if (compare_versions(current_version, config.min_supported_version) < 0) return UpdateKind::REQUIRED;
    return UpdateKind::NORMAL;
}

std::string last_path_segment(std::string_view url) {
    auto parts = split_url(url);
    if (!parts) return "";
    std::string_view path = parts->path;
    std::string last;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string_view seg =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Empty and "." segments do not replace the last real one, so "/a/pavo.zip/" still gives
        // "pavo.zip". A path without a real segment gives "".
        if (!seg.empty() && seg != ".") last = std::string(seg);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return last;
}

VersionConfig VersionConfig::from_payload(const Value& payload) {
    if (!payload.is_dict()) throw InvalidValueError("版本配置无效。");
    const pavo_base::Dict& m = payload.as_dict();
    std::string latest = trimmed_text(m.get("latest_version"));
    std::string minimum = trimmed_text(m.get("min_supported_version"));
    semver(latest);
    semver(minimum);
    if (compare_versions(minimum, latest) > 0) throw InvalidValueError("最低支持版本不能高于最新版本。");
    Value notes = m.get("release_notes");
    bool notes_ok = notes.is_list();
    // The list test has to come first, since as_list is called only once it has passed. One entry
    // that is not a string rejects all the notes; an empty list is accepted.
    if (notes_ok)
        for (const Value& n : notes.as_list()) notes_ok = notes_ok && n.is_string();
    if (!notes_ok) throw InvalidValueError("版本更新内容格式无效。");
    std::string url = trimmed_text(m.get("package_url"));
    auto parts = split_url(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->netloc.empty())
        throw InvalidValueError("更新包地址无效。");
    std::string segment = pavo_base::lower(last_path_segment(url));
    // A length above 4 demands a name before the extension, so a bare ".zip" is refused. The
    // segment was lowered for this test only; the stored address keeps its case.
    if (segment.size() <= 4 || !(segment.ends_with(".zip") || segment.ends_with(".exe")))
        throw InvalidValueError("更新包必须是 ZIP 或 EXE 格式。");
    std::string digest = trimmed_text(m.get("sha256"));
    if (!is_hex64(digest)) throw InvalidValueError("更新包 SHA-256 无效。");
    std::int64_t size = package_size_of(m.get("package_size"));
    Value title = m.get("title");
    std::string title_text = pavo_base::truthy(title) ? trimmed_text(title) : "Pavo " + latest + " 更新";
    std::vector<std::string> lines;
    // Notes are trimmed and blank ones dropped, so the result can be shorter than the manifest's
    // list.
    for (const Value& n : notes.as_list())
        if (auto line = pavo_base::strip(n.as_string()); !line.empty()) lines.emplace_back(line);
    // is_hex64 accepts both cases, so the digest is lowered here to the form file_sha256 produces,
    // and the two can be compared as plain text.
    return VersionConfig{latest, minimum, title_text, std::move(lines), url, size, pavo_base::lower(digest)};
}

pavo_base::Dict VersionConfig::as_dict() const {
    pavo_base::List notes;
    for (const std::string& n : release_notes) notes.push_back(n);
    return pavo_base::Dict{{"latest_version", latest_version},
                           {"min_supported_version", min_supported_version},
                           {"title", title},
                           {"release_notes", notes},
                           {"package_url", package_url},
                           {"package_size", package_size},
                           {"sha256", sha256}};
}

} // namespace pavo_update
