// The desktop program's only way of running OfficeCLI, the Office OpenXML tool
// of the program folder (runtime/tools/officecli/bin/officecli, with its
// metadata.json): availability, the isolated child environment, the JSON
// runner, document reading into records, delivery validation of DOCX, XLSX and
// PPTX files, and the creation of such files from Markdown in batches.
//
// Every run is one child process that ends (or is killed at its time limit)
// within the call. Children get a copy of our environment with OFFICECLI_* and
// DOTNET_CLI_TELEMETRY_OPTOUT set and HOME/USERPROFILE pointing to the shared
// isolated folder <local app data>/Pavo/document-runtime.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_documents/models.h"
#include "pavo_documents/reports.h"

namespace pavo_documents {

// Options of the Markdown creators.
struct OfficeCreateOptions {
    std::string title;
    std::optional<std::filesystem::path> template_path; // absent or empty: no template
    std::optional<pavo_base::Dict> merge_values;
};

class OfficeCliAdapter {
public:
    static constexpr std::string_view name = "officecli";
    static constexpr double DEFAULT_TIMEOUT = 120;
    static constexpr double PREVIEW_TIMEOUT = 180;

    explicit OfficeCliAdapter(std::optional<std::filesystem::path> program_root = std::nullopt);

    const std::filesystem::path& program_root() const { return program_root_; }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& binary() const { return binary_; }

    // Never throws for a missing or broken tool. With `verify_process` the
    // version command runs.
    OfficeCliStatus status(bool verify_process = false) const;
    // Our environment with the six OfficeCLI variables set; creates the isolated home.
    std::map<std::string, std::string> environment() const;
    std::filesystem::path isolated_home() const;

    // The child's standard output; throws ProcessTimeout, std::system_error, or
    // pavo_base::RuntimeError with the tool's error text on a non-zero exit.
    std::string run_plain(const std::vector<std::string>& arguments, double timeout = DEFAULT_TIMEOUT) const;
    // run_plain with "--json" appended, after a file check of the executable
    // (DocumentParserUnavailable). Empty output gives {}, non-JSON {"text": ...}.
    pavo_base::Value run_json(const std::vector<std::string>& arguments, double timeout = DEFAULT_TIMEOUT) const;

    pavo_base::Value validate(const std::filesystem::path& path) const;
    // Has the tool write an HTML page of the Office file `path` to `output`
    // (its folder is not made, the file not checked) and returns `output`.
    std::filesystem::path preview_html(const std::filesystem::path& path, const std::filesystem::path& output) const;

    // ---- Structure reading (static) ----
    // The result out of its "data"/"Data"/"result"/"Result" envelope (one level).
    static pavo_base::Value data(const pavo_base::Value& value);
    // Every mapping of the tree, pre-order, without recursion. `visit` may stop
    // the walk by returning false.
    static void walk(const pavo_base::Value& value, const std::function<bool(const pavo_base::Dict&)>& visit);
    // The visible texts ("text", "value", "displayText", directly or in
    // "attributes"), trimmed, one per line.
    static std::string text(const pavo_base::Value& value);

    // What the tool printed for one `--json` call: its JSON value, {} for
    // nothing, {"text": output} for a text that is no JSON.
    static pavo_base::Value answer_value(std::string_view printed);
    // The tool's element tree, statistics and text view (each out of its
    // envelope) of a file of `suffix` ("docx", "xlsx", "pptx") read into a
    // record's content (paragraphs, tables, sections, styles, count, summary,
    // metadata's statistics and sheet names).
    static DocumentRecord read_answers(const pavo_base::Value& tree, const pavo_base::Value& stats,
                                       const pavo_base::Value& text_view, std::string_view suffix);
    // Reads a DOCX, XLSX or PPTX file into a record through the tool's element
    // tree, statistics and text view.
    DocumentRecord parse(const std::filesystem::path& path, const std::string& file_id,
                         const std::string& source_path = "") const;

    // Checks a delivered Office file: extension, size floor, ZIP, required
    // package members, CRC test of every member, then the tool's validate.
    pavo_base::Dict validate_delivery(const std::filesystem::path& path, std::string_view expected_format = "",
                                      std::int64_t minimum_size = 1024) const;

    // The Markdown model and the creation members below are kept as the adapter's
    // document-building API for callers outside the reading road; nothing in the
    // program creates Office files through them yet.
    // ---- Markdown model (static) ----
    static std::vector<pavo_base::Dict> markdown_paragraphs(std::string_view markdown, std::string_view title = "");
    static std::vector<std::pair<std::string, std::string>> presentation_sections(std::string_view markdown,
                                                                                  std::string_view title = "");
    static std::vector<std::vector<std::string>> spreadsheet_rows(std::string_view markdown,
                                                                  std::string_view title = "");
    static std::string excel_column(long long index);

    // ---- Creation ----
    std::filesystem::path create_document(const std::filesystem::path& output, bool force = false) const;
    std::filesystem::path merge_template(const std::filesystem::path& template_path,
                                         const std::filesystem::path& output, const pavo_base::Dict& values) const;
    std::filesystem::path append_markdown(const std::filesystem::path& document, std::string_view markdown,
                                          std::string_view title = "", bool preserve_template_styles = false) const;
    std::filesystem::path create_docx_from_markdown(const std::filesystem::path& output, std::string_view markdown,
                                                    const OfficeCreateOptions& options = {}) const;
    std::filesystem::path create_pptx_from_markdown(const std::filesystem::path& output, std::string_view markdown,
                                                    const OfficeCreateOptions& options = {}) const;
    std::filesystem::path create_xlsx_from_markdown(const std::filesystem::path& output, std::string_view markdown,
                                                    const OfficeCreateOptions& options = {}) const;
    std::filesystem::path create_office_from_markdown(const std::filesystem::path& output, std::string_view markdown,
                                                      const OfficeCreateOptions& options = {}) const;

private:
    pavo_base::Value read_metadata() const;
    std::optional<std::filesystem::path> template_of(const OfficeCreateOptions& options) const;
    void run_batches(const std::filesystem::path& file, const pavo_base::List& commands, std::size_t group) const;

    std::filesystem::path program_root_;
    std::filesystem::path root_;
    std::filesystem::path binary_;
    std::filesystem::path metadata_path_;
    pavo_base::Value metadata_;
};

} // namespace pavo_documents
