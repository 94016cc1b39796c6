#include "pavo_download/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "pavo_base/text.h"

namespace pavo_download {
namespace {

std::string lowered(std::string_view s) {
    return pavo_base::lower(s);
}

// The host of an absolute address, without user, port or brackets.
std::string host_of(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with("[")) return lowered(rest.substr(1, rest.find(']') - 1));
    return lowered(rest.substr(0, rest.find(':')));
}

bool loopback_host(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

struct Stream {
    const TransferHandlers& handlers;
    CURL* curl = nullptr;
    bool https_only = false;
    long status = 0;
    bool stopped = false;
    std::string refused; // a redirect that leaves the rules
    std::exception_ptr error;
};

// A Location of a redirect: relative ones stay where they are; absolute and
// scheme-relative ones must be addresses a download may use.
bool redirect_allowed(Stream& s, std::string_view location) {
    location = pavo_base::strip(location);
    std::string target;
    const std::string lower = lowered(location.substr(0, 8));
    if (lower.starts_with("http://") || lower.starts_with("https://")) {
        target = std::string(location);
    } else if (location.starts_with("//")) {
        const char* current = nullptr;
        curl_easy_getinfo(s.curl, CURLINFO_EFFECTIVE_URL, &current);
        const std::string here = current ? current : "";
        target = here.substr(0, here.find("://") + 1) + std::string(location);
    } else if (location.find("://") != std::string_view::npos) {
        target = std::string(location); // another scheme: refused below
    } else {
        return true;
    }
    if (download_address_allowed(target, s.https_only)) return true;
    s.refused = "redirect to " + target + " refused: only https, or http on this machine";
    return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    const std::string_view line(data, size * count);
    try {
        if (line.starts_with("HTTP/")) {
            const std::size_t sp = line.find(' ');
            s->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        } else if (s->status >= 300 && s->status < 400 && lowered(line.substr(0, 9)) == "location:") {
            if (!redirect_allowed(*s, line.substr(9))) return 0;
        }
        if (s->handlers.on_header) s->handlers.on_header(line);
        return size * count;
    } catch (...) {
        s->error = std::current_exception();
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    try {
        if (!s->handlers.on_body || s->handlers.on_body(std::string_view(data, size * count))) return size * count;
    } catch (...) {
        s->error = std::current_exception();
    }
    s->stopped = true;
    return 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* s = static_cast<Stream*>(user);
    try {
        if (!s->handlers.on_progress || s->handlers.on_progress()) return 0;
    } catch (...) {
        s->error = std::current_exception();
    }
    s->stopped = true;
    return 1;
}

} // namespace

bool download_address_allowed(std::string_view url, bool https_only) {
    const std::string lower = lowered(url.substr(0, 8));
    if (lower.starts_with("https://")) return !host_of(url).empty();
    if (lower.starts_with("http://")) return !https_only && loopback_host(host_of(url));
    return false;
}

TransferResult transfer(const TransferRequest& request, const TransferHandlers& handlers) {
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    TransferResult result;
    if (!download_address_allowed(request.url, request.https_only)) {
        result.error = result.error_kind = "address refused: only https, or http on this machine: " + request.url;
        result.address_refused = true;
        result.curl_code = CURLE_UNSUPPORTED_PROTOCOL;
        return result;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
    CURL* h = curl.get();
    Stream stream{handlers, h, request.https_only};
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never from https down to http; http hops are checked in on_header.
    const bool secure = lowered(request.url.substr(0, 8)).starts_with("https://");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure || request.https_only ? "https" : "http,https");
    if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, request.fail_on_error ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    if (!request.ca_path.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, request.ca_path.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_seconds * 1000));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request.stall_seconds)));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, request.read_size);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &stream);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stream);
    const CURLcode rc = curl_easy_perform(h);
    if (stream.error) std::rethrow_exception(stream.error);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    result.ok = rc == CURLE_OK;
    result.stopped = stream.stopped;
    result.http_error = rc == CURLE_HTTP_RETURNED_ERROR;
    result.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    result.curl_code = rc;
    result.address_refused = !stream.refused.empty() || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT;
    if (rc != CURLE_OK) result.error_kind = curl_easy_strerror(rc);
    if (!stream.refused.empty()) result.error = result.error_kind = stream.refused;
    else if (rc != CURLE_OK) result.error = error[0] ? error : curl_easy_strerror(rc);
    return result;
}

} // namespace pavo_download
