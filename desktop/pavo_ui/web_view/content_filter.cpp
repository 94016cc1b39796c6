/*
 * Reduces an assistant message to what the page shows and reads facts from it: the answer inside a
 * console transcript, the token count and the addresses of possible pictures. Apart from a few
 * patterns compiled at first use, nothing is kept between calls. The token count has to be looked
 * for in the raw text, because the answer filter stops at the "tokens used" line and would cut the
 * count away. The address search offers several readings of one address and bounds its work by
 * fixed limits.
 */
#include "pavo_ui/web_view/content_filter.h"

#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ctk_markdown/regex.h"
#include "pavo_base/text.h"

using pavo_base::Dict;
using pavo_base::Value;
using pavo_state::ActivityRow;
using pavo_state::Message;
using pavo_state::MessageRef;

namespace pavo_ui::web_view {
namespace {

// Serves twice: its presence marks a text as a transcript, and inside the answer a line holding it
// is left out.
constexpr std::string_view kCodexErrorNoise = "OutputTextDelta without active item";
constexpr std::string_view kFallbackAnswer = "Codex 执行完成，但没有输出内容。";

// Two layouts: the count on a line below the words (group 1), or after them with an optional
// colon, ASCII or full-width (group 2). Thousands commas stay in the count.
const ctk_markdown::Regex& token_re() {
    static const ctk_markdown::Regex re(R"((?is)\btokens\s+used\s*\n\s*([\d,]+)|\btokens\s+used\s*[:：]?\s*([\d,]+))");
    return re;
}
// Written in lower case because it is tried on a lowered line.
const ctk_markdown::Regex& timestamped_error_re() {
    static const ctk_markdown::Regex re(R"(\d{4}-\d{2}-\d{2}t\S+\s+error\s+codex_core::)");
    return re;
}

std::string remove_cr(std::string text) {
    std::erase(text, '\r');
    return text;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// One sign is enough, but the three labels count only together, so an ordinary answer that
// mentions "workdir:" alone is left as it is.
bool looks_raw(std::string_view raw) {
    if (contains(raw, "OpenAI Codex v")) return true;
    if (contains(raw, "session id:") && contains(raw, "workdir:") && contains(raw, "provider:")) return true;
    return contains(raw, kCodexErrorNoise);
}

std::string lowered(std::string_view line) {
    return pavo_base::lower(pavo_base::strip(line));
}

bool is_decimal_digit(char32_t c) {
    static const ctk_markdown::Regex digit(R"(\d)");
    std::string one;
    pavo_base::append_utf8(one, c);
    return digit.fullmatch(one);
}

// The value of a decimal digit of any script; none for another character.
// Every script's digits are ten code points in a row from its zero, and where
// two scripts' runs touch, each is still a whole ten: a digit's value is its
// distance from the start of its unbroken stretch of digits, modulo ten.
std::optional<int> decimal_digit(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (!is_decimal_digit(c)) return std::nullopt;
    // U+0663 walks back to U+0660 and gives 3; U+1D7D8, the zero of a second run, walks back to
    // U+1D7CE and gives 10 modulo 10, so 0. The bound of 100 limits the pattern matches one
    // character can cost.
    char32_t start = c;
    while (start > 0 && c - start < 100 && is_decimal_digit(start - 1)) --start;
    return static_cast<int>((c - start) % 10);
}

// The whole-number reading of a usage part; none when it is not one.
std::optional<long long> whole_number(const Value& v) {
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    if (v.is_int()) return v.as_int();
    if (v.is_double()) {
        double d = v.as_double();
        if (!std::isfinite(d)) return std::nullopt;
        return static_cast<long long>(std::trunc(d));
    }
    if (!v.is_string()) return std::nullopt;
    std::u32string cps = pavo_base::to_code_points(pavo_base::strip(v.as_string()));
    std::size_t i = 0;
    bool negative = false;
    if (i < cps.size() && (cps[i] == U'+' || cps[i] == U'-')) negative = cps[i++] == U'-';
    long long value = 0;
    bool digit_before = false;
    if (i == cps.size()) return std::nullopt;
    for (; i < cps.size(); ++i) {
        char32_t c = cps[i];
        // An underscore is taken only between two digits: "1_000" is 1000, while "_1", "1_" and
        // "1__0" give none.
        if (c == U'_' && digit_before && i + 1 < cps.size() && cps[i + 1] != U'_') {
            digit_before = false;
            continue;
        }
        const std::optional<int> d = decimal_digit(c);
        if (!d) return std::nullopt;
        value = value * 10 + *d;
        digit_before = true;
    }
    if (!digit_before) return std::nullopt;
    return negative ? -value : value;
}

// A zero or empty value is passed over like a missing one, and when all are, the result is 0. A
// usage map that holds only an "input_tokens" of 7 thus counts as 7 and not as unreadable.
Value first_non_empty(const Dict& map, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys)
        if (Value v = map.get(k); pavo_base::truthy(v)) return v;
    return Value(0);
}

std::optional<std::string> tokens_of_mapping(const Dict& usage) {
    for (std::string_view key : {"total_tokens", "total", "totalTokens"}) {
        Value v = usage.get(key);
        // A stated total wins over the sum even when it is 0; only null and the empty string pass
        // on.
        if (v.is_null() || (v.is_string() && v.as_string().empty())) continue;
        return pavo_base::to_str(v);
    }
    auto in = whole_number(first_non_empty(usage, {"input_tokens", "prompt_tokens"}));
    auto out = whole_number(first_non_empty(usage, {"output_tokens", "completion_tokens"}));
    if (!in || !out) return std::nullopt;
    return std::to_string(*in + *out);
}

} // namespace

std::string visible_assistant_content(std::string_view content) {
    std::string raw(content);
    if (raw.find('\r') != std::string::npos) raw = remove_cr(std::move(raw));
    if (!looks_raw(raw)) return raw;
    // The lines are views into raw, so raw must stay unchanged until the answer is joined.
    std::vector<std::string_view> lines = pavo_base::splitlines(raw);
    for (auto& line : lines) line = pavo_base::rstrip(line);
    std::optional<std::size_t> marker;
    // A later hit overwrites the one before, so earlier turns and the console's opening lines fall
    // away. The name must stand alone on its line, white space and case aside.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (std::string l = lowered(lines[i]); l == "assistant" || l == "codex") marker = i;
    if (!marker) return std::string(kFallbackAnswer);
    std::string answer;
    bool first = true;
    for (std::size_t i = *marker + 1; i < lines.size(); ++i) {
        std::string l = lowered(lines[i]);
        // The whole line is compared, so a sentence that mentions a user does not end the answer.
        // From the lines "codex", "Hello", "tokens used", "1,234" the answer is "Hello".
        if (l == "assistant" || l == "codex" || l == "tokens used" || l == "user") break;
        if (contains(lines[i], kCodexErrorNoise)) continue;
        if (timestamped_error_re().match(l)) continue;
        if (!first) answer += '\n';
        answer += lines[i];
        first = false;
    }
    std::string trimmed(pavo_base::strip(answer));
    return trimmed.empty() ? std::string(kFallbackAnswer) : trimmed;
}

bool holds_answer_row(const pavo_base::List& visible_events) {
    // Read in each row's map: a row made a record first was a copy of the
    // streamed answer's whole text at every update of the page.
    for (const Value& item : visible_events)
        if (const pavo_base::Dict* row = item.if_dict();
            row && pavo_base::text_form(row->get(pavo_state::key_of(&ActivityRow::type))) == "agentMessage")
            return true;
    return false;
}

std::string content_outside_event_timeline(std::string content, const pavo_base::List& visible_events) {
    return holds_answer_row(visible_events) ? std::string() : content;
}

std::string message_tokens(const MessageRef& message, std::string_view content) {
    // The keys in order: a missing, null or empty one and a usage map that
    // gives no whole count pass to the next.
    for (const auto field : {&Message::token_usage, &Message::tokens_used, &Message::tokens}) {
        const std::optional<pavo_state::TokenCount> stored = message.get(field);
        if (!stored) {
            // A value of another kind (a flag, a list) is its text form.
            if (message.stored_kind(field) == Value::Type::Null) continue;
            return std::string(pavo_base::strip(message.text(field)));
        }
        if (const Dict* usage = std::get_if<Dict>(&*stored)) {
            if (auto t = tokens_of_mapping(*usage)) return *t;
        } else if (const std::string* text = std::get_if<std::string>(&*stored)) {
            if (!text->empty()) return std::string(pavo_base::strip(*text));
        } else {
            // A stored number settles the count even when it is 0; the text is searched only when
            // no field gave a result.
            return pavo_base::to_str(pavo_state::value_of(std::get<pavo_state::Number>(*stored)));
        }
    }
    std::vector<ctk_markdown::Regex::Match> matches = token_re().find_all(content);
    if (matches.empty()) return "";
    const auto& last = matches.back();
    // Only one group takes part in a match: "1,234" on the line below the words is in group 1, and
    // in "tokens used: 1,234" it is in group 2.
    std::string_view count = last.matched(1) && !last.group(1).empty() ? last.group(1) : last.group(2);
    return std::string(pavo_base::strip(count));
}

namespace {

constexpr std::size_t kMaxPictureAddresses = 256;
constexpr std::size_t kMaxAddressBytes = 4096;
// Counts the schemes looked at, also those that gave nothing new, so a text that repeats one
// address over and over still costs a bounded amount.
constexpr int kMaxLooks = 2048;

// A referenced code point; what is no character becomes U+FFFD.
void append_code_point(std::string& out, unsigned long cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    pavo_base::append_utf8(out, static_cast<char32_t>(cp));
}

// The character references an address in HTML or Markdown can carry.
std::string decode_references(std::string_view s) {
    static const std::pair<std::string_view, std::string_view> named[] = {
        {"amp;", "&"}, {"lt;", "<"}, {"gt;", ">"}, {"quot;", "\""}, {"apos;", "'"}};
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        std::string_view rest = s.substr(i + 1);
        bool done = false;
        for (const auto& [name, value] : named)
            if (rest.starts_with(name)) {
                out += value;
                // Leaves i on the semicolon, which the loop's own step then passes. What was
                // resolved is not read again, so an escaped ampersand followed by "lt;" does not
                // turn into a bracket.
                i += name.size();
                done = true;
                break;
            }
        if (done) continue;
        if (rest.starts_with("#")) {
            const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
            std::size_t at = hex ? 2 : 1, end = at;
            // At most 8 digits are read, which keeps std::stoul within range; a longer number does
            // not meet its semicolon and stays as text.
            while (end < rest.size() && end - at < 8 &&
                   (hex ? std::isxdigit(static_cast<unsigned char>(rest[end])) != 0
                        : rest[end] >= '0' && rest[end] <= '9'))
                ++end;
            if (end > at && end < rest.size() && rest[end] == ';') {
                append_code_point(out, std::stoul(std::string(rest.substr(at, end - at)), nullptr, hex ? 16 : 10));
                i += end + 1;
                continue;
            }
        }
        out += '&';
    }
    return out;
}

// Markdown's backslash escapes of ASCII punctuation.
std::string remove_escapes(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && std::ispunct(static_cast<unsigned char>(s[i + 1])) != 0) ++i;
        out += s[i];
    }
    return out;
}

