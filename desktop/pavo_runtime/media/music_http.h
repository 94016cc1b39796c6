// The HTTP exchange the music providers share, on the program's one transfer: only the headers
// given, an optional body, redirects within http(s), and a time limit for the
// connection and for each wait for data. Bodies go to a sink as they come.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::media::music {

using MusicHeaders = std::vector<std::pair<std::string, std::string>>;

struct MusicExchange {
    // The final answer's status (200 when the server sent none), known from
    // the first body chunk on.
    long status = 0;
    pavo_base::Dict headers;                            // the final answer's headers; a redirect's do not count
    std::function<bool(const char*, std::size_t)> sink; // false stops the transfer
};

struct MusicRequest {
    const char* method = "GET";
    const std::string* body = nullptr;
    bool follow_redirects = true;
};

// Runs one exchange. A transport failure throws RuntimeError ("HTTP 请求失败：…");
// a stop asked by the sink does not, and the answer is true then.
bool perform_music_exchange(MusicExchange& exchange, const std::string& url, const MusicHeaders& headers,
                            const MusicRequest& request, double timeout);

// The lower-cased Content-Type of the headers, or empty.
std::string content_type_of(const pavo_base::Dict& headers);
// A body read as UTF-8 (bad bytes replaced): its JSON value when it is JSON,
// {"message": text} otherwise, and {} when empty.
pavo_base::Value parse_music_body(const std::string& bytes);
// Writes all of `data`, retrying interrupted writes; false with `error` set on failure.
bool write_all(int fd, const char* data, std::size_t n, int& error);

} // namespace pavo_runtime::media::music
