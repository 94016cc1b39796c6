/*
 * Runs the PDF worker as a child process and turns the JSON it prints into a document record.
 * parse checks that the environment exists, starts the worker, and stops at a non-zero exit code
 * before any output is read. read_answer then builds the content part of the record from the text
 * alone, without touching the file, and parse adds the file's name, paths, size and times.
 * Headings are guessed from the first line of each paragraph.
 */
#include "pavo_documents/pdf_adapter.h"

#include <cmath>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_documents/child_process.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/regex.h"
#include "pavo_version/pavo_version.h"

namespace fs = std::filesystem;

namespace pavo_documents {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

constexpr const char* kScanWarning = "部分页面提取文字过少，疑似扫描页；当前未配置 OCR，内容可能不完整。";

// A page number the worker sent as a number, a boolean or a decimal text
// (fractions cut toward zero).
std::int64_t to_int(const Value& v) {
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    if (v.is_int()) return v.as_int();
    if (v.is_double()) {
        // A number past what a page count can be is no page number.
        const double d = std::trunc(v.as_double());
        // The bounds keep the cast inside the 64-bit range, outside which it would be undefined.
        // NaN fails both comparisons and ends at the throw below.
        if (d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
    }
    if (const std::string* s = v.if_string()) {
        const std::string t(pavo_base::strip(*s));
        char* end = nullptr;
        const long long n = std::strtoll(t.c_str(), &end, 10);
        // The whole text must be consumed, so "12a" and "3.0" are refused. The empty check is
        // needed because strtoll leaves end at the start, which for empty text is also its end.
        if (!t.empty() && end == t.c_str() + t.size()) return n;
    }
    throw pavo_base::ArgumentError("invalid page number: " + pavo_base::to_repr(v));
}

// True when every cased letter is upper-case and there is at least one.
bool all_upper(std::string_view line) {
    const std::string up = pavo_base::upper(line), low = pavo_base::lower(line);
    // The second comparison demands a cased letter: "2024" equals its own upper-case form but also
    // its lower-case one, so it is not a heading, while "PART 2" is.
    return up == line && low != line;
}

} // namespace

bool re_heading(std::string_view text) {
    // One number followed by white space is enough, so a line starting "2024 report" counts as a
    // heading as well as "2.1 Scope".
    static const Regex pattern("^(第[一二三四五六七八九十0-9]+[章节]|[0-9]+(?:\\.[0-9]+)*\\s+|摘要|目录|参考文献)",
                               true);
    return pattern.match(pavo_base::strip(text)).has_value();
}

// An empty root is treated like a missing one and falls back to the application root. The paths
// are only composed here; available() looks at the disk at each call.
PdfAdapter::PdfAdapter(std::optional<fs::path> program_root)
    : program_root_(program_root && !program_root->empty() ? *program_root : pavo_version::app_root()) {
    const fs::path env = program_root_ / "runtime" / "environments" / "document-parser";
    python_ = env / "bin" / "pdf-worker";
    worker_ = env / "pdf_worker.json";
}

bool PdfAdapter::available() const {
    // The error_code overloads make an unreadable path count as unavailable instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(python_, ec) && fs::is_regular_file(worker_, ec);
}

DocumentRecord PdfAdapter::read_answer(std::string_view answer) {
    auto parsed = pavo_base::parse_json(answer);
    if (!parsed) throw JsonDecodeError(parsed.error().message);
    const Dict* top = parsed->if_dict();
    if (!top) throw pavo_base::TypeError("the PDF worker's answer is not a JSON object");

    DocumentRecord record;
    // A missing "pages" key reads as a document with no pages, whereas a value of another type is
    // refused.
    const Value pages_value = top->get("pages", List());
    const List* pages = pages_value.if_list();
    if (!pages) throw pavo_base::TypeError("the PDF worker's pages are not a list");
    std::string summary;
    bool first_page = true;
    for (const Value& page_value : *pages) {
        const Dict* page = page_value.if_dict();
        if (!page) throw pavo_base::TypeError("a PDF page is not a JSON object");
        const Value number_value = page->get("page");
        // A page without a usable number is filed under 0 here; a truthy value that is no number
        // still throws in to_int.
        const std::int64_t number = pavo_base::truthy(number_value) ? to_int(number_value) : 0;
        const Value paragraphs = page->get("paragraphs");
        if (const List* list = paragraphs.if_list()) {
            std::int64_t position = 0;
            for (const Value& p : *list) {
                // Counted before the blank check, so the path matches the place in the worker's
                // own list: the third paragraph of page 2 is "/page[2]/paragraph[3]" even if the
                // second is blank.
                ++position;
                const std::string text = p.is_string() ? p.as_string() : pavo_base::to_str(p);
                const std::string path_text =
                    "/page[" + std::to_string(number) + "]/paragraph[" + std::to_string(position) + "]";
                record.paragraphs.push_back(Dict{{"text", text}, {"page", number}, {"path", path_text}});
                const std::string_view trimmed = pavo_base::strip(text);
                // Blank paragraphs stay in the record but cannot be headings. Leaving here also
                // guarantees that splitlines has a first line to give.
                if (trimmed.empty()) continue;
                const std::string_view line = pavo_base::splitlines(trimmed).front();
                if (pavo_base::cp_length(line) > 80) continue;
                if (all_upper(line) || re_heading(line))
                    record.sections.push_back(Dict{{"title", line}, {"page", number}, {"path", path_text}});
            }
        }
        if (pavo_base::truthy(page->get("suspected_scan"))) {
            // Stricter than the number above: a suspected scan must name its page, since this list
            // tells which pages could not be read well.
            if (!page->contains("page")) throw pavo_base::NotFoundError("page");
            record.scanned_pages.push_back(to_int(page->at("page")));
        }
        // The break depends on the flag and not on the summary's content, so a page without text
        // still takes its own empty line.
        if (!first_page) summary.push_back('\n');
        first_page = false;
        const Value text = page->get("text");
        if (pavo_base::truthy(text)) summary += text.is_string() ? text.as_string() : pavo_base::to_str(text);
    }

    record.needs_ocr = !record.scanned_pages.empty();
    record.status = record.needs_ocr ? "needs_ocr" : "parsed";
    // The worker's own notes first (where a long document's reading stopped):
    // the chip row shows the first warning.
    const Value notes_value = top->get("warnings", List());
    if (const List* notes = notes_value.if_list())
        for (const Value& note : *notes)
            if (const std::string* text = note.if_string()) record.warnings.push_back(*text);
    if (record.needs_ocr) record.warnings.push_back(kScanWarning);
    record.pages_or_slides = static_cast<std::int64_t>(pages->size());
    const Value tables = top->get("tables", List());
    // Tables that are not a list are passed over, and so is metadata that is not an object; only a
    // wrong element inside the table list is refused.
    if (const List* t = tables.if_list()) {
        // A table is a mapping of its rows: anything else is a broken answer,
        // refused here like the other shapes, not left to fail the chunking.
        for (const Value& table : *t)
            if (!table.is_dict()) throw pavo_base::TypeError("a PDF table is not a JSON object");
        record.tables = *t;
    }
    const Value metadata = top->get("metadata", Dict());
    if (const Dict* m = metadata.if_dict()) record.metadata = *m;
    record.summary = first_code_points(summary, 2000);
    return record;
}

DocumentRecord PdfAdapter::parse(const fs::path& path, const std::string& file_id,
                                 const std::string& source_path) const {
    if (!available())
        throw DocumentParserUnavailable("PDF 独立解析环境不可用，请修复 runtime/environments/document-parser。");
    const ChildResult run =
        run_child({python_.string(), worker_.string(), path.string()}, std::nullopt, WORKER_TIMEOUT_SECONDS);
    if (run.exit_code != 0) {
        const std::string_view message = pavo_base::strip(run.stderr_text);
        throw pavo_base::RuntimeError(message.empty() ? std::string("PDF 解析失败") : std::string(message));
    }
    // read_answer returns a fresh record, so the file fields have to be set after it.
    DocumentRecord record = read_answer(run.stdout_text);
    const std::string now = utc_timestamp();
    record.file_id = file_id;
    record.file_name = display_name(path.filename().string());
    record.file_type = "pdf";
    record.stored_path = path.string();
    // Without a source path, the stored path stands in for it.
    record.source_path = source_path.empty() ? record.stored_path : source_path;
    record.size_bytes = static_cast<std::int64_t>(fs::file_size(path));
    record.parser = std::string(name);
    record.created_at = now;
    record.updated_at = now;
    return record;
}

} // namespace pavo_documents
