// Reading an agent's output streams line by line.
//
// The app-server speaks one JSON message a line on stdout and writes its
// diagnostics on stderr; both are read to their end on threads of their own.
// A line ends at LF, CR LF or a lone CR (CR LF split across two reads is one
// ending), and a line longer than the cap is dropped whole so that a runaway
// agent cannot grow the reader's memory without bound.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace pavo_runtime::codex::app_server {

// Invalid UTF-8 reads as U+FFFD, as a text stream with replacement errors does.
std::string valid_utf8(std::string bytes);

class LineSplitter {
public:
    using OnLine = std::function<void(std::string&&)>;

    explicit LineSplitter(std::size_t cap) : cap_(cap) {}

    // Hands every line `data` completes to `on_line`.
    void feed(std::string_view data, const OnLine& on_line);
    // Hands over the last line when the stream ended without a line ending.
    void finish(const OnLine& on_line);

private:
    void emit(const OnLine& on_line);

    std::size_t cap_;
    std::string line_;
    bool after_cr_ = false;
    bool dropping_ = false;
};

// Reads `fd` until the end of the stream, handing each line to `on_line`;
// false on a read error. A negative `fd` is an empty stream.
bool read_lines(int fd, std::size_t cap, const LineSplitter::OnLine& on_line);

} // namespace pavo_runtime::codex::app_server
