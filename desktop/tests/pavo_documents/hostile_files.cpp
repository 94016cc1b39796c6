#include "hostile_files.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace hostile_files {

namespace {

// A raw deflate stream of `prefix`, `middle` repeated `times`, `suffix`, made
// with one compression of each piece: a full flush after a piece resets the
// compressor, so the middle's compressed bytes can be repeated as they are.
struct Deflated {
    std::string bytes;
    std::uint32_t crc = 0;
    std::uint32_t adler = 1;
    std::uint64_t size = 0;
};

std::string deflate_piece(z_stream& z, const std::string& data, int flush) {
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::vector<unsigned char> buf(1 << 16);
    do {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        deflate(&z, flush);
        out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
    return out;
}

Deflated repeated(const std::string& prefix, const std::string& middle, std::uint64_t times, const std::string& suffix,
                  int level = 9) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Deflated d;
    const std::string a = deflate_piece(z, prefix, Z_FULL_FLUSH);
    const std::string b = deflate_piece(z, middle, Z_FULL_FLUSH);
    const std::string c = deflate_piece(z, suffix, Z_FINISH);
    deflateEnd(&z);
    d.bytes.reserve(a.size() + b.size() * times + c.size());
    d.bytes += a;
    for (std::uint64_t i = 0; i < times; ++i) d.bytes += b;
    d.bytes += c;

    auto crc_of = [](const std::string& s) {
        return static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
    };
    auto adler_of = [](const std::string& s) {
        return static_cast<std::uint32_t>(
            adler32(1, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
    };
    const std::uint32_t mc = crc_of(middle), ma = adler_of(middle);
    d.crc = crc_of(prefix);
    d.adler = adler_of(prefix);
    for (std::uint64_t i = 0; i < times; ++i) {
        d.crc = static_cast<std::uint32_t>(crc32_combine64(d.crc, mc, static_cast<z_off64_t>(middle.size())));
        d.adler = static_cast<std::uint32_t>(adler32_combine64(d.adler, ma, static_cast<z_off64_t>(middle.size())));
    }
    d.crc = static_cast<std::uint32_t>(crc32_combine64(d.crc, crc_of(suffix), static_cast<z_off64_t>(suffix.size())));
    d.adler =
        static_cast<std::uint32_t>(adler32_combine64(d.adler, adler_of(suffix), static_cast<z_off64_t>(suffix.size())));
    d.size = prefix.size() + middle.size() * times + suffix.size();
    return d;
}

Deflated plain(const std::string& data, int level = 6) {
    return repeated("", data, 1, "", level);
}

struct Member {
    std::string name;
    Deflated data;
    std::uint64_t declared = 0; // the uncompressed size the headers state
};

void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A ZIP file written byte by byte, so its headers can say what the test wants.
void write_zip(const fs::path& path, const std::vector<Member>& members) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string central;
    std::uint32_t offset = 0;
    for (const Member& m : members) {
        // The fields the local and the central header share, from "version needed" on.
        auto common = [&](std::string& h) {
            put16(h, 20);
            put16(h, 0x0800); // UTF-8 names
            put16(h, 8);      // deflate
            put16(h, 0);
            put16(h, 0x21);
            put32(h, m.data.crc);
            put32(h, static_cast<std::uint32_t>(m.data.bytes.size()));
            put32(h, static_cast<std::uint32_t>(m.declared));
            put16(h, static_cast<unsigned>(m.name.size()));
            put16(h, 0);
        };
        std::string local;
        put32(local, 0x04034b50);
        common(local);
        local += m.name;
        out << local;
        out.write(m.data.bytes.data(), static_cast<std::streamsize>(m.data.bytes.size()));

        put32(central, 0x02014b50);
        put16(central, (3 << 8) | 20);
        common(central);
        put16(central, 0); // comment, disk, internal attributes
        put16(central, 0);
        put16(central, 0);
        put32(central, 0100644u << 16);
        put32(central, offset);
        central += m.name;
        offset += static_cast<std::uint32_t>(local.size() + m.data.bytes.size());
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<unsigned>(members.size()));
    put16(end, static_cast<unsigned>(members.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, offset);
    put16(end, 0);
    out << central << end;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Member honest(const std::string& name, const std::string& text) {
    Member m{name, plain(text), 0};
    m.declared = m.data.size;
    return m;
}

Member honest(const std::string& name, Deflated data) {
    Member m{name, std::move(data), 0};
    m.declared = m.data.size;
    return m;
}

const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// An Office package's content types: the defaults for its relationship and
// XML parts, and the `overrides` given as XML elements.
Member content_types(const std::string& overrides = "") {
    return honest("[Content_Types].xml",
                  std::string(kXmlHead) +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" "
                      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
                      overrides + "</Types>");
}

// An Office package's relationships: its one main part, `target`.
Member package_relationships(const std::string& target) {
    return honest("_rels/.rels",
                  std::string(kXmlHead) +
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" "
                      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                      "Target=\"" +
                      target + "\"/></Relationships>");
}

std::vector<Member> xlsx_frame() {
    return {
        content_types("<Override PartName=\"/xl/workbook.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"),
        package_relationships("xl/workbook.xml"),
        honest("xl/workbook.xml",
               std::string(kXmlHead) +
                   "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                   "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"),
        honest("xl/_rels/workbook.xml.rels",
               std::string(kXmlHead) +
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" "
                   "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                   "Target=\"worksheets/sheet1.xml\"/></Relationships>"),
    };
}

const std::string kSheetHead = std::string(kXmlHead) +
                               "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                               "<sheetData>";
const std::string kSheetTail = "</sheetData></worksheet>";

void write_xlsx(const fs::path& path, Deflated sheet) {
    std::vector<Member> members = xlsx_frame();
    members.push_back(honest("xl/worksheets/sheet1.xml", std::move(sheet)));
    write_zip(path, members);
}

std::string inline_cell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

std::int64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.starts_with(prefix)) return std::stoll(line.substr(prefix.size()));
    return -1;
}

} // namespace

std::string column_letters(std::int64_t column) {
    std::string letters;
    for (; column > 0; column = (column - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
    return letters;
}

void lying_zip(const fs::path& path, std::uint64_t real_bytes, std::uint64_t declared_size) {
    Member m{"report.txt", repeated("", std::string(1 << 20, 'a'), real_bytes >> 20, ""), declared_size};
    write_zip(path, {m});
}

namespace {

const std::string kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

void write_docx(const fs::path& path, Deflated document) {
    std::vector<Member> members{
        content_types(
            "<Override PartName=\"/word/document.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"),
        package_relationships("word/document.xml"),
        honest("word/document.xml", std::move(document)),
    };
    write_zip(path, members);
}

} // namespace

void zip_bomb_docx(const fs::path& path, std::uint64_t mib) {
    std::string paragraphs;
    while (paragraphs.size() < (1u << 20)) paragraphs += "<w:p><w:r><w:t>All work and no play.</w:t></w:r></w:p>";
    paragraphs.resize(1u << 20);
    // The middle is cut at 1 MiB: the result is no well-formed XML, which only
    // a reader that got to its end would notice.
    write_docx(path, repeated(std::string(kXmlHead) + "<w:document xmlns:w=\"" + kWordNamespace + "\"><w:body>",
                              paragraphs, mib, "</w:body></w:document>"));
}

void many_runs_docx(const fs::path& path, std::uint64_t runs) {
    // Runs of one letter each compress some 150 times: within the ratio limit.
    std::string body;
    body.reserve(runs * 24);
    for (std::uint64_t i = 0; i < runs; ++i) {
        body += "<w:r><w:t>";
        body += static_cast<char>('a' + (i * 7 + i / 13) % 26);
        body += "</w:t></w:r>";
    }
    write_docx(path, plain(std::string(kXmlHead) + "<w:document xmlns:w=\"" + kWordNamespace + "\"><w:body><w:p>" +
                               body + "</w:p></w:body></w:document>",
                           9));
}

void shared_string_xlsx(const fs::path& path, int chars, int cells) {
    std::string sheet = kSheetHead;
    constexpr int kColumns = 100;
    for (int r = 1; r <= (cells + kColumns - 1) / kColumns; ++r) {
        const std::string n = std::to_string(r);
        sheet += "<row r=\"" + n + "\">";
        for (int c = 1; c <= kColumns && (r - 1) * kColumns + c <= cells; ++c)
            sheet += "<c r=\"" + column_letters(c) + n + "\" t=\"s\"><v>0</v></c>";
        sheet += "</row>";
    }
    sheet += kSheetTail;
    std::vector<Member> members = xlsx_frame();
    members.push_back(honest("xl/worksheets/sheet1.xml", plain(sheet, 9)));
    members.push_back(
        honest("xl/sharedStrings.xml", std::string(kXmlHead) +
                                           "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                           "count=\"1\" uniqueCount=\"1\"><si><t>" +
                                           std::string(static_cast<std::size_t>(chars), 'x') + "</t></si></sst>"));
    write_zip(path, members);
}

void repeated_slide_pptx(const fs::path& path, int slides, int chars) {
    const std::string p = "http://schemas.openxmlformats.org/presentationml/2006/main";
    const std::string a = "http://schemas.openxmlformats.org/drawingml/2006/main";
    const std::string r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string ids;
    for (int i = 0; i < slides; ++i) ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId1\"/>";
    const std::vector<Member> members{
        content_types(),
        package_relationships("ppt/presentation.xml"),
        honest("ppt/presentation.xml",
               plain(std::string(kXmlHead) + "<p:presentation xmlns:p=\"" + p + "\" xmlns:r=\"" + r +
                         "\"><p:sldIdLst>" + ids + "</p:sldIdLst></p:presentation>",
                     9)),
        honest("ppt/_rels/presentation.xml.rels",
               std::string(kXmlHead) +
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" "
                   "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" "
                   "Target=\"slides/slide1.xml\"/></Relationships>"),
        honest("ppt/slides/slide1.xml",
               std::string(kXmlHead) + "<p:sld xmlns:p=\"" + p + "\" xmlns:a=\"" + a +
                   "\"><p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Text\"/><p:nvPr/></p:nvSpPr>"
                   "<p:txBody><a:p><a:r><a:t>" +
                   std::string(static_cast<std::size_t>(chars), 'x') +
                   "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>"),
    };
    write_zip(path, members);
}

void long_xlsx(const fs::path& path, int rows) {
    std::string sheet = kSheetHead;
    sheet.reserve(static_cast<std::size_t>(rows) * 48);
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(r % 100) + "</v></c></row>";
    }
    sheet += kSheetTail;
    write_xlsx(path, plain(sheet, 6));
}

void far_column_xlsx(const fs::path& path, std::int64_t column) {
    cell_ref_xlsx(path, column_letters(column) + "1");
}

void cell_ref_xlsx(const fs::path& path, const std::string& ref) {
    write_xlsx(path, plain(kSheetHead + "<row r=\"1\">" + inline_cell(ref, "far away") + "</row>" + kSheetTail));
}

void wide_rows_xlsx(const fs::path& path, int rows) {
    std::string sheet = kSheetHead;
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        sheet += "<row r=\"" + n + "\">" + inline_cell("A" + n, "left " + n) + inline_cell("XFD" + n, "right " + n) +
                 "</row>";
    }
    sheet += kSheetTail;
    write_xlsx(path, plain(sheet));
}

namespace {
// A PDF written object by object (object 1 the catalog), ended with its
// cross-reference table and trailer.
struct PdfWriter {
    std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    void object(const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    }
    void write(const fs::path& path) {
        const std::size_t xref = pdf.size();
        pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (std::size_t o : offsets) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
            pdf += line;
        }
        pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << pdf;
    }
};
} // namespace

void stream_bomb_pdf(const fs::path& path, std::uint64_t inflated) {
    const std::uint64_t chunk = std::min<std::uint64_t>(1u << 20, std::max<std::uint64_t>(inflated, 64));
    std::string ops;
    while (ops.size() < chunk) ops += "BT /F1 12 Tf 72 700 Td (All work and no play.) Tj ET\n";
    ops.resize(chunk);
    ops.back() = '\n';
    const Deflated raw = repeated("", ops, std::max<std::uint64_t>(1, inflated / chunk), "");
    // FlateDecode is the zlib format: a two-byte header, the deflate data, Adler-32.
    std::string data = "\x78\xda";
    data += raw.bytes;
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>((raw.adler >> shift) & 0xFF));

