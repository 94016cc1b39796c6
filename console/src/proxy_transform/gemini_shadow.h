#pragma once
// The thought-signature shadow: per provider and session, the most recent model
// turns exactly as Gemini produced them (after id synthesis), so the next
// request can send them back with their thought signatures. One store per
// running proxy server; bounded to 200 sessions x 64 turns, least recently used
// sessions evicted first.
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace brindle::proxy_transform::gemini_shadow {

struct GeminiShadowToolCall {
    std::optional<std::string> id;
    std::string name;
    json::Value args;
    std::optional<std::string> thought_signature;
};

struct GeminiShadowTurn {
    std::vector<GeminiShadowToolCall> tool_calls;
    json::Value content;
    // A deep copy: snapshots handed out never share storage with the store.
    GeminiShadowTurn clone() const { return *this; }
};

struct GeminiShadowSnapshot {
    std::string provider_id;
    std::string session_id;
    std::vector<GeminiShadowTurn> turns; // oldest first
};

class GeminiShadow {
public:
    static constexpr std::size_t kMaxSessions = 200;
    static constexpr std::size_t kMaxTurnsPerSession = 64;

    GeminiShadow() = default;
    GeminiShadow(std::size_t max_sessions, std::size_t max_turns)
        : max_sessions_(max_sessions), max_turns_(max_turns) {}

    GeminiShadowSnapshot record_turn(const std::string& provider_id, const std::string& session_id, json::Value content,
                                     std::vector<GeminiShadowToolCall> tool_calls);
    GeminiShadowSnapshot record_assistant_turn(const std::string& provider_id, const std::string& session_id,
                                               json::Value content, std::vector<GeminiShadowToolCall> tool_calls) {
        return record_turn(provider_id, session_id, std::move(content), std::move(tool_calls));
    }
    // Also marks the session as recently used.
    std::optional<GeminiShadowSnapshot> lookup_session(const std::string& provider_id, const std::string& session_id);
    // The session as it stands, leaving the order of use alone (a request read
    // from it marks it used once it is built: mark_used).
    std::optional<GeminiShadowSnapshot> find_session(const std::string& provider_id,
                                                     const std::string& session_id) const;
    // Marks a session as recently used; nothing when it is not kept (or no longer).
    void mark_used(const std::string& provider_id, const std::string& session_id);
    std::optional<GeminiShadowSnapshot> lookup(const std::string& provider_id, const std::string& session_id) {
        return lookup_session(provider_id, session_id);
    }

    std::size_t session_count() const;

private:
    using Key = std::pair<std::string, std::string>;
    void touch_session(const Key& key);
    void evict_sessions();
    GeminiShadowSnapshot snapshot(const Key& key) const;

    std::size_t max_sessions_ = kMaxSessions;
    std::size_t max_turns_ = kMaxTurnsPerSession;
    mutable std::mutex mutex_;
    std::deque<Key> order_; // least recently used first
    std::map<Key, std::deque<GeminiShadowTurn>> sessions_;
};

using GeminiShadowStore = GeminiShadow;
inline std::pair<std::string, std::string> shadow_key(std::string_view first, std::string_view second) {
    return {std::string(first), std::string(second)};
}
using ShadowToolCall = GeminiShadowToolCall;

} // namespace brindle::proxy_transform::gemini_shadow
