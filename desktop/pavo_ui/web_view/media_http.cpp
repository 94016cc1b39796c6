/*
 * Reads HTTP request heads, works out byte ranges and writes answers to a socket. A head goes
 * through parse_head into a Request, path_parts splits its target, resolve_range turns its Range
 * text into a status with inclusive bounds, and answer_head puts these into the reply's head.
 * send_all carries the bytes, also for the short replies of send_plain. Nothing here keeps state
 * or closes the descriptor, which stays with the caller.
 */
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "pavo_ui/web_view/codec.h"
#include "pavo_ui/web_view/media_server_internal.h"

namespace pavo_ui::web_view::media_detail {
namespace {

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A run of ASCII digits as a number; values beyond the integer range count as
// larger than any file.
std::uintmax_t digits_value(std::string_view d) {
    std::uintmax_t v = 0;
    for (char c : d) {
        // Tested before the multiplication, with room for a digit of 9, so v cannot wrap round;
        // resolve_range then cuts the saturated value down to the file.
        if (v > (UINTMAX_MAX - 9) / 10) return UINTMAX_MAX;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

// True for an empty text as well, which lets resolve_range take "500-" and "-200" with one side
// left out.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The kernel may take just a part, so the loop drops what went out and sends the rest. A timeout,
// or a full buffer on a non-blocking descriptor, ends it with false. MSG_NOSIGNAL makes a closed
// peer an error instead of a SIGPIPE, which by default ends the process.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void send_plain(int fd, int status, std::string_view reason) {
    std::string body = std::to_string(status) + " " + std::string(reason) + "\n";
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                       "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body;
    send_all(fd, text);
}

std::optional<Request> parse_head(int fd, std::string_view head) {
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    // The method ends at the first space and the target at the last, so a line with fewer than two
    // spaces gives no request.
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    Request r{.fd = fd,
              .method = std::string(line.substr(0, sp1)),
              .target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1))};
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view h = head.substr(pos, end - pos);
        // The head comes without its closing blank line, so its last header has no CR LF; end + 2
        // then lies past the head and ends the loop.
        pos = end + 2;
        auto colon = h.find(':');
        if (colon == std::string_view::npos) continue;
        if (lower_ascii(trim_ascii(h.substr(0, colon))) == "range")
            r.range = std::string(trim_ascii(h.substr(colon + 1)));
    }
    return r;
}

Range resolve_range(std::string_view header, std::uintmax_t size) {
    Range r{.status = 200, .start = 0, .end = size > 0 ? size - 1 : 0};
    if (size == 0 || !header.starts_with("bytes=")) return r;
    std::string_view spec = header.substr(6);
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return r;
    std::string_view first = spec.substr(0, dash), last = spec.substr(dash + 1);
    // What is not understood keeps status 200 and the whole content. So does a list such as
    // "bytes=0-1,5-6": the text after its first dash is "1,5-6", which is not all digits.
    if (!all_digits(first) || !all_digits(last)) return r;
    if (!first.empty()) {
        r.start = std::min(digits_value(first), size - 1);
        r.end = last.empty() ? size - 1 : std::min(digits_value(last), size - 1);
    } else if (!last.empty()) {
        // The last so many bytes: with size 1000, "-200" gives 800 to 999 and "-5000" is cut to
        // the whole file. "-0" puts start at 1000, past end 999, and becomes 416.
        std::uintmax_t length = std::min(digits_value(last), size);
        r.start = size - length;
        r.end = size - 1;
    }
    r.status = r.start > r.end ? 416 : 206;
    return r;
}

std::string reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 416: return "Range Not Satisfiable";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        // 400 has no entry and would end here, so its reason has to be passed to send_plain by the
        // caller.
        default: return "Internal Server Error";
    }
}

// The parts are views into `target`, whose text must outlive them. Slashes at both ends go, but an
// empty part inside stays: "/a//b/?x" gives "a", "" and "b".
std::vector<std::string_view> path_parts(std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    while (!target.empty() && target.back() == '/') target.remove_suffix(1);
    std::vector<std::string_view> parts;
    if (target.empty()) return parts;
    std::size_t pos = 0;
    while (true) {
        auto slash = target.find('/', pos);
        parts.push_back(target.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return parts;
}

// `length` is passed in because start and end are both 0 for empty content as well as for a single
// byte.
std::string answer_head(const Range& range, std::uintmax_t size, std::uintmax_t length, const std::string& mime_type) {
    std::string head = "HTTP/1.1 " + std::to_string(range.status) + " " + reason_of(range.status) +
                       "\r\nContent-Type: " + mime_type + "\r\nContent-Length: " + std::to_string(length) +
                       "\r\nAccept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\n"
                       "X-Content-Type-Options: nosniff\r\nCache-Control: private, max-age=3600\r\n";
    if (range.status == 206)
        head += "Content-Range: bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" +
                std::to_string(size) + "\r\n";
    return head + "Connection: close\r\n\r\n";
}

} // namespace pavo_ui::web_view::media_detail
