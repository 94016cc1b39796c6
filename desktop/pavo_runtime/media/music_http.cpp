/*
 * One blocking HTTP exchange for the music providers, with helpers for reading its answer and
 * writing bytes to a descriptor. The header callback collects status and headers, the body
 * callback passes each piece to the caller's sink, and the transfer's outcome then decides between
 * returning and throwing. The sink and headers belong to the MusicExchange, which must outlive the
 * call.
 */
#include "pavo_runtime/media/music_http.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_download/download.h"

namespace pavo_runtime::media::music {

using pavo_base::Dict;
using pavo_base::Value;

bool perform_music_exchange(MusicExchange& exchange, const std::string& url, const MusicHeaders& headers,
                            const MusicRequest& request, double timeout) {
    // The providers' addresses are their own (a local service among them).
    pavo_download::TransferRequest transfer =
        pavo_download::service_request(url, request.method, request.body, headers);
    // Only the given headers: curl adds none of its own that are not needed.
    transfer.headers.emplace_back("Expect", "");
    transfer.downgrade_redirects = true;
    transfer.max_redirects = request.follow_redirects ? 10 : 0;
    // Rounded up to whole milliseconds and never below one: 1.2345 becomes 1.235, and 0 becomes
    // 0.001.
    const double limit = std::max(0.001, std::ceil(timeout * 1000) / 1000);
    transfer.connect_seconds = limit;
    // The limit holds for each wait for data, not for the whole transfer.
    transfer.stall_seconds = limit;
    long status = 0;
    pavo_download::TransferHandlers handlers;
    handlers.on_header = [&](std::string_view line) {
        if (auto head = pavo_download::parse_status_line(line)) {
            status = head->status;
            // Every status line starts a new answer, so headers gathered from a redirect are
            // dropped here.
            exchange.headers.clear(); // only the final answer's headers count
        } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            // Only the first colon separates, so a value such as a URL keeps its own colons.
            exchange.headers.set(std::string(line.substr(0, colon)),
                                 std::string(pavo_base::strip(line.substr(colon + 1))));
        }
    };
    handlers.on_body = [&](std::string_view piece) {
        // Set before the sink runs, so the sink can tell an error body from audio.
        exchange.status = status == 0 ? 200 : status;
        return exchange.sink(piece.data(), piece.size());
    };
    const pavo_download::TransferResult result = pavo_download::transfer(transfer, handlers);
    exchange.status = result.status == 0 ? 200 : result.status;
    const bool stopped = result.outcome == pavo_download::Outcome::stopped;
    if (!result.ok() && !stopped) throw pavo_base::RuntimeError("HTTP 请求失败：" + result.error_kind);
    return stopped;
}

std::string content_type_of(const Dict& headers) {
    for (auto [name, value] : headers)
        if (pavo_base::lower(name) == "content-type") return pavo_base::lower(pavo_base::text_form(value));
    return {};
}

// JSON that is not an object comes back as it is, so callers must test for a Dict before reading
// members.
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
        // A write may take only part of the data; the next one continues at `done`.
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

} // namespace pavo_runtime::media::music
