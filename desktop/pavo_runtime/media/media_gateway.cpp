// Media gateway requests on libcurl, the retry loop, the artifact files and
// the credentials step (the answer finders are in media_answers.cpp).
#include "pavo_runtime/media/media_gateway.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <cstdint>

#include "billing_client/credentials.h"
#include "billing_client/url.h"
#include "pavo_base/json.h"
#include "pavo_base/local_time.h"
#include "pavo_base/public_address.h"
#include "pavo_download/download.h"
#include "pavo_base/text.h"
#include "pavo_base/test_switch.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::media::generation {
using namespace pavo_runtime::core;

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::text_of;
using pavo_base::Value;

namespace {

constexpr const char* kUserAgent = "Pavo-Desktop/1.0";

// Invalid UTF-8 as U+FFFD, white space trimmed at both ends.
std::string decoded_trimmed(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) pavo_base::append_utf8(out, pavo_base::decode_utf8(bytes, pos));
    return std::string(pavo_base::strip(out));
}

// A JSON answer is kept in memory: past this size it is no answer of the
// gateway's but a flood, and reading stops.
constexpr std::size_t kAnswerLimit = 64U << 20;

struct AnswerSink {
    std::string text;
};

bool append_body(AnswerSink& sink, std::string_view piece) {
    // Past 1 MiB the room for the largest answer is taken at once: its pages
    // become resident only as they are written, and growth by doubling would
    // hold the old and the new copy together (three times the answer).
    if (sink.text.size() + piece.size() > (1U << 20) && sink.text.capacity() < kAnswerLimit)
        sink.text.reserve(kAnswerLimit);
    sink.text.append(piece);
    return true;
}

// One request of the gateway's through the program's one transfer. The
// time-out bounds connecting and each wait for data; `total` the whole
// exchange (0: none, a long download may take longer than the time-out).
// Redirects are not followed here: the callers judge each one.
pavo_download::TransferRequest gateway_request(pavo_download::TransferRequest request, double timeout, double total,
                                               bool public_only) {
    request.max_redirects = 0;
    request.connect_seconds = std::max(1.0, std::ceil(timeout));
    request.stall_seconds = timeout;
    request.total_seconds = total;
    // A hop away from the gateway's own origin goes to a public address only:
    // never this machine nor its networks, however the address was written
    // (the rule every address an answer or a service names is held to).
    if (public_only)
        request.may_connect = [](const sockaddr* address) { return pavo_base::is_public_address(address); };
    return request;
}

bool connect_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SEND_ERROR: return true;
        default: return false;
    }
}

std::string hex8() {
    unsigned char bytes[4];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw pavo_base::RuntimeError("no random bytes");
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::string local_stamp() {
    return pavo_base::local_time_text("%Y%m%d_%H%M%S");
}

} // namespace

double real_monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void real_sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string join(std::string_view base, std::string_view path) {
    std::string_view head = pavo_base::strip(base);
    while (!head.empty() && head.back() == '/') head.remove_suffix(1);
    const std::size_t skip = path.find_first_not_of('/');
    return std::string(head) + "/" +
           std::string(skip == std::string_view::npos ? std::string_view() : path.substr(skip));
}

std::string json_detail(const Value& payload, const std::string& fallback) {
    const Dict* object = payload.if_dict();
    if (!object) return fallback;
    auto first_of = [](const Dict& d, std::initializer_list<std::string_view> keys) -> std::optional<std::string> {
        for (std::string_view key : keys) {
            const Value* v = d.find(key);
            if (!v || v->is_null() || (v->is_string() && v->as_string().empty())) continue;
            return pavo_base::to_str(*v);
        }
        return std::nullopt;
    };
    if (const Value* error = object->find("error"); error && error->is_dict())
        if (auto hit = first_of(error->as_dict(), {"message", "detail", "code", "type"})) return *hit;
    if (auto hit = first_of(*object, {"detail", "message", "error_msg", "msg"})) return *hit;
    return fallback;
}

