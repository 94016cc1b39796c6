/*
 * Converts Gemini stream events into Anthropic Messages frames. Each event is parsed and its chunk
 * handled at once: visible text goes out as deltas, while function calls, signature, usage and
 * finish reason are only gathered in members. The end of the stream then closes the text block,
 * records the turn, and writes the gathered calls, the stop reason and the usage. Calls have to
 * wait because a later chunk may still replace one already received.
 */
#include "proxy_transform/streaming_gemini.h"

#include "proxy_transform/anthropic_events.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/sse.h"
#include "proxy_transform/text.h"

namespace brindle::proxy_transform::streaming_gemini {

using json::Array;
using json::Object;
using json::Value;
using streaming::sse_frame;
namespace ev = anthropic_events;

namespace {

// A missing id is not synthetic, so merge_function_calls tests for that case separately.
bool is_synthetic(const std::optional<std::string>& id) {
    return id && id->starts_with(transform_gemini::kSyntheticPrefix);
}

// Walks from the back, so the last text part with a string signature wins. Parts holding a
// functionCall are passed over: their signature belongs to the call and is read by
// parse_function_call_part.
std::optional<std::string> extract_text_thought_signature(const Array& parts) {
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const Value& part = *it;
        if (!part.is_object() || !part.find("text") || part.find("functionCall")) continue;
        const Value* sig = part.find("thoughtSignature");
        if (!sig) sig = part.find("thought_signature");
        if (sig && sig->is_string()) return sig->as_string();
    }
    return std::nullopt;
}

std::string collect_visible_text(const Array& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!part.is_object()) continue;
        // Only a boolean true hides a part; thought: false leaves its text visible.
        if (const Value* t = part.find("thought"); t && t->is_bool() && t->as_bool()) continue;
        if (const auto* s = jx::str(part, "text")) out += *s;
    }
    return out;
}

Array build_shadow_parts(const std::optional<std::string>& text_in, const std::optional<std::string>& signature,
                         const std::vector<ShadowToolCall>& calls) {
    Array parts;
    // A signature without text still gets a part, with empty text, so that it is not lost from the
    // record. With neither, and no calls, the result is empty and record_turn stores nothing.
    if (signature || (text_in && !text_in->empty())) {
        Object p;
        p.push_back_unique("text", text_in.value_or(""));
        if (signature) p.push_back_unique("thoughtSignature", *signature);
        parts.emplace_back(std::move(p));
    }
    for (const auto& call : calls) {
        Object fc;
        fc.push_back_unique("id", call.id.value_or(""));
        fc.push_back_unique("name", call.name);
        fc.push_back_unique("args", call.args);
        Object p;
        p.push_back_unique("functionCall", Value(std::move(fc)));
        if (call.thought_signature) p.push_back_unique("thoughtSignature", *call.thought_signature);
        parts.emplace_back(std::move(p));
    }
    return parts;
}

} // namespace

std::vector<ShadowToolCall> extract_function_calls(const Array& parts_in,
                                                   const transform_gemini::DeclaredToolParams* declared) {
    // The rectifier changes the parts in place, so it works on a copy and the caller's chunk stays
    // as received. `declared` may be null.
    Array parts = parts_in;
    transform_gemini::rectify_function_call_args(parts, declared);
    std::vector<ShadowToolCall> calls;
    for (const auto& part : parts)
        if (auto call = parse_function_call_part(part)) calls.push_back(std::move(*call));
    return calls;
}

std::string format_sse_event(std::string_view event, const Value& data) {
    return streaming::sse_frame(event, data);
}

std::optional<ShadowToolCall> parse_function_call_part(const Value& part) {
    if (!part.is_object()) return std::nullopt;
    // A "functionCall" of any kind is a call: one that is no object has no id,
    // an empty name and empty arguments, as the buffered answer gives it.
    const Value* fc = part.find("functionCall");
    if (!fc) return std::nullopt;
    ShadowToolCall call;
    // An empty id counts as none, which lets the merge match the call by position.
    if (const auto* id = jx::nonempty_str(*fc, "id")) call.id = *id;
    call.name = jx::str_or(*fc, "name");
    call.args = jx::copy_or_empty_object(fc->find("args"));
    const Value* sig = part.find("thoughtSignature");
    if (!sig) sig = part.find("thought_signature");
    if (sig && sig->is_string()) call.thought_signature = sig->as_string();
    return call;
}

