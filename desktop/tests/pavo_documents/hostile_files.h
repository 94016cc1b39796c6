// Hostile documents as an attacker would send them, made in memory in well
// under a second each: a ZIP whose headers lie about a member's size, a DOCX
// that inflates to 1 GiB, XLSX sheets that are far too long or too wide, Office
// files whose references multiply a small text (a shared string, a slide, a
// run) far past what may be answered, a PDF whose one content stream
// inflates to 1.1 GB and one of 100,000 empty pages. Shared by the document
// tests and the hostile-document benchmark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace hostile_files {

// One member that really inflates to `real_bytes` bytes of "a" while the
// archive's headers declare `declared_size` (40 MB in 40 KB, declaring 100).
void lying_zip(const std::filesystem::path& path, std::uint64_t real_bytes = 40u << 20,
               std::uint64_t declared_size = 100);
// A DOCX of about 3 MB whose word/document.xml holds `mib` MiB of paragraphs
// (1 GiB by default; some 330 times its compressed size).
void zip_bomb_docx(const std::filesystem::path& path, std::uint64_t mib = 1024);
// An XLSX of one sheet with `rows` plain rows (a number in column A each).
void long_xlsx(const std::filesystem::path& path, int rows = 1000000);
// An XLSX whose one cell lies in column `column` (50,000,000: far past XFD).
void far_column_xlsx(const std::filesystem::path& path, std::int64_t column = 50000000);
// An XLSX whose one cell has the reference `ref` (e.g. "ZZZZZZZ99999999999").
void cell_ref_xlsx(const std::filesystem::path& path, const std::string& ref);
// An XLSX of `rows` rows, each a cell in column A and one in column XFD.
void wide_rows_xlsx(const std::filesystem::path& path, int rows = 300);
// An XLSX of about 190 KB whose one shared string of `chars` characters is
// used by `cells` cells (100 columns a row): 1 GB of cell text by default.
void shared_string_xlsx(const std::filesystem::path& path, int chars = 10000, int cells = 100000);
// A DOCX whose one paragraph holds `runs` runs of one character each (the
// ratio limit lets a 190 KB file hold some 38 MB of them).
void many_runs_docx(const std::filesystem::path& path, std::uint64_t runs = 1500000);
// A PPTX whose presentation lists the one slide `slides` times; the slide's
// one shape holds `chars` characters (1 GB of slide text by default).
void repeated_slide_pptx(const std::filesystem::path& path, int slides = 100000, int chars = 10000);
// A one-page PDF whose content stream inflates to `inflated` bytes of text
// operators (1.1 GB by default, in about 1 MB).
void stream_bomb_pdf(const std::filesystem::path& path, std::uint64_t inflated = 1100ull << 20);
// A PDF of `pages` pages that all name one Flate-encoded content stream of
// `depth` nested "q" operators (1,500,000 in some 6 KB), never closed.
void nested_state_pdf(const std::filesystem::path& path, std::uint64_t depth = 1500000, int pages = 1);
// A one-page PDF whose /Contents array names one unfiltered stream `times`
// times; the stream leaves `open` "q"s open, so the page nests them
// `times` × `open` deep.
void repeated_open_state_pdf(const std::filesystem::path& path, int times, int open);
// A one-page PDF whose one unfiltered content stream is `content`.
void content_pdf(const std::filesystem::path& path, const std::string& content);
// A PDF of `pages` empty pages in one flat page tree (100,000 in some 10 MB).
void empty_pages_pdf(const std::filesystem::path& path, int pages = 100000);

// Peak memory of `body` run in a forked child: the child's own growth of
// resident memory (VmHWM over its VmRSS before `body`, from /proc/self/status)
// and the peak resident memory of the largest process it started and waited
// for (the Office tool or the PDF worker). `body` returns a text (the error
// message it met, say) that comes back in `text`.
struct ChildRun {
    std::string text;
    std::int64_t growth_kib = -1;
    std::int64_t children_peak_kib = -1;
    double seconds = 0;
};
ChildRun run_in_child(const std::function<std::string()>& body);

// Spreadsheet column letters of a 1-based column number (1 -> "A", 16384 -> "XFD").
std::string column_letters(std::int64_t column);

} // namespace hostile_files
