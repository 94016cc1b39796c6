#include "pdf_worker/prescan.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>

namespace pdf_worker {

namespace {

using Sink = std::function<void(std::string_view)>;

// Inflates `input` through `stages` chained zlib decoders and returns how many
// bytes the last one yields, stopping once that passes `most`; `sink`, when
// set, sees what the last one yields.
class InflateChain {
public:
    InflateChain(int stages, std::uint64_t most, Sink sink = {})
        : streams_(static_cast<std::size_t>(stages)), most_(most), sink_(std::move(sink)) {
        for (z_stream& z : streams_) {
            z = z_stream{};
            if (inflateInit2(&z, 15 + 32) != Z_OK) failed_ = true;
        }
        buffers_.assign(streams_.size(), std::vector<unsigned char>(1 << 16));
    }
    ~InflateChain() {
        for (z_stream& z : streams_) inflateEnd(&z);
    }
    std::uint64_t run(std::string_view input) {
        if (!failed_) feed(0, reinterpret_cast<const unsigned char*>(input.data()), input.size());
        return total_;
    }
    // How much of the input the first decoder read.
    std::uint64_t consumed() const { return streams_.empty() ? 0 : streams_.front().total_in; }

private:
    // Returns false when the chain is done (a stream ended, failed, or the count passed `most`).
    bool feed(std::size_t stage, const unsigned char* data, std::size_t size) {
        z_stream& z = streams_[stage];
        z.next_in = const_cast<unsigned char*>(data);
        z.avail_in = static_cast<uInt>(size);
        while (true) {
            z.next_out = buffers_[stage].data();
            z.avail_out = static_cast<uInt>(buffers_[stage].size());
            const int r = inflate(&z, Z_NO_FLUSH);
            const std::size_t produced = buffers_[stage].size() - z.avail_out;
            if (produced > 0) {
                if (stage + 1 < streams_.size()) {
                    if (!feed(stage + 1, buffers_[stage].data(), produced)) return false;
                } else {
                    if (sink_) sink_({reinterpret_cast<const char*>(buffers_[stage].data()), produced});
                    if ((total_ += produced) > most_) return false;
                }
            }
            if (r == Z_STREAM_END) return false;
            if (r != Z_OK && r != Z_BUF_ERROR) return false;
            if (produced == 0 && (z.avail_in == 0 || r == Z_BUF_ERROR)) return true;
        }
    }

    std::vector<z_stream> streams_;
    std::vector<std::vector<unsigned char>> buffers_;
    std::uint64_t most_;
    Sink sink_;
    std::uint64_t total_ = 0;
    bool failed_ = false;
};

// Follows the "q" and "Q" operators of a content stream fed in pieces, past
// strings, comments and inline image data, where the same letters are no
// operators.
class StateNesting {
public:
    void feed(std::string_view bytes) {
        for (const char c : bytes) step(c);
    }
    void finish() { end_token(); }
    std::uint64_t deepest() const { return deepest_; }
    std::uint64_t left_open() const { return depth_; }

private:
    enum class Mode { code, comment, string, hex, image_data };

    static bool is_white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
    static bool is_delimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0'; }

    void step(char c) {
        switch (mode_) {
            case Mode::comment:
                if (c == '\n' || c == '\r') mode_ = Mode::code;
                return;
            case Mode::string:
                if (escaped_) {
                    escaped_ = false;
                } else if (c == '\\') {
                    escaped_ = true;
                } else if (c == '(') {
                    ++parens_;
                } else if (c == ')' && --parens_ == 0) {
                    mode_ = Mode::code;
                }
                return;
            case Mode::hex:
                if (c == '>') mode_ = Mode::code;
                return;
            case Mode::image_data:
                // The data ends at white space, "EI", and white space or a delimiter.
                image_match_ = match_image_end(c);
                if (image_match_ == 4) {
                    image_match_ = 0;
                    mode_ = Mode::code;
                    step(c);
                }
                return;
            case Mode::code: break;
        }
        if (angle_open_) {
            // One "<" opens a hex string; two a dictionary.
            angle_open_ = false;
            if (c != '<') {
                mode_ = c == '>' ? Mode::code : Mode::hex;
                return;
            }
            return;
        }
        if (is_white(c) || is_delimiter(c)) {
            end_token();
            if (c == '%') mode_ = Mode::comment;
            if (c == '(') {
                mode_ = Mode::string;
                parens_ = 1;
            }
            if (c == '<') angle_open_ = true;
            return;
        }
        if (token_.size() < 3) token_.push_back(c);
        else long_token_ = true;
    }

    void end_token() {
        if (!token_.empty() && !long_token_) {
            if (token_ == "q") {
                deepest_ = std::max(deepest_, ++depth_);
            } else if (token_ == "Q") {
                if (depth_ > 0) --depth_;
            } else if (token_ == "ID") {
                mode_ = Mode::image_data;
                image_match_ = 1; // the one white space after "ID" is the data's start
            }
        }
        token_.clear();
        long_token_ = false;
    }

    // Steps through white space, "E", "I", then white space or a delimiter.
    int match_image_end(char c) const {
        switch (image_match_) {
            case 0: return is_white(c) ? 1 : 0;
            case 1: return c == 'E' ? 2 : (is_white(c) ? 1 : 0);
            case 2: return c == 'I' ? 3 : (is_white(c) ? 1 : 0);
            default: return (is_white(c) || is_delimiter(c)) ? 4 : 0;
        }
    }