namespace {

using pavo_download::Origin;
using pavo_download::origin_of;

bool redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

Dict request_json(const std::string& method, const std::string& url, const std::string& api_key,
                  const std::optional<Dict>& body, double timeout) {
    if (!body) return request_json_text(method, url, api_key, std::nullopt, timeout);
    return request_json_text(method, url, api_key, pavo_base::to_json(*body), timeout);
}

Dict request_json_text(const std::string& method, const std::string& url, const std::string& api_key,
                       const std::optional<std::string>& body, double timeout) {
    if (!body) return request_json_pieces(method, url, api_key, std::nullopt, timeout);
    return request_json_pieces(method, url, api_key, std::vector<std::string_view>{*body}, timeout);
}

namespace {

// One exchange with the gateway, without following a redirect.
struct Hop {
    CURLcode code = CURLE_OK;
    long status = 0;
    bool expired = false;
    bool fully_sent = false;
    bool refused = false; // the socket guard refused the address
    bool too_large = false;
    std::string why;
    std::string reason;
    std::string redirect; // where a redirect answer points
    AnswerSink sink;
};

// `api_key` null: no Authorization header (a host other than the gateway).
Hop perform_hop(const std::string& method, const std::string& url, const std::string* api_key,
                const std::optional<std::vector<std::string_view>>& body, double timeout, bool public_only) {
    Hop hop;
    // The time-out bounds connecting and each wait for data, not the whole
    // exchange: a slow but moving answer is read on. Ten time-outs end even
    // that, so an answer that trickles without end cannot hold a turn.
    pavo_download::TransferRequest::Headers headers{{"Accept", "application/json"},
                                                    {"Content-Type", "application/json"}};
    if (api_key) headers.emplace_back("Authorization", "Bearer " + *api_key);
    headers.emplace_back("User-Agent", kUserAgent);
    pavo_download::TransferRequest request = gateway_request(
        pavo_download::service_request(url, method, nullptr, std::move(headers)), timeout, timeout * 10, public_only);
    request.body = body;
    request.max_body = kAnswerLimit;
    const pavo_download::TransferResult result = pavo_download::transfer(
        request, {{}, [&hop](std::string_view piece) { return append_body(hop.sink, piece); }, {}});
    hop.code = static_cast<CURLcode>(result.curl_code);
    hop.status = result.status;
    hop.reason = result.reason;
    hop.refused = result.outcome == pavo_download::Outcome::connection_refused;
    hop.too_large = result.outcome == pavo_download::Outcome::too_large;
    hop.expired = result.outcome == pavo_download::Outcome::stall_timeout ||
                  result.outcome == pavo_download::Outcome::total_timeout;
    if (hop.expired) hop.code = CURLE_OPERATION_TIMEDOUT;
    hop.why = hop.expired ? "timed out" : result.error;
    hop.fully_sent = result.request_sent;
    if (hop.code == CURLE_OK && redirect_status(hop.status)) hop.redirect = result.redirect_url;
    return hop;
}

} // namespace

Dict request_json_pieces(const std::string& method, const std::string& url, const std::string& api_key,
                         const std::optional<std::vector<std::string_view>>& body, double timeout) {
    // Redirects are followed one hop at a time under the rules of a media
    // download: back to the gateway's own origin, or to an https address that
    // is no other service of this machine. The key goes to the gateway only.
    const std::optional<Origin> service = origin_of(url);
    bool public_only = false;
    std::string current = url, current_method = method;
    std::optional<std::vector<std::string_view>> current_body = body;
    bool home = true;
    Hop hop;
    for (int hops = 0;; ++hops) {
        hop = perform_hop(current_method, current, home ? &api_key : nullptr, current_body, timeout, public_only);
        if (hop.refused) throw MediaGenerationError("媒体服务把请求重定向到本机或内网的地址，已拒绝。");
        if (hop.redirect.empty()) break;
        if (hops >= 9) throw MediaGenerationError("媒体服务的重定向次数过多。");
        const std::optional<Origin> to = origin_of(hop.redirect);
        home = to && service && *to == *service;
        if (!to || (!home && to->scheme != "https"))
            throw MediaGenerationError("媒体服务把请求重定向到不安全的地址（" +
                                       (to ? to->scheme + "://" + to->host : hop.redirect) + "），已拒绝。");
        public_only = !home;
        // As browsers do: 307 and 308 repeat the request, the others fetch
        // the new address (a POST becomes a GET without its body).
        if (hop.status != 307 && hop.status != 308 && current_method != "GET") {
            current_method = "GET";
            current_body.reset();
        }
        current = hop.redirect;
    }
    const std::string& answer = hop.sink.text;
    if (hop.too_large)
        throw MediaGenerationError(fmt::format("媒体服务的应答超过 {} MiB，已停止读取。", kAnswerLimit >> 20));
    if (hop.code != CURLE_OK) {
        const long status = hop.status;
        if (status >= 300 || (status >= 200 && status < 300 && !answer.empty()))
            // The answer had begun: a broken or slow body is passed on as it is.
            throw MediaTransportError(hop.why, hop.code == CURLE_OPERATION_TIMEDOUT);
        if (connect_failure(hop.code) || (hop.code == CURLE_OPERATION_TIMEDOUT && !hop.fully_sent))
            throw MediaGenerationError("无法连接媒体服务：" + hop.why, MediaGenerationError::Kind::unreachable);
        if (hop.code == CURLE_OPERATION_TIMEDOUT)
            throw MediaGenerationError("媒体服务请求超时。", MediaGenerationError::Kind::timed_out);
        throw MediaTransportError(hop.why, false);
    }
    return read_answer(hop.status, hop.reason, answer, url);
}

Dict read_answer(long status, const std::string& reason, std::string_view answer, const std::string& url) {
    if (status < 200 || status > 299) {
        std::string raw = decoded_trimmed(answer);
        Value parsed = Dict();
        if (!raw.empty())
            if (auto v = pavo_base::parse_json(raw)) parsed = *v;
        throw HTTPFailure(status, json_detail(parsed, raw.empty() ? reason : raw), url);
    }
    std::string text = decoded_trimmed(answer);
    if (text.empty()) return Dict();
    auto parsed = pavo_base::parse_json(text);
    if (!parsed) throw MediaGenerationError("媒体服务返回了无法解析的 JSON。");
    if (!parsed->is_dict()) throw MediaGenerationError("媒体接口返回的数据不是 JSON 对象。");
    return parsed->as_dict();
}

bool is_transient_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HTTPFailure& e) {
        return e.status == 429 || (e.status >= 500 && e.status <= 599);
    } catch (const MediaGenerationError& e) {
        return e.kind() != MediaGenerationError::Kind::failed;
    } catch (const MediaTransportError& e) {
        return e.timed_out();
    } catch (...) {
        // Of any other kind: no technical failure, so no retry; the caller
        // passes it on.
        pavo_base::drop_error(std::current_exception(), "the caller raises what is not retried");
        return false;
    }
}

