// The document service as a chat uses it, with the real tools and default
// settings:
//   - a 100-page text PDF ingested (copy, pdf-worker, chunk, index)   target < 2 s
//   - a 200-page DOCX ingested through officecli                       target < 2 s
//   - build_agent_context over 30 documents / 10,000 chunks            target < 300 ms
//   - ranking 10,000 chunks in memory                                  target < 50 ms
//   - a ZIP of 1,000 text members extracted and parsed                 target < 3 s
// Inputs are made once per run with groff, pandoc and zip(1).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "pavo_documents/chunker.h"
#include "pavo_documents/query.h"
#include "pavo_documents/service.h"

namespace fs = std::filesystem;
namespace pd = pavo_documents;

namespace {

// The process id keeps concurrent runs in separate folders, and remove_all clears what an earlier
// process with the same id may have left. The static makes this happen once; a second wipe would
// delete inputs already built.
fs::path work_root() {
    static const fs::path root = [] {
        fs::path p = fs::temp_directory_path() / ("pavo-bench-documents-" + std::to_string(::getpid()));
        fs::remove_all(p);
        fs::create_directories(p);
        return p;
    }();
    return root;
}

// The stream is a temporary, so the file is flushed and closed before the function returns and a
// tool started next reads all of it.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Throws on any nonzero status. Thrown inside a static's initialiser, this leaves the static
// unset, so the next call tries to build the input again.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Body text of about one page (1,800 characters), mixed Chinese and English.
std::string page_text(int page) {
    std::string text;
    // The limit counts UTF-8 bytes, and the six Chinese characters take 18 of them per sentence.
    // Sentences are added whole, so the result runs a little over: page 1 gets 32 sentences, 2,678
    // bytes.
    for (int i = 0; text.size() < 2600; ++i)
        text += "Section " + std::to_string(page) + "." + std::to_string(i) +
                " reports revenue, costs and 销售收入增长 figures for the quarter. ";
    return text;
}

// A separate data folder per name keeps the documents ingested by the timed runs out of the
// prepared 10,000-chunk set.
pd::DocumentPaths paths(const std::string& name) {
    const fs::path data = work_root() / name;
    return pd::DocumentPaths{BENCH_PROGRAM_ROOT, data / "documents", data / "projects", data / "artifacts"};
}

const fs::path& pdf_100_pages() {
    static const fs::path pdf = [] {
        std::string ms;
        // groff recognises a request only at the start of a line, hence the newlines around
        // page_text. The .bp makes the next chapter start on a new page.
        for (int p = 1; p <= 100; ++p) ms += ".NH\nChapter " + std::to_string(p) + "\n.PP\n" + page_text(p) + "\n.bp\n";
        const fs::path src = work_root() / "input" / "report.ms";
        write(src, ms);
        const fs::path out = work_root() / "input" / "report.pdf";
        run("groff -ms -Tpdf '" + src.string() + "' > '" + out.string() + "' 2>/dev/null");
        return out;
    }();
    return pdf;
}

const fs::path& docx_200_pages() {
    static const fs::path docx = [] {
        std::string md;
        for (int p = 1; p <= 200; ++p) md += "# Chapter " + std::to_string(p) + "\n\n" + page_text(p) + "\n\n";
        const fs::path src = work_root() / "input" / "paper.md";
        write(src, md);
        const fs::path out = work_root() / "input" / "paper.docx";
        // Only the input format is named; pandoc takes the output format from the .docx extension.
        run("pandoc -f markdown -o '" + out.string() + "' '" + src.string() + "'");
        return out;
    }();
    return docx;
}

const fs::path& zip_1000_members() {
    static const fs::path zip = [] {
        const fs::path folder = work_root() / "input" / "members";
        // 600 bytes hold seven whole sentences and the start of an eighth. For pages 0 to 999 the
        // cut falls in that sentence's leading ASCII words, so no Chinese character is split.
        for (int i = 0; i < 1000; ++i)
            write(folder / ("note-" + std::to_string(i) + ".txt"),
                  "Note " + std::to_string(i) + "\n\n" + page_text(i).substr(0, 600));
        const fs::path out = work_root() / "input" / "notes.zip";
        // After the cd, zipping "." stores bare member names without the work folder's path. The
        // output path is resolved after the cd too, so it has to be absolute, and it lies outside
        // the folder being zipped.
        run("cd '" + folder.string() + "' && zip -q -r '" + out.string() + "' .");
        return out;
    }();
    return zip;
}

void ingest(benchmark::State& state, const fs::path& file) {
    // Constructed before the loop, so its setup is not timed. The three ingest benchmarks share
    // this data folder.
    pd::DocumentService service(paths("ingest"));
    int n = 0;
    for (auto _ : state) {
        // A new scope name per iteration, bench-1, bench-2 and so on, so that one benchmark does
        // not ingest its file twice into the same scope.
        const auto record = service.ingest_selected(file, "bench-" + std::to_string(++n));
        benchmark::DoNotOptimize(record.chunk_count);
        state.counters["chunks"] = static_cast<double>(record.chunk_count);
        state.counters["pages"] = static_cast<double>(record.pages_or_slides);
    }
}

void BM_IngestPdf100Pages(benchmark::State& state) {
    // The input is built while the argument is evaluated, before ingest starts its timed loop, so
    // groff's time is not counted.
    ingest(state, pdf_100_pages());
}
void BM_IngestDocx200PagesThroughOfficecli(benchmark::State& state) {
    ingest(state, docx_200_pages());
}
void BM_IngestZip1000TextMembers(benchmark::State& state) {
    ingest(state, zip_1000_members());
}

// 30 documents of 333 or 334 chunks each, stored as the indexer stores them.
pd::DocumentService& context_service() {
    static pd::DocumentService service = [] {
        pd::DocumentService s(paths("context"));
        for (int d = 0; d < 30; ++d) {
            pd::DocumentRecord r;
            r.file_id = "doc-" + std::to_string(d);
            r.file_name = "report-" + std::to_string(d) + ".pdf";
            r.file_type = "pdf";
            r.source_path = r.stored_path = "/x";
            r.parser = "pypdf-isolated";
            r.status = "parsed";
            // Adding 10 keeps the seconds at two digits, 10 to 39, so the timestamps are well
            // formed, distinct and ascending.
            r.created_at = "2026-01-01T00:00:" + std::to_string(10 + d) + "+00:00";
            // 10 x 334 + 20 x 333 = 10,000 chunks, given one chunk per paragraph.
            const int count = d < 10 ? 334 : 333;
            // The page number d * 1000 + c never repeats across documents: document 0 uses 0 to
            // 333, document 1 starts at 1000. The chunk texts therefore differ.
            for (int c = 0; c < count; ++c)
                r.paragraphs.push_back(pavo_base::Dict{{"text", page_text(d * 1000 + c).substr(0, 900)},
                                                       {"page", c + 1},
                                                       {"path", "/page[" + std::to_string(c + 1) + "]/paragraph[1]"}});
            s.indexer().index("scope", r);
        }
        return s;
    }();
    return service;
}

void BM_BuildAgentContext30Docs10kChunks(benchmark::State& state) {
    // Fetched before the loop, so the indexing done on the first call stays out of the timing.
    auto& service = context_service();
    for (auto _ : state)
        benchmark::DoNotOptimize(service.build_agent_context("scope", "本季度销售收入增长 revenue 17.42"));
}

void BM_RankChunks10kInMemory(benchmark::State& state) {
    auto& service = context_service();
    const auto chunks = service.store().load_chunks("scope");
    const auto records = service.list_documents("scope");
    // The map points into records, so that vector must stay alive and unchanged while the ranking
    // runs.
    std::map<std::string, const pd::DocumentRecord*> by_id;
    for (const auto& r : records) by_id[r.file_id] = &r;
    state.counters["chunks"] = static_cast<double>(chunks.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(pd::relevant_chunks("本季度销售收入增长 revenue 17.42", chunks, by_id));
}

} // namespace

// A fixed count of three stops the library from choosing its own; the two context benchmarks below
// leave it the choice.
BENCHMARK(BM_IngestPdf100Pages)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IngestDocx200PagesThroughOfficecli)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IngestZip1000TextMembers)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildAgentContext30Docs10kChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankChunks10kInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
