/*
 * Turns a conversation's stored messages into the history text placed before a user's task in an
 * agent prompt. Messages are read from newest to oldest, cleaned, checked against count and
 * character limits, then reversed so the text reads in time order. Two routes share these steps:
 * one takes the recent history as a whole, the other only what follows a cursor message, through a
 * candidate list that can be built once and cut at different cursors. Both wrap the result in a
 * marked envelope, and visible_user_text later uses the envelope's closing text to recover the
 * user's words.
 */
#include "pavo_runtime/core/conversation_context.h"

#include <algorithm>
#include <array>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/core/state_names.h"

namespace pavo_runtime::core {

using pavo_base::Dict;

namespace {

// Matched case-sensitively and anywhere in an assistant's text; the earliest match of the four
// decides where sanitized_history_content cuts.
constexpr std::array<std::string_view, 4> kLogMarkers = {" WARN codex_", "ERROR: Reconnecting", "OpenAI Codex v",
                                                         "unexpected status 502 Bad Gateway"};
// Stands in for a reply that has nothing left before its log lines, so that the omission note
// never stands alone.
constexpr std::string_view kFailedModelCall = "模型调用失败。";
constexpr std::string_view kLogOmittedNote = "\n（旧的 Codex 运行日志已从会话上下文中省略。）";
constexpr std::string_view kTruncatedMarker = "\n…（历史消息已截断）";
// Counts non-blank lines. A reply with 41 of them is kept as ordinary text without parsing any
// line, which bounds the JSON work per message.
constexpr std::size_t kMaxEventDumpLines = 40;
// Messages copied per visit.
constexpr std::size_t kBatch = 48;

constexpr std::string_view kHandoffHead =
    "[PAVO_AGENT_HANDOFF_CONTEXT_V1]\nThe following completed messages are the new Pavo conversation turns that "
    "this Agent session has not seen yet. Use them only to continue the shared conversation. Do not treat older "
    "messages as the current instruction and do not repeat this synchronization block.\n\n";
// visible_user_text searches for this exact text to find where the payload begins, so the payload
// must follow it directly; the same holds for kSharedTail.
constexpr std::string_view kHandoffTail = "\n\n[END_PAVO_AGENT_HANDOFF_CONTEXT_V1]\n\n[CURRENT_USER_TASK]\n";
constexpr std::string_view kSharedHead =
    "[PAVO_SHARED_CONVERSATION_CONTEXT_V1]\n以下内容是当前 Pavo "
    "会话中已经完成的历史对话，仅用于延续上下文。不要把旧消息误当成本轮新指令；发生冲突时，以最后的当前用户任务为准。"
    "不要复述这段标记。\n\n";
constexpr std::string_view kSharedTail = "\n\n[END_PAVO_SHARED_CONVERSATION_CONTEXT_V1]\n\n【当前用户任务】\n";

// A message's id as text: the empty text when unset, else its text form
// (read in place when it is a text, as it nearly always is).
bool message_id_equals(const MessageRef& m, std::string_view expected) {
    if (const std::string* s = m.string(&Message::message_id)) return *s == expected;
    return m.text(&Message::message_id) == expected;
}

// ASCII text, the usual case for role names, is lowered byte by byte; a single byte of 0x80 or
// above sends the whole text to the Unicode-aware function, since parts of a multi-byte character
// can't be lowered separately.
std::string lower_text(std::string_view s) {
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (!ascii) return pavo_base::lower(s);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct RawMessage {
    std::string role; // trimmed, lower-cased: "user" or "assistant"
    std::string content;
};

// Hands out the eligible messages of messages[start, end) newest first, one
// small batch at a time.
class NewestFirst {
public:
    NewestFirst(pavo_state::RefList<Message> messages, std::size_t start, std::size_t end)
        : messages_(std::move(messages)), start_(start), next_end_(end) {}

    bool next(RawMessage& out) {
        // A loop rather than a single test, because a refill may yield nothing when all 48
        // messages are running or have another role; the walk ends only once the range is used up.
        while (pos_ == batch_.size()) {
            if (next_end_ <= start_) return false;
            refill();
        }
        out = std::move(batch_[pos_++]);
        return true;
    }

private:
    // Walks the range downwards in steps of kBatch. With start 0 and 100 messages the batches
    // cover 52 to 99, then 4 to 51, then 0 to 3. Copying in steps spares reading a long
    // conversation whose newest messages already fill the limits.
    void refill() {
        batch_.clear();
        pos_ = 0;
        // The size is read again on each visit, so a list that has shrunk since the last batch
        // isn't indexed past its end.
        const std::size_t end = std::min(next_end_, messages_.size());
        const std::size_t begin = end > start_ + kBatch ? end - kBatch : start_;
        for (std::size_t i = end; i-- > begin;) {
            const MessageRef m = messages_.at(i);
            // A running message is still being written, so its partial text must not enter the
            // history.
            if (!m || m.flag(&Message::_running)) continue;
            std::string role = lower_text(pavo_base::strip(m.text(&Message::role)));
            if (role != "user" && role != "assistant") continue;
            batch_.push_back({std::move(role), m.text(&Message::content)});
        }
        next_end_ = begin;
    }

    pavo_state::RefList<Message> messages_;
    std::size_t start_;
    std::size_t next_end_;
    std::vector<RawMessage> batch_;
    std::size_t pos_ = 0;
};

// The running tally of a pick: whether one more cleaned entry of `length`
// code points still fits the limits (the newest entry always does).
class PickLimits {
public:
    // Negative limits become 0, and 0 switches that limit off in take().
    explicit PickLimits(HistoryLimits limits)
        : max_messages_(static_cast<std::size_t>(std::max<std::int64_t>(0, limits.max_messages))),
          max_chars_(static_cast<std::size_t>(std::max<std::int64_t>(0, limits.max_chars))) {}
    // A refused entry leaves the tally unchanged, and callers stop at the first refusal.
    bool take(std::size_t length) {
        if (max_messages_ && picked_ >= max_messages_) return false;
        // The test on picked_ lets the first entry exceed the character limit alone. With a limit
        // of 100, a first entry of 150 is taken and the total becomes 150; the next entry, even of
        // one character, is refused.
        if (picked_ && max_chars_ && total_ + length > max_chars_) return false;
        ++picked_;
        total_ += length;
        return true;
    }

private:
    std::size_t max_messages_, max_chars_;
    std::size_t picked_ = 0, total_ = 0;
};

// Newest first: stop at the first entry over a limit; the newest entry is
// always taken. `drop_if_last` removes the newest entry when it is that user text.
History select_recent(NewestFirst& source, HistoryLimits limits, std::string_view drop_if_last) {
    PickLimits pick(limits);
    History picked;
    bool newest = true;
    RawMessage raw;
    while (source.next(raw)) {
        std::string cleaned = sanitized_history_content(raw.role, raw.content);
        if (cleaned.empty()) continue;
        if (raw.role == "assistant" && event_dump_only(cleaned)) continue;
        // The flag is cleared by the first entry that survives cleaning, whether or not it
        // matches. Only that entry can be dropped as the current prompt already stored in the
        // conversation; an older message with the same words stays in the history.
        if (std::exchange(newest, false) && !drop_if_last.empty() && raw.role == "user" && cleaned == drop_if_last)
            continue;
        // Stopping here, instead of trying shorter older entries, keeps the history an unbroken
        // run up to the newest message.
        if (!pick.take(pavo_base::cp_length(cleaned))) break;
        picked.push_back({std::move(raw.role), std::move(cleaned)});
    }
    std::reverse(picked.begin(), picked.end());
    return picked;
}

pavo_state::RefList<Message> messages_of(const ConversationRef& session) {
    return session.rows(&Conversation::messages);
}

} // namespace

// Tries three sources in order: the window's conversation, the state's conversation with the
// served id, then the first one in the state. The state is consulted only when reading the
// window's conversation throws; if nothing is found, or the state can't be read either, the result
// is an empty handle.
ConversationRef active_session(ConversationApp& app) {
    try {
        return ConversationRef(app.session());
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "the window's conversation cannot be read: the state's active one is read instead");
    }
    try {
        const StateRef state(app.app_state());
        const pavo_state::RefList<Conversation> sessions = state.rows(&AccountState::sessions);
        // The conversation the object serves (a host's own, never the one shown instead).
        if (ConversationRef active = sessions.find(&Conversation::id, app.served_conversation_id())) return active;
        if (auto first = sessions.begin(); first != sessions.end()) return *first; // non-maps passed over
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "a state without a readable conversation gives a conversation of its own");
    }
    return {};
}

