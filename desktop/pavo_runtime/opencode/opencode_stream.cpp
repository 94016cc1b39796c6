// The OpenCode server's event stream: framing, the listener and its queue.
#include "pavo_runtime/opencode/opencode_adapter.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "pavo_runtime/core/native_approval.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_version/pavo_version.h"
#include "pavo_runtime/core/agent_values.h"

namespace pavo_runtime::opencode {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::Value;
using namespace agent_values;

Dict opencode_stream_error(std::string text) {
    return Dict{{"type", "__stream_error__"}, {"error", std::move(text)}};
}

std::string opencode_reasoning_variant(const std::shared_ptr<const EffectiveReasoningConfig>& config) {
    if (!config || !config->supported) return {};
    const std::string level = config->fixed ? config->effective_level.value_or("") : config->requested_level;
    if (level == "低") return "low";
    if (level == "高") return "high";
    return "medium";
}

bool SseFramer::feed(std::string_view bytes, const std::function<void(Value)>& on_event) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t nl = bytes.find('\n', start);
        if (nl == std::string_view::npos) {
            partial_.append(bytes.substr(start));
            if (partial_.size() > limit_) return false;
            return true;
        }
        bool ok;
        if (partial_.empty()) {
            ok = line(bytes.substr(start, nl - start), on_event);
        } else {
            partial_.append(bytes.substr(start, nl - start));
            if (partial_.size() > limit_) return false;
            ok = line(partial_, on_event);
            partial_.clear();
        }
        if (!ok) return false;
        start = nl + 1;
    }
    return true;
}

bool SseFramer::line(std::string_view raw, const std::function<void(Value)>& on_event) {
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    if (raw.size() > limit_) return false;
    std::string text;
    for (std::size_t pos = 0; pos < raw.size();) pavo_base::append_utf8(text, pavo_base::decode_utf8(raw, pos));
    if (text.empty()) {
        if (data_lines_.empty()) return true;
        std::string joined;
        for (std::size_t i = 0; i < data_lines_.size(); ++i) {
            if (i) joined.push_back('\n');
            joined += data_lines_[i];
        }
        data_lines_.clear();
        data_size_ = 0;
        if (auto parsed = pavo_base::parse_json(joined)) on_event(std::move(*parsed));
        return true;
    }
    if (text.starts_with("data:")) {
        std::string_view rest = pavo_base::lstrip(std::string_view(text).substr(5));
        data_size_ += rest.size() + 1;
        if (data_size_ > limit_) return false;
        data_lines_.emplace_back(rest);
    }
    return true;
}

// ---- the event stream ----

void OpenCodeAgentAdapter::read_sse(const std::string& conversation_id, const std::string& event_url,
                                    EventQueue& output, OneShotFlag& connected) {
    SseFramer framer;
    EventStreamGet request = event_stream_request(event_url, headers());
    request.on_open = [this, &conversation_id, &connected, response = request.response] {
        {
            std::lock_guard lock(fields_);
            sse_responses_[conversation_id] = response;
        }
        connected.set();
        return true;
    };
    request.on_bytes = [&](std::string_view bytes) {
        return framer.feed(bytes, [&](Value v) { output.put(std::move(v)); });
    };
    request.closed_text = "OpenCode SSE 已关闭。";
    request.too_long_text = "OpenCode SSE 事件超过 16 MiB，已断开。";

    // However the stream ends, the waiting turn hears of it at once.
    std::string failure;
    try {
        const EventStreamEnd end = get_event_stream(request);
        if (!end.transfer_ok) {
            failure = !end.error.empty()           ? end.error
                      : request.response->closed() ? std::string("OpenCode SSE 已关闭。")
                                                   : end.transfer_error;
        } else if (!end.opened) {
            failure = end.error.empty() ? "HTTP Error " + std::to_string(end.status) : end.error;
        } else {
            // An end without an error still ends the turn's wait at once.
            failure = OPENCODE_STREAM_ENDED;
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    connected.set();
    output.put(Value(opencode_stream_error(failure)));
    std::lock_guard lock(fields_);
    if (auto it = sse_responses_.find(conversation_id); it != sse_responses_.end() && it->second == request.response)
        sse_responses_.erase(it);
    request.response->close();
}

} // namespace pavo_runtime::opencode
