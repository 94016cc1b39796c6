/*
 * Turns Chat Completions chunks into Responses events. `ChatToResponsesStream` parses an event and
 * passes it to `CodexChatStreamState`, which opens an output item for reasoning, message text or a
 * tool call when its first usable piece arrives, numbers the items from one counter and gathers
 * their text for the closing events. Content first runs through a small state machine that moves a
 * leading think block into the reasoning item. `finish` closes what is open and writes the
 * terminal event, unless an error has already written one; the terminal flag keeps the two apart.
 */
#include "proxy_transform/streaming_codex_chat.h"

#include <algorithm>

#include "json/format.h"
#include "json/writer.h"
#include "proxy_transform/codex_chat_common.h"
#include "proxy_transform/json_canonical.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/sse.h"
#include "proxy_transform/text.h"

namespace brindle::proxy_transform::streaming_codex_chat {

using json::Array;
using json::Object;
using json::Value;
namespace tcc = transform_codex_chat;

namespace {

constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";

Value output_text_part(std::string text) {
    Object p;
    p.push_back_unique("type", "output_text");
    p.push_back_unique("text", std::move(text));
    p.push_back_unique("annotations", jx::make_array());
    return Value(std::move(p));
}

Value summary_part(std::string text) {
    Object p;
    p.push_back_unique("type", "summary_text");
    p.push_back_unique("text", std::move(text));
    return Value(std::move(p));
}

// {"type", "item_id", "output_index", <index_key>: 0, <field>: value}, written
// directly: these frames carry every streamed token.
std::string item_event(std::string_view type, const std::string& item_id, std::uint32_t output_index,
                       std::string_view index_key, std::string_view field, const Value& value) {
    std::string out;
    out.reserve(128 + item_id.size());
    out.append("event: ").append(type).append("\ndata: {\"type\":");
    json::append_quoted(out, type);
    out.append(",\"item_id\":");
    json::append_quoted(out, item_id);
    out.append(",\"output_index\":").append(std::to_string(output_index));
    // The index is fixed at 0 because a message or reasoning item holds a single part here; tool
    // events pass an empty key and go without the member. Key and field are written unescaped, so
    // they must be plain literals.
    if (!index_key.empty()) out.append(",\"").append(index_key).append("\":0");
    out.append(",\"").append(field).append("\":");
    json::write_compact(out, value);
    out.append("}\n\n");
    return out;
}

// {"type", "output_index", "item"}, written directly (the item is not copied).
std::string output_item_event(std::string_view type, std::uint32_t output_index, const Value& item) {
    std::string out;
    out.reserve(128);
    out.append("event: ").append(type).append("\ndata: {\"type\":");
    json::append_quoted(out, type);
    out.append(",\"output_index\":").append(std::to_string(output_index)).append(",\"item\":");
    json::write_compact(out, item);
    out.append("}\n\n");
    return out;
}

std::optional<std::string> non_empty(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

} // namespace

bool CodexChatStreamState::is_custom(const std::string& name) const {
    const auto* info = tcc::lookup_tool(tools_, name);
    return info && info->kind == tcc::CodexChatToolKind::CustomTool;
}

// Argument events belong to function-call items only: clients index them by
// item and refuse them for a tool-search item, whose arguments travel as an
// object in the finished item.
bool CodexChatStreamState::streams_arguments(const std::string& name) const {
    // A name missing from the tool table counts as an ordinary function, so its arguments are
    // streamed.
    const auto* info = tcc::lookup_tool(tools_, name);
    return !info ||
           (info->kind != tcc::CodexChatToolKind::CustomTool && info->kind != tcc::CodexChatToolKind::ToolSearch);
}

Value CodexChatStreamState::response_object(std::string_view status, std::vector<Value> output) const {
    Object r;
    r.push_back_unique("id", response_id_);
    r.push_back_unique("object", "response");
    r.push_back_unique("created_at", created_at_);
    r.push_back_unique("status", std::string(status));
    r.push_back_unique("model", model_);
    r.push_back_unique("output",
                       Value(Array(std::make_move_iterator(output.begin()), std::make_move_iterator(output.end()))));
    // Without reported usage the conversion of a null usage is written, so the member is present
    // in every response object, the opening ones included.
    r.push_back_unique("usage", usage_ ? *usage_ : tcc::chat_usage_to_responses_usage(nullptr));
    return Value(std::move(r));
}

// Items are recorded as they close, which is not the order they were opened in. A tool call
// announced as 0 before a message opened as 1 is recorded after it, as 1, 0, and sorted back to 0,
// 1. The items are moved out and the list is emptied, so this suits the last response alone.
std::vector<Value> CodexChatStreamState::take_sorted_output() {
    std::stable_sort(completed_items_.begin(), completed_items_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Value> out;
    out.reserve(completed_items_.size());
    for (auto& [i, item] : completed_items_) out.push_back(std::move(item));
    completed_items_.clear();
    return out;
}

// Leaves the recorded items in place. Pointers are sorted first, so each item is copied once,
// straight into its final position.
std::vector<Value> CodexChatStreamState::sorted_output() const {
    std::vector<std::pair<std::uint32_t, const Value*>> order;
    for (const auto& [i, item] : completed_items_) order.emplace_back(i, &item);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Value> out;
    out.reserve(order.size());
    for (const auto& [i, item] : order) out.push_back(*item);
    return out;
}

void CodexChatStreamState::ensure_started(Frames& out) {
    if (started_) return;
    // Set before the events are built; both opening events are written once per stream, with the
    // id and model known at that moment.
    started_ = true;
    for (std::string_view type : {"response.created", "response.in_progress"}) {
        Object o;
        o.push_back_unique("type", std::string(type));
        o.push_back_unique("response", response_object("in_progress", {}));
        out.push_back(sse_frame(type, Value(std::move(o))));
    }
}

void CodexChatStreamState::push_text(const std::string& text_in, Frames& out) {
    if (!message_open_) {
        message_output_index_ = next_output_index_++;
        // The item id is fixed at opening: a later chunk may change `response_id_`, and the events
        // of one item must go on naming the same id.
        message_item_id_ = response_id_ + "_msg";
        message_open_ = true;
        Object item;
        item.push_back_unique("id", message_item_id_);
        item.push_back_unique("type", "message");
        item.push_back_unique("status", "in_progress");
        item.push_back_unique("role", "assistant");
        item.push_back_unique("content", jx::make_array());
        out.push_back(output_item_event("response.output_item.added", *message_output_index_, Value(std::move(item))));
        out.push_back(item_event("response.content_part.added", message_item_id_, *message_output_index_,
                                 "content_index", "part", output_text_part("")));
    }
    // The full text is kept beside the deltas because the closing events in `finish` repeat it
    // whole.
    message_text_ += text_in;
    out.push_back(item_event("response.output_text.delta", message_item_id_, *message_output_index_, "content_index",
                             "delta", Value(text_in)));
}

void CodexChatStreamState::push_reasoning(const std::string& text_in, Frames& out) {
    if (!reasoning_open_) {
        reasoning_output_index_ = next_output_index_++;
        reasoning_item_id_ = "rs_" + response_id_;
        reasoning_open_ = true;
        Object item;
        item.push_back_unique("id", reasoning_item_id_);
        item.push_back_unique("type", "reasoning");
        item.push_back_unique("status", "in_progress");
        item.push_back_unique("summary", jx::make_array());
        out.push_back(
            output_item_event("response.output_item.added", *reasoning_output_index_, Value(std::move(item))));
        out.push_back(item_event("response.reasoning_summary_part.added", reasoning_item_id_, *reasoning_output_index_,
                                 "summary_index", "part", summary_part("")));
    }
    reasoning_text_ += text_in;
    out.push_back(item_event("response.reasoning_summary_text.delta", reasoning_item_id_, *reasoning_output_index_,
                             "summary_index", "delta", Value(text_in)));
}

void CodexChatStreamState::close_reasoning(Frames& out) {
    // Several paths call this as a precaution before they write text or tool calls, so it does
    // nothing when no reasoning was opened or it is already closed.
    if (!reasoning_open_ || reasoning_done_) return;
    Object item;
    item.push_back_unique("id", reasoning_item_id_);
    item.push_back_unique("type", "reasoning");
    item.push_back_unique("summary", Value::array({summary_part(reasoning_text_)}));
    Value finished(std::move(item));
    reasoning_done_ = true;
    out.push_back(item_event("response.reasoning_summary_text.done", reasoning_item_id_, *reasoning_output_index_,
                             "summary_index", "text", Value(reasoning_text_)));
    out.push_back(item_event("response.reasoning_summary_part.done", reasoning_item_id_, *reasoning_output_index_,
                             "summary_index", "part", summary_part(reasoning_text_)));
    out.push_back(output_item_event("response.output_item.done", *reasoning_output_index_, finished));
    // The move comes last, since the frame above still reads the item.
    completed_items_.emplace_back(*reasoning_output_index_, std::move(finished));
}

void CodexChatStreamState::drain_think_block(Frames& out) {
    // Only the new text can complete the closing tag: search from where the
    // last search stopped (less the tag's length), not from the start.
    std::size_t from = std::max(think_scan_, think_blank_ + kThinkOpen.size());
    // The search starts behind the opening tag at the earliest, with any leading white space
    // counted in.
    if (think_buffer_.find(kThinkClose, from) == std::string::npos) {
        // The closing tag has 8 bytes and may be cut anywhere, so the last 7 bytes are searched
        // again: a buffer of 20 bytes resumes at 13.
        think_scan_ = think_buffer_.size() >= kThinkClose.size() ? think_buffer_.size() - kThinkClose.size() + 1 : 0;
        return;
    }
    auto split = codex_chat_common::split_think_block(think_buffer_);
    if (!split) return;
    // The split holds its own strings, so the state can be switched and the buffer emptied before
    // anything is written.
    think_state_ = ThinkTagState::Passthrough;
    think_buffer_.clear();
    think_blank_ = think_scan_ = 0;
    // An empty think block opens no reasoning item, and an empty rest opens no message.
    if (!split->first.empty()) {
        push_reasoning(split->first, out);
        close_reasoning(out);
    }
    if (!split->second.empty()) push_text(split->second, out);
}

// Settles content still held back when tool calls arrive or the stream ends, since no more text
// will come to decide it. Afterwards content passes straight through.
void CodexChatStreamState::flush_think_buffer(Frames& out) {
    if (think_state_ == ThinkTagState::Passthrough) return;
    ThinkTagState was = think_state_;
    think_state_ = ThinkTagState::Passthrough;
    std::string buffer = std::move(think_buffer_);
    think_buffer_.clear();
    think_blank_ = think_scan_ = 0;
    // Still undecided means white space or the beginning of a tag: a held "<thi" turns out to be
    // ordinary text and is sent as such.
    if (was == ThinkTagState::Detecting) {
        if (buffer.empty()) return;
        close_reasoning(out);
        push_text(buffer, out);
        return;
    }
    if (auto split = codex_chat_common::split_think_block(buffer)) {
        if (!split->first.empty()) {
            push_reasoning(split->first, out);
            close_reasoning(out);
        }
        if (!split->second.empty()) push_text(split->second, out);
        return;
    }
    // Without a split, the text behind the opening tag counts as reasoning: "<think> plan " gives
    // "plan". None of it is sent as message text.
    std::string_view lead = brindle::text::unicode_trim_start(buffer);
    std::string reasoning = lead.starts_with(kThinkOpen)
                                ? std::string(brindle::text::unicode_trim(lead.substr(kThinkOpen.size())))
                                : buffer;
    if (!reasoning.empty()) {
        push_reasoning(reasoning, out);
        close_reasoning(out);
    }
}

// Detecting holds content back until its first non-blank bytes show whether it opens with the tag.
// InThink collects up to the closing tag, and Passthrough is final, so a think tag later in the
// answer stays ordinary text.
void CodexChatStreamState::handle_content(const std::string& content, Frames& out) {
    switch (think_state_) {
        case ThinkTagState::Detecting: {
            think_buffer_ += content;
            // Leading white space already seen is not looked at again.
            std::string_view t =
                brindle::text::unicode_trim_start(std::string_view(think_buffer_).substr(think_blank_));
            // Example: "  <th" sets this to 2 and leaves "<th", a possible tag, so the method
            // waits. With "ink>x" added, the view is "<think>x" and the state becomes InThink.
            think_blank_ = think_buffer_.size() - t.size();
            if (t.empty()) return;
            if (t.size() >= kThinkOpen.size() && t.starts_with(kThinkOpen)) {
                think_state_ = ThinkTagState::InThink;
                drain_think_block(out);
                return;
            }
            // Too short to decide and still a prefix of the tag. Sending it now could leak half a
            // tag into the message.
            if (t.size() < kThinkOpen.size() && kThinkOpen.starts_with(t)) return;
            think_state_ = ThinkTagState::Passthrough;
            // Takes the whole buffer, so leading white space that was held back reaches the client
            // with the text.
            std::string taken = std::move(think_buffer_);
            think_buffer_.clear();
            think_blank_ = think_scan_ = 0;
            close_reasoning(out);
            push_text(taken, out);
            return;
        }
        case ThinkTagState::InThink:
            think_buffer_ += content;
            drain_think_block(out);
            return;
        case ThinkTagState::Passthrough:
            // Reasoning may also arrive in its own delta member; its item is closed before the
            // message gets text.
            close_reasoning(out);
            push_text(content, out);
            return;
    }
}

void CodexChatStreamState::start_tool_call(std::uint64_t index, StreamingToolCall& call, Frames& out) {
    // Numbered when announced, not when first seen, so output indexes follow the order in which
    // the client learns of the items.
    call.output_index = next_output_index_++;
    call.started = true;
    // The fallbacks must be in place before the item id is derived from them: a call with key 2
    // and no id becomes "call_2".
    if (call.call_id.empty()) call.call_id = "call_" + std::to_string(index);
    if (call.name.empty()) call.name = "unknown_tool";
    call.item_id = tcc::tool_call_item_id(call.call_id, call.name, tools_);
    // The item is announced with empty arguments; the caller sends those gathered so far as a
    // delta.
    Value item = tcc::chat_tool_call_to_output_item(call.item_id, "in_progress", call.call_id, call.name, "",
                                                    non_empty(call.reasoning_content), tools_);
    out.push_back(output_item_event("response.output_item.added", *call.output_index, item));
}

void CodexChatStreamState::handle_tool_calls(const Array& calls, Frames& out) {
    // Goes first for two reasons: held text gets its output index ahead of the tools, and
    // reasoning from an unclosed think block enters `reasoning_text_` before the next line reads
    // it.
    flush_think_buffer(out);
    std::string reasoning(brindle::text::unicode_trim(reasoning_text_));
    close_reasoning(out);
    for (const auto& element : calls) {
        const std::string* id = jx::str(element, "id");
        const Value* fn = element.find("function");
        const std::string* name = jx::str(fn, "name");
        const std::string* fragment_s = jx::str(fn, "arguments");
        std::string fragment = fragment_s ? *fragment_s : std::string();
        std::uint64_t index = tool_keys_.resolve(jx::u64(element, "index"), id);
        StreamingToolCall& call = tool_calls_[index];
        // Once its item is announced a call keeps its id and name (clients match
        // the finished item against the announced one), and an empty value never
        // replaces a known one.
        if (!call.started) {
            if (id && !id->empty()) {
                call.call_id = *id;
                tool_keys_.set_id(index, call.call_id);
            }
            if (name && !name->empty()) call.name = *name;
        }
        // Gathered for every kind of tool, streamed or not, because `finish` builds the completed
        // item from the whole text.
        if (!fragment.empty()) call.arguments += fragment;
        // The reasoning known when the call first sees any stays with it; later reasoning does not
        // replace it.
        if (!reasoning.empty() && call.reasoning_content.empty()) call.reasoning_content = reasoning;
        if (call.started) {
            if (!fragment.empty() && streams_arguments(call.name))
                out.push_back(item_event("response.function_call_arguments.delta", call.item_id, *call.output_index, "",
                                         "delta", Value(fragment)));
        } else if (!call.call_id.empty() || !call.name.empty()) {
            start_tool_call(index, call, out);
            // Sends all that was gathered, this fragment included, as one delta. Example: `{"a"`
            // arrives with neither id nor name, then `:1}` with a name; the client gets `{"a":1}`
            // in one piece.
            if (!call.arguments.empty() && streams_arguments(call.name))
                out.push_back(item_event("response.function_call_arguments.delta", call.item_id, *call.output_index, "",
                                         "delta", Value(call.arguments)));
        }
    }
}

void CodexChatStreamState::handle_chunk(const Value& chunk, Frames& out) {
    if (chunk.is_object()) {
        // Id, model and creation time are read before the opening events are written, because
        // those events carry them.
        if (const auto* id = jx::str(chunk, "id")) response_id_ = tcc::response_id_from(id);
        if (const auto* model = jx::nonempty_str(chunk, "model")) model_ = *model;
        if (auto created = jx::u64(chunk, "created")) created_at_ = *created;
    }
    ensure_started(out);
    // Read before the choices are checked, so a chunk that brings usage with an empty choices list
    // still counts. The latest usage replaces an earlier one.
    if (const Value* usage = chunk.find("usage"); usage && !usage->is_null())
        usage_ = tcc::chat_usage_to_responses_usage(usage);
    const Array* choices = jx::arr(chunk, "choices");
    if (!choices || choices->empty() || !(*choices)[0].is_object()) return;
    const Value& choice = (*choices)[0];
    if (const Value* delta = choice.find("delta")) {
        // The order matters: content closes the reasoning item and tool calls settle held content,
        // so reasoning of the same chunk has to be added before either.
        if (auto reasoning = codex_chat_common::reasoning_text_of(*delta)) push_reasoning(*reasoning, out);
        if (const auto* content = jx::nonempty_str(*delta, "content")) handle_content(*content, out);
        if (const Array* calls = jx::arr(*delta, "tool_calls")) handle_tool_calls(*calls, out);
    }
    // The reason is merely stored. The terminal event waits for `finish`, so usage sent in a later
    // chunk still gets into the final response.
    if (const auto* reason = jx::str(choice, "finish_reason")) finish_reason_ = *reason;
}

void CodexChatStreamState::finish(Frames& out) {
    if (terminal_) return;
    // An upstream that ended without a usable chunk still gets its opening events before the
    // terminal one.
    ensure_started(out);
    // Must run before the message is closed below, as held content may open the message or add to
    // it.
    flush_think_buffer(out);
    close_reasoning(out);
    if (message_open_ && !message_done_) {
        Object item;
        item.push_back_unique("id", message_item_id_);
        item.push_back_unique("type", "message");
        item.push_back_unique("status", "completed");
        item.push_back_unique("role", "assistant");
        item.push_back_unique("content", Value::array({output_text_part(message_text_)}));
        Value finished(std::move(item));
        message_done_ = true;
        out.push_back(item_event("response.output_text.done", message_item_id_, *message_output_index_, "content_index",
                                 "text", Value(message_text_)));
        out.push_back(item_event("response.content_part.done", message_item_id_, *message_output_index_,
                                 "content_index", "part", output_text_part(message_text_)));
        out.push_back(output_item_event("response.output_item.done", *message_output_index_, finished));
        completed_items_.emplace_back(*message_output_index_, std::move(finished));
    }
    for (auto& [index, call] : tool_calls_) {
        if (call.done) continue;
        // A call that got neither id nor name is announced here under its fallbacks, so that its
        // closing events refer to a known item.
        if (!call.started) start_tool_call(index, call, out);
        // The closing event and the finished item use this same text, so the two agree even where
        // it differs from the streamed fragments.
        std::string args = json_canonical::canonical_arguments_text(call.arguments);
        Value item = tcc::chat_tool_call_to_output_item(call.item_id, "completed", call.call_id, call.name, args,
                                                        non_empty(call.reasoning_content), tools_);
        call.done = true;
        if (is_custom(call.name)) {
            // Custom input is derived from the complete arguments, so it cannot be streamed
            // earlier. It goes out as one delta, left out when empty, and a closing event that is
            // always written.
            std::string input = tcc::custom_tool_input(args);
            if (!input.empty())
                out.push_back(item_event("response.custom_tool_call_input.delta", call.item_id, *call.output_index, "",
                                         "delta", Value(input)));
            out.push_back(item_event("response.custom_tool_call_input.done", call.item_id, *call.output_index, "",
                                     "input", Value(input)));
        } else if (streams_arguments(call.name)) {
            out.push_back(item_event("response.function_call_arguments.done", call.item_id, *call.output_index, "",
                                     "arguments", Value(args)));
        }
        out.push_back(output_item_event("response.output_item.done", *call.output_index, item));
        completed_items_.emplace_back(*call.output_index, std::move(item));
    }
    // With a finish reason and no items the answer is a completed, empty one; lacking both, it is
    // reported as failed.
    if (!finish_reason_ && completed_items_.empty()) {
        failed_event("Stream truncated before any output was produced", "stream_truncated", out);
        return;
    }
    std::string_view status = "completed";
    std::string_view reason;
    // A missing finish reason after some output means the answer was cut off. Both incomplete
    // cases keep the event type "response.completed" and differ from a whole answer in status and
    // `incomplete_details`.
    if (!finish_reason_) {
        status = "incomplete";
        reason = "stream_truncated";
    } else if (*finish_reason_ == "length") {
        status = "incomplete";
        reason = "max_output_tokens";
    }
    // The stream ends here: the finished items move into the final response.
    Value response = response_object(status, take_sorted_output());
    if (!reason.empty()) {
        Object d;
        d.push_back_unique("reason", std::string(reason));
        response.as_object().push_back_unique("incomplete_details", Value(std::move(d)));
    }
    Object o;
    o.push_back_unique("type", "response.completed");
    o.push_back_unique("response", std::move(response));
    out.push_back(sse_frame("response.completed", Value(std::move(o))));
    terminal_ = true;
}

void CodexChatStreamState::failed_event(const std::string& message, const std::optional<std::string>& code,
                                        Frames& out) {
    // Keeps a later `finish` from writing a second terminal event.
    terminal_ = true;
    Object err;
    err.push_back_unique("message", message);
    if (code && !code->empty()) err.push_back_unique("type", *code);
    // Carries the items closed so far; text or calls still open are not part of it.
    Value response = response_object("failed", sorted_output());
    response.as_object().push_back_unique("error", Value(std::move(err)));
    Object o;
    o.push_back_unique("type", "response.failed");
    o.push_back_unique("response", std::move(response));
    out.push_back(sse_frame("response.failed", Value(std::move(o))));
}

void ChatToResponsesStream::on_event(std::string_view event_text, Frames& out) {
    if (brindle::text::is_unicode_blank(event_text)) return;
    sse::ParsedEvent ev = sse::parse_event(event_text);
    if (ev.data_lines.empty()) return;
    // The data lines form one JSON text, so a payload spread over several lines is joined before
    // it is parsed.
    std::string payload = ev.joined_data();
    if (brindle::text::unicode_trim(payload) == "[DONE]") {
        // The answer is complete; anything the upstream sends after it would
        // follow the terminal event, so reading ends here.
        state_.finish(out);
        completion_.mark_finished();
        stop();
        return;
    }
    auto chunk = jx::parse(payload);
    // A payload that does not parse is skipped and the stream goes on.
    if (!chunk) return;
    // Either sign is enough: an event named "error" counts even if its payload has no such member.
    if ((ev.name && *ev.name == "error") || (chunk->is_object() && chunk->find("error"))) {
        auto f = streaming::upstream_error_fields(*chunk);
        state_.failed_event(f.message, f.code, out);
        completion_.mark_failed(f.message);
        stop();
        return;
    }
    state_.handle_chunk(*chunk, out);
}

void ChatToResponsesStream::on_end(Frames& out) {
    state_.finish(out);
    completion_.mark_finished();
}

void ChatToResponsesStream::on_error(std::string_view message, Frames& out) {
    std::string text = "Stream error: " + std::string(message);
    // After a terminal event the client gets nothing more. The prefixed text is for the client,
    // while the completion record keeps the bare message.
    if (!state_.terminal()) state_.failed_event(text, std::string("stream_error"), out);
    completion_.mark_failed(std::string(message));
}

} // namespace brindle::proxy_transform::streaming_codex_chat
