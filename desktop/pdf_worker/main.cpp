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
// few MB into GBs), or when their content nests the graphics state deeper than
// a page may (each "q" is a copy of the whole state in poppler: a million in
// a few KB is a GB); the worker's address space is capped as a last guard.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_documents/limits.h"
#include "pavo_documents/models.h"
#include "pdf_worker/prescan.h"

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

// The bounds of one reading. A PDF of more pages, or pages that take longer
// to read, gives its first pages and a note where it stopped; past the hard
// stop (a single page that never finishes) the worker ends with a refusal.
constexpr int kMaxPages = 10000;
constexpr std::chrono::seconds kReadingTime{20};
constexpr unsigned kHardStopSeconds = 28;
// What the answer keeps free for its metadata and note beside the pages.
constexpr std::size_t kAnswerReserve = 64 << 10;

void on_alarm(int) {
    say("PDF 读取时间过长，已停止。文件可能过大或已损坏。");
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
    ::signal(SIGALRM, on_alarm);
    ::alarm(kHardStopSeconds);
    try {
        return read_pdf(argc, argv);
    } catch (const std::bad_alloc&) {
        say(kOutOfMemory);
    } catch (const std::exception& e) {
        pavo_base::report_error(
            e, [&](const std::exception& error) { say((std::string("PDF 解析失败：") + error.what()).c_str()); });
    }
    return 1;
}

namespace {

// The settings' least count of visible characters a page needs not to be
// taken for a scan.
std::int64_t min_text_chars(const char* settings_path) {
    std::int64_t min_chars = 20;
    if (auto bytes = pavo_base::read_file_bytes(settings_path)) {
        if (auto settings = pavo_base::parse_json(*bytes, {.skip_bom = true}); settings && settings->is_dict()) {
            const auto value = settings->as_dict().get("min_text_chars");
            if (value.is_int()) min_chars = value.as_int();
        }
    }
    return min_chars;
}

// The single-file size limit of the program folder, which bounds the decoded
// size. This executable is
// <program folder>/runtime/environments/document-parser/bin/pdf-worker.
std::uint64_t decoded_size_limit() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::int64_t limit_mb = pavo_documents::limit_int(
        pavo_documents::program_limits(ec ? std::filesystem::path()
                                          : self.parent_path().parent_path().parent_path().parent_path().parent_path()),
        "max_single_file_mb");
    return limit_mb < 0 ? 0 : static_cast<std::uint64_t>(limit_mb) << 20;
}

// Whether the file may be handed to poppler: readable, not decoding past
// `most` bytes, not nesting graphics states deeper than poppler can hold.
// Says why not when it may not.
bool safe_to_open(const char* pdf, std::uint64_t most) {
    auto bytes = pavo_base::read_file_bytes(pdf);
    if (!bytes) {
        say((std::string("无法读取 PDF 文件：") + pdf).c_str());
        return false;
    }
    if (pdf_worker::decoded_stream_bytes(*bytes, most) > most) {
        say("PDF 内容解压后超过大小限制，疑似压缩炸弹。");
        return false;
    }
    if (pdf_worker::graphics_state_depth(*bytes, most) > pdf_worker::kMostGraphicsStateDepth) {
        say("PDF 页面的图形状态嵌套过深，读取所需内存过大，疑似恶意文件。");
        return false;
    }
    return true;
}

std::string page_entry(poppler::document& doc, int index, std::int64_t min_chars) {
    std::unique_ptr<poppler::page> page(doc.create_page(index));
    List paragraphs;
    std::string text;
    if (page) {
        for (const std::string& p : paragraphs_of(lines_of(page->text_list()))) {
            paragraphs.push_back(p);
            if (!text.empty()) text += "\n";
            text += p;
        }
    }
    return pavo_base::to_json(Dict{{"page", index + 1},
                                   {"paragraphs", paragraphs},
                                   {"text", text},
                                   {"suspected_scan", static_cast<std::int64_t>(visible_chars(text)) < min_chars}});
}

struct PagesRead {
    std::string json = "[";
    int read = 0;
    std::string stopped; // the bound that ended the reading, empty when every page was read
};

// Pages are written out as they are read, so what is held is the answer so
// far; reading stops at the first bound met and the answer says so. None when
// not even the first page fits the answer.
std::optional<PagesRead> read_pages(poppler::document& doc, std::int64_t min_chars,
                                    std::chrono::steady_clock::time_point started) {
    const int count = doc.pages();
    PagesRead out;
    for (; out.read < count; ++out.read) {
        if (out.read >= kMaxPages) {
            out.stopped = "页数超过上限 " + std::to_string(kMaxPages) + " 页";
            break;
        }
        if (std::chrono::steady_clock::now() - started > kReadingTime) {
            out.stopped = "读取时间超过 " + std::to_string(kReadingTime.count()) + " 秒";
            break;
        }
        const std::string entry = page_entry(doc, out.read, min_chars);
        if (out.json.size() + entry.size() + kAnswerReserve > pavo_documents::MAX_TOOL_ANSWER_BYTES) {
            if (out.read == 0) return std::nullopt;
            out.stopped = "内容超过大小上限";
            break;
        }
        if (out.read > 0) out.json += ", ";
        out.json += entry;
    }
    out.json += "]";
    return out;
}

Dict metadata_of(poppler::document& doc) {
    Dict metadata{{"page_count", doc.pages()}};
    for (const char* key : {"Title", "Author", "Subject", "Creator", "Producer"}) {
        const std::string value = utf8(doc.info_key(key));
        if (!value.empty()) metadata.set(pavo_base::lower(key), pavo_documents::first_code_points(value, 1000));
    }
    int major = 0, minor = 0;
    doc.get_pdf_version(&major, &minor);
    metadata.set("pdf_version", std::to_string(major) + "." + std::to_string(minor));
    return metadata;
}

int read_pdf(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    // poppler's own diagnostics would end up in the message shown to the user.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    if (argc != 3) {
        say("用法：pdf-worker 设置文件 PDF文件");
        return 2;
    }
    const std::int64_t min_chars = min_text_chars(argv[1]);
    if (!safe_to_open(argv[2], decoded_size_limit())) return 1;
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(argv[2]));
    if (!doc) {
        say((std::string("无法读取 PDF 文件（文件损坏或不是 PDF）：") + argv[2]).c_str());
        return 1;
    }
    if (doc->is_locked()) {
        say("PDF 文件已加密，无法读取。");
        return 1;
    }
    const std::optional<PagesRead> pages = read_pages(*doc, min_chars, started);
    if (!pages) {
        say("PDF 解析结果超过大小限制。");
        return 1;
    }
    Dict metadata = metadata_of(*doc);
    List warnings;
    if (!pages->stopped.empty()) {
        const int count = doc->pages();
        metadata.set("pages_read", pages->read);
        warnings.push_back("PDF 共 " + std::to_string(count) + " 页，只读取了前 " + std::to_string(pages->read) +
                           " 页（" + pages->stopped + "），第 " + std::to_string(pages->read + 1) +
                           " 页起的内容未读取。");
    }
    const std::string out = "{\"pages\": " + pages->json +
                            ", \"tables\": [], \"metadata\": " + pavo_base::to_json(metadata) +
                            ", \"warnings\": " + pavo_base::to_json(warnings) + "}";
    std::cout << out << "\n";
    return 0;
}

} // namespace
