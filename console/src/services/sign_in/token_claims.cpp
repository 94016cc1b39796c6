#include "services/sign_in/token_claims.h"

#include <charconv>
#include <limits>

#include "json/reader.h"
#include "text/clock.h"

namespace brindle::services::sign_in {

using json::Value;

namespace {

std::optional<std::string> decode_base64url(std::string_view in) {
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    if (in.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(in.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        int v = value_of(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero (a canonical encoding).
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// An optional text member: absent or null gives none, a string gives it, any
// other kind makes the record unreadable.
bool read_opt_string(const Value& o, std::string_view key, std::optional<std::string>& out) {
    const Value* v = o.find(key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->as_string();
    return true;
}

} // namespace

std::uint64_t poll_interval_secs(const Value* interval) {
    std::uint64_t n = 5;
    if (interval) {
        if (interval->is_u64()) {
            n = interval->as_u64();
        } else if (const auto* s = interval->if_string()) {
            std::string_view digits = *s;
            if (digits.starts_with('+')) digits.remove_prefix(1);
            std::uint64_t parsed = 0;
            const char* end = digits.data() + digits.size();
            if (auto [stop, ec] = std::from_chars(digits.data(), end, parsed); ec == std::errc{} && stop == end)
                n = parsed;
        }
    }
    if (n == 0) n = 1;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    return n > kMax - 3 ? kMax : n + 3;
}

std::optional<IdTokenClaims> decode_jwt_claims(std::string_view token, std::string_view auth_claim) {
    std::size_t first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
    auto payload = decode_base64url(token.substr(first + 1, second - first - 1));
    if (!payload) return std::nullopt;
    auto v = json::parse(*payload);
    if (!v || !v->is_object()) return std::nullopt;
    IdTokenClaims claims;
    if (!read_opt_string(*v, "chatgpt_account_id", claims.chatgpt_account_id) ||
        !read_opt_string(*v, "email", claims.email))
        return std::nullopt;
    if (const Value* orgs = v->find("organizations")) {
        if (!orgs->is_array()) return std::nullopt;
        for (const auto& org : orgs->as_array()) {
            if (!org.is_object()) return std::nullopt;
            OrgClaim c;
            if (!read_opt_string(org, "id", c.id)) return std::nullopt;
            claims.organizations.push_back(std::move(c));
        }
    }
    if (const Value* auth = v->find(auth_claim); auth && !auth->is_null()) {
        if (!auth->is_object()) return std::nullopt;
        OpenAiAuthClaim a;
        if (!read_opt_string(*auth, "chatgpt_account_id", a.chatgpt_account_id)) return std::nullopt;
        claims.openai_auth = std::move(a);
    }
    return claims;
}

bool access_token_expires_soon(std::int64_t expires_at_ms, std::int64_t now_ms) {
    // Computed without overflow for any pair of signed 64-bit instants.
    if (now_ms > 0 && expires_at_ms < std::numeric_limits<std::int64_t>::min() + now_ms) return true;
    if (now_ms < 0 && expires_at_ms > std::numeric_limits<std::int64_t>::max() + now_ms) return false;
    return expires_at_ms - now_ms < 60'000;
}

} // namespace brindle::services::sign_in
