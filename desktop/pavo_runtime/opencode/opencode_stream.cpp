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
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/tools/media_mcp_config.h"
#include "pavo_runtime/core/native_approval.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_version/pavo_version.h"
#include "pavo_runtime/opencode/opencode_support.h"

extern char** environ;

namespace pavo_runtime {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using namespace opencode_support;

// ---- small synchronisation pieces ----

void OneShotFlag::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

bool OneShotFlag::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool OneShotFlag::wait(double seconds) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return set_; });
}

void EventQueue::put(Value value) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
    }
    cv_.notify_one();
}

std::optional<Value> EventQueue::get(double seconds) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return head_ < items_.size(); }))
        return std::nullopt;
    Value v = std::move(items_[head_++]);
    if (head_ == items_.size()) {
        items_.clear();
        head_ = 0;
    }
    return v;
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

namespace {

struct SseContext {
    OpenCodeAgentAdapter* adapter = nullptr;
    std::string conversation_id;
    EventQueue* output = nullptr;
    OneShotFlag* connected = nullptr;
    std::shared_ptr<SseResponse> response;
    std::function<void(std::shared_ptr<SseResponse>)> register_response;
    long status = 0;
    bool opened = false;
    std::string error;
    SseFramer framer;
};

size_t sse_header(char* data, size_t size, size_t n, void* user) {
    auto* ctx = static_cast<SseContext*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        ctx->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        return size * n;
    }
    if (line == "\r\n" || line == "\n") {
        if (ctx->status >= 100 && ctx->status < 200) return size * n;
        if (ctx->status < 200 || ctx->status >= 300) {
            ctx->error = "HTTP Error " + std::to_string(ctx->status);
            return 0;
        }
        ctx->opened = true;
        ctx->register_response(ctx->response);
        ctx->connected->set();
    }
    return size * n;
}

size_t sse_body(char* data, size_t size, size_t n, void* user) {
    auto* ctx = static_cast<SseContext*>(user);
    if (ctx->response->closed()) {
        ctx->error = "OpenCode SSE 已关闭。";
        return 0;
    }
    const bool ok =
        ctx->framer.feed(std::string_view(data, size * n), [&](Value v) { ctx->output->put(std::move(v)); });
    if (!ok) {
        ctx->error = "OpenCode SSE 事件超过 16 MiB，已断开。";
        return 0;
    }
    return size * n;
}

int sse_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ctx = static_cast<SseContext*>(user);
    return ctx->response->closed() ? 1 : 0;
}

} // namespace

void OpenCodeAgentAdapter::read_sse(const std::string& conversation_id, EventQueue& output, OneShotFlag& connected) {
    const std::string address = url("/event", true);
    HeaderPairs request_headers = headers();
    request_headers.emplace_back("Accept", "text/event-stream");

    SseContext ctx;
    ctx.adapter = this;
    ctx.conversation_id = conversation_id;
    ctx.output = &output;
    ctx.connected = &connected;
    ctx.response = std::make_shared<SseResponse>();
    ctx.register_response = [this, &conversation_id](std::shared_ptr<SseResponse> response) {
        std::lock_guard lock(fields_);
        sse_responses_[conversation_id] = std::move(response);
    };

    std::string failure;
    bool failed = false;
    try {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) throw HttpTransportError("cannot start an HTTP request");
        CURL* c = curl.get();
        curl_slist* list = nullptr;
        for (const auto& [name, value] : request_headers) list = curl_slist_append(list, (name + ": " + value).c_str());
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);
        curl_easy_setopt(c, CURLOPT_URL, address.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 3600L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 3600L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, sse_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &ctx);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sse_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, sse_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
        const CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK) {
            failed = true;
            failure = !ctx.error.empty()       ? ctx.error
                      : ctx.response->closed() ? std::string("OpenCode SSE 已关闭。")
                                               : std::string(curl_easy_strerror(rc));
        } else if (!ctx.opened) {
            failed = true;
            failure = ctx.error.empty() ? "HTTP Error " + std::to_string(ctx.status) : ctx.error;
        } else {
            // An end without an error still ends the turn's wait at once.
            failed = true;
            failure = kStreamEnded;
        }
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    }
    if (failed) {
        connected.set();
        output.put(Value(stream_error(failure)));
    }
    std::lock_guard lock(fields_);
    if (auto it = sse_responses_.find(conversation_id); it != sse_responses_.end() && it->second == ctx.response)
        sse_responses_.erase(it);
    ctx.response->close();
}

} // namespace pavo_runtime
