/*
 * Turns answers in several wire formats into one TokenUsage, and pulls model names and error texts
 * out of the same answers. Whole bodies go through templates that run on a parsed json::Value or
 * on the AnswerMembers subset, since both offer find by key; the public functions are thin
 * overloads over them. For streams, StreamUsageCollector cuts chunks into events, parses their
 * data and keeps the few that matter, in arrival order. The stream parsers rely on that order,
 * because some take the first match and others the last. A result of nullopt means no usable usage
 * was found, which is not the same as a usage of zero.
 */
#include "proxy/usage/parser.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "json/reader.h"
#include "json/writer.h"
#include "text/text.h"

namespace brindle::proxy::usage {

namespace {

// Keeps "absent" apart from zero: a missing member, a non-integer such as 12.5 or "12", and a
// negative number give nullopt, while a real 0 is returned as 0. Callers use the difference to
// refuse a usage or to try another member.
std::optional<std::uint32_t> count(const json::Value* v) {
    if (!v || !v->is_integer()) return std::nullopt;
    if (v->type() == json::Type::Int && v->as_i64() < 0) return std::nullopt;
    // The low 32 bits are kept, so 4294967297 comes out as 1.
    return static_cast<std::uint32_t>(v->as_u64() & 0xFFFFFFFFu);
}
std::uint32_t count_or_zero(const json::Value* v) {
    return count(v).value_or(0);
}
// The debug lines of the Codex parsers: formatted only when debug logging is on
// (they run on every answer).
bool debugging() {
    return spdlog::should_log(spdlog::level::debug);
}
std::string shown(const json::Value* v) {
    return v ? json::to_string(*v) : std::string("null");
}

// Passing null through lets lookups be chained without checks between them: at(at(u,
// "input_tokens_details"), "cached_tokens") is null if either level is missing.
const json::Value* at(const json::Value* v, std::string_view key) {
    return v ? v->find(key) : nullptr;
}
std::optional<std::string> text(const json::Value* v) {
    if (v && v->is_string()) return v->as_string();
    return std::nullopt;
}

// This and the overload below give anthropic_usage one name to call for both body types.
std::vector<std::string_view> member_names(const json::Value& body) {
    std::vector<std::string_view> names;
    if (const json::Object* o = body.if_object())
        for (const auto& [k, v] : *o) names.emplace_back(k);
    return names;
}
std::vector<std::string_view> member_names(const AnswerMembers& body) {
    return body.names();
}

// Both the input and the output count must be present, though either may be 0. The cache counts
// are optional and fall back to 0.
template <class Body>
std::optional<TokenUsage> anthropic_usage(const Body& body) {
    const json::Value* u = body.find("usage");
    auto in = count(at(u, "input_tokens")), out = count(at(u, "output_tokens"));
    if (!in || !out) {
        // Leaves before any text is built, because the key list and the JSON dump below serve the
        // debug lines alone.
        if (!debugging()) return std::nullopt;
        if (u) {
            spdlog::debug("[Codex] usage 字段缺少 input_tokens 或 output_tokens，usage: {}", shown(u));
        } else {
            std::string keys = "[";
            for (std::string_view k : member_names(body))
                keys += (keys.size() > 1 ? ", " : "") + json::to_string(json::Value(std::string(k)));
            spdlog::debug("[Codex] 响应中没有 usage 字段，body keys: {}]", keys);
        }
        return std::nullopt;
    }
    return TokenUsage{text(body.find("model")),
                      text(body.find("id")),
                      *in,
                      *out,
                      count_or_zero(at(u, "cache_read_input_tokens")),
                      count_or_zero(at(u, "cache_creation_input_tokens"))};
}

// This format yields no response id and no cache creation count here, so those stay nullopt and 0.
// The cached count sits one level deeper, in prompt_tokens_details.
template <class Body>
std::optional<TokenUsage> chat_usage(const Body& body) {
    const json::Value* u = body.find("usage");
    auto in = count(at(u, "prompt_tokens")), out = count(at(u, "completion_tokens"));
    if (!in || !out) return std::nullopt;
    return TokenUsage{text(body.find("model")),
                      std::nullopt,
                      *in,
                      *out,
                      count_or_zero(at(at(u, "prompt_tokens_details"), "cached_tokens")),
                      0};
}

template <class Body>
std::optional<TokenUsage> responses_usage(const Body& body) {
    const json::Value* u = body.find("usage");
    auto in = count(at(u, "input_tokens")), out = count(at(u, "output_tokens"));
    if (!in || !out) return std::nullopt;
    auto cached = count(at(u, "cache_read_input_tokens"));
    // The nested count is tried only when the flat one is missing or unusable. A flat count of 0
    // is a value and ends the search.
    if (!cached) cached = count(at(at(u, "input_tokens_details"), "cached_tokens"));
    return TokenUsage{text(body.find("model")),
                      std::nullopt,
                      *in,
                      *out,
                      cached.value_or(0),
                      count_or_zero(at(u, "cache_creation_input_tokens"))};
}

template <class Body>
std::optional<TokenUsage> gemini_usage(const Body& body) {
    const json::Value* u = body.find("usageMetadata");
    auto prompt = count(at(u, "promptTokenCount")), total = count(at(u, "totalTokenCount"));
    if (!prompt || !total) return std::nullopt;
    // Output is derived as total minus prompt: a prompt of 100 and a total of 130 give 30. The
    // comparison keeps the unsigned subtraction from wrapping when the total is the smaller one,
    // in which case output is 0.
    return TokenUsage{text(body.find("modelVersion")),
                      std::nullopt,
                      *prompt,
                      *total > *prompt ? *total - *prompt : 0,
                      count_or_zero(at(u, "cachedContentTokenCount")),
                      0};
}

// The format is chosen by which member exists, not by whether it holds a usable count. Once
// prompt_tokens is there, the answer is read as chat usage, and a missing completion_tokens then
// gives nullopt without trying the other format.
template <class Body>
std::optional<TokenUsage> codex_usage(const Body& body) {
    const json::Value* u = body.find("usage");
    if (at(u, "prompt_tokens")) {
        spdlog::debug("[Codex] 检测到 OpenAI 格式 (prompt_tokens)");
        return chat_usage(body);
    }
    if (at(u, "input_tokens")) {
        spdlog::debug("[Codex] 检测到 Codex 格式 (input_tokens)");
        return responses_usage(body);
    }
    if (debugging()) spdlog::debug("[Codex] 无法识别响应格式，usage: {}", shown(u));
    return std::nullopt;
}

// An unknown app id is not an error; it falls through to the Anthropic format. parse_stream_usage
// uses the same rule, so a new app id needs a branch in both.
template <class Body>
std::optional<TokenUsage> body_usage(std::string_view app, const Body& body) {
    if (app == "codex") return codex_usage(body);
    if (app == "gemini") return gemini_usage(body);
    return anthropic_usage(body);
}

} // namespace

std::optional<TokenUsage> parse_anthropic_usage(const json::Value& body) {
    return anthropic_usage(body);
}
std::optional<TokenUsage> parse_chat_usage(const json::Value& body) {
    return chat_usage(body);
}
std::optional<TokenUsage> parse_responses_usage(const json::Value& body) {
    return responses_usage(body);
}
std::optional<TokenUsage> parse_gemini_usage(const json::Value& body) {
    return gemini_usage(body);
}
std::optional<TokenUsage> parse_codex_usage(const json::Value& body) {
    return codex_usage(body);
}
std::optional<TokenUsage> parse_body_usage(std::string_view app, const json::Value& body) {
    return body_usage(app, body);
}
std::optional<TokenUsage> parse_body_usage(std::string_view app, const AnswerMembers& body) {
    return body_usage(app, body);
}

// The index returned is also the index into values_ and order_, so the order of kNames fixes the
// slots. A caller must check for -1 before using the result as an index.
int AnswerMembers::slot_of(std::string_view key) noexcept {
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (kNames[i] == key) return static_cast<int>(i);
    return -1;
}

// Usage is spread over two event types: message_start brings model, id, input and cache counts,
// and message_delta brings the output count. The events are folded into one record in order.
std::optional<TokenUsage> parse_anthropic_stream_usage(const std::vector<json::Value>& events) {
    TokenUsage u;
    for (const auto& e : events) {
        auto type = text(e.find("type"));
        if (type == "message_start") {
            const json::Value* m = e.find("message");
            if (!u.model) u.model = text(at(m, "model"));
            if (!u.response_id) u.response_id = text(at(m, "id"));
            if (const json::Value* usage = at(m, "usage")) {
                // A start event without a usable input count leaves the earlier value in place,
                // whereas the two cache counts below are reset to 0 if missing.
                if (auto in = count(usage->find("input_tokens"))) u.input_tokens = *in;
                u.cache_read_tokens = count_or_zero(usage->find("cache_read_input_tokens"));
                u.cache_creation_tokens = count_or_zero(usage->find("cache_creation_input_tokens"));
            }
        } else if (type == "message_delta") {
            const json::Value* usage = e.find("usage");
            if (!usage || !usage->is_object()) continue;
            // Each usable count replaces the one before and is not added to it: deltas of 5 and
            // then 12 end as 12.
            if (auto out = count(usage->find("output_tokens"))) u.output_tokens = *out;
            // The delta fills in input and cache counts only while they are still 0. With 20 from
            // message_start, a delta saying 50 changes nothing; with 0, the result is 50.
            if (u.input_tokens == 0) u.input_tokens = count_or_zero(usage->find("input_tokens"));
            if (u.cache_read_tokens == 0) u.cache_read_tokens = count_or_zero(usage->find("cache_read_input_tokens"));
            if (u.cache_creation_tokens == 0)
                u.cache_creation_tokens = count_or_zero(usage->find("cache_creation_input_tokens"));
        }
    }
    // Cache counts alone do not make a usage: with input and output both 0 the result is nullopt
    // even if cache tokens were read.
    if (u.input_tokens == 0 && u.output_tokens == 0) return std::nullopt;
    return u;
}

std::optional<TokenUsage> parse_chat_stream_usage(const std::vector<json::Value>& events) {
    spdlog::debug("[Codex] 解析 OpenAI 流式事件，共 {} 个事件", events.size());
    // Searched from the end so the latest usage wins. Events whose usage is null are passed over,
    // but the first non-null one found decides, even if parsing it gives nullopt.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        const json::Value* u = it->find("usage");
        if (u && !u->is_null()) {
            if (debugging()) spdlog::debug("[Codex] 找到 usage: {}", shown(u));
            return parse_chat_usage(*it);
        }
    }
    spdlog::debug("[Codex] 未找到 usage 信息");
    return std::nullopt;
}