// Position means the place within this chunk, not within the whole stream. With calls [a, b], a
// fresh [b] replaces the second entry, because a known id goes before position. With one synthetic
// call held, a fresh call with new id c takes over that entry; had the entry carried the real id
// a, c would be appended.
void merge_function_calls(std::vector<ShadowToolCall>& calls, CallPositions& positions,
                          std::vector<ShadowToolCall> fresh) {
    // The first call holding an id answers for it.
    auto note = [&](std::size_t i) {
        if (calls[i].id) positions.try_emplace(*calls[i].id, i);
    };
    // Ids are unique in the list: a call taking an id that another call holds
    // would have been merged into that one.
    auto forget = [&](std::size_t i) {
        if (!calls[i].id) return;
        auto it = positions.find(*calls[i].id);
        if (it != positions.end() && it->second == i) positions.erase(it);
    };
    for (std::size_t p = 0; p < fresh.size(); ++p) {
        ShadowToolCall call = std::move(fresh[p]);
        // Keeps the empty string out of `positions`, where it would make unrelated calls look like
        // the same one.
        if (call.id && call.id->empty()) call.id.reset();
        std::optional<std::size_t> target;
        if (call.id) {
            if (auto it = positions.find(*call.id); it != positions.end()) target = it->second;
            if (!target && p < calls.size() && is_synthetic(calls[p].id)) target = p;
        } else if (p < calls.size() && (!calls[p].id || is_synthetic(calls[p].id))) {
            target = p;
        }
        if (target) {
            ShadowToolCall& old = calls[*target];
            // The replacement is whole, name and arguments included; only an id or signature that
            // the new call lacks is carried over from the old one.
            if (!call.id) call.id = old.id;
            if (!call.thought_signature) call.thought_signature = old.thought_signature;
            if (!call.id) call.id = transform_gemini::new_synthetic_call_id();
            // Must run before `old` is overwritten, since forget reads the id still stored in the
            // list. note follows the assignment for the same reason.
            if (call.id != old.id) forget(*target);
            old = std::move(call);
            note(*target);
        } else {
            if (!call.id) call.id = transform_gemini::new_synthetic_call_id();
            calls.push_back(std::move(call));
            note(calls.size() - 1);
        }
    }
}

// The order decides: a block beats everything, and MAX_TOKENS beats pending calls. Any other
// reason, or none, depends on the calls alone: "STOP" gives "tool_use" with calls and "end_turn"
// without.
std::string map_finish_reason(const std::optional<std::string>& reason, bool has_calls, bool blocked) {
    if (blocked) return "refusal";
    if (reason) {
        const std::string& r = *reason;
        if (r == "SAFETY" || r == "RECITATION" || r == "SPII" || r == "BLOCKLIST" || r == "PROHIBITED_CONTENT")
            return "refusal";
        if (r == "MAX_TOKENS") return "max_tokens";
    }
    return has_calls ? "tool_use" : "end_turn";
}

void GeminiToAnthropicStream::on_event(std::string_view event_text, Frames& out) {
    if (brindle::text::is_unicode_blank(event_text)) return;
    sse::ParsedEvent ev = sse::parse_event(event_text);
    if (ev.data_lines.empty()) return;
    std::string payload = ev.joined_data();
    // "[DONE]" ends the handling of its upstream chunk only: what follows it is
    // read once the next chunk has arrived (never when the upstream ends first).
    if (brindle::text::unicode_trim(payload) == "[DONE]") {
        end_chunk();
        return;
    }
    auto chunk = jx::parse(payload);
    // An event that does not parse is skipped and the stream goes on.
    if (!chunk) return;
    // Gemini reports failures inside the stream as {"error": {...}}; the client
    // gets an error event instead of an empty, normal-looking answer.
    if (chunk->is_object() && chunk->find("error")) {
        auto f = streaming::upstream_error_fields(*chunk);
        // The error type is the first non-empty one of the extracted code, the error's own status
        // and "api_error".
        std::string type = f.code.value_or("");
        if (type.empty())
            if (const auto* status = jx::str(chunk->find("error"), "status")) type = *status;
        if (type.empty()) type = "api_error";
        completion_.mark_failed(f.message);
        out.push_back(ev::error(type, f.message));
        stop();
        return;
    }
    handle_chunk(*chunk, out);
}

void GeminiToAnthropicStream::write_message_start(const Value* usage, Frames& out) {
    out.push_back(ev::message_start(message_id_.value_or(""), model_.value_or(""),
                                    transform_gemini::gemini_usage_to_anthropic(usage)));
    message_started_ = true;
}

void GeminiToAnthropicStream::write_text_delta(const std::string& delta, Frames& out) {
    // The text block keeps one index for the whole message. Tool blocks are numbered only in
    // on_end, so text, if there is any, has index 0.
    if (!text_block_index_) text_block_index_ = next_block_index_++;
    if (!open_blocks_.contains(*text_block_index_)) {
        out.push_back(ev::text_block_start(*text_block_index_));
        open_blocks_.insert(*text_block_index_);
    }
    out.push_back(ev::text_delta(*text_block_index_, delta));
}

