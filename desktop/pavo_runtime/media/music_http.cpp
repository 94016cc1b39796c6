#include "pavo_runtime/media/music_http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"

namespace pavo_providers::music {

using pavo_base::Dict;
using pavo_base::Value;

namespace {

struct Transfer {
    MusicExchange* exchange = nullptr;
    CURL* curl = nullptr;
};

long status_of(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status == 0 ? 200 : status;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    MusicExchange* exchange = static_cast<Transfer*>(user)->exchange;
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
    auto* transfer = static_cast<Transfer*>(user);
    transfer->exchange->status = status_of(transfer->curl);
    return transfer->exchange->sink(data, size * count) ? size * count : 0;
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

} // namespace

bool perform_music_exchange(MusicExchange& exchange, const std::string& url, const MusicHeaders& headers,
                            const MusicRequest& request, double timeout) {
    static CurlGlobal global;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) throw pavo_base::RuntimeError("HTTP client could not start");
    CURL* curl = handle.get();
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    // Only the given headers: curl adds none of its own that are not needed.
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    Transfer transfer{&exchange, curl};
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
    // The limit holds for each wait for data, not for the whole transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (limit_ms + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 262144L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode code = curl_easy_perform(curl);
    exchange.status = status_of(curl);
    const bool stopped = code == CURLE_WRITE_ERROR;
    if (code != CURLE_OK && !stopped)
        throw pavo_base::RuntimeError(std::string("HTTP 请求失败：") + curl_easy_strerror(code));
    return stopped;
}

std::string content_type_of(const Dict& headers) {
    for (auto [name, value] : headers)
        if (pavo_base::lower(name) == "content-type") return pavo_base::lower(pavo_base::text_form(value));
    return {};
}

Value parse_music_body(const std::string& bytes) {
    if (bytes.empty()) return Dict();
    std::string text;
    std::size_t pos = 0;
    while (pos < bytes.size()) pavo_base::append_utf8(text, pavo_base::decode_utf8(bytes, pos));
    auto parsed = pavo_base::parse_json(text);
    if (parsed) return *parsed;
    return Dict{{"message", text}};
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

} // namespace pavo_providers::music