std::optional<TokenUsage> parse_gemini_stream_usage(const std::vector<json::Value>& events) {
    std::uint32_t prompt = 0, total = 0, cached = 0;
    std::optional<std::string> model;
    for (const auto& e : events) {
        if (!model) model = text(e.find("modelVersion"));
        // A later usageMetadata replaces all three counts together, so a count it lacks becomes 0
        // and is not carried over from an earlier event. The model, by contrast, is taken from the
        // first event that names one.
        if (const json::Value* u = e.find("usageMetadata")) {
            prompt = count_or_zero(u->find("promptTokenCount"));
            total = count_or_zero(u->find("totalTokenCount"));
            cached = count_or_zero(u->find("cachedContentTokenCount"));
        }
    }
    if (prompt == 0 && total == 0) return std::nullopt;
    return TokenUsage{model, std::nullopt, prompt, total > prompt ? total - prompt : 0, cached, 0};
}

// The first response.completed event that has a response member settles the result, including a
// nullopt. Without such an event the list is read as a chat stream.
std::optional<TokenUsage> parse_codex_stream_usage(const std::vector<json::Value>& events) {
    spdlog::debug("[Codex] 智能解析流式事件，共 {} 个事件", events.size());
    for (const auto& e : events) {
        if (text(e.find("type")) == "response.completed" && e.find("response")) {
            spdlog::debug("[Codex] 找到 response.completed 事件");
            return parse_codex_usage(*e.find("response"));
        }
    }
    spdlog::debug("[Codex] 尝试 OpenAI 流式格式");
    return parse_chat_stream_usage(events);
}

