#include "proxy_transform/gemini_shadow.h"

#include <algorithm>

namespace brindle::proxy_transform::gemini_shadow {

void GeminiShadow::touch_session(const Key& key) {
    auto it = std::find(order_.begin(), order_.end(), key);
    if (it != order_.end()) order_.erase(it);
    order_.push_back(key);
}

void GeminiShadow::evict_sessions() {
    while (sessions_.size() > max_sessions_ && !order_.empty()) {
        sessions_.erase(order_.front());
        order_.pop_front();
    }
}

GeminiShadowSnapshot GeminiShadow::snapshot(const Key& key) const {
    GeminiShadowSnapshot s{key.first, key.second, {}};
    auto it = sessions_.find(key);
    if (it != sessions_.end()) {
        s.turns.reserve(it->second.size());
        for (const auto& turn : it->second) s.turns.push_back(turn.clone());
    }
    return s;
}

GeminiShadowSnapshot GeminiShadow::record_turn(const std::string& provider_id, const std::string& session_id,
                                               json::Value content, std::vector<GeminiShadowToolCall> tool_calls) {
    Key key{provider_id, session_id};
    std::lock_guard lock(mutex_);
    touch_session(key);
    auto& turns = sessions_[key];
    turns.push_back(GeminiShadowTurn{std::move(tool_calls), std::move(content)});
    while (turns.size() > max_turns_) turns.pop_front();
    GeminiShadowSnapshot snap = snapshot(key);
    evict_sessions();
    return snap;
}

std::optional<GeminiShadowSnapshot> GeminiShadow::lookup_session(const std::string& provider_id,
                                                                 const std::string& session_id) {
    Key key{provider_id, session_id};
    std::lock_guard lock(mutex_);
    if (!sessions_.contains(key)) return std::nullopt;
    GeminiShadowSnapshot snap = snapshot(key);
    touch_session(key);
    return snap;
}

std::optional<GeminiShadowSnapshot> GeminiShadow::find_session(const std::string& provider_id,
                                                               const std::string& session_id) const {
    Key key{provider_id, session_id};
    std::lock_guard lock(mutex_);
    if (!sessions_.contains(key)) return std::nullopt;
    return snapshot(key);
}

void GeminiShadow::mark_used(const std::string& provider_id, const std::string& session_id) {
    Key key{provider_id, session_id};
    std::lock_guard lock(mutex_);
    if (sessions_.contains(key)) touch_session(key);
}

std::size_t GeminiShadow::session_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

} // namespace brindle::proxy_transform::gemini_shadow
