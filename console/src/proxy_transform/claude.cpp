#include "proxy_transform/claude.h"

#include <algorithm>
#include <array>
#include <functional>

#include "json/format.h"
#include "json/text_reader.h"
#include "json/writer.h"
#include "proxy_transform/anthropic_events.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/selectors.h"
#include "proxy_transform/transform.h"
#include "proxy_transform/transform_gemini.h"
#include "proxy_transform/transform_responses.h"

namespace brindle::proxy_transform::claude {

using json::Array;
using json::Object;
using json::Value;

namespace {

Value anthropic_error(const Value& error) {
    std::string message = "Upstream error";
    std::string type = "invalid_request_error";
    if (error.is_object()) {
        if (const auto* m = jx::str(error, "message")) message = *m;
        if (const auto* t = jx::str(error, "type")) type = *t;
    }
    return anthropic_events::error_object(type, message);
}

JsonResult responses_to_anthropic(const Value& body) {
    const Array* output = jx::arr(body, "output");
    if (!output) return transform_error("No output in response");
    Array blocks;
    bool tool_call = false;
    auto text_block = [&](const std::string& t) {
        Object b;
        b.push_back_unique("type", "text");
        b.push_back_unique("text", t);
        blocks.emplace_back(std::move(b));
    };
    for (const auto& item : *output) {
        const std::string* type = jx::str(item, "type");
        if (!type) continue;
        if (*type == "function_call") {
            std::string name = jx::str_or(item, "name");
            const std::string* args = jx::str(item, "arguments");
            auto parsed = jx::parse(args ? std::string_view(*args) : std::string_view("{}"));
            Value input = parsed ? std::move(*parsed) : jx::make_object();
            Object b;
            b.push_back_unique("type", "tool_use");
            b.push_back_unique("id", jx::str_or(item, "call_id"));
            b.push_back_unique("name", name);
            b.push_back_unique("input", transform_responses::normalize_tool_input(name, std::move(input)));
            blocks.emplace_back(std::move(b));
            tool_call = true;
        } else if (*type == "reasoning") {
            std::string thinking;
            if (const Array* summary = jx::arr(item, "summary"))
                for (const auto& s : *summary)
                    if (const auto* t = transform_responses::summary_text(s)) thinking += *t;
            if (!thinking.empty()) {
                Object b;
                b.push_back_unique("type", "thinking");
                b.push_back_unique("thinking", std::move(thinking));
                blocks.emplace_back(std::move(b));
            }
        } else if (*type == "message") {
            if (const Array* content = jx::arr(item, "content")) {
                for (const auto& part : *content) {
                    if (jx::type_is(part, "output_text")) {
                        if (const auto* t = jx::nonempty_str(part, "text")) text_block(*t);
                    } else if (jx::type_is(part, "refusal")) {
                        if (const auto* t = jx::nonempty_str(part, "refusal")) text_block(*t);
                    }
                }
            }
        }
    }
    auto stop = transform_responses::map_stop_reason(jx::str(body, "status"), tool_call,
                                                     jx::str(jx::get(body, "incomplete_details"), "reason"));
    return transform::anthropic_message(jx::str_or(body, "id"), std::move(blocks), jx::str_or(body, "model"),
                                        stop ? Value(*stop) : Value(),
                                        transform_responses::map_usage(body.find("usage")));
}

} // namespace

JsonResult upstream_response_to_anthropic(Value body) {
    if (body.is_object()) {
        if (const Value* error = body.find("error"); error && !body.find("choices") && !body.find("output"))
            return anthropic_error(*error);
        if (body.find("candidates") || body.find("promptFeedback"))
            return transform_gemini::gemini_to_anthropic(std::move(body), nullptr, std::nullopt, std::nullopt, nullptr);
        if (body.find("output")) return responses_to_anthropic(body);
    }
    return transform::openai_to_anthropic(std::move(body));
}

namespace {

// One value checked as a whole read checks it (the same grammar, the same nesting
// budget), its texts read where they stand and nothing built.
bool check_value(json::TextReader& reader) {
    const int c = reader.peek_ws();
    if (c == '"') {
        reader.eat();
        return reader.parse_string().has_value();
    }
    if (c == '[' || c == '{') {
        if (!reader.enter()) return false;
        reader.eat();
        bool first = true;
        for (;;) {
            auto n = c == '[' ? reader.next_element(first) : reader.next_key(first);
            if (!n) return false;
            if (*n < 0) break;
            if (c == '{') {
                reader.eat();
                if (!reader.parse_string() || !reader.expect_colon()) return false;
            }
            if (!check_value(reader)) return false;
        }
        reader.leave();
        return (c == '[' ? reader.end_seq() : reader.end_map()).has_value();
    }
    if (c == 'n' || c == 't' || c == 'f') {
        reader.eat();
        return reader.parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse").has_value();
    }
    if (c == '-' || (c >= '0' && c <= '9')) return reader.parse_number().has_value();
    return false;
}

} // namespace

std::optional<json::Value> read_upstream_answer(std::string_view text) {
    json::TextReader reader(text);
    if (reader.peek_ws() != '{' || !reader.enter()) return std::nullopt;
    reader.eat();
    Object members;
    for (bool first = true;;) {
        auto key = reader.read_key(first);
        if (!key) return std::nullopt;
        if (!*key) break;
        const std::string_view k = **key;
        const bool kept = k == "id" || k == "model" || k == "choices" || k == "usage" || k == "error";
        if (k == "output" || k == "candidates" || k == "promptFeedback") return std::nullopt;
        std::string name = kept ? std::string(k) : std::string();
        if (!reader.expect_colon()) return std::nullopt;
        if (!kept) {
            if (!check_value(reader)) return std::nullopt;
            continue;
        }
        auto value = reader.parse_value();
        if (!value) return std::nullopt;
        // Repeated keys as a whole read takes them: the first place, the last value.
        members.insert_or_assign(std::move(name), std::move(*value));
    }
    reader.leave();
    if (!reader.end_map() || !reader.finish()) return std::nullopt;
    return Value(std::move(members));
}

namespace {

// What a plain Chat Completions answer is converted from.
struct PlainAnswer {
    std::string id, model, text;
    std::optional<std::string> finish_reason;
    std::uint64_t prompt_tokens = 0, completion_tokens = 0;
};

// Reads the members of the object the reader stands at, calling `member(key)` for
// each with the reader at its value (the key is the reader's: it holds only until
// `member` reads a text). A member named twice, or one `member` refuses, gives
// false; so do two names of one hash and an object of more than kMembers members,
// which are only left to the tree (the names are told apart without copying them).
constexpr std::size_t kMembers = 32;

template <class Member>
bool read_members(json::TextReader& reader, Member member) {
    if (reader.peek_ws() != '{' || !reader.enter()) return false;
    reader.eat();
    std::array<std::size_t, kMembers> seen{};
    std::size_t count = 0;
    for (bool first = true;;) {
        auto key = reader.read_key(first);
        if (!key) return false;
        if (!*key) break;
        if (count == kMembers) return false;
        const std::size_t hash = std::hash<std::string_view>{}(**key);
        if (std::find(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(count), hash) !=
            seen.begin() + static_cast<std::ptrdiff_t>(count))
            return false;
        seen[count++] = hash;
        if (!reader.expect_colon() || !member(**key)) return false;
    }
    reader.leave();
    return reader.end_map().has_value();
}

bool read_text(json::TextReader& reader, std::string& out) {
    if (reader.peek_ws() != '"') return false;
    reader.eat();
    auto text = reader.parse_string();
    if (!text) return false;
    out.assign(*text);
    return true;
}

// A member that must be absent, null or an empty text to leave the answer plain.
bool read_nothing(json::TextReader& reader) {
    const int c = reader.peek_ws();
    if (c == 'n') return check_value(reader);
    std::string text;
    return c == '"' && read_text(reader, text) && text.empty();
}

bool read_count(json::TextReader& reader, std::uint64_t& out) {
    const int c = reader.peek_ws();
    if (c != '-' && (c < '0' || c > '9')) return false;
    auto n = reader.parse_number();
    if (!n || n->kind != json::Number::U64) return false;
    out = n->u;
    return true;
}

bool read_message(json::TextReader& reader, PlainAnswer& a) {
    return read_members(reader, [&](std::string_view key) {
        if (key == "content") return reader.peek_ws() == 'n' ? check_value(reader) : read_text(reader, a.text);
        if (key == "reasoning_content" || key == "refusal" || key == "tool_calls" || key == "function_call")
            return reader.peek_ws() == 'n' || (key != "tool_calls" && key != "function_call") ? read_nothing(reader)
                                                                                              : false;
        return check_value(reader);
    });
}

bool read_choices(json::TextReader& reader, PlainAnswer& a) {
    if (reader.peek_ws() != '[' || !reader.enter()) return false;
    reader.eat();
    bool first = true, message = false;
    for (std::size_t i = 0;; ++i) {
        auto n = reader.next_element(first);
        if (!n) return false;
        if (*n < 0) break;
        if (i > 0) {
            if (!check_value(reader)) return false;
            continue;
        }
        const bool read = read_members(reader, [&](std::string_view key) {
            if (key == "message") return message = read_message(reader, a);
            if (key == "finish_reason") {
                if (reader.peek_ws() == 'n') return check_value(reader);
                a.finish_reason.emplace();
                return read_text(reader, *a.finish_reason);
            }
            return check_value(reader);
        });
        if (!read) return false;
    }
    reader.leave();
    return message && reader.end_seq().has_value();
}

bool read_usage(json::TextReader& reader, PlainAnswer& a) {
    return read_members(reader, [&](std::string_view key) {
        if (key == "prompt_tokens") return read_count(reader, a.prompt_tokens);
        if (key == "completion_tokens") return read_count(reader, a.completion_tokens);
        if (key == "cache_read_input_tokens" || key == "prompt_tokens_details" || key == "cache_creation_input_tokens")
            return false;
        return check_value(reader);
    });
}

void write_text(std::string& out, std::string_view text) {
    json::append_quoted(out, text);
}

} // namespace

std::optional<std::string> plain_chat_answer_to_anthropic(std::string_view text) {
    json::TextReader reader(text);
    PlainAnswer a;
    bool choices = false;
    const bool read = read_members(reader, [&](std::string_view key) {
        if (key == "id") return read_text(reader, a.id);
        if (key == "model") return read_text(reader, a.model);
        if (key == "choices") return choices = read_choices(reader, a);
        if (key == "usage") return read_usage(reader, a);
        if (key == "error" || key == "output" || key == "candidates" || key == "promptFeedback") return false;
        return check_value(reader);
    });
    if (!read || !choices || !reader.finish()) return std::nullopt;
    std::string out;
    out.reserve(a.text.size() + a.id.size() + a.model.size() + 192);
    out += R"({"id":)";
    write_text(out, a.id);
    out += R"(,"type":"message","role":"assistant","content":[)";
    if (!a.text.empty()) {
        out += R"({"type":"text","text":)";
        write_text(out, a.text);
        out += '}';
    }
    out += R"(],"model":)";
    write_text(out, a.model);
    out += R"(,"stop_reason":)";
    if (a.finish_reason) write_text(out, transform::map_finish_reason(*a.finish_reason));
    else out += "null";
    out += R"(,"stop_sequence":null,"usage":{"input_tokens":)";
    out += std::to_string(a.prompt_tokens);
    out += R"(,"output_tokens":)";
    out += std::to_string(a.completion_tokens);
    out += "}}";
    return out;
}

} // namespace brindle::proxy_transform::claude
