// pdf-worker: reads one PDF for the document service's PDF adapter.
//
//   pdf-worker SETTINGS.json FILE.pdf
//
// Prints one JSON object on standard output:
//   {"pages": [{"page": 1, "paragraphs": [...], "text": "...",
//               "suspected_scan": false}, ...],
//    "tables": [], "metadata": {"page_count": N, "title": ..., ...}}
// Words are grouped into lines by their position on the page and lines into
// paragraphs at vertical gaps; a page with fewer visible characters than the
// settings' "min_text_chars" (20 by default) is a suspected scan. A file that
// cannot be read ends with exit status 1 and the reason on standard error.
//
// Hostile files cost bounded memory and time: before poppler reads anything,
// the Flate-encoded streams that text extraction decodes (all but images) are
// inflated once to count their size, and the file is refused when together they
// exceed the program folder's single-file size limit (a stream bomb inflates a
// few MB into GBs); the worker's address space is capped as a last guard.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_documents/limits.h"

using pavo_base::Dict;
using pavo_base::List;

namespace {

std::string utf8(const poppler::ustring& text) {
    const poppler::byte_array bytes = text.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

struct Word {
    std::string text;
    poppler::rectf box;
    bool space_after;
};

struct Line {
    std::string text;
    double top, bottom, height;
};

std::vector<Line> lines_of(const std::vector<poppler::text_box>& boxes) {
    std::vector<Line> lines;
    Line current{"", 0, 0, 0};
    bool open = false, space_pending = false;
    double last_right = 0;
    for (const poppler::text_box& box : boxes) {
        const poppler::rectf r = box.bbox();
        const double mid = r.y() + r.height() / 2;
        const bool same_line = open && mid > current.top && mid < current.bottom && r.x() >= last_right - r.height();
        if (!same_line) {
            if (open) lines.push_back(current);
            current = {"", r.y(), r.y() + r.height(), r.height()};
            open = true;
            space_pending = false;
        } else if (space_pending || r.x() - last_right > r.height() * 0.25) {
            current.text += " ";
        }
        current.text += utf8(box.text());
        current.top = std::min(current.top, r.y());
        current.bottom = std::max(current.bottom, r.y() + r.height());
        current.height = std::max(current.height, r.height());
        last_right = r.x() + r.width();
        space_pending = box.has_space_after();
    }
    if (open) lines.push_back(current);
    return lines;
}

std::vector<std::string> paragraphs_of(const std::vector<Line>& lines) {
    std::vector<std::string> paragraphs;
    if (lines.empty()) return paragraphs;
    std::vector<double> heights;
    for (const Line& l : lines) heights.push_back(l.height);
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const double typical = std::max(1.0, heights[heights.size() / 2]);
    std::string current = lines.front().text;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const double gap = lines[i].top - lines[i - 1].bottom;
        if (gap > typical * 0.6 || gap < -typical * 2) { // a blank line's worth, or a jump back up (a new column)
            paragraphs.push_back(current);
            current = lines[i].text;
        } else {
            current += "\n" + lines[i].text;
        }
    }
    paragraphs.push_back(current);
    return paragraphs;
}

std::size_t visible_chars(const std::string& text) {
    std::size_t n = 0, pos = 0;
    while (pos < text.size())
        if (!pavo_base::is_space(pavo_base::decode_utf8(text, pos))) ++n;
    return n;
}

// Inflates `input` through `stages` chained zlib decoders and returns how many
// bytes the last one yields, stopping once that passes `most`. `consumed` tells
// how much of `input` the first decoder read before its stream ended.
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

// The names of a stream dictionary's /Filter, in order.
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

// What the streams of the file that text extraction decodes inflate to, in
// total; counting stops once the total passes `most`.
std::uint64_t decoded_stream_bytes(std::string_view pdf, std::uint64_t most) {
    std::uint64_t total = 0;
    for (std::size_t at = pdf.find("stream"); at != std::string_view::npos && total <= most;
         at = pdf.find("stream", at + 6)) {
        // "stream" after a dictionary's ">>" and before an end of line opens the data.
        std::size_t before = at;
        while (before > 0 && std::isspace(static_cast<unsigned char>(pdf[before - 1]))) --before;
        if (before < 2 || pdf.substr(before - 2, 2) != ">>") continue;
        std::size_t data = at + 6;
        if (data < pdf.size() && pdf[data] == '\r') ++data;
        if (data < pdf.size() && pdf[data] == '\n') ++data;
        if (data == at + 6) continue;
        const std::size_t window = std::min<std::size_t>(before, 1 << 20);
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
    }
    return total;
}

// Messages go to the standard error that the worker started with; libraries
// that print on their own (poppler's "Out of memory" before it aborts) write
// to the null device instead, so the adapter shows only the worker's text.
int message_fd = 2;

void say(const char* text) {
    const std::size_t n = std::strlen(text);
    if (::write(message_fd, text, n) < 0 || ::write(message_fd, "\n", 1) < 0) {}
}

constexpr const char* kOutOfMemory = "PDF 解析所需内存超过限制，文件可能已损坏或是压缩炸弹。";

void on_abort(int) {
    say(kOutOfMemory);
    ::_exit(1);
}

int read_pdf(int argc, char** argv);

} // namespace

