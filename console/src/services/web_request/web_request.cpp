#include "services/web_request/web_request.h"
#include "services/web_request/text.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace brindle::services::web_request {

namespace {

using text::trim;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const Request* request = nullptr;
    Response* response = nullptr;
    long pending_status = 0;
    bool head_done = false;
    bool stopped_on_purpose = false;
    HeaderList pending_headers;
};

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new head (after a redirect or a 1xx answer) starts over.
        t->pending_headers.clear();
        auto sp = line.find(' ');
        t->pending_status =
            sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        bool follows = t->request->max_redirects > 0 && is_redirect(t->pending_status);
        if (t->pending_status >= 200 && !follows) {
            t->head_done = true;
            t->response->status = static_cast<std::uint16_t>(t->pending_status);
            t->response->headers = t->pending_headers;
            t->response->head_at = std::chrono::steady_clock::now();
            if (t->request->stop_at == StopAt::Head) {
                t->stopped_on_purpose = true;
                return 0;
            }
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->pending_headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (n == 0) return 0;
    t->response->body.append(data, n);
    if (t->request->stop_at == StopAt::FirstChunk && t->response->status >= 200 && t->response->status < 300) {
        t->response->got_chunk = true;
        t->stopped_on_purpose = true;
        return 0;
    }
    return n;
}

Failure classify(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return Failure::Timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR: return Failure::Connect;
        default: return Failure::Other;
    }
}

} // namespace

namespace {

Response perform_on(CURL* h, const Request& request) {
    Response response;
    if (!h) {
        response.failure = Failure::Other;
        response.error = "failed to create a curl handle";
        return response;
    }
    curl_easy_reset(h); // keeps the handle's open connections
    Transfer t{&request, &response};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.accept_compressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (request.max_redirects > 0) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
    }
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    struct curl_slist* headers = nullptr;
    bool has_accept_encoding = false;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
        std::string lower;
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "accept-encoding") has_accept_encoding = true;
    }
    // curl answers POST bodies with "Expect: 100-continue" unless told not to.
    headers = curl_slist_append(headers, "Expect:");
    if (has_accept_encoding) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (request.proxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, request.proxy->url.c_str());
        if (request.proxy->username) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxy->username->c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxy->password.value_or("").c_str());
        }
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    CURLcode code = curl_easy_perform(h);
    curl_slist_free_all(headers);
    if (code == CURLE_OK || t.stopped_on_purpose) {
        if (!t.head_done) {
            long status = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            response.status = static_cast<std::uint16_t>(status);
            response.head_at = std::chrono::steady_clock::now();
        }
        return response;
    }
    response.failure = classify(code);
    response.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    if (!t.head_done) response.status = 0;
    return response;
}

} // namespace

Response perform(const Request& request) {
    Session session;
    return session.perform(request);
}

Session::Session() {
    global_init();
    handle_ = curl_easy_init();
}

Session::~Session() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Response Session::perform(const Request& request) {
    return perform_on(static_cast<CURL*>(handle_), request);
}

std::string status_text(std::uint16_t status) {
    const char* phrase = nullptr;
    switch (status) {
        case 100: phrase = "Continue"; break;
        case 101: phrase = "Switching Protocols"; break;
        case 200: phrase = "OK"; break;
        case 201: phrase = "Created"; break;
        case 202: phrase = "Accepted"; break;
        case 203: phrase = "Non Authoritative Information"; break;
        case 204: phrase = "No Content"; break;
        case 205: phrase = "Reset Content"; break;
        case 206: phrase = "Partial Content"; break;
        case 300: phrase = "Multiple Choices"; break;
        case 301: phrase = "Moved Permanently"; break;
        case 302: phrase = "Found"; break;
        case 303: phrase = "See Other"; break;
        case 304: phrase = "Not Modified"; break;
        case 307: phrase = "Temporary Redirect"; break;
        case 308: phrase = "Permanent Redirect"; break;
        case 400: phrase = "Bad Request"; break;
        case 401: phrase = "Unauthorized"; break;
        case 402: phrase = "Payment Required"; break;
        case 403: phrase = "Forbidden"; break;
        case 404: phrase = "Not Found"; break;
        case 405: phrase = "Method Not Allowed"; break;
        case 406: phrase = "Not Acceptable"; break;
        case 408: phrase = "Request Timeout"; break;
        case 409: phrase = "Conflict"; break;
        case 410: phrase = "Gone"; break;
        case 413: phrase = "Payload Too Large"; break;
        case 415: phrase = "Unsupported Media Type"; break;
        case 422: phrase = "Unprocessable Entity"; break;
        case 429: phrase = "Too Many Requests"; break;
        case 500: phrase = "Internal Server Error"; break;
        case 501: phrase = "Not Implemented"; break;
        case 502: phrase = "Bad Gateway"; break;
        case 503: phrase = "Service Unavailable"; break;
        case 504: phrase = "Gateway Timeout"; break;
        default: break;
    }
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

bool url_is_parsable(const std::string& url, std::string* error) {
    global_init();
    CURLU* u = curl_url();
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
    curl_url_cleanup(u);
    if (rc == CURLUE_OK) return true;
    if (error) *error = curl_url_strerror(rc);
    return false;
}

} // namespace brindle::services::web_request