// Where the next "https://" (in any case) starts at or after `from`, npos when none.
std::size_t find_https(std::string_view text, std::size_t from) {
    static constexpr std::string_view kScheme = "https://";
    for (std::size_t at = text.find_first_of("hH", from); at != std::string_view::npos;
         at = text.find_first_of("hH", at + 1)) {
        // Too few characters are left here, so no later "h" can start a scheme either.
        if (text.size() - at < kScheme.size()) return std::string_view::npos;
        std::size_t i = 1;
        while (i < kScheme.size() && std::tolower(static_cast<unsigned char>(text[at + i])) == kScheme[i]) ++i;
        if (i == kScheme.size()) return at;
    }
    return std::string_view::npos;
}

// The cast matters where char is signed: bytes of non-ASCII characters would be negative, compare
// below the space and end the address. Closing brackets are not listed, since an address may
// contain them.
bool ends_address(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

} // namespace

std::vector<std::string> picture_addresses(std::string_view text) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string_view form) {
        // Up to four readings of one form, the last with escapes removed before references are
        // resolved; those that come out alike are added once.
        for (std::string variant : {std::string(form), remove_escapes(form), decode_references(form),
                                    decode_references(remove_escapes(form))}) {
            if (out.size() >= kMaxPictureAddresses) return;
            if (variant.size() > 8 && seen.insert(variant).second) out.push_back(std::move(variant));
        }
    };
    // Bounded work on any text: so many addresses, each read so far.
    int looked = 0;
    // The next search starts just behind this scheme and not behind the address, so an address
    // carried inside another's query is found too.
    for (std::size_t at = find_https(text, 0);
         at != std::string::npos && out.size() < kMaxPictureAddresses && looked < kMaxLooks;
         at = find_https(text, at + 8), ++looked) {
        std::size_t end = at + 8;
        while (end < text.size() && end - at <= kMaxAddressBytes && !ends_address(text[end])) ++end;
        // The scan stops one byte past the limit, so 4096 bytes pass and 4097 do not; the search
        // still goes on inside the long run.
        if (end - at > kMaxAddressBytes) continue;
        std::string_view run = text.substr(at, end - at);
        add(run);
        int cuts = 0;
        // A bracket may close the Markdown link or belong to the address, so both are offered: a
        // run ending in "x_(1).png)" is given whole, cut to "x_(1" and cut to "x_(1).png".
        for (std::size_t i = 8; i < run.size() && cuts < 8; ++i)
            if (run[i] == ')' || run[i] == ']') {
                add(run.substr(0, i));
                ++cuts;
            }
    }
    return out;
}

} // namespace pavo_ui::web_view
