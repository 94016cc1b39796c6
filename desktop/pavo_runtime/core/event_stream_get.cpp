#include "pavo_runtime/core/event_stream_get.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>

namespace pavo_runtime {

using pavo_base::Value;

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

namespace {

struct ReadState {
    const EventStreamGet* request = nullptr;
    EventStreamEnd end;
};

size_t read_header(char* data, size_t size, size_t n, void* user) {
    auto* state = static_cast<ReadState*>(user);
    EventStreamEnd& end = state->end;
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        end.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        return size * n;
    }
    if (line == "\r\n" || line == "\n") {
        if (end.status >= 100 && end.status < 200) return size * n;
        if (end.status < 200 || end.status >= 300) {
            end.error = "HTTP Error " + std::to_string(end.status);
            return 0;
        }
        end.opened = true;
        if (!state->request->on_open()) {
            end.error = state->request->refused_text;
            return 0;
        }
    }
    return size * n;
}

size_t read_body(char* data, size_t size, size_t n, void* user) {
    auto* state = static_cast<ReadState*>(user);
    if (state->request->response->closed()) {
        state->end.error = state->request->closed_text;
        return 0;
    }
    if (!state->request->on_bytes(std::string_view(data, size * n))) {
        state->end.error = state->request->too_long_text;
        return 0;
    }
    return size * n;
}

int read_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<ReadState*>(user)->request->response->closed() ? 1 : 0;
}

} // namespace

EventStreamGet event_stream_request(std::string address, HeaderPairs headers) {
    EventStreamGet request;
    request.address = std::move(address);
    request.headers = std::move(headers);
    request.headers.emplace_back("Accept", "text/event-stream");
    request.response = std::make_shared<SseResponse>();
    return request;
}

EventStreamEnd get_event_stream(const EventStreamGet& request) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw HttpTransportError("cannot start an HTTP request");
    CURL* c = curl.get();
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);
    ReadState state;
    state.request = &request;
    // A stream stays open as long as the agent's run does: only a stall of an
    // hour ends it, or the closing of its response.
    curl_easy_setopt(c, CURLOPT_URL, request.address.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 3600L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 3600L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, read_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, read_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    const CURLcode rc = curl_easy_perform(c);
    state.end.transfer_ok = rc == CURLE_OK;
    if (rc != CURLE_OK) state.end.transfer_error = curl_easy_strerror(rc);
    return state.end;
}

} // namespace pavo_runtime
