#include "pdf_worker/prescan.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace pdf_worker {

namespace {

// Inflates `input` through `stages` chained zlib decoders and returns how many
// bytes the last one yields, stopping once that passes `most`.
class InflateChain {
public:
    InflateChain(int stages, std::uint64_t most) : streams_(static_cast<std::size_t>(stages)), most_(most) {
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
                } else if ((total_ += produced) > most_) {
                    return false;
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
    std::uint64_t total_ = 0;
    bool failed_ = false;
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

std::uint64_t decoded_stream_bytes(std::string_view pdf, std::uint64_t most) {
    std::uint64_t total = 0;
    // Bytes before `floor` were looked at already: the keyword before and the
    // data a stream's decoding read. Each byte is looked at a bounded number
    // of times, so the look is linear in the file however its keywords repeat.
    std::size_t floor = 0;
    for (std::size_t at = pdf.find("stream"); at != std::string_view::npos && total <= most;
         at = pdf.find("stream", at + 6)) {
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
        int flate = 0;
        for (const std::string& f : filters_of(dict)) {
            if (f != "FlateDecode" && f != "Fl") break;
            ++flate;
        }
        if (flate == 0) continue;
        InflateChain chain(std::min(flate, 8), most - total);
        total += chain.run(pdf.substr(data));
        floor = std::max<std::size_t>(floor, data + chain.consumed());
    }
    return total;
}

} // namespace pdf_worker
