// Shared fixtures of the document tests: the built program folder with the
// real officecli and pdf-worker, ZIP archives made with libzip, documents made
// by Debian tools (groff, pango-view, img2pdf, pandoc, ssconvert), and fake
// tools written as shell scripts.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace doc_fixtures {

// <build>/bin: the packaged layout with runtime/tools/officecli and
// runtime/environments/document-parser.
std::filesystem::path built_program_root();

struct ZipEntry {
    std::string name;
    std::string data;
    bool directory = false;
    std::optional<unsigned> unix_mode; // e.g. 0120777 for a symbolic link
    bool store = false;                // no compression
};
void make_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// The message of what `f` throws, or "" when it throws nothing.
std::string error_of(const std::function<void()>& f);

// Runs a shell command; throws with its output when it fails.
std::string sh(const std::string& command);
bool have_tool(const std::string& name);

// Writes an executable script.
void write_script(const std::filesystem::path& path, const std::string& body);

// A program folder whose officecli is a script (with metadata.json).
std::filesystem::path fake_office_root(const std::filesystem::path& dir, const std::string& script,
                                       const std::string& metadata = R"({"version": "9.9.9"})");
// A program folder whose PDF worker is a script.
std::filesystem::path fake_pdf_root(const std::filesystem::path& dir, const std::string& script);

// Real documents.
void make_pdf_groff(const std::filesystem::path& out, const std::string& ms_source);
void make_pdf_chinese(const std::filesystem::path& out, const std::string& text);
void make_pdf_scan(const std::filesystem::path& out);
void pandoc_from_markdown(const std::filesystem::path& out, const std::string& markdown);
void ssconvert_from_csv(const std::filesystem::path& out, const std::string& csv);

} // namespace doc_fixtures

namespace pavo_documents {}

// The names this suite's tests are written with.
namespace pd = pavo_documents;
using doc_fixtures::error_of;
using doc_fixtures::fake_office_root;
using doc_fixtures::fake_pdf_root;
using doc_fixtures::have_tool;
using doc_fixtures::make_zip;
using doc_fixtures::sh;
using doc_fixtures::ZipEntry;