    Mode mode_ = Mode::code;
    std::string token_;
    bool long_token_ = false;
    bool escaped_ = false;
    bool angle_open_ = false;
    int parens_ = 0;
    int image_match_ = 0;
    std::uint64_t depth_ = 0;
    std::uint64_t deepest_ = 0;
};

} // namespace

std::vector<std::string> filters_of(std::string_view dict) {
    std::vector<std::string> names;
    const std::size_t at = dict.find("/Filter");
    if (at == std::string_view::npos) return names;
    std::size_t i = at + 7;
    while (i < dict.size() && std::isspace(static_cast<unsigned char>(dict[i]))) ++i;
    const bool array = i < dict.size() && dict[i] == '[';
    if (array) ++i;
    while (i < dict.size()) {
        while (i < dict.size() && std::isspace(static_cast<unsigned char>(dict[i]))) ++i;
        if (i >= dict.size() || dict[i] != '/') break;
        std::size_t e = i + 1;
        while (e < dict.size() && !std::isspace(static_cast<unsigned char>(dict[e])) &&
               !std::strchr("/[]<>()", dict[e]))
            ++e;
        names.emplace_back(dict.substr(i + 1, e - i - 1));
        i = e;
        if (!array) break;
    }
    return names;
}

namespace {

// Calls `visit(data, flate)` for each stream of `pdf` that text extraction
// decodes (no image; every filter Flate, `flate` of them, or none) with the
// bytes from its data on, and takes back how far the visit read, until `visit`
// says to stop.
template <typename Visit>
void for_each_text_stream(std::string_view pdf, Visit&& visit) {
    // Bytes before `floor` were looked at already: the keyword before and the
    // data a stream's decoding read. Each byte is looked at a bounded number
    // of times, so the look is linear in the file however its keywords repeat.
    std::size_t floor = 0;
    for (std::size_t at = pdf.find("stream"); at != std::string_view::npos; at = pdf.find("stream", at + 6)) {
        if (at < floor) continue; // inside the data of a stream decoded already
        const std::size_t lower = floor;
        floor = at + 6;
        // "stream" after a dictionary's ">>" and before an end of line opens the data.
        std::size_t before = at;
        while (before > lower && std::isspace(static_cast<unsigned char>(pdf[before - 1]))) --before;
        if (before < lower + 2 || pdf.substr(before - 2, 2) != ">>") continue;
        std::size_t data = at + 6;
        if (data < pdf.size() && pdf[data] == '\r') ++data;
        if (data < pdf.size() && pdf[data] == '\n') ++data;
        if (data == at + 6) continue;
        const std::size_t window = std::min<std::size_t>(before - lower, 1 << 20);
        std::string_view dict = pdf.substr(before - window, window);
        if (const std::size_t obj = dict.rfind("obj"); obj != std::string_view::npos) dict.remove_prefix(obj);
        if (dict.find("/Image") != std::string_view::npos) continue; // image data is never decoded for text
        const std::vector<std::string> filters = filters_of(dict);
        int flate = 0;
        for (const std::string& f : filters) {
            if (f != "FlateDecode" && f != "Fl") break;
            ++flate;
        }
        if (!filters.empty() && flate == 0) continue; // a filter text extraction never reads
        const std::optional<std::size_t> read = visit(pdf.substr(data), std::min(flate, 8));
        if (!read) return;
        floor = std::max<std::size_t>(floor, data + *read);
    }
}

} // namespace

std::uint64_t decoded_stream_bytes(std::string_view pdf, std::uint64_t most) {
    std::uint64_t total = 0;
    for_each_text_stream(pdf, [&](std::string_view data, int flate) -> std::optional<std::size_t> {
        if (flate == 0) return 0;
        InflateChain chain(flate, most - total);
        total += chain.run(data);
        if (total > most) return std::nullopt;
        return chain.consumed();
    });
    return total;
}

std::uint64_t graphics_state_depth(std::string_view pdf, std::uint64_t most) {
    std::uint64_t deepest = 0, most_left_open = 0, inflated = 0;
    for_each_text_stream(pdf, [&](std::string_view data, int flate) -> std::optional<std::size_t> {
        StateNesting nesting;
        std::size_t read = 0;
        if (flate == 0) {
            read = std::min(data.find("endstream"), data.size());
            nesting.feed(data.substr(0, read));
        } else {
            InflateChain chain(flate, most - inflated, [&](std::string_view piece) { nesting.feed(piece); });
            inflated += chain.run(data);
            read = chain.consumed();
        }
        nesting.finish();
        deepest = std::max(deepest, nesting.deepest());
        most_left_open = std::max(most_left_open, nesting.left_open());
        if (inflated > most) return std::nullopt;
        return read;
    });
    if (most_left_open == 0) return deepest;
    // The longest /Contents array: a page may name the stream that leaves the
    // most open that many times.
    std::uint64_t longest = 1;
    std::size_t at = pdf.find("/Contents");
    while (at != std::string_view::npos) {
        std::size_t i = at + 9;
        while (i < pdf.size() && std::isspace(static_cast<unsigned char>(pdf[i]))) ++i;
        if (i < pdf.size() && pdf[i] == '[') {
            std::uint64_t refs = 0;
            for (++i; i < pdf.size() && pdf[i] != ']'; ++i)
                if (pdf[i] == 'R') ++refs;
            longest = std::max(longest, refs);
        }
        at = pdf.find("/Contents", i); // past the array: each byte is counted once
    }
    return deepest + most_left_open * longest;
}

} // namespace pdf_worker
