/*
 * Builds the inputs of the document tests: ZIP archives through libzip, real documents through
 * command line tools, and program folders whose tools are shell scripts. The document makers write
 * their source text or image beside the output, under its name plus an extra extension, and then
 * run a quoted command through a shared shell helper. That helper turns a failing command into an
 * exception carrying its output, so a missing tool stops the test with a readable message.
 */
#include "fixtures.h"

#include <zip.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "testing/temp_env.h"

namespace fs = std::filesystem;

namespace doc_fixtures {

fs::path built_program_root() {
    // Without the variable, the folder is taken relative to the current directory.
    const char* build = std::getenv("PROJECT_BINARY_DIR");
    return fs::path(build ? build : "build") / "bin";
}

void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    if (entries.empty()) { // libzip writes no file for an empty archive: the end record alone
        // The end record is 22 bytes: the 4-byte signature and 18 zero bytes, which give zero
        // entries and no comment.
        testing_support::write_file(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        return;
    }
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error("cannot create " + path.string());
    for (const ZipEntry& e : entries) {
        zip_int64_t index;
        if (e.directory) {
            index = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument 0 leaves ownership with the caller, and libzip reads the bytes
            // only on close. The entries must therefore stay alive and unchanged until then, which
            // is why the loop takes them by reference.
            zip_source_t* source = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
            index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index >= 0 && e.store) zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        if (index < 0) throw std::runtime_error("cannot add " + e.name);
        // Unix modes sit in the upper 16 bits of the external attributes: 0120777 is 0xA1FF,
        // stored as 0xA1FF0000.
        if (e.unix_mode)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(*e.unix_mode) << 16);
    }
    // Compression and writing happen here, so errors such as an unwritable folder can first appear
    // at this point.
    if (zip_close(zip) != 0) throw std::runtime_error("cannot write " + path.string());
}

// An exception not derived from std::exception passes through to the caller.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::string sh(const std::string& command) {
    // Error output is merged into the same pipe, so it ends up in both the result and the failure
    // message.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
    // Releasing the pointer first keeps its deleter from closing the pipe a second time. Closing
    // by hand is needed to get the exit status.
    const int status = pclose(pipe.release());
    if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + out);
    return out;
}

bool have_tool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

void write_script(const fs::path& path, const std::string& body) {
    testing_support::write_file(path, "#!/bin/bash\n" + body + "\n");
    // Replaces the mode with 0750, as the script must be executable to stand in for a tool.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

fs::path fake_office_root(const fs::path& dir, const std::string& script, const std::string& metadata) {
    write_script(dir / "runtime/tools/officecli/bin/officecli", script);
    testing_support::write_file(dir / "runtime/tools/officecli/metadata.json", metadata);
    return dir;
}

fs::path fake_pdf_root(const fs::path& dir, const std::string& script) {
    write_script(dir / "runtime/environments/document-parser/bin/pdf-worker", script);
    testing_support::write_file(dir / "runtime/environments/document-parser/pdf_worker.json", "{}");
    return dir;
}

namespace {
std::string quote(const std::string& s) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
} // namespace

void make_pdf_groff(const fs::path& out, const std::string& ms_source) {
    const fs::path src = out.string() + ".ms";
    testing_support::write_file(src, ms_source);
    sh("groff -ms -Tpdf " + quote(src.string()) + " > " + quote(out.string()));
}

void make_pdf_chinese(const fs::path& out, const std::string& text) {
    const fs::path src = out.string() + ".txt";
    testing_support::write_file(src, text);
    sh("pango-view --no-display --font='Noto Sans CJK SC 12' --output=" + quote(out.string()) + " " +
       quote(src.string()));
}

void make_pdf_scan(const fs::path& out) {
    const fs::path png = out.string() + ".png";
    sh("convert -size 400x400 xc:white -fill black -draw 'circle 200,200 300,300' " + quote(png.string()));
    sh("img2pdf " + quote(png.string()) + " -o " + quote(out.string()));
}

void pandoc_from_markdown(const fs::path& out, const std::string& markdown) {
    const fs::path src = out.string() + ".md";
    testing_support::write_file(src, markdown);
    // Pandoc picks the output format from the extension of the output path, so the caller chooses
    // the document type by its name.
    sh("pandoc -f markdown -o " + quote(out.string()) + " " + quote(src.string()));
}

void ssconvert_from_csv(const fs::path& out, const std::string& csv) {
    const fs::path src = out.string() + ".csv";
    testing_support::write_file(src, csv);
    // The target format likewise follows from the output extension.
    sh("ssconvert " + quote(src.string()) + " " + quote(out.string()));
}

} // namespace doc_fixtures
