// One streamed Chat Completions chunk (the JSON of one event-stream data line) as the
// proxy's streaming code reads it. Read only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace brindle::core {

// Name and arguments text of one call, in the two places a chunk can have them: inside a
// DeltaToolCall, and straight in Delta as function_call. Both members are optional, so a piece
// with arguments alone leaves name unset, which is not the same as an empty name.
struct DeltaFunction {
    std::optional<std::string> name;
    std::optional<std::string> arguments; // a piece of the arguments' JSON text, not parsed
    static constexpr std::string_view kRecordName = "DeltaFunction";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::optional;
        return std::tuple{optional("name", &DeltaFunction::name), optional("arguments", &DeltaFunction::arguments)};
    }
    friend bool operator==(const DeltaFunction&, const DeltaFunction&) = default;
};

struct DeltaToolCall {
    // Says which call a piece belongs to when several are streamed side by side. It is the one
    // required key here, because later pieces of a call usually repeat neither id, type nor name;
    // the arguments have to be joined by this number.
    json::usize index = 0;
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<DeltaFunction> function;
    static constexpr std::string_view kRecordName = "DeltaToolCall";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        using S = DeltaToolCall;
        return std::tuple{required("index", &S::index), defaulted("id", &S::id, Omit::WhenNone),
                          defaulted("type", &S::type, Omit::WhenNone),
                          defaulted("function", &S::function, Omit::WhenNone)};
    }
    friend bool operator==(const DeltaToolCall&, const DeltaToolCall&) = default;
};

struct Delta {
    std::optional<std::string> content;
    std::optional<std::string> reasoning;
    // The optional around the list keeps a missing list apart from an empty one, so test it before
    // walking the calls.
    std::optional<std::vector<DeltaToolCall>> tool_calls;
    std::optional<DeltaFunction> function_call;
    static constexpr std::string_view kRecordName = "Delta";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::optional;
        using S = Delta;
        // The reasoning text is listed with a second key, reasoning_content, so whichever of the
        // two spellings a provider uses ends up in the one member.
        return std::tuple{optional("content", &S::content),
                          optional("reasoning", &S::reasoning).alt("reasoning_content"),
                          optional("tool_calls", &S::tool_calls), optional("function_call", &S::function_call)};
    }
    friend bool operator==(const Delta&, const Delta&) = default;
};

struct StreamChoice {
    Delta delta;
    // None while the choice is still running; the Chat Completions stream sets it near the end of
    // a choice, for example to "stop" or "tool_calls".
    std::optional<std::string> finish_reason;
    static constexpr std::string_view kRecordName = "StreamChoice";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        return std::tuple{required("delta", &StreamChoice::delta),
                          defaulted("finish_reason", &StreamChoice::finish_reason, Omit::WhenNone)};
    }
    friend bool operator==(const StreamChoice&, const StreamChoice&) = default;
};

struct PromptTokensDetails {
    // In Chat Completions this is a share of prompt_tokens and no addition to it: with 1000 prompt
    // tokens and 800 cached ones, 200 were read afresh.
    json::u32 cached_tokens = 0;
    static constexpr std::string_view kRecordName = "PromptTokensDetails";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        return std::tuple{defaulted("cached_tokens", &PromptTokensDetails::cached_tokens)};
    }
    friend bool operator==(const PromptTokensDetails&, const PromptTokensDetails&) = default;
};

// The two plain counts start at 0, while the cache figures are optional, so "reported as 0" stays
// apart from "not reported". Cache reads can stand nested in prompt_tokens_details or flat in
// cache_read_input_tokens; nothing here folds one into the other.
struct Usage {
    json::u32 prompt_tokens = 0;
    json::u32 completion_tokens = 0;
    std::optional<PromptTokensDetails> prompt_tokens_details;
    std::optional<json::u32> cache_read_input_tokens;
    std::optional<json::u32> cache_creation_input_tokens;
    static constexpr std::string_view kRecordName = "Usage";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::optional, json::defaulted;
        using S = Usage;
        return std::tuple{defaulted("prompt_tokens", &S::prompt_tokens),
                          defaulted("completion_tokens", &S::completion_tokens),
                          optional("prompt_tokens_details", &S::prompt_tokens_details),
                          optional("cache_read_input_tokens", &S::cache_read_input_tokens),
                          optional("cache_creation_input_tokens", &S::cache_creation_input_tokens)};
    }
    friend bool operator==(const Usage&, const Usage&) = default;
};

struct OpenAIStreamChunk {
    std::string id;
    std::string model;
    // The key is required but the list may be empty: with usage reporting switched on, Chat
    // Completions ends with a chunk that has usage and no choices, so the first element must not
    // be taken unchecked.
    std::vector<StreamChoice> choices;
    std::optional<Usage> usage;
    static constexpr std::string_view kRecordName = "OpenAIStreamChunk";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        using S = OpenAIStreamChunk;
        return std::tuple{required("id", &S::id), required("model", &S::model), required("choices", &S::choices),
                          defaulted("usage", &S::usage, Omit::WhenNone)};
    }
    friend bool operator==(const OpenAIStreamChunk&, const OpenAIStreamChunk&) = default;
};

} // namespace brindle::core