void GeminiToAnthropicStream::handle_chunk(const Value& chunk, Frames& out) {
    // The first id and model seen are kept.
    if (!message_id_)
        if (const auto* id = jx::str(chunk, "responseId")) message_id_ = *id;
    if (!model_)
        if (const auto* m = jx::str(chunk, "modelVersion")) model_ = *m;
    const Value* usage = chunk.find("usageMetadata");
    // Takes the first usage seen, even from a chunk without candidates; the later assignment
    // replaces it when a chunk has a candidate.
    if (!usage_metadata_ && usage) usage_metadata_ = *usage;
    if (!message_started_) write_message_start(usage, out);
    if (!chunk.is_object()) return;
    // Held back until on_end, where it becomes the answer's text if none was streamed and turns
    // the stop reason into "refusal".
    if (const auto* reason = jx::str(jx::get(chunk, "promptFeedback"), "blockReason"))
        block_message_ = "Request blocked by Gemini safety filters: " + *reason;
    const Array* candidates = jx::arr(chunk, "candidates");
    if (!candidates || candidates->empty()) return;
    const Value& candidate = (*candidates)[0];
    if (const auto* fr = jx::str(candidate, "finishReason")) finish_reason_ = *fr;
    if (usage) usage_metadata_ = *usage;
    const Array* parts_in = jx::arr(jx::get(candidate, "content"), "parts");
    if (!parts_in) return;
    const Array& parts = *parts_in;
    // A chunk without a signature leaves the earlier one in place.
    if (auto sig = extract_text_thought_signature(parts)) thought_signature_ = std::move(sig);
    merge_function_calls(function_calls_, call_positions_,
                         extract_function_calls(parts, declared_ ? &*declared_ : nullptr));
    std::string chunk_text = collect_visible_text(parts);
    if (chunk_text.empty()) return;
    std::string delta;
    // Accepts chunks that repeat the text so far as well as chunks with only the new piece. After
    // "Hel", the chunk "Hello" yields the delta "lo" and replaces the accumulated text; the chunk
    // "lo" is sent whole and appended. Both end at "Hello". A plain repeat of "Hello" then gives
    // an empty delta and no frame.
    bool cumulative = chunk_text.size() >= accumulated_text_.size() && chunk_text.starts_with(accumulated_text_);
    if (cumulative) delta = chunk_text.substr(accumulated_text_.size());
    else delta = chunk_text;
    if (delta.empty()) return;
    write_text_delta(delta, out);
    if (cumulative) accumulated_text_ = std::move(chunk_text);
    else accumulated_text_ += chunk_text;
}

// Needs the final call list, so it runs from on_end. The ids stored, synthetic ones included, are
// the same that the client receives in the tool blocks.
void GeminiToAnthropicStream::record_turn() {
    if (!store_ || !key_) return;
    std::optional<std::string> turn_text;
    if (!accumulated_text_.empty()) turn_text = accumulated_text_;
    else if (block_message_) turn_text = block_message_;
    Array parts = build_shadow_parts(turn_text, thought_signature_, function_calls_);
    if (parts.empty()) return;
    Object content;
    content.push_back_unique("parts", Value(std::move(parts)));
    store_->record_assistant_turn(key_->provider_id, key_->session_id, Value(std::move(content)), function_calls_);
}

void GeminiToAnthropicStream::on_end(Frames& out) {
    const Value* usage = usage_metadata_ ? &*usage_metadata_ : nullptr;
    // A stream that brought no chunk still becomes a complete message with start, delta and stop.
    if (!message_started_) write_message_start(usage, out);
    if (accumulated_text_.empty() && block_message_) write_text_delta(*block_message_, out);
    // erase returns 1 only for an open block, so a stop is never written without its start.
    if (text_block_index_ && open_blocks_.erase(*text_block_index_)) out.push_back(ev::block_stop(*text_block_index_));
    record_turn();
    for (const auto& call : function_calls_) {
        // Continues the numbering after the text: with text the first call gets index 1, without
        // it 0.
        std::uint32_t i = next_block_index_++;
        out.push_back(ev::tool_block_start(i, call.id.value_or(""), call.name, false));
        // The arguments are complete by now, so one delta carries the whole JSON.
        out.push_back(ev::input_json_delta(i, jx::compact(call.args)));
        out.push_back(ev::block_stop(i));
    }
    out.push_back(ev::message_delta(
        Value(map_finish_reason(finish_reason_, !function_calls_.empty(), block_message_.has_value())),
        transform_gemini::gemini_usage_to_anthropic(usage)));
    out.push_back(ev::message_stop());
    // Reached only here; the error paths mark the completion as failed instead.
    completion_.mark_finished();
}

// A failed upstream breaks the client's body off: nothing more is written, so
// the blocks opened so far stay unclosed and the cut shows as a cut.
void GeminiToAnthropicStream::on_error(std::string_view message, Frames&) {
    completion_.mark_failed(std::string(message));
}

} // namespace brindle::proxy_transform::streaming_gemini