bool is_video_capacity_error(std::string_view text) {
    static constexpr std::string_view markers[] = {"http 429",      "too many requests",
                                                   "rate limit",    "rate_limit",
                                                   "overloaded",    "capacity",
                                                   "queue is full", "resource exhausted",
                                                   "服务繁忙",      "并发已满",
                                                   "队列已满",      "资源不足",
                                                   "限流",          "爆满"};
    const std::string lowered = pavo_base::lower(pavo_base::strip(text));
    for (std::string_view marker : markers)
        if (lowered.find(marker) != std::string::npos) return true;
    return false;
}

bool is_video_capacity_error(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const HTTPFailure& e) {
        return e.status == 429 || is_video_capacity_error(std::string_view(e.what()));
    } catch (const std::exception& e) {
        return is_video_capacity_error(std::string_view(e.what()));
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a failure without a text tells of no capacity");
        return false;
    }
}

bool is_unaccepted_submission(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HTTPFailure& e) {
        return e.status == 429 || e.status == 503;
    } catch (const MediaGenerationError& e) {
        return e.kind() == MediaGenerationError::Kind::unreachable;
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the caller raises what is not retried");
        return false;
    }
}

bool note_retry(const std::exception_ptr& failure, std::int64_t retry_number, const TechnicalRetryPolicy& policy,
                const EventCallback& on_event, const std::string& operation_name, const std::string& task_id,
                const MediaClock& clock) {
    if (retry_number >= policy.maximum_retries) return false;
    // A repeated task creation after the gateway may have accepted it would
    // start a second paid task.
    const bool repeatable =
        operation_name == "video.submit" ? is_unaccepted_submission(failure) : is_transient_failure(failure);
    if (!repeatable) return false;
    const std::int64_t next = retry_number + 1;
    const double delay = policy.delay_for(static_cast<double>(next));
    if (on_event) {
        std::string reason;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "the retry event names it an unknown error");
            reason = "unknown error";
        }
        on_event(std::string(TECHNICAL_RETRY_EVENT), Dict{{"operation", operation_name},
                                                          {"task_id", task_id},
                                                          {"retry_number", next},
                                                          {"maximum_retries", policy.maximum_retries},
                                                          {"delay_seconds", delay},
                                                          {"reason", reason},
                                                          {"is_regeneration", false}});
    }
    clock.sleep(delay);
    return true;
}

