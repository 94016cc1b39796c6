// The media generation's exchanges with the media gateway (and the Agnes
// service): JSON requests, the technical retry around a remote step, the
// finders that read task ids, states and addresses out of answers of any
// shape, result files in the artifact folder, and the user's gateway
// credentials.
//
// Keys travel only in the Authorization header of a JSON request to the
// address the caller gave; failures, events and downloads never carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/technical_retry.h"
#include "pavo_runtime/media/media_generation.h"

namespace pavo_runtime::media::generation {

// The steady clock in seconds, and a plain wait on the calling thread.
double real_monotonic();
void real_sleep(double seconds);

// The time readings and waits of the media flows (polling, back-off, the
// model registry's age), handed to each flow by its caller; the default is
// the real clock. `monotonic` is in seconds.
struct MediaClock {
    std::function<double()> monotonic = real_monotonic;
    std::function<void(double seconds)> sleep = real_sleep;
};

// A transport failure of a request that is neither an HTTP error answer nor
// one of the user-facing texts (a connection dropped while an answer was read,
// a malformed answer). `timed_out` marks a time-out.
class MediaTransportError : public pavo_base::RuntimeError {
public:
    MediaTransportError(const std::string& text, bool timed_out)
        : pavo_base::RuntimeError(text), timed_out_(timed_out) {}
    bool timed_out() const { return timed_out_; }

private:
    bool timed_out_;
};

// Base trimmed, without trailing "/", one "/", path without leading "/".
std::string join(std::string_view base, std::string_view path);
// The error text of a JSON error answer, else `fallback`.
std::string json_detail(const pavo_base::Value& payload, const std::string& fallback);

// One JSON exchange: the answer's object (empty for an empty answer).
// Throws HTTPFailure for an error status, MediaGenerationError
// "无法连接媒体服务：…" (kind unreachable) when the request never fully
// reached the service, "媒体服务请求超时。" (kind timed_out) after it was
// sent, the two JSON texts for answers that
// are no JSON object, and MediaTransportError otherwise.
pavo_base::Dict request_json(const std::string& method, const std::string& url, const std::string& api_key,
                             const std::optional<pavo_base::Dict>& body = std::nullopt, double timeout = 120);
// The same with a body already written as JSON text, whole or in pieces
// that are sent one after the other.
pavo_base::Dict request_json_text(const std::string& method, const std::string& url, const std::string& api_key,
                                  const std::optional<std::string>& body, double timeout = 120);
pavo_base::Dict request_json_pieces(const std::string& method, const std::string& url, const std::string& api_key,
                                    const std::optional<std::vector<std::string_view>>& body, double timeout = 120);

// A complete answer of the gateway as the exchanges read it: an error status
// is HTTPFailure with the answer's whole error text (or `reason` for an empty
// one); a 2xx answer its JSON object as request_json says.
pavo_base::Dict read_answer(long status, const std::string& reason, std::string_view answer, const std::string& url);

// Whether a failure of a remote step may be repeated: HTTP 429 and 5xx, the
// two texts of an unreachable or slow service, any other time-out.
bool is_transient_failure(const std::exception_ptr& failure);
// Whether a failure is an explicit upstream capacity or rate-limit refusal
// (HTTP 429, or a message naming one), as opposed to a refusal of the request,
// the account or the content: only the first may lead a caller to another
// model. Never throws.
bool is_video_capacity_error(const std::exception_ptr& failure);
bool is_video_capacity_error(std::string_view text);

// Whether a failed task creation certainly created no task: the request never
// fully reached the gateway, or the gateway answered 429 or 503. A time-out
// after sending or another 5xx may have created a paid task.
bool is_unaccepted_submission(const std::exception_ptr& failure);

using EventCallback = std::function<void(const std::string& name, const pavo_base::Dict& payload)>;

// Notes one failed attempt: true when the loop goes on (the event was sent and
// the pause taken), false when the failure must be passed on.
bool note_retry(const std::exception_ptr& failure, std::int64_t retry_number, const core::TechnicalRetryPolicy& policy,
                const EventCallback& on_event, const std::string& operation_name, const std::string& task_id,
                const MediaClock& clock);

// Runs `operation` up to maximum_retries + 1 times while its failures are
// transient ("video.submit": only while the task was certainly not created),
// reporting each retry as TECHNICAL_RETRY_EVENT and pausing delay_for(n).
template <class Operation>
auto technical_retry(Operation&& operation, const core::TechnicalRetryPolicy& policy, const EventCallback& on_event,
                     const std::string& operation_name, const std::string& task_id, const MediaClock& clock)
    -> decltype(operation()) {
    policy.validate();
    for (std::int64_t retry = 0;; ++retry) {
        try {
            return operation();
        } catch (...) {
            if (!note_retry(std::current_exception(), retry, policy, on_event, operation_name, task_id, clock)) throw;
            pavo_base::drop_error(std::current_exception(), "the retry event is its record; the operation runs again");
        }
    }
}

// The values of a JSON tree in depth-first pre-order, each container once,
// without recursion (a deeply nested answer cannot exhaust the stack).
void iter_nodes(const pavo_base::Value& root, const std::function<bool(const pavo_base::Value&)>& visit);
// The first text or integer under one of `keys` (names compared lower-cased),
// trimmed and not empty, in walk order; "" when none.
std::string find_string(const pavo_base::Value& payload, const std::vector<std::string_view>& keys);
// The `find_string` hit when it is an http(s) address, else the first such
// address anywhere in the tree.
std::string find_url(const pavo_base::Value& payload, const std::vector<std::string_view>& preferred_keys);
// Only the `find_string` hit, when it is an http(s) address.
std::string find_keyed_url(const pavo_base::Value& payload, const std::vector<std::string_view>& preferred_keys);
// Base64 image data (a data address loses its head).
std::string find_b64(const pavo_base::Value& payload);
// The task's state, trimmed, lower-cased, "-" and blanks as "_".
std::string task_status(const pavo_base::Value& payload);
std::string task_error(const pavo_base::Value& payload);
// "completed", "failed", another state as given, or "processing".
std::string agnes_video_status(const pavo_base::Value& payload);

// The URL path's last suffix, lower-cased, when 2..8 characters; else `fallback`.
std::string extension_from_url(std::string_view url, std::string_view fallback);
// A new file name under the artifact folder ("images" for kind "image", else
// "videos"), the folder created. The file is not.
std::filesystem::path artifact_path(std::string_view kind, std::string_view suffix);
// The most bytes one media download may bring: the setting
// PAVO_MEDIA_DOWNLOAD_LIMIT (bytes, or with a K, M or G suffix for KiB, MiB,
// GiB), 2 GiB when it is unset or not a positive size.
std::uint64_t media_download_limit();
// "2 GiB", "512 MiB", ...: a size as the texts show it.
std::string size_text(std::uint64_t bytes);
// Streams `url` (no credentials) into a temporary sibling of `destination`,
// renamed into place once complete and not empty; nothing is left otherwise.
// Past media_download_limit() the transfer stops and fails. A redirect is
// followed only to an https address that is not this machine, or back to the
// origin of `service_base` (the gateway that gave the address).
void download(const std::string& url, const std::filesystem::path& destination, double timeout = 180,
              const std::string& service_base = "");
// `path` made absolute and resolved as far as it exists, as text.
std::string resolved_path(const std::filesystem::path& path);
// The resolved path when `value` names a non-empty regular file inside the
// artifact folder, else "".
std::string safe_artifact_path(const pavo_base::Value& value);

// (gateway base URL, media key) of the signed-in user, asked afresh each call.
// A build that is not packaged honours PAVO_MEDIA_GATEWAY_OVERRIDE (base URL)
// with PAVO_MEDIA_KEY_OVERRIDE, so tests reach a loopback gateway.
std::pair<std::string, std::string> credentials();

} // namespace pavo_runtime::media::generation
