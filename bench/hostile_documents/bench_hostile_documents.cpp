// Hostile attachments as a user meets them: each file goes through its real
// adapter with default limits, which starts the real tool of the program folder
// (officecli, pdf-worker) where it has one. For each: the outcome, the peak
// resident memory over idle (the larger of the program's own growth and the
// tool's peak over the tool's idle size) against 256 MB, and the time against
// 5 s (30 s for a PDF read up to its page bound), each marked met or MISSED. Inputs are made before the clock starts.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hostile_files.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/file_store.h"
#include "pavo_documents/officecli_adapter.h"
#include "pavo_documents/pdf_adapter.h"
#include "pavo_documents/zip_adapter.h"

namespace fs = std::filesystem;
namespace pd = pavo_documents;

namespace {

constexpr double kMemoryTargetMb = 256;
constexpr double kTimeTargetSeconds = 5;
constexpr double kLongReadingSeconds = 30;

std::string outcome(const std::function<std::string()>& run) {
    try {
        return "parsed (" + run() + ")";
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

const char* mark(bool met) {
    return met ? "met" : "MISSED";
}

struct Input {
    std::string name;
    std::string file;
    std::function<void(const fs::path&)> make;
    std::function<std::string(const fs::path&)> read;
    double tool_idle_kib; // the tool's own resident size on a trivial run (0: no tool)
    std::string tool;
    double time_target_seconds = kTimeTargetSeconds;
};

} // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("pavo-bench-hostile-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");
    ::setenv("LOCALAPPDATA", (root / "home").c_str(), 1);
    const fs::path program = BENCH_PROGRAM_ROOT;
    const pd::OfficeCliAdapter office(program);
    const pd::PdfAdapter pdf(program);
    const pd::DocumentLimits limits;

    // Idle figures: the tool answering its version, and the worker on a one-page PDF.
    const double office_idle = static_cast<double>(
        hostile_files::run_in_child([&] { return office.run_plain({"--version"}); }).children_peak_kib);
    hostile_files::stream_bomb_pdf(root / "idle.pdf", 4096);
    const double pdf_idle =
        static_cast<double>(hostile_files::run_in_child([&] {
                                return outcome([&] { return pdf.parse(root / "idle.pdf", "doc-idle").status; });
                            }).children_peak_kib);

    auto office_read = [&](const fs::path& p) { return office.parse(p, "doc-1").status; };
    const std::vector<Input> inputs{
        {"lying ZIP (40 MB declared as 100 bytes)", "lying.zip", [](const fs::path& p) { hostile_files::lying_zip(p); },
         [&](const fs::path& p) {
             return std::to_string(pd::ZipAdapter().safe_extract(p, root / "lying-out", limits).size()) + " files";
         },
         0, ""},
        {"zip-bomb DOCX (1 GiB inside)", "doc-1--bomb.docx", [](const fs::path& p) { hostile_files::zip_bomb_docx(p); },
         office_read, office_idle, "officecli"},
        {"long XLSX (1,000,000 rows)", "doc-1--long.xlsx", [](const fs::path& p) { hostile_files::long_xlsx(p); },
         office_read, office_idle, "officecli"},
        {"wide XLSX (a cell in column 50,000,000)", "doc-1--far.xlsx",
         [](const fs::path& p) { hostile_files::far_column_xlsx(p); }, office_read, office_idle, "officecli"},
        {"wide XLSX (300 rows to column XFD)", "doc-1--wide.xlsx",
         [](const fs::path& p) { hostile_files::wide_rows_xlsx(p); }, office_read, office_idle, "officecli"},
        {"XLSX: a 10,000-char string in 100,000 cells", "doc-1--shared.xlsx",
         [](const fs::path& p) { hostile_files::shared_string_xlsx(p); }, office_read, office_idle, "officecli"},
        {"XLSX: a 30,000-char string in 100,000 cells", "doc-1--shared30k.xlsx",
         [](const fs::path& p) { hostile_files::shared_string_xlsx(p, 30000); }, office_read, office_idle, "officecli"},
        {"XLSX: the string in 1,500 cells (under the bound)", "doc-1--shared-under.xlsx",
         [](const fs::path& p) { hostile_files::shared_string_xlsx(p, 10000, 1500); }, office_read, office_idle,
         "officecli"},
        {"PPTX: one slide listed 100,000 times", "doc-1--slides.pptx",
         [](const fs::path& p) { hostile_files::repeated_slide_pptx(p); }, office_read, office_idle, "officecli"},
        {"DOCX: 1.5 million one-letter runs", "doc-1--runs.docx",
         [](const fs::path& p) { hostile_files::many_runs_docx(p); }, office_read, office_idle, "officecli"},
        {"stream-bomb PDF (1.1 GB inflated)", "doc-1--bomb.pdf",
         [](const fs::path& p) { hostile_files::stream_bomb_pdf(p); },
         [&](const fs::path& p) { return pdf.parse(p, "doc-1").status; }, pdf_idle, "pdf-worker"},
        // Read up to the worker's page bound; its target is that of a long reading.
        {"PDF of 100,000 empty pages", "doc-1--pages.pdf", [](const fs::path& p) { hostile_files::empty_pages_pdf(p); },
         [&](const fs::path& p) {
             const pd::DocumentRecord r = pdf.parse(p, "doc-1");
             return r.status + ", " + std::to_string(r.pages_or_slides) + " pages read";
         },
         pdf_idle, "pdf-worker", kLongReadingSeconds},
    };
    std::printf("hostile documents, default limits (targets: <= %.0f MB over idle, <= %.0f s)\n", kMemoryTargetMb,
                kTimeTargetSeconds);
    bool all_met = true;
    for (const Input& input : inputs) {
        const fs::path file = root / input.file;
        input.make(file);
        const auto run = hostile_files::run_in_child([&] { return outcome([&] { return input.read(file); }); });
        const double program_mb = static_cast<double>(run.growth_kib) / 1024;
        const double tool_mb =
            input.tool.empty() ? 0
                               : std::max(0.0, static_cast<double>(run.children_peak_kib) - input.tool_idle_kib) / 1024;
        const double over_idle = std::max(program_mb, tool_mb);
        const bool memory_met = run.growth_kib >= 0 && over_idle <= kMemoryTargetMb;
        const bool time_met = run.seconds <= input.time_target_seconds;
        all_met = all_met && memory_met && time_met;
        std::printf("%-42s %7.2f MB file: %s\n", input.name.c_str(),
                    static_cast<double>(fs::file_size(file)) / (1 << 20), run.text.c_str());
        std::printf("    peak over idle %6.1f MB (program %.1f MB", over_idle, program_mb);
        if (!input.tool.empty())
            std::printf(", %s %.1f MB at peak, %.1f MB idle", input.tool.c_str(),
                        static_cast<double>(run.children_peak_kib) / 1024, input.tool_idle_kib / 1024);
        std::printf(") [%s]; %.2f s of %.0f s [%s]\n", mark(memory_met), run.seconds, input.time_target_seconds,
                    mark(time_met));
        fs::remove(file);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    std::printf("hostile documents: %s\n", all_met ? "all targets met" : "some targets MISSED");
    return 0;
}