std::string extension_from_url(std::string_view url, std::string_view fallback) {
    // The path alone: the host part ends at the first "/", "?" or "#", and an
    // address whose IPv6 host is not closed has no path to take a suffix from.
    const std::optional<billing_client::UrlParts> parts = billing_client::split_url(url);
    if (!parts) return std::string(fallback);
    const std::string_view path = parts->path;
    const std::size_t separator = path.find_last_of("/\\");
    const std::string_view segment = separator == std::string_view::npos ? path : path.substr(separator + 1);
    auto dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == segment.size()) return std::string(fallback);
    std::string suffix = pavo_base::lower(segment.substr(dot));
    if (suffix.size() < 2 || suffix.size() > 8) return std::string(fallback);
    return suffix;
}

fs::path artifact_path(std::string_view kind, std::string_view suffix) {
    fs::path folder = artifact_root() / (kind == "image" ? "images" : "videos");
    fs::create_directories(folder);
    return folder / (std::string(kind) + "_" + local_stamp() + "_" + hex8() + std::string(suffix));
}

std::uint64_t media_download_limit() {
    constexpr std::uint64_t fallback = 2ULL << 30;
    // A user's setting (handed on to the media server's workers too).
    const char* raw = std::getenv("PAVO_MEDIA_DOWNLOAD_LIMIT");
    if (!raw || !*raw) return fallback;
    std::string text(pavo_base::strip(std::string_view(raw)));
    std::uint64_t unit = 1;
    if (!text.empty()) {
        const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
        if (last == 'K' || last == 'M' || last == 'G') {
            unit = last == 'K' ? 1ULL << 10 : last == 'M' ? 1ULL << 20 : 1ULL << 30;
            text.pop_back();
        }
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > std::numeric_limits<std::uint64_t>::max() / unit)
        return fallback;
    return value * unit;
}

