/*
 * Turns what a run printed into an answer, reasoning, a token figure and logs, along two separate
 * paths. For event lines, parse_codex_jsonl_output decodes one line at a time and passes the
 * objects to usage_from_json_obj and text_from_codex_content. For console text, parse_codex_output
 * strips both streams and lets clean_codex_visible look for a marked answer before it falls back
 * to filtering line by line. Both JSON walkers keep pointers into the caller's value, which must
 * stay unchanged during the walk, and push children in reverse so that they come off the stack in
 * reading order. Only the compiled patterns outlive a call.
 */
#include "pavo_runtime/codex/exec/codex_exec_output.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/codex/codex_live_log.h"
#include "pavo_security/pattern.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::codex::exec {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::join;
using pavo_base::List;
using pavo_base::Value;
using pavo_security::detail::Pattern;

std::string lowered(std::string_view s) {
    // ASCII text lower-cases byte by byte; only other text needs ICU.
    bool ascii = true;
    // The byte is read as unsigned because a signed char would make bytes from 0x80 up negative,
    // and the test below would never see them.
    for (unsigned char c : s)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii) return pavo_base::lower(s);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string replace_invalid_utf8(std::string_view bytes) {
    return pavo_base::lossy_utf8(bytes);
}

namespace {

// A value's text as the readers compare it: texts as they are, other values in
// their usual text form.
std::string value_text(const Value& v) {
    if (const auto* s = v.if_string()) return *s;
    if (v.is_null()) return "";
    return pavo_base::to_str(v);
}

// The first member of `names` that is not missing (absent, null, false, zero,
// empty), or null.
Value first_present(const Dict& d, std::initializer_list<std::string_view> names) {
    // A zero or empty value does not end the search, so with input_tokens 0 and prompt_tokens 50
    // the result is 50. Callers therefore cannot tell a zero from an absent member.
    for (auto name : names) {
        const Value* v = d.find(name);
        if (v && pavo_base::truthy(*v)) return *v;
    }
    return {};
}

// ---- token figure ----

std::string number_text(const Value& v) {
    if (v.is_int()) return std::to_string(v.as_int());
    return pavo_base::float_repr(v.as_double());
}

// int(x) for a usage count; nothing when the value is no whole integer.
std::optional<long long> count_value(const Value& v) {
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    if (v.is_int()) return v.as_int();
    if (v.is_double()) {
        const double d = v.as_double();
        // The limit lies just below 2^63 (about 9.22e18), because casting a double outside the
        // range of long long is undefined behaviour. NaN and infinity are refused for the same
        // reason.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return std::nullopt;
        return static_cast<long long>(std::trunc(d));
    }
    if (const auto* s = v.if_string()) {
        std::string t = trimmed(*s);
        std::size_t i = 0;
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
        // Catches blank text and a sign with no digits after it, which would otherwise be read as
        // 0.
        if (i >= t.size()) return std::nullopt;
        long long n = 0;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            // Checked before the multiplication: n may be at most (max - 9) / 10, so that n * 10 +
            // 9 still fits whatever the next digit is. A figure too large gives no value instead
            // of wrapping round.
            if (n > (std::numeric_limits<long long>::max() - 9) / 10) return std::nullopt;
            n = n * 10 + (t[i] - '0');
        }
        return negative ? -n : n;
    }
    // first_present returns null for an absent side, so a usage object with only input tokens
    // still gives a sum.
    if (v.is_null()) return 0;
    return std::nullopt; // a non-empty list or object
}

