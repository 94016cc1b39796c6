#pragma once
// Codex chat history: a Responses request that continues an earlier answer may
// send tool results without the tool calls they answer, leaving the rest to
// the server. A Chat Completions provider holds no such state, so the proxy
// remembers the call items of every converted answer and puts missing ones back
// into the next request before it is converted.
//
// Call items are only ever restored within one conversation: the conversation
// key given by the caller (Codex's session), else the request's
// "prompt_cache_key", else the conversation of the response it continues.
// Call ids such as "call_0" repeat across conversations, so a store shared by
// every client of the proxy must never lend one conversation's calls to another.
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace brindle::proxy_transform::codex_chat_history {

struct CodexChatResponseCalls {
    std::vector<std::string> order;
    std::map<std::string, json::Value> calls;
    std::optional<std::string> conversation;
};

// The stored calls a request may draw on: the calls collected for its
// conversation, and those of the response it continues (looked at first).
struct StoredHistory {
    const CodexChatResponseCalls& first;
    const CodexChatResponseCalls* second = nullptr;
};

// Stored calls that `referenced` answers but `present` lacks, each once, in
// history order (second collection first).
std::vector<std::pair<std::string, json::Value>> collect_missing_tool_calls(const StoredHistory& history,
                                                                            const std::set<std::string>& referenced,
                                                                            const std::set<std::string>& present);
const json::Value* find_tool_call(const StoredHistory& history, const std::string& call_id);

class CodexChatHistory {
public:
    static constexpr std::size_t kMaxResponses = 512;

    // Records (call id, call item) entries under a response id; returns how many.
    std::size_t record_calls(const std::string& response_id, std::vector<std::pair<std::string, json::Value>> entries,
                             const std::optional<std::string>& conversation);
    // Records the call items of a Responses object (a buffered answer or the
    // "response" of "response.completed").
    void record_response(const json::Value& response, const std::optional<std::string>& conversation);
    // Rewrites the request's "input" (see the header comment).
    void apply_history(json::Value& body, const std::optional<std::string>& conversation) const;

    std::size_t size() const;

private:
    struct Lookup {
        std::optional<CodexChatResponseCalls> previous;
        CodexChatResponseCalls collected;
        const json::Value* find(const std::string& call_id) const;
    };
    Lookup lookup(const std::optional<std::string>& previous_id, const std::set<std::string>& wanted,
                  const std::optional<std::string>& conversation) const;

    mutable std::shared_mutex mutex_;
    std::deque<std::string> order_;
    std::map<std::string, CodexChatResponseCalls> records_;
    std::map<std::string, std::vector<std::string>> call_index_;
};

// Records the call items of a converted Responses event stream as its frames
// pass to the client; the frames themselves are not changed.
class CodexChatHistoryRecorder {
public:
    CodexChatHistoryRecorder(CodexChatHistory& history, std::optional<std::string> conversation)
        : history_(history), conversation_(std::move(conversation)) {}
    void observe(std::string_view frame);

private:
    CodexChatHistory& history_;
    std::optional<std::string> conversation_;
    std::optional<std::string> response_id_;
};

// The conversation a Codex request belongs to: the caller's session id when
// known, else the request's "prompt_cache_key". Recording an answer and applying
// the history to the next request must use the same key.
std::optional<std::string> conversation_key(const json::Value& request_body,
                                            const std::optional<std::string>& session_id);

std::optional<std::pair<std::string, json::Value>> entry_for_call_item(const json::Value& item);
bool fill_reasoning(json::Value& target, const json::Value& stored);
bool is_empty_value(const json::Value& v);
bool is_call_item(const json::Value& item);
bool is_call_output_item(const json::Value& item);

} // namespace brindle::proxy_transform::codex_chat_history
