#include "pavo_security/redaction.h"

#include "pavo_base/value.h"
#include "pavo_security/pattern.h"
#include "pavo_base/errors.h"

#include <optional>
#include <stdexcept>

namespace pavo_security {

namespace {

using detail::Pattern;

constexpr std::string_view kMask = "***REDACTED***";

// One edit of a rule: text[from, to) becomes `replacement`; the next search
// starts at `to`.
struct Edit {
    std::size_t from;
    std::size_t to;
    std::string replacement;
};

// The five rules. Every repeat that can run long is possessive, and the
// address rule skips the rest of a run once it has failed on it, so a search
// never re-reads the same stretch of text from many start positions.
struct Rules {
    // The header name and its separator; a JSON member name may keep its closing quote.
    Pattern authorization{R"((?i)\b(authorization["']?\s*+[:=]\s*+))"};
    // The unquoted header value, with the optional scheme word.
    Pattern authorization_value{R"((?i)(?:bearer\s+)?[^\s,;]++)", Pattern::Anchor::Start};
    // A credential name, its separator (after an optional closing quote of a
    // JSON member name) and an optional opening quote of the value.
    Pattern named_secret{
        R"((?i)\b(api[_-]?key|access[_-]?token|refresh[_-]?token|secret|token|password|passwd)(["']?\s*+[:=]\s*+)(["']?))"};
    // The unquoted value after a credential name.
    Pattern named_value{R"([^"'\s,;}]{4,}+)", Pattern::Anchor::Start};
    Pattern bearer{R"((?i)\bbearer\s++[A-Za-z0-9._~+/=-]{8,}+)"};
    Pattern sk_key{R"(\bsk-[A-Za-z0-9_-]{6,}+)"};
    Pattern signed_url{R"((https?://[^\s?#]++)(?:\?[^\s"']++|(*SKIP)(*FAIL)))"};
};

const Rules& rules() {
    static const Rules instance;
    return instance;
}

// The position of the quote that closes a quoted value opened at `open`
// (text[open] is the quote), honouring backslash escapes; nothing when the
// line or the text ends first (a JSON or repr string never spans lines, and
// an unclosed quote must not mask the rest of a log).
std::optional<std::size_t> closing_quote(std::string_view text, std::size_t open) {
    const char quote = text[open];
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == quote) {
            return i;
        } else if (text[i] == '\n' || text[i] == '\r') {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Applies one rule over the whole text, left to right, without rescanning
// replaced text. `edit` turns a match into an edit, or declines it, in which
// case the search goes on from the next character after the match's start.
template <class EditFn>
std::string apply(std::string_view text, const Pattern& pattern, EditFn edit) {
    std::string out;
    std::size_t copied = 0;
    std::size_t pos = 0;
    while (auto m = pattern.search(text, pos)) {
        std::optional<Edit> e = edit(text, *m);
        if (!e) {
            pos = detail::next_char(text, m->begin());
            continue;
        }
        out.append(text.substr(copied, e->from - copied));
        out += e->replacement;
        copied = pos = e->to;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string redact_authorization(std::string_view text) {
    return apply(text, rules().authorization, [](std::string_view t, const Pattern::Match& m) {
        const std::size_t value = m.end();
        if (value == t.size()) return std::optional<Edit>();
        // A quoted value ("Bearer abc def") is masked up to its closing quote.
        if (t[value] == '"' || t[value] == '\'') {
            if (auto close = closing_quote(t, value); close && *close > value + 1) {
                return std::optional<Edit>(Edit{value + 1, *close, std::string(kMask)});
            }
        }
        if (auto run = rules().authorization_value.search(t, value)) {
            return std::optional<Edit>(Edit{value, run->end(), std::string(kMask)});
        }
        return std::optional<Edit>();
    });
}

std::string redact_named_secrets(std::string_view text) {
    return apply(text, rules().named_secret, [](std::string_view t, const Pattern::Match& m) {
        const std::size_t value = m.end();
        if (m.group(3).size() == 1) {
            // A quoted value is masked whole, blanks and all, up to its closing quote.
            if (auto close = closing_quote(t, m.group(3).begin)) {
                if (code_points(t.substr(value, *close - value)) >= 4) {
                    return std::optional<Edit>(Edit{value, *close, std::string(kMask)});
                }
                return std::optional<Edit>();
            }
        }
        if (auto run = rules().named_value.search(t, value)) {
            return std::optional<Edit>(Edit{value, run->end(), std::string(kMask)});
        }
        return std::optional<Edit>();
    });
}

std::string replace_whole(std::string_view text, const Pattern& pattern, std::string_view replacement) {
    return apply(text, pattern, [replacement](std::string_view, const Pattern::Match& m) {
        return std::optional<Edit>(Edit{m.begin(), m.end(), std::string(replacement)});
    });
}

std::string redact_signed_urls(std::string_view text) {
    return apply(text, rules().signed_url, [](std::string_view, const Pattern::Match& m) {
        return std::optional<Edit>(Edit{m.group(1).end, m.end(), "?" + std::string(kMask)});
    });
}

} // namespace

std::string redact_sensitive_text(std::string_view text) {
    try {
        std::string out = redact_authorization(text);
        out = redact_named_secrets(out);
        out = replace_whole(out, rules().bearer, "Bearer ***REDACTED***");
        out = replace_whole(out, rules().sk_key, "sk-***REDACTED***");
        return redact_signed_urls(out);
    } catch (const std::runtime_error& e) {
        // The engine gave up part-way: show nothing rather than a text that may
        // still hold a credential.
        pavo_base::drop_error(e, "the masked text stands for the whole");
        return std::string(kMask);
    }
}

std::string redact_sensitive_text(const std::string& text) {
    return redact_sensitive_text(std::string_view(text));
}

std::string redact_sensitive_text(const std::exception& error) {
    return redact_sensitive_text(error.what());
}

std::string redact_sensitive_text(const pavo_base::Value& value) {
    if (!pavo_base::truthy(value)) return {};
    return redact_sensitive_text(pavo_base::to_str(value));
}

std::string redact_sensitive_text(const char* text) {
    return redact_sensitive_text(text == nullptr ? std::string_view() : std::string_view(text));
}

} // namespace pavo_security