// Adds at most one candidate per usage object. A stated total is added whatever was found before,
// a computed sum only while the list is empty. As the caller takes the last candidate, totals beat
// sums: 120 input and 30 output give "150", but a later total of 900 gives "900".
void examine_usage(const Dict& usage, std::vector<std::string>& candidates) {
    for (auto name : {"total_tokens", "tokens_used", "total", "total_token_count"}) {
        const Value* v = usage.find(name);
        if (!v) continue;
        if (v->is_number()) {
            candidates.push_back(number_text(*v));
            return;
        }
        // A total that is neither a number nor text with content is passed over, and the next name
        // gets its chance.
        if (const auto* s = v->if_string(); s && !trimmed(*s).empty()) {
            candidates.push_back(trimmed(*s));
            return;
        }
    }
    if (!candidates.empty()) return;
    const auto input = count_value(first_present(usage, {"input_tokens", "prompt_tokens"}));
    const auto output = count_value(first_present(usage, {"output_tokens", "completion_tokens"}));
    // One side that cannot be read drops the whole sum, so a partial count is never reported as
    // the total.
    if (!input || !output) return;
    const long long sum = *input + *output;
    // A zero sum is left out so that the list stays empty and a later usage object can still
    // supply its own sum.
    if (sum != 0) candidates.push_back(std::to_string(sum));
}

} // namespace

std::string usage_from_json_obj(const Value& obj) {
    std::vector<std::string> candidates;
    std::vector<const Value*> stack{&obj};
    while (!stack.empty()) {
        const Value* v = stack.back();
        stack.pop_back();
        if (const Dict* d = v->if_dict()) {
            // The usage object is examined when its parent is visited, and it is also pushed below
            // with the other members, so a usage object nested inside it is found as well.
            if (const Value* usage = d->find("usage"); usage && usage->is_dict())
                examine_usage(usage->as_dict(), candidates);
            // Only the members pushed from this mark on are reversed; entries already waiting on
            // the stack keep their place. Without the reversal the members would be visited last
            // to first and "the last total" would be the wrong one.
            const std::size_t mark = stack.size();
            for (const auto& [key, member] : *d) stack.push_back(&member);
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
        } else if (const List* l = v->if_list()) {
            for (auto it = l->items().rbegin(); it != l->items().rend(); ++it) stack.push_back(&*it);
        }
    }
    return candidates.empty() ? std::string() : candidates.back();
}

std::string extract_token_usage(std::string_view text) {
    // The first alternative takes a figure on a following line into group 1, the second one on the
    // same line, after an optional ASCII or full-width colon, into group 2. Commas are kept, so
    // "tokens used: 12,345" gives "12,345".
    static const Pattern token_re(
        "(?is)\\btokens\\s+used\\s*\\n\\s*([\\d,]+)|\\btokens\\s+used\\s*[:：]?\\s*([\\d,]+)");
    std::optional<Pattern::Match> last;
    std::size_t offset = 0;
    while (offset <= text.size()) {
        std::optional<Pattern::Match> m;
        try {
            m = token_re.search(text, offset);
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "the usage found so far stands");
            break;
        }
        if (!m) break;
        // An empty match would be found at the same place for ever, so the search then moves on by
        // one character.
        offset = m->end() > m->begin() ? m->end() : pavo_security::detail::next_char(text, m->end());
        last = std::move(m);
    }
    if (!last) return "";
    const auto& g1 = last->group(1);
    const auto& g2 = last->group(2);
    const auto& g = g1.matched() && g1.size() ? g1 : g2;
    if (!g.matched()) return "";
    return trimmed(text.substr(g.begin, g.size()));
}

// ---- content text ----

namespace {

bool one_of(std::string_view s, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (s == n) return true;
    return false;
}

std::string kind_of(const Dict& d) {
    const Value kind = first_present(d, {"type", "item_type", "kind"});
    if (kind.is_null()) return "";
    // A kind that is no text is given a form that never equals a name.
    if (!kind.is_string()) return "\x01" + pavo_base::to_str(kind);
    return lowered(kind.as_string());
}

std::string role_of(const Dict& d) {
    const Value* role = d.find("role");
    if (!role || !pavo_base::truthy(*role)) return "";
    if (!role->is_string()) return "\x01" + pavo_base::to_str(*role);
    return lowered(role->as_string());
}

} // namespace

