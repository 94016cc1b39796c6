#include "pavo_security/auth_validation.h"

#include <charconv>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <cstdio>
#include <limits>
#include <string>

#include "pavo_base/atomic_file.h"
#include "pavo_base/file_error.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_security/pattern.h"

namespace pavo_security {

namespace {

using detail::Pattern;
namespace pb = pavo_base;

// A PCRE2 class body ("\x{9}-\x{d}\x{1c}-\x{20}...") of the code points that
// the checks count as white space: the same set as pavo_base::is_space, so
// stripping and matching never disagree.
std::string white_space_class() {
    auto escaped = [](char32_t c) {
        char buf[16];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
        return "\\x{" + std::string(buf, end) + "}";
    };
    std::string out;
    constexpr char32_t kLast = 0x10FFFF;
    for (char32_t cp = 0; cp <= kLast; ++cp) {
        if (!pb::is_space(cp)) continue;
        char32_t end = cp;
        while (end < kLast && pb::is_space(end + 1)) ++end;
        out += escaped(cp);
        if (end != cp) out += "-" + escaped(end);
        cp = end;
    }
    return out;
}

struct Patterns {
    std::string space = white_space_class();
    // Matched against the whole stripped text.
    Pattern email{"[^" + space + "@]+@[^" + space + "@]+\\.[^" + space + "@]+", Pattern::Anchor::Whole};
    Pattern code{R"(\d{6})", Pattern::Anchor::Whole};
    Pattern upper{"[A-Z]"};
    Pattern lower{"[a-z]"};
    Pattern digit{R"(\d)"};
};

const Patterns& patterns() {
    static const Patterns instance;
    return instance;
}

double system_clock_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The number of a deadline's text: surrounding white space,
// an optional sign, decimal or exponent notation, "inf"/"nan".
std::optional<double> parse_float(std::string_view text) {
    std::string_view s = pb::strip(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// The stored deadline as a number; nothing when it is not one.
std::optional<double> deadline_of(const pb::Value& v) {
    if (!pb::truthy(v)) return 0.0;
    if (v.is_bool()) return 1.0;
    if (v.is_number()) return v.as_double();
    if (const std::string* s = v.if_string()) return parse_float(*s);
    return std::nullopt;
}

} // namespace

std::pair<bool, std::string> validate_password(std::string_view password) {
    if (pb::cp_length(password) < 8) return {false, "密码至少需要 8 位。"};
    if (!patterns().upper.search(password)) return {false, "密码必须包含大写字母。"};
    if (!patterns().lower.search(password)) return {false, "密码必须包含小写字母。"};
    if (!patterns().digit.search(password)) return {false, "密码必须包含数字。"};
    return {true, ""};
}

bool is_email(std::string_view value) {
    return patterns().email.matches(pb::strip(value));
}

bool is_verification_code(std::string_view value) {
    return patterns().code.matches(pb::strip(value));
}

VerificationCooldownStore::VerificationCooldownStore(std::optional<std::filesystem::path> path_, Clock clock_)
    : path(path_ ? std::move(*path_) : pavo_data::PavoDataPaths::defaults().settings / "verification-cooldowns.json"),
      clock(clock_ ? std::move(clock_) : Clock(system_clock_now)) {}

std::string VerificationCooldownStore::key(std::string_view purpose, std::string_view email) {
    const std::string_view normalised_purpose = purpose == "reset_password" ? "reset_password" : "register";
    return std::string(normalised_purpose) + ":" + pb::casefold(pb::strip(email));
}

namespace {

// The table holds a few deadlines: one past a megabyte is no table.
constexpr std::size_t kMaxCooldownFile = 1u << 20;

// The file's JSON object as it is, so that a start rewrites every other entry
// (whatever it holds) unchanged and in its place; empty when there is none.
pb::Dict stored_table(const std::filesystem::path& path) {
    auto bytes = pb::read_file_bytes(path, kMaxCooldownFile);
    // Bytes that are not UTF-8 count as no table: a damaged file must not make
    // a send that the service accepted look like a failed one.
    if (!bytes || !pb::is_valid_utf8(*bytes)) return pb::Dict();
    auto doc = pb::parse_json(*bytes);
    if (!doc) return pb::Dict();
    if (const pb::Dict* table = doc->if_dict()) return *table;
    return pb::Dict();
}

} // namespace

std::map<std::string, double> VerificationCooldownStore::load() const {
    std::map<std::string, double> deadlines;
    for (auto [key, value] : stored_table(path)) {
        // A deadline that is not a finite number (only a hand-edited file holds
        // one) counts as no cooldown.
        const std::optional<double> deadline = deadline_of(value);
        if (deadline && std::isfinite(*deadline)) deadlines.emplace(std::string(key), *deadline);
    }
    return deadlines;
}

std::int64_t VerificationCooldownStore::remaining(std::string_view purpose, std::string_view email) const {
    const std::map<std::string, double> deadlines = load();
    const auto found = deadlines.find(key(purpose, email));
    if (found == deadlines.end()) return 0;
    const double left = found->second - clock() + 0.999;
    if (!(left >= 1.0)) return 0;
    if (left >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(left);
}

std::int64_t VerificationCooldownStore::start(std::string_view purpose, std::string_view email,
                                              std::int64_t seconds) const {
    // A file there that is no table (not UTF-8 text, cut short, not JSON, not
    // an object, or one that cannot be read) is kept aside whole before a new
    // table takes its place: the send the service accepted is recorded, and
    // what the file held can still be looked at. When it cannot be kept the
    // file stays as it is and the failure goes to the caller.
    struct stat st {};
    const bool there = ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
    const auto bytes = pb::read_file_bytes(path, kMaxCooldownFile);
    const bool usable = bytes && pb::is_valid_utf8(*bytes) && [&] {
        const auto doc = pb::parse_json(*bytes);
        return doc && doc->is_dict();
    }();
    if (there && !usable) {
        const auto aside = pb::set_aside(path, bytes ? &*bytes : nullptr);
        if (!aside) pb::throw_file_error(path, aside.error(), pb::FileAccess::write);
        std::fprintf(stderr, "[pavo-auth] %s could not be used: kept as %s, a new one begun\n", path.c_str(),
                     aside->c_str());
    }
    pb::Dict table = stored_table(path);
    const std::int64_t length = std::max<std::int64_t>(seconds, 1);
    table.set(key(purpose, email), clock() + static_cast<double>(length));
    pavo_data::atomic_json(path, table);
    return length;
}

} // namespace pavo_security
