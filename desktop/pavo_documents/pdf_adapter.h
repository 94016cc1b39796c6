// Reads PDF attachments through the PDF worker of the program's document-parser
// environment. The worker is started as "<interpreter> <script> <pdf>" and
// prints one JSON object: {"pages": [{"page", "paragraphs", "text",
// "suspected_scan"}], "tables": [...], "metadata": {...}}.
//
// On this platform the interpreter slot holds our own worker program
// (bin/pdf-worker, on poppler) and the script slot its settings file
// (pdf_worker.json); the command line and the answer are the same.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_documents/models.h"

namespace pavo_documents {

// True when the trimmed text starts like a heading: "第…章/节", a section number
// followed by white space, "摘要", "目录" or "参考文献".
bool re_heading(std::string_view text);

class PdfAdapter {
public:
    static constexpr std::string_view name = "pypdf-isolated";
    static constexpr double WORKER_TIMEOUT_SECONDS = 120;

    explicit PdfAdapter(std::optional<std::filesystem::path> program_root = std::nullopt);

    const std::filesystem::path& program_root() const { return program_root_; }
    const std::filesystem::path& python() const { return python_; }
    const std::filesystem::path& worker() const { return worker_; }

    // Both the worker program and its script slot exist as regular files.
    bool available() const;

    // Throws DocumentParserUnavailable when the environment is missing, a runtime
    // error with the worker's standard error ("PDF 解析失败" when empty) when it
    // fails, ProcessTimeout after 120 s.
    DocumentRecord parse(const std::filesystem::path& path, const std::string& file_id,
                         const std::string& source_path = "") const;

    // What the worker printed, read into a record's content (paragraphs,
    // sections, scanned pages, warnings, tables, metadata, summary, status);
    // an answer of another shape throws JsonDecodeError or a pavo_base error.
    static DocumentRecord read_answer(std::string_view answer);

private:
    std::filesystem::path program_root_;
    std::filesystem::path python_;
    std::filesystem::path worker_;
};

} // namespace pavo_documents
