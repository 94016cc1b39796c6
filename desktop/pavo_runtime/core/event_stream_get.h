// The pieces the local agents' event-stream readers share: a flag set once, the
// queue that carries decoded events to the waiting turn, the handle that ends an
// open stream, and the long-lived GET that reads the stream over libcurl.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_http.h"

namespace pavo_runtime::core {

// A flag that is set once and can be waited for.
class OneShotFlag {
public:
    void set();
    bool is_set() const;
    // True when the flag is set before `seconds` pass.
    bool wait(double seconds) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

// A first-in, first-out queue of decoded events, unbounded.
class EventQueue {
public:
    void put(pavo_base::Value value);
    // The next item, waiting up to `seconds`; nothing when none came.
    std::optional<pavo_base::Value> get(double seconds);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<pavo_base::Value> items_;
    std::size_t head_ = 0;
};

// One open event-stream response; close() makes its blocking read end.
class SseResponse {
public:
    void close() { closed_.store(true); }
    bool closed() const { return closed_.load(); }

private:
    std::atomic<bool> closed_{false};
};

// One event-stream GET on a local agent's loopback server, read until the
// server ends it, `response` is closed, or a hook refuses.
struct EventStreamGet {
    std::string address;
    HeaderPairs headers;
    std::shared_ptr<SseResponse> response;
    // Called once the server answered 2xx; false ends the read at once.
    std::function<bool()> on_open;
    // The body as it comes; false (an event over its limit) ends the read.
    std::function<bool(std::string_view)> on_bytes;
    std::string closed_text;   // the error when `response` was closed
    std::string too_long_text; // the error when on_bytes refused
    std::string refused_text;  // the error when on_open refused
};

struct EventStreamEnd {
    bool transfer_ok = false; // libcurl finished without an error
    bool opened = false;      // a 2xx answer came
    long status = 0;
    // Why a hook ended the read: one of the request's texts, or
    // "HTTP Error <status>" for an answer that is not 2xx; empty otherwise.
    std::string error;
    std::string transfer_error; // libcurl's text when !transfer_ok
};

// A read of `address` that asks for an event stream ("Accept:
// text/event-stream" after `headers`), with a response of its own that another
// thread may close; the hooks and texts are the caller's to fill.
EventStreamGet event_stream_request(std::string address, HeaderPairs headers);

// Throws HttpTransportError when no request can be started.
EventStreamEnd get_event_stream(const EventStreamGet& request);

} // namespace pavo_runtime::core