// Walks the value depth first. Strings become pieces, lists are entered in full, and objects only
// through the members chosen by their kind or role. For example, an assistant message whose
// content list holds an output_text object with the text "Hi" goes content, list, object, string,
// and yields "Hi".
std::string text_from_codex_content(const Value& value) {
    std::vector<std::string> pieces;
    std::vector<const Value*> stack{&value};
    auto push_in_order = [&stack](const std::vector<const Value*>& values) {
        for (auto it = values.rbegin(); it != values.rend(); ++it) stack.push_back(*it);
    };
    while (!stack.empty()) {
        const Value* v = stack.back();
        stack.pop_back();
        if (const auto* s = v->if_string()) {
            std::string t = trimmed(*s);
            if (!t.empty()) pieces.push_back(std::move(t));
        } else if (const List* l = v->if_list()) {
            for (auto it = l->items().rbegin(); it != l->items().rend(); ++it) stack.push_back(&*it);
        } else if (const Dict* d = v->if_dict()) {
            const std::string kind = kind_of(*d);
            const std::string role = role_of(*d);
            if (one_of(kind, {"output_text", "summary_text", "text"})) {
                if (const Value* text = d->find("text"); text && text->is_string()) {
                    // The string goes back on the stack so that the string branch above trims it
                    // and drops it when blank, as for other texts.
                    stack.push_back(text);
                    continue;
                }
            }
            std::vector<const Value*> next;
            if (one_of(kind, {"assistant_message", "agent_message", "message"}) || role == "assistant") {
                // The order of these names is the order in which the texts appear in the result,
                // since push_in_order reverses them for the stack.
                for (auto name : {"text", "message", "content", "summary", "aggregated_output", "output"})
                    if (const Value* f = d->find(name)) next.push_back(f);
            } else {
                // Other objects serve only as containers: their own text or content members are
                // not read, so a tool call's arguments, for instance, do not end up in the visible
                // text.
                for (auto name : {"output", "messages", "items"})
                    if (const Value* f = d->find(name)) next.push_back(f);
            }
            push_in_order(next);
        }
    }
    // Only neighbours are compared: A, A, B, A becomes A, B, A.
    std::vector<std::string> kept;
    for (auto& p : pieces)
        if (kept.empty() || kept.back() != p) kept.push_back(std::move(p));
    return join(kept, "\n\n");
}

// ---- JSON-lines events ----

namespace {

bool contains_any(std::string_view s, std::initializer_list<std::string_view> markers) {
    for (auto m : markers)
        if (s.find(m) != std::string_view::npos) return true;
    return false;
}

} // namespace

