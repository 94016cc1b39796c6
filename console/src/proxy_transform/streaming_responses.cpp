#include "proxy_transform/streaming_responses.h"

#include "proxy_transform/anthropic_events.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/sse.h"
#include "proxy_transform/text.h"
#include "proxy_transform/transform_responses.h"

namespace brindle::proxy_transform::streaming_responses {

using json::Object;
using json::Value;
using streaming::sse_frame;
namespace ev = anthropic_events;

namespace {

Value zero_usage() {
    Object u;
    u.push_back_unique("input_tokens", 0);
    u.push_back_unique("output_tokens", 0);
    return Value(std::move(u));
}

const Value& response_of(const Value& event) {
    if (event.is_object())
        if (const Value* r = event.find("response")) return *r;
    return event;
}

} // namespace

std::optional<std::string> text_part_key(const Value& event) {
    auto content_index = jx::u64(event, "content_index");
    if (const auto* item = jx::str(event, "item_id"); item && content_index)
        return "part:" + *item + ":" + std::to_string(*content_index);
    auto output_index = jx::u64(event, "output_index");
    if (output_index && content_index)
        return "part:out:" + std::to_string(*output_index) + ":" + std::to_string(*content_index);
    return std::nullopt;
}

std::optional<std::string> tool_key(const Value& event) {
    if (const auto* item = jx::str(event, "item_id")) return "tool:" + *item;
    if (auto output_index = jx::u64(event, "output_index")) return "tool:out:" + std::to_string(*output_index);
    return std::nullopt;
}

std::uint32_t text_block_index(const Value& event, std::uint32_t& next_index,
                               std::map<std::string, std::uint32_t>& by_key, std::optional<std::uint32_t>& keyless) {
    if (auto key = text_part_key(event)) {
        auto it = by_key.find(*key);
        if (it != by_key.end()) return it->second;
        std::uint32_t i = next_index++;
        by_key.emplace(std::move(*key), i);
        return i;
    }
    if (keyless) return *keyless;
    keyless = next_index++;
    return *keyless;
}

std::string best_tool_arguments(const std::vector<std::string>& fragments) {
    std::string joined;
    for (const auto& f : fragments) joined += f;
    auto is_object_text = [](std::string_view t) {
        auto v = jx::parse(t);
        return v && v->is_object();
    };
    if (joined.empty() || is_object_text(joined)) return joined;
    for (auto it = fragments.rbegin(); it != fragments.rend(); ++it)
        if (is_object_text(*it)) return *it;
    return joined;
}

void ResponsesToAnthropicStream::on_event(std::string_view event_text, Frames& out) {
    if (brindle::text::is_unicode_blank(event_text)) return;
    sse::ParsedEvent event = sse::parse_event(event_text);
    if (event.data_lines.empty()) return;
    auto data = jx::parse(event.joined_data());
    if (!data || !event.name) return;
    handle(*event.name, *data, out);
}

void ResponsesToAnthropicStream::write_message_start(const Value* usage, Frames& out) {
    out.push_back(ev::message_start(message_id_.value_or(""), model_.value_or(""),
                                    usage ? transform_responses::map_usage(usage) : zero_usage()));
    message_started_ = true;
}

void ResponsesToAnthropicStream::close_block(std::uint32_t index, Frames& out) {
    if (open_blocks_.erase(index) == 0) return;
    out.push_back(ev::block_stop(index));
    if (keyless_block_ && *keyless_block_ == index) keyless_block_.reset();
}

std::uint32_t ResponsesToAnthropicStream::current_text_index(const Value& event) {
    if (current_text_block_) return *current_text_block_;
    std::uint32_t i = text_block_index(event, next_block_index_, block_by_key_, keyless_block_);
    current_text_block_ = i;
    return i;
}

std::optional<std::uint32_t> ResponsesToAnthropicStream::known_part_block(const Value& event) const {
    if (auto key = text_part_key(event)) {
        auto it = block_by_key_.find(*key);
        if (it != block_by_key_.end()) return it->second;
        return std::nullopt;
    }
    return keyless_block_;
}

std::optional<std::uint32_t> ResponsesToAnthropicStream::find_tool_block(const Value& event) const {
    if (const auto* item = jx::str(event, "item_id")) {
        auto it = block_by_item_id_.find(*item);
        if (it != block_by_item_id_.end()) return it->second;
    }
    if (auto key = tool_key(event)) {
        auto it = block_by_key_.find(*key);
        if (it != block_by_key_.end()) return it->second;
    }
    return current_tool_block_;
}

void ResponsesToAnthropicStream::handle(const std::string& name, const Value& event, Frames& out) {
    if (name == "response.created") return start_message(event, out);
    if (name == "response.content_part.added") return open_text_part(event, out);
    if (name == "response.output_text.delta" || name == "response.refusal.delta") return text_delta(event, out);
    if (name == "response.output_text.done") {
        if (auto i = std::exchange(current_text_block_, std::nullopt)) close_block(*i, out);
        return;
    }
    if (name == "response.content_part.done" || name == "response.refusal.done") return close_text_part(event, out);
    if (name == "response.reasoning.delta") return reasoning_delta(event, out);
    if (name == "response.reasoning.done") {
        if (auto i = known_part_block(event)) close_block(*i, out);
        return;
    }
    if (name == "response.output_item.added") return open_tool_call(event, out);
    if (name == "response.function_call_arguments.delta") return arguments_delta(event, out);
    if (name == "response.function_call_arguments.done") return finish_tool_call(event, out);
    // "response.incomplete" is the terminal event of an answer cut short (for
    // example by the output token limit): it ends the message like
    // "response.completed", with the stop reason its status gives.
    if (name == "response.completed" || name == "response.incomplete") return complete(event, out);
    // A failure the upstream reports in its own stream ends the client's stream
    // with an error rather than a silent stop.
    if (name == "response.failed" || name == "error") return fail(event, out);
}

void ResponsesToAnthropicStream::start_message(const Value& event, Frames& out) {
    const Value& resp = response_of(event);
    if (resp.is_object()) {
        if (const auto* id = jx::str(resp, "id")) message_id_ = *id;
        if (const auto* model = jx::str(resp, "model")) model_ = *model;
    }
    const Value* usage = resp.is_object() ? resp.find("usage") : nullptr;
    write_message_start(usage ? usage : nullptr, out);
}

// A text or refusal part opens its text block (once).
void ResponsesToAnthropicStream::open_text_part(const Value& event, Frames& out) {
    if (!message_started_) write_message_start(nullptr, out);
    const Value* part = event.find("part");
    if (!part || !(jx::type_is(*part, "output_text") || jx::type_is(*part, "refusal"))) return;
    std::uint32_t i = current_text_index(event);
    if (open_blocks_.contains(i)) return;
    out.push_back(ev::text_block_start(i));
    open_blocks_.insert(i);
}

void ResponsesToAnthropicStream::text_delta(const Value& event, Frames& out) {
    const std::string* delta = jx::str(event, "delta");
    if (!delta) return;
    std::uint32_t i = current_text_index(event);
    if (!open_blocks_.contains(i)) {
        if (!message_started_) write_message_start(nullptr, out);
        out.push_back(ev::text_block_start(i));
        open_blocks_.insert(i);
    }
    out.push_back(ev::text_delta(i, *delta));
}

void ResponsesToAnthropicStream::close_text_part(const Value& event, Frames& out) {
    std::optional<std::uint32_t> i = std::exchange(current_text_block_, std::nullopt);
    if (!i) i = known_part_block(event);
    if (i) close_block(*i, out);
}

// Reasoning goes to a thinking block; an open text block ends first.
void ResponsesToAnthropicStream::reasoning_delta(const Value& event, Frames& out) {
    const Value* member = event.find("delta");
    if (!member) member = event.find("text");
    if (!member || !member->is_string()) return;
    if (auto cur = std::exchange(current_text_block_, std::nullopt)) close_block(*cur, out);
    std::uint32_t i = text_block_index(event, next_block_index_, block_by_key_, keyless_block_);
    if (!open_blocks_.contains(i)) {
        if (!message_started_) write_message_start(nullptr, out);
        out.push_back(ev::thinking_block_start(i));
        open_blocks_.insert(i);
    }
    out.push_back(ev::thinking_delta(i, member->as_string()));
}

// A piece of a call's arguments, to its tool_use block (opened when the call
// was never announced); a Read call's arguments wait for their end.
void ResponsesToAnthropicStream::arguments_delta(const Value& event, Frames& out) {
    const std::string* delta = jx::str(event, "delta");
    if (!delta) return;
    std::uint32_t i;
    if (auto found = find_tool_block(event)) i = *found;
    else i = next_block_index_++;
    if (!open_blocks_.contains(i)) {
        if (!message_started_) write_message_start(nullptr, out);
        const std::string* id = jx::str(event, "call_id");
        if (!id) id = jx::str(event, "item_id");
        out.push_back(ev::tool_block_start(i, id ? *id : std::string(), jx::str_or(event, "name"), false));
        open_blocks_.insert(i);
    }
    tool_argument_fragments_[i].push_back(*delta);
    auto nit = tool_name_by_block_.find(i);
    if (nit != tool_name_by_block_.end() && nit->second == "Read") return;
    out.push_back(ev::input_json_delta(i, *delta));
}

// A function call starts its tool_use block (once per call, however often it is announced).
void ResponsesToAnthropicStream::open_tool_call(const Value& event, Frames& out) {
    const Value* item = event.find("item");
    if (!item || !jx::type_is(*item, "function_call")) return;
    saw_function_call_ = true;
    if (auto cur = std::exchange(current_text_block_, std::nullopt)) close_block(*cur, out);
    if (!message_started_) write_message_start(nullptr, out);
    std::string call_id = jx::str_or(*item, "call_id");
    std::string tool_name = jx::str_or(*item, "name");
    const std::string* item_id = jx::str(*item, "id");
    if (!item_id) item_id = jx::str(event, "item_id");
    std::optional<std::string> key;
    if (item_id) key = "tool:" + *item_id;
    else if (auto oi = jx::u64(event, "output_index")) key = "tool:out:" + std::to_string(*oi);
    std::uint32_t i;
    if (key) {
        auto it = block_by_key_.find(*key);
        if (it != block_by_key_.end()) {
            i = it->second;
        } else {
            i = next_block_index_++;
            block_by_key_.emplace(*key, i);
        }
    } else {
        i = next_block_index_++;
    }
    if (item_id) block_by_item_id_.insert_or_assign(*item_id, i);
    tool_name_by_block_.insert_or_assign(i, tool_name);
    current_tool_block_ = i;
    if (open_blocks_.contains(i)) return;
    tool_argument_fragments_[i].clear();
    out.push_back(ev::tool_block_start(i, call_id, tool_name, false));
    open_blocks_.insert(i);
}

// The call's arguments are complete: a "Read" call gets them whole and
// normalised, any other call only what was not streamed already.
void ResponsesToAnthropicStream::finish_tool_call(const Value& event, Frames& out) {
    auto found = find_tool_block(event);
    if (!found) return;
    std::uint32_t i = *found;
    if (open_blocks_.erase(i) == 0) return;
    auto nit = tool_name_by_block_.find(i);
    bool is_read = nit != tool_name_by_block_.end() && nit->second == "Read";
    auto fit = tool_argument_fragments_.find(i);
    const std::string* final_args = jx::str(event, "arguments");
    if (is_read) {
        std::string args;
        if (final_args) args = *final_args;
        else if (fit != tool_argument_fragments_.end()) args = best_tool_arguments(fit->second);
        args = transform_responses::normalize_tool_arguments("Read", args);
        if (!args.empty()) out.push_back(ev::input_json_delta(i, args));
    } else {
        bool streamed = false;
        if (fit != tool_argument_fragments_.end())
            for (const auto& f : fit->second)
                if (!f.empty()) streamed = true;
        if (!streamed && final_args && !final_args->empty()) out.push_back(ev::input_json_delta(i, *final_args));
    }
    out.push_back(ev::block_stop(i));
    if (const auto* item = jx::str(event, "item_id")) block_by_item_id_.erase(*item);
    tool_name_by_block_.erase(i);
    tool_argument_fragments_.erase(i);
}

void ResponsesToAnthropicStream::complete(const Value& event, Frames& out) {
    const Value& resp = response_of(event);
    const std::string* status = jx::str(resp, "status");
    const std::string* reason = jx::str(jx::pointer(resp, "/incomplete_details/reason"));
    auto stop_reason = transform_responses::map_stop_reason(status, saw_function_call_, reason);
    // A client cannot read a message that was never started.
    if (!message_started_) write_message_start(nullptr, out);
    for (std::uint32_t i : open_blocks_) out.push_back(ev::block_stop(i));
    open_blocks_.clear();
    const Value* usage = resp.is_object() ? resp.find("usage") : nullptr;
    out.push_back(
        ev::message_delta(stop_reason ? Value(*stop_reason) : Value(), transform_responses::map_usage(usage)));
    completion_.mark_finished();
    out.push_back(ev::message_stop());
    stop();
}

void ResponsesToAnthropicStream::fail(const Value& event, Frames& out) {
    // "response.failed" carries its error inside "response"; an "error" event
    // carries it at the top level or under "error".
    const Value* source = &event;
    if (const Value* resp = event.find("response"); resp && resp->is_object()) {
        source = resp;
        if (const Value* err = resp->find("error"); !err || err->is_null()) {
            static const Value kUnknown = Value::object({{"message", "Upstream response failed"}});
            source = &kUnknown;
        }
    } else if (event.is_object() && !event.find("error") && event.find("message")) {
        // {"type":"error","code":...,"message":...}
        json::Object e;
        if (const Value* m = event.find("message")) e.push_back_unique("message", *m);
        if (const Value* c = event.find("code")) e.push_back_unique("code", *c);
        Value wrapped(std::move(e));
        auto f = streaming::upstream_error_fields(wrapped);
        completion_.mark_failed(f.message);
        out.push_back(ev::error(f.code.value_or("api_error"), f.message));
        stop();
        return;
    }
    auto f = streaming::upstream_error_fields(*source);
    completion_.mark_failed(f.message);
    out.push_back(ev::error(f.code.value_or("api_error"), f.message));
    stop();
}

void ResponsesToAnthropicStream::on_end(Frames&) {
    completion_.mark_finished();
}

void ResponsesToAnthropicStream::on_error(std::string_view message, Frames& out) {
    completion_.mark_failed(std::string(message));
    out.push_back(ev::error("stream_error", "Stream error: " + std::string(message)));
}

} // namespace brindle::proxy_transform::streaming_responses