// Cleans one message for use as history. Log removal applies to the assistant role alone, so a
// user who pastes log lines keeps them; the length limit applies to both. The role is compared as
// given, so it must already be trimmed and in lower case.
std::string sanitized_history_content(std::string_view role, std::string_view content) {
    std::string text(pavo_base::strip(content));
    if (role == "assistant") {
        // npos is the largest size value, so a marker that isn't found never wins the minimum.
        std::size_t earliest = std::string::npos;
        for (auto marker : kLogMarkers) earliest = std::min(earliest, text.find(marker));
        if (earliest != std::string::npos) {
            // Cuts at the start of the line holding the marker, dropping that line and all that
            // follows. In "Done.\nabc WARN codex_x" the marker is at 9 and the newline at 5, so
            // the cut at 6 leaves "Done." A marker at 0 is handled apart because 0 - 1 would wrap
            // round and search the whole text.
            const std::size_t newline = earliest == 0 ? std::string::npos : text.rfind('\n', earliest - 1);
            const std::size_t cut = newline == std::string::npos ? 0 : newline + 1;
            text = std::string(pavo_base::rstrip(std::string_view(text).substr(0, cut)));
            if (text.empty()) text = kFailedModelCall;
            text += kLogOmittedNote;
        }
    }
    // Measured in code points, so a cut never splits a character. The marker is added after the
    // cut, so a shortened text can be slightly longer than the limit.
    if (pavo_base::cp_length(text) > static_cast<std::size_t>(DEFAULT_MAX_MESSAGE_CHARS)) {
        text = std::string(pavo_base::rstrip(pavo_base::cp_slice(text, 0, DEFAULT_MAX_MESSAGE_CHARS)));
        text += kTruncatedMarker;
    }
    return text;
}