// Sorts each event's text into deltas, finished texts or reasoning, and decides on the answer only
// after the last line, when it is known whether a finished text came at all.
CodexJsonlResult parse_codex_jsonl_output(std::string_view stdout_text) {
    CodexJsonlResult result;
    std::vector<std::string> deltas, finals, reasoning, log;
    const std::string cleaned = strip_ansi(stdout_text);
    for (auto raw : pavo_base::splitlines(cleaned)) {
        const std::string_view line = pavo_base::strip(raw);
        // Skips console text between the events, and JSON that is not an object, without the cost
        // of a parse.
        if (line.empty() || (line.front() != '{')) continue;
        auto parsed = pavo_base::parse_json(line);
        // A line cut off in the middle fails to parse and is left out of both the event count and
        // the log.
        if (!parsed || !parsed->is_dict()) continue;
        const Dict event = parsed->as_dict();
        ++result.event_count;
        log.push_back(pavo_base::to_json(*parsed));
        // Each figure replaces the earlier one, so the last event that carries usage decides;
        // events without usage leave it standing.
        if (std::string figure = usage_from_json_obj(*parsed); !figure.empty()) result.tokens = std::move(figure);
        const std::string kind = lowered(value_text(first_present(event, {"type", "method"})));
        // The markers are matched as substrings, so a prefixed kind such as
        // "response.output_text.delta" is recognised too.
        if (contains_any(kind,
                         {"output_text.delta", "agent_message.delta", "assistant_message.delta", "message.delta"})) {
            const Value delta = first_present(event, {"delta", "text", "content"});
            // Deltas are kept untrimmed, because a space at the edge of a fragment separates two
            // words of the answer.
            if (delta.is_string()) deltas.push_back(delta.as_string());
            continue;
        }
        if (contains_any(kind, {"output_text.done", "agent_message.done", "assistant_message.done", "message.done"})) {
            const Value done = first_present(event, {"text", "content", "message"});
            if (done.is_string() && !trimmed(done.as_string()).empty()) finals.push_back(trimmed(done.as_string()));
            continue;
        }
        if (const Value* item = event.find("item"); item && item->is_dict()) {
            const Dict it = item->as_dict();
            const std::string type = lowered(value_text(first_present(it, {"type", "item_type", "kind"})));
            const std::string role = lowered(value_text(it.get("role")));
            if (one_of(type, {"assistant_message", "agent_message", "message"}) || role == "assistant") {
                if (std::string t = text_from_codex_content(*item); !t.empty()) finals.push_back(std::move(t));
            } else if (one_of(type, {"agent_reasoning", "thinking", "reasoning"})) {
                if (std::string t = text_from_codex_content(*item); !t.empty()) reasoning.push_back(std::move(t));
            }
        }
        // The checks of item, response and message do not exclude one another, so one event can
        // add more than one text.
        if (const Value* response = event.find("response"); response && response->is_dict()) {
            if (std::string t = text_from_codex_content(*response); !t.empty()) finals.push_back(std::move(t));
        }
        if (const Value* message = event.find("message"); message && message->is_dict()) {
            // A bare message needs the assistant role; its type alone is not enough, unlike for an
            // item.
            if (lowered(value_text(message->as_dict().get("role"))) == "assistant") {
                if (std::string t = text_from_codex_content(*message); !t.empty()) finals.push_back(std::move(t));
            }
        }
    }
    std::vector<std::string> answers;
    for (const auto& f : finals)
        if (!trimmed(f).empty()) answers.push_back(f);
    result.assistant = trimmed(join(answers, "\n\n"));
    // Deltas are fragments of the streamed text and count only when no finished text arrived;
    // otherwise the answer would appear twice. "Hel" and "lo" are joined without a separator to
    // "Hello".
    if (result.assistant.empty() && !deltas.empty()) result.assistant = trimmed(join(deltas, ""));
    result.reasoning = trimmed(join(reasoning, "\n\n"));
    result.json_log = join(log, "\n");
    return result;
}

// ---- plain transcript ----

namespace {

bool is_role(std::string_view key, std::initializer_list<std::string_view> roles) {
    return one_of(key, roles);
}

// A role word has at most 11 characters, each at most 4 bytes before
// lower-casing: a longer line is none, and is not lower-cased at all.
std::string role_key(std::string_view line) {
    const std::string_view s = pavo_base::strip(line);
    if (s.size() > 44) return "";
    return lowered(s);
}

} // namespace

// Notes the role word of each line once, then tries the sections from the last to the first. keys
// runs parallel to lines, so an index is valid in both.
std::string extract_assistant_marked(const std::vector<std::string>& lines) {
    std::vector<std::size_t> openers;
    std::vector<std::string> keys;
    keys.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        keys.push_back(role_key(lines[i]));
        if (is_role(keys.back(), {"assistant", "codex"})) openers.push_back(i);
    }
    for (auto it = openers.rbegin(); it != openers.rend(); ++it) {
        std::vector<std::string> collected;
        for (std::size_t i = *it + 1; i < lines.size(); ++i) {
            // A section ends at the next line that consists of nothing but one of these words.
            // With "codex", "Plan", "tokens used", "codex" and nothing after it, the last section
            // is empty and the result is "Plan".
            if (is_role(keys[i], {"assistant", "codex", "tokens used", "user"})) break;
            if (is_codex_noise_line(lines[i])) continue;
            collected.emplace_back(pavo_base::rstrip(lines[i]));
        }
        std::string text = trimmed(join(collected, "\n"));
        if (!text.empty()) return text;
    }
    return "";
}

