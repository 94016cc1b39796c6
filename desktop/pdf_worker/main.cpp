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
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"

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

} // namespace

int main(int argc, char** argv) {
    // poppler's own diagnostics would end up in the message shown to the user.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    if (argc != 3) {
        std::fputs("用法：pdf-worker 设置文件 PDF文件\n", stderr);
        return 2;
    }
    std::int64_t min_chars = 20;
    if (auto bytes = pavo_base::read_file_bytes(argv[1])) {
        if (auto settings = pavo_base::parse_json(*bytes, {.skip_bom = true}); settings && settings->is_dict()) {
            const auto value = settings->as_dict().get("min_text_chars");
            if (value.is_int()) min_chars = value.as_int();
        }
    }
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(argv[2]));
    if (!doc) {
        std::fprintf(stderr, "无法读取 PDF 文件（文件损坏或不是 PDF）：%s\n", argv[2]);
        return 1;
    }
    if (doc->is_locked()) {
        std::fputs("PDF 文件已加密，无法读取。\n", stderr);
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
    std::cout << pavo_base::to_json(Dict{{"pages", pages}, {"tables", List()}, {"metadata", metadata}}) << "\n";
    return 0;
}
