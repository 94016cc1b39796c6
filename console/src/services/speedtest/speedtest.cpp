#include "services/speedtest/speedtest.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "services/web_request/text.h"
#include "http_client/http_client.h"
#include "services/web_request/web_request.h"
#include "threads/threads.h"

namespace brindle::services::speedtest {

namespace {

using ::brindle::text::trimmed;

constexpr const char* kUserAgent = "brindle-speedtest/1.0";

http_client::Request get_request(const std::string& url, std::uint64_t timeout_secs) {
    http_client::Request r = web_request::request("GET", url, std::chrono::seconds(timeout_secs));
    r.max_redirects = 5;
    r.headers = {{"User-Agent", kUserAgent}};
    return r;
}

} // namespace

std::uint64_t effective_timeout(std::optional<std::uint64_t> timeout_secs) {
    if (!timeout_secs) return 8;
    return std::clamp<std::uint64_t>(*timeout_secs, 2, 30);
}

EndpointLatency measure_endpoint(const std::string& url, std::uint64_t timeout_secs) {
    EndpointLatency result;
    const std::string address = trimmed(url);
    result.url = address.empty() ? url : address;
    if (address.empty()) {
        result.error = "URL 不能为空";
        result.failure = Failure::EmptyUrl;
        return result;
    }
    std::string parse_error;
    if (!http_client::url_is_parsable(address, &parse_error)) {
        result.error = "URL 无效: " + parse_error;
        result.failure = Failure::InvalidUrl;
        result.detail = parse_error;
        return result;
    }
    // The warm-up opens the connection (DNS, TCP, TLS) so the timed request
    // measures the endpoint, not the handshake; its outcome does not count.
    http_client::Session session;
    (void)session.perform(get_request(address, timeout_secs));

    // The timed request ends once the final answer's head is in: its body is
    // not part of the latency, and a stop there is the measure, not a failure.
    http_client::Request timed = get_request(address, timeout_secs);
    timed.on_head = [](const http_client::Head&) { return false; };
    auto started = std::chrono::steady_clock::now();
    auto answer = session.perform(timed);
    if (answer.ok() || answer.failure == http_client::Failure::Stopped) {
        auto elapsed = answer.head_at - started;
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
        auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
        result.latency =
            static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1000000;
        result.status = answer.status;
        return result;
    }
    if (answer.status != 0) result.status = answer.status;
    switch (answer.failure) {
        case http_client::Failure::Timeout:
            result.error = "请求超时";
            result.failure = Failure::Timeout;
            break;
        case http_client::Failure::Connect:
            result.error = "连接失败";
            result.failure = Failure::Connect;
            break;
        default:
            result.error = answer.error;
            result.failure = Failure::Other;
            result.detail = answer.error;
            break;
    }
    return result;
}

error::Result<std::vector<EndpointLatency>> test_endpoints(const std::vector<std::string>& urls,
                                                           std::optional<std::uint64_t> timeout_secs) {
    std::vector<EndpointLatency> results(urls.size());
    if (urls.empty()) return results;
    std::uint64_t timeout = effective_timeout(timeout_secs);
    std::vector<threads::Thread> workers;
    workers.reserve(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i)
        workers.push_back(
            threads::start("brindle-latency", [&, i] { results[i] = measure_endpoint(urls[i], timeout); }));
    for (auto& w : workers) w.join();
    return results;
}

} // namespace brindle::services::speedtest
