/*
 * Turns a descriptor's bytes into lines: read_lines passes each block to a LineSplitter, whose
 * partial line and flags carry over between blocks, then flushes it at end of stream.
 */
#include "pavo_runtime/codex/app_server/stream_lines.h"

#include <unistd.h>

#include <cerrno>

#include "pavo_base/text.h"

namespace pavo_runtime::codex::app_server {

std::string valid_utf8(std::string bytes) {
    if (pavo_base::is_valid_utf8(bytes)) return bytes;
    std::string out;
    out.reserve(bytes.size());
    // decode_utf8 advances pos itself, so the loop has no increment.
    for (std::size_t pos = 0; pos < bytes.size();) pavo_base::append_utf8(out, pavo_base::decode_utf8(bytes, pos));
    return out;
}

void LineSplitter::feed(std::string_view data, const OnLine& on_line) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        // The LF check waits for the next byte, perhaps in a later call: "a\r" then "\nb" yields
        // no empty line between.
        if (after_cr_) {
            after_cr_ = false;
            if (data[pos] == '\n') {
                ++pos;
                continue;
            }
        }
        const std::size_t end = data.find_first_of("\r\n", pos);
        const std::size_t stop = end == std::string_view::npos ? data.size() : end;
        if (!dropping_) {
            // Tested before appending, so line_ never outgrows the cap: with cap 4, "abcd" is kept
            // and "abcde" dropped.
            if (line_.size() + (stop - pos) > cap_) {
                dropping_ = true;
                line_.clear();
                line_.shrink_to_fit();
            } else {
                line_.append(data.substr(pos, stop - pos));
            }
        }
        if (end == std::string_view::npos) return;
        after_cr_ = data[end] == '\r';
        emit(on_line);
        pos = end + 1;
    }
}

void LineSplitter::finish(const OnLine& on_line) {
    if (!line_.empty() || dropping_) emit(on_line);
}

void LineSplitter::emit(const OnLine& on_line) {
    if (!dropping_) on_line(std::move(line_));
    // A moved-from string has unspecified contents, so it is cleared before reuse.
    line_.clear();
    dropping_ = false;
}

bool read_lines(int fd, std::size_t cap, const LineSplitter::OnLine& on_line) {
    if (fd < 0) return true;
    LineSplitter splitter(cap);
    std::string buffer(64 * 1024, '\0');
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Skips finish, so an unfinished line is not delivered.
            return false;
        }
        splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), on_line);
    }
    splitter.finish(on_line);
    return true;
}

} // namespace pavo_runtime::codex::app_server