std::optional<TokenUsage> parse_stream_usage(std::string_view app, const std::vector<json::Value>& events) {
    if (app == "codex") return parse_codex_stream_usage(events);
    if (app == "gemini") return parse_gemini_stream_usage(events);
    return parse_anthropic_stream_usage(events);
}

namespace {

// A "model" member that exists but is not a string gives nullopt; modelVersion is consulted only
// when "model" is absent.
template <class Body>
std::optional<std::string> model_of_body(const Body& body) {
    if (const json::Value* m = body.find("model")) return text(m);
    return text(body.find("modelVersion"));
}

} // namespace

std::optional<std::string> model_from_body(const json::Value& body) {
    return model_of_body(body);
}
std::optional<std::string> model_from_body(const AnswerMembers& body) {
    return model_of_body(body);
}

namespace {

std::optional<std::string> model_of(const json::Value& e) {
    const json::Value* candidates[] = {at(e.find("message"), "model"), e.find("model"), e.find("modelVersion"),
                                       at(e.find("response"), "model")};
    for (const json::Value* c : candidates) {
        if (!c) continue;
        return text(c); // the first member that exists decides for this event
    }
    return std::nullopt;
}

} // namespace

// An event whose deciding member is not a string yields nothing, and the search moves on to the
// next event.
std::optional<std::string> model_from_events(const std::vector<json::Value>& events) {
    for (const auto& e : events)
        if (auto t = model_of(e)) return t;
    return std::nullopt;
}

namespace {

// Unlike model_of, a candidate that is not a string is skipped and the next one is tried. The
// nested error message comes first; the last candidate covers an "error" that is itself the text.
template <class Body>
std::optional<std::string> error_message_in(const Body& v) {
    const json::Value* candidates[] = {at(v.find("error"), "message"), v.find("message"), v.find("detail"),
                                       v.find("error")};
    for (const json::Value* c : candidates)
        if (auto t = text(c)) return t;
    return std::nullopt;
}

} // namespace

