#include "pavo_runtime/media/music_fun/fun_music_http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>

#include "pavo_base/json.h"
#include "pavo_base/text.h"

namespace pavo_providers::music {

using pavo_base::Dict;
using pavo_base::Value;
namespace fs = std::filesystem;

namespace {

struct Exchange {
    CURL* curl = nullptr;
    Dict headers;
    std::function<bool(const char*, std::size_t)> sink; // false stops the transfer
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        exchange->headers.clear(); // only the final answer's headers count
        return size * count;
    }
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos)
        exchange->headers.set(std::string(line.substr(0, colon)),
                              std::string(pavo_base::strip(line.substr(colon + 1))));
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    return exchange->sink(data, size * count) ? size * count : 0;
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct Request {
    const char* method = "GET";
    const std::string* body = nullptr;
    bool follow_redirects = true;
};

long status_of(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status == 0 ? 200 : status;
}

// One exchange; returns the final status. A transport failure throws; a stop
// asked by the sink does not.
long perform(Exchange& exchange, const std::string& url, const FunMusicHeaders& headers, const Request& request,
             double timeout) {
    static CurlGlobal global;
    CURL* curl = curl_easy_init();
    if (!curl) throw pavo_base::RuntimeError("HTTP client could not start");
    exchange.curl = curl;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    list = curl_slist_append(list, "Expect:");
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const long limit_ms = std::max(1L, static_cast<long>(std::ceil(timeout * 1000)));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (limit_ms + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 262144L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    const CURLcode code = curl_easy_perform(curl);
    const long status = status_of(curl);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    exchange.curl = nullptr;
    if (code != CURLE_OK && code != CURLE_WRITE_ERROR)
        throw pavo_base::RuntimeError(std::string("HTTP 请求失败：") + curl_easy_strerror(code));
    return status;
}

std::string content_type_of(const Dict& headers) {
    for (auto [name, value] : headers)
        if (pavo_base::lower(name) == "content-type") return pavo_base::lower(pavo_base::text_form(value));
    return {};
}

std::string decode_text(const std::string& bytes) {
    std::string text;
    std::size_t pos = 0;
    while (pos < bytes.size()) pavo_base::append_utf8(text, pavo_base::decode_utf8(bytes, pos));
    return text;
}

Value parse_body(const std::string& bytes) {
    const std::string text = decode_text(bytes);
    if (text.empty()) return Dict();
    auto parsed = pavo_base::parse_json(text);
    if (parsed) return *parsed;
    return Dict{{"message", text}};
}

std::string host_of(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) return pavo_base::lower(rest.substr(1, rest.find(']') - 1));
    return pavo_base::lower(rest.substr(0, rest.find(':')));
}

bool write_all(int fd, const char* data, std::size_t n, int& error) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool is_success(long status) {
    return status >= 200 && status < 300;
}

bool audio_content_type(const std::string& type) {
    return type.empty() || type.starts_with("audio/") || type.find("octet-stream") != std::string::npos;
}

} // namespace

bool is_web_address(std::string_view url) {
    const std::string lowered = pavo_base::lower(url.substr(0, 8));
    return lowered.starts_with("http://") || lowered.starts_with("https://");
}

bool url_may_carry_key(std::string_view url) {
    const std::string lowered = pavo_base::lower(url.substr(0, 8));
    if (lowered.starts_with("https://")) return true;
    if (!lowered.starts_with("http://")) return false;
    const std::string host = host_of(url);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return host == "localhost" || host == "::1";
}

FunMusicAnswer fun_music_json_request(const std::string& url, const Dict& body, FunMusicHeaders& headers,
                                      double timeout) {
    const std::string text = pavo_base::to_json(body);
    std::string received;
    Exchange exchange;
    exchange.sink = [&](const char* data, std::size_t n) {
        received.append(data, n);
        return true;
    };
    FunMusicAnswer answer;
    answer.status = perform(exchange, url, headers, Request{"POST", &text, false}, timeout);
    answer.headers = exchange.headers;
    answer.body = parse_body(received);
    return answer;
}

CappedDownload capped_download(const std::string& url, const fs::path& destination, const FunMusicHeaders& headers,
                               std::int64_t cap, double timeout, const DownloadAccept& accept) {
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw fs::filesystem_error("open", destination, std::error_code(errno, std::generic_category()));
    CappedDownload result;
    int write_error = 0;
    bool head_seen = false;
    Exchange exchange;
    exchange.sink = [&](const char* data, std::size_t n) {
        if (!head_seen) {
            // The head is complete: an answer refused by its head writes nothing.
            head_seen = true;
            const long status = status_of(exchange.curl);
            if (!is_success(status) || (accept && !accept(status, content_type_of(exchange.headers)))) {
                result.refused = true;
                return false;
            }
        }
        if (result.size + static_cast<std::int64_t>(n) > cap) {
            result.too_large = true;
            return false;
        }
        if (!write_all(fd, data, n, write_error)) return false;
        result.size += static_cast<std::int64_t>(n);
        return true;
    };
    try {
        result.status = perform(exchange, url, headers, Request{}, timeout);
    } catch (...) {
        ::close(fd);
        throw;
    }
    const int synced = ::fsync(fd);
    const int sync_errno = errno;
    ::close(fd);
    result.content_type = content_type_of(exchange.headers);
    if (write_error)
        throw fs::filesystem_error("write", destination, std::error_code(write_error, std::generic_category()));
    if (synced != 0)
        throw fs::filesystem_error("fsync", destination, std::error_code(sync_errno, std::generic_category()));
    return result;
}

std::tuple<long, std::string, std::int64_t> fun_music_download_audio(const std::string& url,
                                                                     const fs::path& destination, double timeout) {
    const CappedDownload got = capped_download(
        url, destination, {{"Accept", "audio/*,application/octet-stream"}, {"User-Agent", "Pavo/1.0"}},
        FUN_MUSIC_MAX_AUDIO_BYTES, timeout, [](long, const std::string& type) { return audio_content_type(type); });
    if (!is_success(got.status)) throw FunMusicProviderError("音频下载失败，HTTP " + std::to_string(got.status) + "。");
    if (!audio_content_type(got.content_type)) throw FunMusicProviderError("下载结果的 Content-Type 不是音频。");
    if (got.too_large) throw FunMusicProviderError("音频超过 200 MB 安全上限。");
    if (got.size <= 0) throw FunMusicProviderError("下载的音频文件为空。");
    return {got.status, got.content_type, got.size};
}

} // namespace pavo_providers::music