std::vector<std::string> prompt_lines(std::string_view prompt) {
    const std::string text = pavo_base::without_cr(prompt);
    std::vector<std::string> out;
    for (auto line : pavo_base::splitlines(text)) {
        std::string t = trimmed(line);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

bool is_prompt_echo_line(std::string_view line, const std::unordered_set<std::string>& prompt_set) {
    const std::string s = trimmed(line);
    // Blank lines count as echo, so an answer that comes through this filter has no blank lines
    // between its paragraphs.
    if (s.empty() || prompt_set.contains(s)) return true;
    if (s.find("【Pavo Skill Context") != std::string::npos || s.find("【用户任务】") != std::string::npos) return true;
    // These are matched only at the start of the trimmed line, while the two markers above count
    // anywhere in it.
    for (std::string_view prefix :
         {"### ", "- ID:", "- 类型/插件:", "- 说明:", "- 状态:", "本地路径：", "【SKILL.md】", "【skill.md】"})
        if (s.starts_with(prefix)) return true;
    return false;
}

std::string clean_codex_visible(std::string_view raw, std::string_view prompt) {
    const std::string text = strip_ansi(raw);
    if (pavo_base::strip(text).empty()) return "";
    std::vector<std::string> lines;
    for (auto line : pavo_base::splitlines(text)) lines.emplace_back(pavo_base::rstrip(line));
    // Marked sections come first because the filter below judges lines by their text alone: an
    // answer line that repeats a prompt line would be dropped there.
    if (std::string marked = extract_assistant_marked(lines); !marked.empty()) return marked;
    const auto plines = prompt_lines(prompt);
    // Both sides of the comparison are trimmed, so an echoed prompt line is recognised even when
    // the console indents it differently.
    const std::unordered_set<std::string> prompt_set(plines.begin(), plines.end());
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        const std::string key = role_key(line);
        if (is_role(key, {"user", "assistant", "codex"})) continue;
        // What follows this line is the token figure and not part of the answer, so reading stops
        // here; the role words above are merely skipped.
        if (key == "tokens used") break;
        if (is_codex_noise_line(line)) continue;
        if (is_prompt_echo_line(line, prompt_set)) continue;
        kept.emplace_back(pavo_base::rstrip(line));
    }
    return trimmed(join(kept, "\n"));
}

bool looks_codex_output(std::string_view text) {
    static const Pattern header_re("(?i)OpenAI Codex v[\\w.\\-]+");
    try {
        if (header_re.search(text)) return true;
    } catch (const std::exception& caught) {
        // The plain markers below still tell Codex output apart.
        pavo_base::drop_error(caught, "nothing here raises or reports an error");
    }
    // Without the version header all three labels are required, since a single one could easily
    // occur in ordinary text.
    return text.find("session id:") != std::string_view::npos && text.find("workdir:") != std::string_view::npos &&
           text.find("provider:") != std::string_view::npos;
}

CodexPlainResult parse_codex_output(std::string_view stdout_text, std::string_view stderr_text,
                                    std::string_view prompt) {
    const std::string out = trimmed(strip_ansi(stdout_text));
    const std::string err = trimmed(strip_ansi(stderr_text));
    std::string combined = out;
    // Standard error goes after standard output, and extract_token_usage takes the last figure, so
    // one on standard error wins when both streams carry one. If standard output is empty, the
    // trim below removes the leading line break.
    if (!err.empty()) combined += "\n" + err;
    combined = trimmed(combined);
    CodexPlainResult result;
    result.tokens = extract_token_usage(combined);
    result.assistant = clean_codex_visible(out, prompt);
    // Standard error is consulted for the answer only when standard output yields none, which
    // keeps diagnostics out of a normal answer.
    if (result.assistant.empty()) result.assistant = clean_codex_visible(combined, prompt);
    result.assistant = trimmed(result.assistant);
    result.execution_log = compact_execution_log(combined);
    // The move must stay last, because the token figure, the fallback answer and the execution log
    // are all read from combined.
    result.raw_output = std::move(combined);
    return result;
}

} // namespace pavo_runtime::codex::exec