std::string size_text(std::uint64_t bytes) {
    if (bytes >= (1ULL << 30) && bytes % (1ULL << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
    if (bytes >= (1ULL << 20) && bytes % (1ULL << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes >= (1ULL << 10) && bytes % (1ULL << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} 字节", bytes);
}

void download(const std::string& url, const fs::path& destination, double timeout, const std::string& service_base) {
    // The body goes to a temporary sibling first: a broken, empty or
    // oversized transfer never leaves a file that later passes for a result.
    fs::path partial = destination;
    partial += fmt::format(".{}.part", ::getpid());
    auto fail = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw MediaGenerationError("生成成功，但保存媒体文件失败：" + why);
    };
    const std::uint64_t limit = media_download_limit();
    const std::optional<Origin> service = service_base.empty() ? std::nullopt : origin_of(service_base);
    struct Sink {
        fs::path path;
        std::FILE* file = nullptr;
        std::string error;
        long status = 0;
    } sink{partial, nullptr, {}, 0};
    auto write = [&sink](std::string_view piece) {
        // A redirect's own body is not the media.
        if (redirect_status(sink.status)) return true;
        if (sink.status >= 400) return false;
        if (!sink.file) {
            std::error_code ec;
            fs::create_directories(sink.path.parent_path(), ec);
            sink.file = std::fopen(sink.path.c_str(), "wb");
            if (!sink.file) {
                sink.error = "cannot write " + sink.path.string();
                return false;
            }
        }
        if (std::fwrite(piece.data(), 1, piece.size(), sink.file) != piece.size()) {
            sink.error = "cannot write " + sink.path.string();
            return false;
        }
        return true;
    };
    auto keep_status = [&sink](std::string_view line) {
        if (auto head = pavo_download::parse_status_line(line)) sink.status = head->status;
    };
    const std::string too_large = fmt::format("媒体文件超过下载上限（{}），已停止下载。", size_text(limit));
    std::string current = url;
    bool public_only = false;
    pavo_download::TransferResult result;
    // Redirects are followed here, one hop at a time, so that each target is
    // checked before anything is sent to it: an https address elsewhere, or
    // the service's own origin.
    for (int hop = 0;; ++hop) {
        pavo_download::TransferRequest request = gateway_request(
            pavo_download::service_request(current, "GET", nullptr, {{"User-Agent", kUserAgent}, {"Accept", "*/*"}}),
            timeout, 0, public_only);
        request.read_size = 512L * 1024L;
        request.max_body = limit;
        result = pavo_download::transfer(request, {keep_status, write, {}});
        if (result.outcome == pavo_download::Outcome::connection_refused) {
            if (sink.file) std::fclose(sink.file);
            fail("下载地址被重定向到本机或内网的地址，已拒绝。");
        }
        if (!result.ok() || !redirect_status(result.status) || result.redirect_url.empty()) break;
        const std::string target = result.redirect_url;
        if (hop >= 9) fail("下载地址重定向次数过多。");
        const std::optional<Origin> to = origin_of(target);
        const bool home = to && service && *to == *service;
        if (!to || (!home && to->scheme != "https")) {
            if (sink.file) std::fclose(sink.file);
            fail("下载地址被重定向到不安全的地址（" + (to ? to->scheme + "://" + to->host : target) + "），已拒绝。");
        }
        public_only = !home;
        current = target;
    }
    const bool expired = result.outcome == pavo_download::Outcome::stall_timeout ||
                         result.outcome == pavo_download::Outcome::total_timeout;
    bool closed = !sink.file || std::fclose(sink.file) == 0;
    if (result.outcome == pavo_download::Outcome::too_large) fail(too_large);
    if (result.status >= 400) fail(fmt::format("HTTP {}", result.status));
    if (!sink.error.empty()) fail(sink.error);
    if (!result.ok()) fail(expired ? "timed out" : result.error);
    if (!closed) fail("cannot write " + partial.string());
    std::error_code ec;
    if (!sink.file || fs::file_size(partial, ec) == 0 || ec) {
        fs::remove(partial, ec);
        throw MediaGenerationError("生成成功，但下载到的媒体文件为空。");
    }
    fs::rename(partial, destination, ec);
    if (ec) fail(ec.message());
}

std::string resolved_path(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(fs::absolute(path), ec);
    return ec ? fs::absolute(path).string() : out.string();
}

std::string safe_artifact_path(const Value& value) {
    std::string raw(pavo_base::strip(text_of(value)));
    if (raw.empty()) return "";
    fs::path candidate, root;
    try {
        fs::path given(raw);
        if (raw.starts_with("~")) {
            const char* home = std::getenv("HOME");
            if (!home) return "";
            given = fs::path(home) / fs::path(raw.substr(raw.size() > 1 && raw[1] == '/' ? 2 : 1));
        }
        candidate = fs::weakly_canonical(fs::absolute(given));
        root = fs::weakly_canonical(fs::absolute(artifact_root()));
    } catch (const fs::filesystem_error&) {
        return "";
    }
    auto [root_end, candidate_it] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    if (root_end != root.end()) return "";
    std::error_code ec;
    fs::file_status st = fs::status(candidate, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
        ec != std::errc::filename_too_long)
        throw fs::filesystem_error("status", candidate, ec);
    if (!fs::is_regular_file(st)) return "";
    std::uintmax_t size = fs::file_size(candidate);
    if (size == 0) return "";
    return candidate.string();
}

std::pair<std::string, std::string> credentials() {
    std::string base, key;
    // A test aid (a stand-in gateway and key); a packaged build has none.
    const auto over_base = pavo_base::test_service_address("PAVO_MEDIA_GATEWAY_OVERRIDE");
    const char* over_key = pavo_base::test_switch("PAVO_MEDIA_KEY_OVERRIDE");
    if (over_base && over_key) {
        base = *over_base;
        key = over_key;
    } else {
        Dict record = billing_client::get_media_credentials();
        base = pavo_base::text_form(record.get("base_url"));
        key = pavo_base::text_form(record.get("api_key"));
    }
    key = std::string(pavo_base::strip(key));
    base = std::string(pavo_base::strip(base));
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (key.empty()) throw MediaGenerationError("当前登录用户没有可用的 New API 媒体 Key。");
    if (base.empty()) throw MediaGenerationError("当前登录用户没有可用的 New API 媒体地址。");
    return {base, key};
}

} // namespace pavo_runtime::media::generation