std::optional<std::string> error_message_of(const json::Value& v) {
    return error_message_in(v);
}
std::optional<std::string> error_message_of(const AnswerMembers& body) {
    return error_message_in(body);
}

// events_, kept_, usage_at_ and kept_bytes_ describe the same set of events and so are reset
// together. A first-token time already measured stays, and push_chunk can still set it afterwards.
void StreamUsageCollector::give_up() {
    given_up_ = true;
    buffer_ = std::string();
    events_ = {};
    kept_ = {};
    usage_at_.reset();
    kept_bytes_ = 0;
}

// Chunks may break anywhere, so the unfinished tail stays in buffer_ between calls. After give_up
// nothing is stored, and the arrival of the first non-empty chunk stands in for the first event's
// time.
void StreamUsageCollector::push_chunk(std::string_view chunk) {
    if (given_up_) {
        if (!first_token_ms_ && !chunk.empty())
            first_token_ms_ = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
                    .count());
        return;
    }
    // Only the new bytes (and the three before them) are searched for an event's end,
    // and the events taken are cut off at once: a long stream without event ends
    // costs linear time, not quadratic.
    std::size_t from = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
    // The search start had to be taken from the size before this append. With "\r\n\r" at the end
    // of the buffer and "\n" arriving now, stepping back three bytes finds the whole four-byte
    // delimiter.
    buffer_.append(chunk);
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = buffer_.find("\n\n", std::max(start, from)),
                    crlf = buffer_.find("\r\n\r\n", std::max(start, from));
        // npos is the largest size_t, so the minimum picks whichever delimiter was found, or the
        // nearer of two, and is npos only when neither was.
        std::size_t end = std::min(lf, crlf);
        if (end == std::string::npos) break;
        std::size_t delim = end == crlf && crlf < lf ? 4 : 2;
        // The event is passed as a view into buffer_, so the buffer must not change until the loop
        // is done; that is why the erase comes after it.
        take_event(std::string_view(buffer_).substr(start, end - start));
        start = end + delim;
    }
    buffer_.erase(0, start);
}

// Joins the values of the event's data lines with newlines and parses the result as one JSON text.
// Other lines, such as event names, are ignored. The parameter does not hide the namespace in
// text::trim, because a name before :: is looked up without regard to variables.
void StreamUsageCollector::take_event(std::string_view text) {
    if (text::trim(text, text::kLineSpace).empty()) return;
    std::string joined;
    bool any = false;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 5 || line.substr(0, 5) != "data:") continue;
        std::string_view value = text::trim(line.substr(5), text::kLineSpace);
        // The end marker is not JSON. An event holding nothing else leaves `any` false and is
        // dropped below.
        if (value == "[DONE]") continue;
        if (any) joined += '\n';
        joined.append(value);
        any = true;
    }
    if (!any) return;
    auto parsed = json::parse(joined);
    if (!parsed) return;
    // Set by the first event that parses, before keep decides whether to store it, so an event of
    // plain answer text counts too.
    if (!first_token_ms_)
        first_token_ms_ = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
    keep(std::move(*parsed), joined.size());
}

// An event is stored if it fills at least one role: usage, the first message start, the first to
// name a model, or the first with an error text. One event may fill several.
void StreamUsageCollector::keep(json::Value event, std::size_t text_size) {
    auto type = text(event.find("type"));
    const json::Value* u = event.find("usage");
    const bool usage =
        type == "message_delta" || type == "response.completed" || (u && !u->is_null()) || event.find("usageMetadata");
    const bool start = type == "message_start" && !have_start_;
    // Once a model is known the flag short-circuits the lookup, so later events skip that work;
    // the error test does the same.
    const bool model = !have_model_ && model_of(event).has_value();
    const bool error = !have_error_ && error_message_of(event).has_value();
    if (!usage && !start && !model && !error) return;
    have_start_ = have_start_ || start;
    have_model_ = have_model_ || model;
    have_error_ = have_error_ || error;
    // An earlier usage event that also named the model, say, stays in the list. The newer one is
    // still stored after it, which is enough for parsers that take the last usage.
    if (usage && usage_at_ && kept_[*usage_at_].only_usage) {
        // Only the latest usage counts: the earlier one goes.
        kept_bytes_ -= kept_[*usage_at_].bytes;
        events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(*usage_at_));
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(*usage_at_));
    }
    // Must follow the erase and precede the push_back, so that the size equals the new event's
    // index. With model, usage and error at 0, 1 and 2, erasing 1 moves the error to 1, and the
    // new usage lands at 2.
    if (usage) usage_at_ = events_.size();
    // A parsed value takes a few times its text.
    kept_.push_back({text_size * 4, usage && !start && !model && !error});
    kept_bytes_ += text_size * 4;
    events_.push_back(std::move(event));
}

} // namespace brindle::proxy::usage