int main(int argc, char** argv) {
    const rlimit space{pavo_documents::PDF_WORKER_ADDRESS_SPACE, pavo_documents::PDF_WORKER_ADDRESS_SPACE};
    ::setrlimit(RLIMIT_AS, &space);
    message_fd = ::dup(2);
    if (message_fd < 0) message_fd = 2;
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
        ::dup2(null, 2);
        ::close(null);
    }
    ::signal(SIGABRT, on_abort);
    try {
        return read_pdf(argc, argv);
    } catch (const std::bad_alloc&) {
        say(kOutOfMemory);
    } catch (const std::exception& e) {
        say((std::string("PDF 解析失败：") + e.what()).c_str());
    }
    return 1;
}

namespace {

int read_pdf(int argc, char** argv) {
    // poppler's own diagnostics would end up in the message shown to the user.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    if (argc != 3) {
        say("用法：pdf-worker 设置文件 PDF文件");
        return 2;
    }
    std::int64_t min_chars = 20;
    if (auto bytes = pavo_base::read_file_bytes(argv[1])) {
        if (auto settings = pavo_base::parse_json(*bytes, {.skip_bom = true}); settings && settings->is_dict()) {
            const auto value = settings->as_dict().get("min_text_chars");
            if (value.is_int()) min_chars = value.as_int();
        }
    }
    // The single-file size limit of the program folder bounds the decoded size.
    // This executable is <program folder>/runtime/environments/document-parser/bin/pdf-worker.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::int64_t limit_mb =
        pavo_documents::program_limits(ec ? std::filesystem::path()
                                          : self.parent_path().parent_path().parent_path().parent_path().parent_path())
            .max_single_file_mb;
    const std::uint64_t most = limit_mb < 0 ? 0 : static_cast<std::uint64_t>(limit_mb) << 20;
    {
        auto bytes = pavo_base::read_file_bytes(argv[2]);
        if (!bytes) {
            say((std::string("无法读取 PDF 文件：") + argv[2]).c_str());
            return 1;
        }
        if (decoded_stream_bytes(*bytes, most) > most) {
            say("PDF 内容解压后超过大小限制，疑似压缩炸弹。");
            return 1;
        }
    }
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(argv[2]));
    if (!doc) {
        say((std::string("无法读取 PDF 文件（文件损坏或不是 PDF）：") + argv[2]).c_str());
        return 1;
    }
    if (doc->is_locked()) {
        say("PDF 文件已加密，无法读取。");
        return 1;
    }
    List pages;
    const int count = doc->pages();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        List paragraphs;
        std::string text;
        if (page) {
            for (const std::string& p : paragraphs_of(lines_of(page->text_list()))) {
                paragraphs.push_back(p);
                if (!text.empty()) text += "\n";
                text += p;
            }
        }
        pages.push_back(Dict{{"page", i + 1},
                             {"paragraphs", paragraphs},
                             {"text", text},
                             {"suspected_scan", static_cast<std::int64_t>(visible_chars(text)) < min_chars}});
    }
    Dict metadata{{"page_count", count}};
    for (const char* key : {"Title", "Author", "Subject", "Creator", "Producer"}) {
        const std::string value = utf8(doc->info_key(key));
        if (!value.empty()) metadata.set(pavo_base::lower(key), value);
    }
    int major = 0, minor = 0;
    doc->get_pdf_version(&major, &minor);
    metadata.set("pdf_version", std::to_string(major) + "." + std::to_string(minor));
    const std::string out = pavo_base::to_json(Dict{{"pages", pages}, {"tables", List()}, {"metadata", metadata}});
    if (out.size() > pavo_documents::MAX_TOOL_ANSWER_BYTES) {
        say("PDF 解析结果超过大小限制。");
        return 1;
    }
    std::cout << out << "\n";
    return 0;
}

} // namespace
