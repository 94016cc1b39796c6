// Token usage out of each wire format: whole JSON answers and the events of a
// stream as the client received them.
#pragma once

#include <chrono>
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
std::optional<std::string> error_message_of(const json::Value& v);

// Watches a streamed body: the JSON data of each complete SSE event, and when the first arrived.
class StreamUsageCollector {
public:
    explicit StreamUsageCollector(std::chrono::steady_clock::time_point start) : start_(start) {}
    void push_chunk(std::string_view chunk);
    const std::vector<json::Value>& events() const { return events_; }
    std::optional<std::uint64_t> first_token_ms() const { return first_token_ms_; }

private:
    void take_event(std::string_view text);
    std::string buffer_;
    std::vector<json::Value> events_;
    std::optional<std::uint64_t> first_token_ms_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace brindle::proxy::usage
