// Token usage out of each wire format: whole JSON answers and the events of a
// stream as the client received them.
#pragma once

#include <chrono>
#include <iterator>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/usage_cost.h"
#include "json/value.h"

namespace brindle::proxy::usage {

using ::brindle::core::TokenUsage;

std::optional<TokenUsage> parse_anthropic_usage(const json::Value& body);
std::optional<TokenUsage> parse_chat_usage(const json::Value& body);
std::optional<TokenUsage> parse_responses_usage(const json::Value& body);
std::optional<TokenUsage> parse_gemini_usage(const json::Value& body);
std::optional<TokenUsage> parse_codex_usage(const json::Value& body);
// By app id: "codex", "gemini", anything else Anthropic.
std::optional<TokenUsage> parse_body_usage(std::string_view app, const json::Value& body);

std::optional<TokenUsage> parse_anthropic_stream_usage(const std::vector<json::Value>& events);
std::optional<TokenUsage> parse_chat_stream_usage(const std::vector<json::Value>& events);
std::optional<TokenUsage> parse_gemini_stream_usage(const std::vector<json::Value>& events);
std::optional<TokenUsage> parse_codex_stream_usage(const std::vector<json::Value>& events);
std::optional<TokenUsage> parse_stream_usage(std::string_view app, const std::vector<json::Value>& events);

std::optional<std::string> model_from_body(const json::Value& body);
std::optional<std::string> model_from_events(const std::vector<json::Value>& events);

// The top-level members of a whole answer that its log row reads (usage, model,
// id, error texts), each as the answer last wrote it, in the order they first
// came; the answer's other members are not kept.
class AnswerMembers {
public:
    static constexpr std::string_view kNames[] = {"usage", "usageMetadata", "model",   "modelVersion",
                                                  "id",    "error",         "message", "detail"};
    static constexpr int kCount = static_cast<int>(std::size(kNames));
    // The slot of a member named `key`, or -1 for a member not kept.
    static int slot_of(std::string_view key) noexcept;
    void set(int slot, json::Value value) {
        if (!values_[slot]) order_[count_++] = static_cast<std::int8_t>(slot);
        values_[slot] = std::move(value);
    }
    const json::Value* find(std::string_view key) const noexcept {
        const int slot = slot_of(key);
        return slot >= 0 && values_[slot] ? &*values_[slot] : nullptr;
    }
    // The names of the members kept, in the order they came.
    std::vector<std::string_view> names() const {
        std::vector<std::string_view> out;
        for (int i = 0; i < count_; ++i) out.push_back(kNames[order_[i]]);
        return out;
    }

private:
    std::optional<json::Value> values_[kCount];
    std::int8_t order_[kCount] = {};
    int count_ = 0;
};
// What parse_body_usage, model_from_body and error_message_of read of an answer
// whose members are only these.
std::optional<TokenUsage> parse_body_usage(std::string_view app, const AnswerMembers& body);
std::optional<std::string> model_from_body(const AnswerMembers& body);
std::optional<std::string> error_message_of(const AnswerMembers& body);
std::optional<std::string> error_message_of(const json::Value& v);

// Watches a streamed body: when its first event arrived, and the JSON data of the
// events its log row reads, in the order they came: the first that names the
// model, the message start, the first error, and the latest that carries usage.
// The others (the answer's text) are not kept, so a long stream holds little.
class StreamUsageCollector {
public:
    explicit StreamUsageCollector(std::chrono::steady_clock::time_point start) : start_(start) {}
    void push_chunk(std::string_view chunk);
    const std::vector<json::Value>& events() const { return events_; }
    std::optional<std::uint64_t> first_token_ms() const { return first_token_ms_; }
    // About what the collector holds (an unfinished event, the events kept).
    std::size_t held_bytes() const { return buffer_.capacity() + kept_bytes_; }
    // Lets go of everything and keeps nothing more (no room was left for it).
    void give_up();

private:
    void take_event(std::string_view text);
    void keep(json::Value event, std::size_t text_size);
    std::string buffer_;
    std::vector<json::Value> events_;
    struct Kept {
        std::size_t bytes;
        bool only_usage; // kept for its usage alone: a later usage event replaces it
    };
    std::vector<Kept> kept_;              // beside each event kept
    std::optional<std::size_t> usage_at_; // index of the kept usage event
    bool have_model_ = false, have_start_ = false, have_error_ = false, given_up_ = false;
    std::size_t kept_bytes_ = 0;
    std::optional<std::uint64_t> first_token_ms_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace brindle::proxy::usage