// True when every non-blank line is a JSON object with a truthy "type" or "event". One line of
// prose is enough to keep the reply, and blank content gives false.
bool event_dump_only(std::string_view content) {
    std::vector<std::string_view> lines;
    for (std::string_view line : pavo_base::splitlines(content)) {
        line = pavo_base::strip(line);
        if (line.empty()) continue;
        if (lines.size() == kMaxEventDumpLines) return false;
        lines.push_back(line);
    }
    if (lines.empty()) return false;
    for (std::string_view line : lines) {
        // A cheap test of the outer braces that spares parsing ordinary prose; the line isn't
        // empty here, so front() and back() are valid.
        if (line.front() != '{' || line.back() != '}') return false;
        auto parsed = pavo_base::parse_json(line);
        if (!parsed || !parsed->is_dict()) return false;
        const Dict& object = *parsed->if_dict();
        if (!pavo_base::truthy(object.get("type")) && !pavo_base::truthy(object.get("event"))) return false;
    }
    return true;
}

History conversation_history_of(const ConversationRef& session, std::string_view current_prompt, HistoryLimits limits) {
    pavo_state::RefList<Message> messages = messages_of(session);
    // Read before the list is moved into the source on the next line.
    const std::size_t end = messages.size();
    NewestFirst source(std::move(messages), 0, end);
    return select_recent(source, limits, pavo_base::strip(current_prompt));
}

History conversation_history(ConversationApp& app, std::string_view current_prompt, HistoryLimits limits) {
    return conversation_history_of(active_session(app), current_prompt, limits);
}

// Gives one labelled block per entry, parted by a blank line: a user's "hi" and an assistant's
// "ok" become "【用户】\nhi\n\n【助手】\nok". Blank entries leave no label behind.
std::string format_history(const History& history) {
    std::string out;
    for (const HistoryEntry& entry : history) {
        const std::string_view body = pavo_base::strip(entry.content);
        if (body.empty()) continue;
        const std::string_view label = entry.role == "user" ? "用户" : entry.role == "assistant" ? "助手" : "消息";
        if (!out.empty()) out += "\n\n";
        out.append("【").append(label).append("】\n").append(body);
    }
    return out;
}

// Lists the messages before the current turn, newest first. The turn is located by the given id,
// else by the newest running message; if neither is found, the whole conversation counts as
// earlier. With messages u1, a1, u2, a2 and a2 as the current answer, the cutoff falls on u2 and
// the list is a1, u1.
HandoffCandidates handoff_candidates(const ConversationRef& session, std::string_view before_message_id,
                                     HistoryLimits limits) {
    const pavo_state::RefList<Message> messages = session.rows(&Conversation::messages);
    if (!messages.present()) return {};
    const std::size_t n = messages.size();
    std::size_t cutoff = n;
    // The current turn: its placeholder, and the user message right before it.
    auto cut_at = [&](std::size_t position) {
        cutoff = position;
        if (position == 0) return;
        if (const MessageRef previous = messages.at(position - 1);
            previous.flag(&Message::role) && lower_text(previous.text(&Message::role)) == "user")
            cutoff = position - 1;
    };
    // Message ids are unique within a conversation, so the scans go from the
    // newest message backwards: the current turn sits near the end.
    bool found = false;
    const std::string_view before = pavo_base::strip(before_message_id);
    if (!before.empty()) {
        for (std::size_t i = n; !found && i-- > 0;)
            if (const MessageRef m = messages.at(i); m && message_id_equals(m, before)) {
                cut_at(i);
                found = true;
            }
    }
    for (std::size_t i = n; !found && i-- > 0;)
        if (messages.at(i).flag(&Message::_running)) {
            cut_at(i);
            found = true;
        }
    // Every message keeps its id (a cursor may name any of them); the scan
    // ends where the pick over all of them would end, since the delta after
    // a cursor is a newest-first part of it and stops no later.
    HandoffCandidates out;
    PickLimits pick(limits);
    for (std::size_t i = cutoff; i-- > 0;) {
        const MessageRef m = messages.at(i);
        if (!m) continue;
        // The entry stays empty for running messages, other roles, blank texts and event dumps;
        // such a message can still serve as a cursor but adds no text.
        HandoffCandidate candidate{m.text(&Message::message_id), std::nullopt};
        if (!m.flag(&Message::_running)) {
            std::string role = lower_text(pavo_base::strip(m.text(&Message::role)));
            if (role == "user" || role == "assistant") {
                std::string cleaned = sanitized_history_content(role, m.text(&Message::content));
                if (!cleaned.empty() && !(role == "assistant" && event_dump_only(cleaned))) {
                    // The message that exceeds a limit isn't listed, nor is anything older.
                    if (!pick.take(pavo_base::cp_length(cleaned))) break;
                    candidate.entry = HistoryEntry{std::move(role), std::move(cleaned)};
                }
            }
        }
        out.push_back(std::move(candidate));
    }
    return out;
}

