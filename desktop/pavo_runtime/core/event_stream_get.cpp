/*
 * Reads a long-lived event stream in one blocking transfer, steered by callbacks, and supplies the
 * flag and queue that threads use to wait for each other. In get_event_stream the header handler
 * judges the status and calls on_open, the body handler passes bytes to on_bytes, and the progress
 * handler watches for a close. Whatever ends the read, apart from other exceptions, is reported in
 * EventStreamEnd.
 */
#include "pavo_runtime/core/event_stream_get.h"

#include <chrono>

#include "pavo_download/download.h"

namespace pavo_runtime::core {

using pavo_base::Value;

void OneShotFlag::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // Notified after the mutex is released, so a woken thread need not wait for it again.
    cv_.notify_all();
}

bool OneShotFlag::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool OneShotFlag::wait(double seconds) const {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a flag set before the wait began, which returns
    // true at once.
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
    // Taking an item advances head_ instead of shifting the vector. After three puts, three gets
    // move head_ to 1, 2 and 3; at 3 it equals the size, so the storage is cleared and head_
    // starts again at 0.
    Value v = std::move(items_[head_++]);
    if (head_ == items_.size()) {
        items_.clear();
        head_ = 0;
    }
    return v;
}

namespace {

// Thrown by the header handler to end the read at the end of the head.
struct EndAtHead {};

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
    EventStreamEnd end;
    pavo_download::TransferRequest transfer;
    transfer.url = request.address;
    transfer.headers = request.headers;
    // The agent's own server on this machine: asked directly, no redirect.
    transfer.any_host_http = true;
    transfer.use_proxy = false;
    transfer.max_redirects = 0;
    // An error status has to reach the header handler, which words the error itself.
    transfer.fail_on_error = false;
    // A stream stays open as long as the agent's run does: only a stall of an
    // hour ends it, or the closing of its response.
    transfer.connect_seconds = 3600;
    transfer.stall_seconds = 3600;
    pavo_download::TransferHandlers handlers;
    handlers.on_header = [&](std::string_view line) {
        // A later status line overwrites an earlier one, so the final answer's status counts.
        if (auto head = pavo_download::parse_status_line(line)) {
            end.status = head->status;
            return;
        }
        if (line != "\r\n" && line != "\n") return;
        // The blank line ends a head, but an interim one is not the answer: for 100 followed by
        // 200, the first blank line is passed over and the second opens the stream.
        if (end.status >= 100 && end.status < 200) return;
        if (end.status < 200 || end.status >= 300) {
            end.error = "HTTP Error " + std::to_string(end.status);
            throw EndAtHead{};
        }
        end.opened = true;
        if (!request.on_open()) {
            end.error = request.refused_text;
            throw EndAtHead{};
        }
    };
    handlers.on_body = [&](std::string_view piece) {
        // Checked before the piece is handed on, so on_bytes gets nothing once a close has been
        // seen here.
        if (request.response->closed()) {
            end.error = request.closed_text;
            return false;
        }
        if (!request.on_bytes(piece)) {
            end.error = request.too_long_text;
            return false;
        }
        return true;
    };
    // Lets a close end a stream that is silent; the body handler would notice it only with the
    // next piece.
    handlers.on_progress = [&] { return !request.response->closed(); };
    try {
        const pavo_download::TransferResult result = pavo_download::transfer(transfer, handlers);
        end.transfer_ok = result.ok();
        if (!result.ok()) end.transfer_error = result.error_kind;
    } catch (const EndAtHead&) {
        // A read ended at the head never yields a TransferResult, so the fields are filled here,
        // with libcurl's text for a refused write. The reason itself is already in end.error.
        end.transfer_ok = false;
        end.transfer_error = "Failed writing received data to disk/application";
    }
    return end;
}

} // namespace pavo_runtime::core
