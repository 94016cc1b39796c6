/*
 * Turns Chat Completions chunks into Anthropic Messages events. Each data line is parsed, checked
 * for its shape and then walked in a fixed order: message start, reasoning, text, tool fragments,
 * function call, finish reason. Text and thinking share a single open block, while tool blocks
 * stay open side by side until a finish reason closes them. Block indexes come from one counter,
 * so no two blocks of a message share one. The shape check has to come first, because the chunk
 * handling dereferences several members without testing them.
 */
#include "proxy_transform/streaming.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

#include "proxy_transform/anthropic_events.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/sse.h"
#include "proxy_transform/text.h"
#include "proxy_transform/transform.h"

namespace brindle::proxy_transform::streaming {

namespace ev = anthropic_events;

using json::Object;
using json::Value;

namespace {

// Member absent or null counts as "not given"; otherwise it must have the kind.
bool opt_string(const Value& o, std::string_view key) {
    const Value* v = o.find(key);
    return !v || v->is_null() || v->is_string();
}
bool opt_count(const Value& o, std::string_view key) {
    const Value* v = o.find(key);
    return !v || v->is_null() || v->is_u64();
}
bool opt_object(const Value& o, std::string_view key) {
    const Value* v = o.find(key);
    return !v || v->is_null() || v->is_object();
}

// A missing or null function passes, since a fragment may carry just an id or an index.
bool valid_function(const Value* fn) {
    if (!fn || fn->is_null()) return true;
    return fn->is_object() && opt_string(*fn, "name") && opt_string(*fn, "arguments");
}

// The shape of a chat-completion chunk. A payload that does not fit is not a
// chunk (for example an unrelated event) and is skipped whole. Token counts and
// indexes may use the full unsigned 64-bit range; a tool-call fragment may omit
// its index (some providers do), which ToolCallKeys then resolves.
bool is_chat_chunk(const Value& v) {
    // `handle_chunk` dereferences the id, the model and the choices unchecked, so all three are
    // required here.
    if (!v.is_object() || !jx::str(v, "id") || !jx::str(v, "model")) return false;
    const json::Array* choices = jx::arr(v, "choices");
    if (!choices) return false;
    // Every choice is checked although the conversion reads the first one alone; a malformed
    // second choice rejects the chunk.
    for (const auto& choice : *choices) {
        if (!choice.is_object() || !opt_string(choice, "finish_reason")) return false;
        const Value* delta = choice.find("delta");
        if (!delta || !delta->is_object()) return false;
        if (!opt_string(*delta, "content") || !opt_string(*delta, "reasoning") ||
            !opt_string(*delta, "reasoning_content"))
            return false;
        // Both spellings of the reasoning member fill the same field: given twice.
        if (delta->find("reasoning") && delta->find("reasoning_content")) return false;
        if (const Value* calls = delta->find("tool_calls"); calls && !calls->is_null()) {
            if (!calls->is_array()) return false;
            for (const auto& call : calls->as_array()) {
                if (!call.is_object() || !opt_count(call, "index") || !opt_string(call, "id") ||
                    !opt_string(call, "type") || !valid_function(call.find("function")))
                    return false;
            }
        }
        if (!valid_function(delta->find("function_call"))) return false;
    }
    // A usage member of the wrong kind rejects the whole chunk, its content included.
    if (const Value* usage = v.find("usage"); usage && !usage->is_null()) {
        if (!usage->is_object() || !opt_count(*usage, "prompt_tokens") || !opt_count(*usage, "completion_tokens") ||
            !opt_count(*usage, "cache_read_input_tokens") || !opt_count(*usage, "cache_creation_input_tokens") ||
            !opt_object(*usage, "prompt_tokens_details"))
            return false;
        if (const Value* d = usage->find("prompt_tokens_details");
            d && d->is_object() && !opt_count(*d, "cached_tokens"))
            return false;
    }
    return true;
}

const std::string* opt_str(const Value& o, std::string_view key) {
    return jx::str(o, key);
}

std::uint64_t count(const Value& usage, std::string_view key) {
    return jx::u64(usage, key).value_or(0);
}

// Cache-read count: "cache_read_input_tokens", else "prompt_tokens_details"
// "cached_tokens" (0 when the object lacks it).
std::optional<std::uint64_t> cache_read(const Value& usage) {
    // An empty result means that the upstream said nothing about the cache, and the callers then
    // leave the member out; a reported 0 is written as 0.
    if (auto v = jx::u64(usage, "cache_read_input_tokens")) return v;
    if (const Value* d = usage.find("prompt_tokens_details"); d && d->is_object())
        return jx::u64(*d, "cached_tokens").value_or(0);
    return std::nullopt;
}

// Usage for the message start: the output count is 0 because nothing has been written yet, and the
// input count falls back to 0 when the first chunk has no usage.
Value usage_start(const Value* usage) {
    Object u;
    u.push_back_unique("input_tokens", usage ? count(*usage, "prompt_tokens") : 0ULL);
    u.push_back_unique("output_tokens", 0);
    if (usage) {
        if (auto c = cache_read(*usage)) u.push_back_unique("cache_read_input_tokens", *c);
        if (auto c = jx::u64(*usage, "cache_creation_input_tokens"))
            u.push_back_unique("cache_creation_input_tokens", *c);
    }
    return Value(std::move(u));
}

Value usage_delta(const Value* usage) {
    Object u;
    // Without usage the input count is left out rather than written as 0, which would contradict a
    // count given at the message start.
    if (!usage) {
        u.push_back_unique("output_tokens", 0);
        return Value(std::move(u));
    }
    u.push_back_unique("input_tokens", count(*usage, "prompt_tokens"));
    u.push_back_unique("output_tokens", count(*usage, "completion_tokens"));
    if (auto c = cache_read(*usage)) u.push_back_unique("cache_read_input_tokens", *c);
    if (auto c = jx::u64(*usage, "cache_creation_input_tokens")) u.push_back_unique("cache_creation_input_tokens", *c);
    return Value(std::move(u));
}

} // namespace

void ChatToAnthropicStream::on_event(std::string_view event_text, Frames& out) {
    if (brindle::text::is_unicode_blank(event_text)) return;
    for (std::string_view line : sse::split_lines(event_text)) {
        if (!line.starts_with("data:")) continue;
        // Dropping the 5 bytes of "data:" and trimming accepts the field with or without a space
        // after the colon. Each data line is a payload of its own here; several lines are not
        // joined.
        std::string_view payload = brindle::text::unicode_trim(line.substr(5));
        if (payload == "[DONE]") {
            completion_.mark_finished();
            out.push_back(ev::message_stop());
            // Sets the flag that `feed` tests, so events buffered behind "[DONE]" are dropped
            // unread.
            stop();
            return;
        }
        // A payload that is no chunk (an error object the upstream writes into
        // the stream among them) is passed over.
        auto chunk = jx::parse(payload);
        if (!chunk || !is_chat_chunk(*chunk)) continue;
        handle_chunk(*chunk, out);
    }
}

void ChatToAnthropicStream::close_open_block(Frames& out) {
    if (open_block_) {
        out.push_back(ev::block_stop(open_block_->index));
        open_block_.reset();
    }
}

void ChatToAnthropicStream::handle_chunk(const Value& chunk, Frames& out) {
    // The first chunk that passed the check names the message; ids and models in later chunks are
    // ignored.
    if (!message_id_) message_id_ = *jx::str(chunk, "id");
    if (!model_) model_ = *jx::str(chunk, "model");
    const json::Array& choices = *jx::arr(chunk, "choices");
    // A chunk without choices writes no frame, yet its id and model have already been kept for the
    // message start.
    if (choices.empty()) return;
    const Value* usage = chunk.find("usage");
    if (usage && usage->is_null()) usage = nullptr;
    const Value& choice = choices[0];
    const Value& delta = *choice.find("delta");

    // The start waits for the first chunk with a choice and goes out ahead of any block, whichever
    // kind of content that chunk carries.
    if (!message_started_) {
        out.push_back(ev::message_start(*message_id_, *model_, usage_start(usage)));
        message_started_ = true;
    }

    const std::string* reasoning = opt_str(delta, "reasoning");
    if (!reasoning) reasoning = opt_str(delta, "reasoning_content");
    // A piece of reasoning or text goes to the open block of its kind; where another kind is open,
    // that block is closed and one of this kind started first.
    auto append = [&](BlockKind kind, const std::string& piece, auto block_start, auto block_delta) {
        // Thinking pieces "a" and "b" followed by text "c" give: start 0, two deltas on 0, stop 0,
        // start 1, one delta on 1.
        if (!open_block_ || open_block_->kind != kind) {
            close_open_block(out);
            std::uint32_t i = take_index();
            out.push_back(block_start(i));
            open_block_ = OpenBlock{kind, i};
        }
        out.push_back(block_delta(open_block_->index, piece));
    };
    if (reasoning) append(BlockKind::Thinking, *reasoning, ev::thinking_block_start, ev::thinking_delta);
    // Empty content is passed over, so a chunk that pairs reasoning with an empty content string
    // does not close the thinking block.
    if (const std::string* content = opt_str(delta, "content"); content && !content->empty())
        append(BlockKind::Text, *content, ev::text_block_start, ev::text_delta);
    // An empty list leaves the open text or thinking block as it is; a real fragment closes it
    // before any tool block starts.
    if (const json::Array* calls = jx::arr(delta, "tool_calls"); calls && !calls->empty()) {
        close_open_block(out);
        for (const auto& fragment : *calls) handle_tool_fragment(fragment, out);
    }
    if (const Value* fc = delta.find("function_call"); fc && fc->is_object()) {
        const std::string* name = opt_str(*fc, "name");
        const std::string* args = opt_str(*fc, "arguments");
        if (name || args) {
            if (name) function_call_name_ = *name;
            close_open_block(out);
            // One block serves all function-call fragments up to the finish reason. It starts with
            // the name known at that moment, and later fragments add argument deltas to it.
            if (!function_call_block_) {
                function_call_block_ = take_index();
                out.push_back(ev::tool_block_start(*function_call_block_, "", function_call_name_.value_or(""), true));
            }
            if (args) out.push_back(ev::input_json_delta(*function_call_block_, *args));
        }
    }
    // Comes last because a chunk may carry content together with its finish reason, and that
    // content must be written before the blocks are closed.
    if (const std::string* reason = opt_str(choice, "finish_reason")) finish(*reason, usage, out);
}

void ChatToAnthropicStream::handle_tool_fragment(const Value& f, Frames& out) {
    const std::string* id = opt_str(f, "id");
    // Runs for each fragment in arrival order, because a fragment with neither index nor id
    // continues the call resolved just before it.
    std::uint64_t key = tool_keys_.resolve(jx::u64(f, "index"), id);
    auto it = tool_blocks_.find(key);
    if (it == tool_blocks_.end()) {
        ToolBlock fresh;
        // The index is reserved at first sight, even if the block cannot start yet. If call A gets
        // 1 but lacks a name, call B can start as 2 and A still starts later as 1.
        fresh.block_index = take_index();
        it = tool_blocks_.emplace(key, std::move(fresh)).first;
    }
    ToolBlock& s = it->second;
    const Value* fn = f.find("function");
    if (fn && fn->is_null()) fn = nullptr;
    if (id) {
        s.id = *id;
        // Lets a later fragment that repeats this id without an index find the same call.
        tool_keys_.set_id(key, s.id);
    }
    if (fn)
        if (const std::string* name = opt_str(*fn, "name")) s.name = *name;
    bool starts_now = false;
    std::optional<std::string> pending;
    // The block start carries both id and name and is sent once, so it waits for both. Example: an
    // id with arguments `{"x"` is held; a name with `:1}` then yields the start, a delta `{"x"`
    // and a delta `:1}`.
    if (!s.started && !s.id.empty() && !s.name.empty()) {
        s.started = true;
        starts_now = true;
        if (!s.pending_arguments.empty()) pending = std::move(s.pending_arguments);
        // A moved-from string has an unspecified value, so it is emptied explicitly.
        s.pending_arguments.clear();
    }
    const std::string* args = fn ? opt_str(*fn, "arguments") : nullptr;
    bool write_args = false;
    if (args) {
        if (s.started) write_args = true;
        else s.pending_arguments += *args;
    }
    if (starts_now) {
        out.push_back(ev::tool_block_start(s.block_index, s.id, s.name, true));
        open_tool_blocks_.insert(s.block_index);
    }
    // Held arguments go out before those of the current fragment; the client concatenates the
    // deltas, so the order decides whether the JSON is whole.
    if (pending) out.push_back(ev::input_json_delta(s.block_index, *pending));
    if (write_args) out.push_back(ev::input_json_delta(s.block_index, *args));
}

// Closes everything in an order the client can follow: the text or thinking block, calls that
// could not start earlier, the function-call block, the tool blocks, and then the message delta
// with the stop reason.
void ChatToAnthropicStream::finish(const std::string& reason, const Value* usage, Frames& out) {
    close_open_block(out);
    struct Late {
        std::uint32_t index;
        std::string id, name, args;
    };
    std::vector<Late> late;
    for (auto& [key, s] : tool_blocks_) {
        if (s.started) continue;
        // A call of which nothing is known gets no block, and its reserved index stays unused.
        if (s.id.empty() && s.name.empty() && s.pending_arguments.empty()) continue;
        // The missing half is filled in so that gathered arguments still reach the client: key 3
        // with a name but no id becomes "tool_call_3".
        Late l{s.block_index, s.id.empty() ? "tool_call_" + std::to_string(key) : s.id,
               s.name.empty() ? std::string("unknown_tool") : s.name, std::move(s.pending_arguments)};
        s.pending_arguments.clear();
        // Marks the call as announced, so another finish reason in the stream does not announce it
        // again.
        s.started = true;
        late.push_back(std::move(l));
    }
    // The map is ordered by call key, which may differ from the order in which blocks were
    // numbered; sorting makes the starts ascend by block index.
    std::sort(late.begin(), late.end(), [](const Late& a, const Late& b) { return a.index < b.index; });
    for (const auto& l : late) {
        out.push_back(ev::tool_block_start(l.index, l.id, l.name, true));
        open_tool_blocks_.insert(l.index);
        if (!l.args.empty()) out.push_back(ev::input_json_delta(l.index, l.args));
    }
    if (function_call_block_) {
        out.push_back(ev::block_stop(*function_call_block_));
        // Once reset, a second finish reason cannot stop the same block twice.
        function_call_block_.reset();
    }
    for (std::uint32_t i : open_tool_blocks_) out.push_back(ev::block_stop(i));
    open_tool_blocks_.clear();

    // The usage comes from the chunk that carries the finish reason.
    out.push_back(ev::message_delta(Value(transform::map_finish_reason(reason, "streaming")), usage_delta(usage)));
    finish_written_ = true;
}

// Some providers end a complete answer without "[DONE]". Once a finish reason
// has been converted the message is whole, so it is closed for the client
// (whose SDK otherwise reports that no message was produced); an answer cut off
// before any finish reason stays unterminated.
void ChatToAnthropicStream::on_end(Frames& out) {
    if (finish_written_) out.push_back(ev::message_stop());
    completion_.mark_finished();
}

void ChatToAnthropicStream::on_error(std::string_view message, Frames& out) {
    // Reached both from a relay error and from an oversized event; in each case the caller sets
    // the finished flag right after.
    completion_.mark_failed(std::string(message));
    out.push_back(ev::error("stream_error", "Stream error: " + std::string(message)));
}

} // namespace brindle::proxy_transform::streaming