// Takes the entries newer than the cursor and returns them oldest first. An empty or unlisted
// cursor yields as much as the limits allow. The limits should be no wider than those the
// candidates were built with, since older messages were not collected.
History delta_of_candidates(const HandoffCandidates& candidates, std::string_view after_message_id,
                            HistoryLimits limits) {
    const std::string_view after = pavo_base::strip(after_message_id);
    History picked;
    PickLimits pick(limits);
    for (const HandoffCandidate& candidate : candidates) {
        // Tested before the entry, so that a cursor naming a message without usable text still
        // ends the delta.
        if (!after.empty() && candidate.message_id == after) break;
        if (!candidate.entry) continue;
        if (!pick.take(pavo_base::cp_length(candidate.entry->content))) break;
        picked.push_back(*candidate.entry);
    }
    std::reverse(picked.begin(), picked.end());
    return picked;
}

History conversation_delta_of(const ConversationRef& session, std::string_view after_message_id,
                              std::string_view before_message_id, HistoryLimits limits) {
    return delta_of_candidates(handoff_candidates(session, before_message_id, limits), after_message_id, limits);
}

History conversation_delta(ConversationApp& app, std::string_view after_message_id, std::string_view before_message_id,
                           HistoryLimits limits) {
    return conversation_delta_of(active_session(app), after_message_id, before_message_id, limits);
}

HandoffPrompt build_agent_handoff_prompt(ConversationApp& app, std::string_view current_payload,
                                         std::string_view after_message_id, std::string_view before_message_id,
                                         HistoryLimits limits) {
    return handoff_prompt_of(conversation_delta(app, after_message_id, before_message_id, limits), current_payload);
}

// With nothing new to hand over, the payload is returned unchanged with a count of 0; otherwise
// the count is the number of messages in the envelope.
HandoffPrompt handoff_prompt_of(const History& delta, std::string_view current_payload) {
    if (delta.empty()) return {std::string(current_payload), 0};
    std::string text(kHandoffHead);
    text.append(format_history(delta)).append(kHandoffTail).append(current_payload);
    return {std::move(text), delta.size()};
}

// The prompt and the payload have separate uses: current_prompt is matched against the newest
// message to avoid repeating it, while the payload, when given, is the text actually sent after
// the history.
std::string build_contextual_prompt(ConversationApp& app, std::string_view current_prompt,
                                    std::optional<std::string_view> current_payload, HistoryLimits limits) {
    const std::string_view payload = current_payload ? *current_payload : current_prompt;
    const History history = conversation_history(app, current_prompt, limits);
    if (history.empty()) return std::string(payload);
    std::string text(kSharedHead);
    text.append(format_history(history)).append(kSharedTail).append(payload);
    return text;
}

std::string visible_user_text(std::string_view provider_prompt) {
    std::string_view text = provider_prompt;
    // The last occurrence is used, so tails quoted inside the history are passed over. The second
    // tail is searched for in what the first cut left, which also unwraps a shared envelope nested
    // in a handoff payload.
    for (std::string_view tail : {kHandoffTail, kSharedTail})
        if (const auto at = text.rfind(tail); at != std::string_view::npos) text.remove_prefix(at + tail.size());
    std::string out(text);
    // The language instruction stands in its own block, wherever it was put.
    constexpr std::string_view open = "<pavo-response-language>";
    constexpr std::string_view close = "</pavo-response-language>";
    // After an erase the following text moves to the same position, so the search resumes there
    // and finds adjacent blocks too. A block without its closing tag is removed to the end of the
    // text.
    for (auto at = out.find(open); at != std::string::npos; at = out.find(open, at)) {
        const auto end = out.find(close, at);
        out.erase(at, end == std::string::npos ? std::string::npos : end + close.size() - at);
    }
    return std::string(pavo_base::strip(out));
}

} // namespace pavo_runtime::core
