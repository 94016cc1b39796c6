#pragma once
// Server-sent-event text handling shared by every stream converter: incremental
// UTF-8 decoding of upstream bytes, cutting the decoded text into events, and
// reading "field: value" lines. Everything here is a pure function of the bytes
// seen so far, so how the upstream split its body never changes the result.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::proxy_transform::sse {

// Appends `chunk` to `buffer`, decoding UTF-8 incrementally. An incomplete
// sequence at the end of the chunk (at most 3 bytes) is kept in `remainder` and
// completed by the next call; invalid bytes become U+FFFD (one per maximal
// invalid subpart, as a decoder given the whole body at once would produce).
void push_utf8_chunk(std::string& buffer, std::string& remainder, std::string_view chunk);

// The text from `start` to the earliest event delimiter ("\r\n\r\n" or "\n\n"),
// read without erasing, so a converter can walk a large buffer and compact it
// once; `start` moves past the delimiter. None, `start` untouched, without one.
// `scan_from` (at least `start`) says where the search for the delimiter may
// begin: the bytes before it were searched before and hold none, so a converter
// fed an event in many small pieces looks at each byte a bounded number of times.
std::optional<std::string_view> next_sse_event(std::string_view buffer, std::size_t& start);
std::optional<std::string_view> next_sse_event(std::string_view buffer, std::size_t& start, std::size_t scan_from);
// Where the next search may begin once a search of the whole buffer from
// `start` found no delimiter (a delimiter may start in its last bytes).
std::size_t resume_scan_at(std::string_view buffer, std::size_t start);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// "field: rest" -> rest, "field:rest" -> rest, anything else -> none.
std::optional<std::string_view> strip_sse_field(std::string_view line, std::string_view field);

// Splits event text into lines at "\n", removing a "\r" before each "\n".
// Text after the last "\n" is a line too.
std::vector<std::string_view> split_lines(std::string_view text);

// The parts of one event that the converters read: the last "event" name
// (trimmed) and the data lines in order (untrimmed).
struct ParsedEvent {
    std::optional<std::string> name;
    std::vector<std::string_view> data_lines;
    std::string joined_data() const; // data lines joined with "\n"
};
ParsedEvent parse_event(std::string_view text);

} // namespace brindle::proxy_transform::sse