    PdfWriter pdf;
    pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
               "/Contents 4 0 R >>");
    pdf.object("<< /Length " + std::to_string(data.size()) + " /Filter /FlateDecode >>\nstream\n" + data +
               "\nendstream");
    pdf.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.write(path);
}

void nested_state_pdf(const fs::path& path, std::uint64_t depth, int pages) {
    const std::uint64_t chunk = 1u << 16;
    std::string opens;
    while (opens.size() < chunk) opens += "q ";
    const std::uint64_t reps = std::max<std::uint64_t>(1, depth * 2 / chunk);
    const Deflated raw = repeated("", opens, reps, "\nBT /F1 12 Tf 72 700 Td (q Q q) Tj ET\n");
    std::string data = "\x78\xda";
    data += raw.bytes;
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>((raw.adler >> shift) & 0xFF));

    PdfWriter pdf;
    pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += (i ? " " : "") + std::to_string(i + 5) + " 0 R";
    pdf.object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    pdf.object("<< /Length " + std::to_string(data.size()) + " /Filter /FlateDecode >>\nstream\n" + data +
               "\nendstream");
    pdf.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i)
        pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                   "/Contents 3 0 R >>");
    pdf.write(path);
}

void repeated_open_state_pdf(const fs::path& path, int times, int open) {
    std::string ops = "BT /F1 12 Tf 72 700 Td (hello) Tj ET\n";
    for (int i = 0; i < open; ++i) ops += "q\n";
    std::string refs;
    for (int i = 0; i < times; ++i) refs += (i ? " " : "") + std::string("4 0 R");
    PdfWriter pdf;
    pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
               "/Contents [" +
               refs + "] >>");
    pdf.object("<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream");
    pdf.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.write(path);
}

void content_pdf(const fs::path& path, const std::string& content) {
    PdfWriter pdf;
    pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
               "/Contents 4 0 R >>");
    pdf.object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    pdf.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.write(path);
}

void empty_pages_pdf(const fs::path& path, int pages) {
    PdfWriter pdf;
    pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += (i ? " " : "") + std::to_string(i + 3) + " 0 R";
    pdf.object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    pdf.write(path);
}

ChildRun run_in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(fds[0]);
        // Resets VmHWM to the current resident size, so the peak is this run's.
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const std::int64_t before = status_kib("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        std::string text;
        try {
            text = body();
        } catch (const std::exception& e) {
            text = e.what();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        std::ostringstream out;
        out << status_kib("VmHWM") - before << ' ' << usage.ru_maxrss << ' ' << seconds << '\n' << text;
        const std::string s = out.str();
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::write(fds[1], s.data() + done, s.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildRun run;
    std::istringstream in(s);
    in >> run.growth_kib >> run.children_peak_kib >> run.seconds;
    in.get();
    std::getline(in, run.text, '\0');
    return run;
}

} // namespace hostile_files
