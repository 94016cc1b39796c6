// officecli's content readers over a package made of the input: the first
// byte picks the kind (DOCX, XLSX, PPTX), the rest is cut at NUL bytes into its
// content parts (document.xml and styles.xml; a sheet and sharedStrings.xml;
// a slide and the presentation's slide list), the frame around them fixed.
// The element tree, the text view, the statistics and the check either answer
// within the answer's bound or refuse with the tool's own error.
#include <string>
#include <vector>

#include "fuzz.h"
#include "officecli/documents.h"
#include "pavo_base/json.h"
#include "pavo_documents/limits.h"

namespace {

constexpr const char* kRels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";

std::vector<std::string> pieces(std::string_view data, std::size_t most) {
    std::vector<std::string> out;
    while (out.size() + 1 < most) {
        const auto nul = data.find('\0');
        if (nul == std::string_view::npos) break;
        out.emplace_back(data.substr(0, nul));
        data.remove_prefix(nul + 1);
    }
    out.emplace_back(data);
    return out;
}

officecli::Package package_of(officecli::Kind kind, const std::vector<std::string>& parts) {
    officecli::Package p;
    p.write("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    switch (kind) {
        case officecli::Kind::Docx:
            p.write("word/document.xml", part(0));
            if (parts.size() > 1) p.write("word/styles.xml", part(1));
            break;
        case officecli::Kind::Xlsx:
            p.write(
                "xl/workbook.xml",
                "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
            p.write("xl/_rels/workbook.xml.rels",
                    std::string(kRels) +
                        "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
            p.write("xl/worksheets/sheet1.xml", part(0));
            if (parts.size() > 1) p.write("xl/sharedStrings.xml", part(1));
            break;
        case officecli::Kind::Pptx:
            p.write("ppt/slides/slide1.xml", part(0));
            p.write("ppt/presentation.xml",
                    parts.size() > 1
                        ? part(1)
                        : std::string("<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst>"
                                      "<p:sldId id=\"256\" r:id=\"rId1\"/></p:sldIdLst></p:presentation>"));
            p.write("ppt/_rels/presentation.xml.rels",
                    std::string(kRels) + "<Relationship Id=\"rId1\" Target=\"slides/slide1.xml\"/></Relationships>");
            break;
    }
    return p;
}

template <typename Read>
void answered_or_refused(Read read) {
    try {
        read();
    } catch (const officecli::ToolError&) {
        // Malformed XML, a limit, or the answer's bound: the tool's own refusal.
    }
}

} // namespace

FUZZ_TARGET(office_content) {
    if (data.empty()) return;
    const auto kind = static_cast<officecli::Kind>(static_cast<unsigned char>(data[0]) % 3);
    const officecli::Package package = package_of(kind, pieces(data.substr(1), 2));
    FUZZ_CHECK(officecli::kind_of(package) == kind, officecli::kind_name(kind));
    answered_or_refused([&] {
        const std::string tree = pavo_base::to_json(officecli::element_tree(package, kind, 6));
        FUZZ_CHECK(tree.size() <= 2 * pavo_documents::MAX_TOOL_ANSWER_BYTES, std::to_string(tree.size()));
    });
    answered_or_refused([&] {
        std::size_t bytes = 0;
        for (const std::string& line : officecli::text_lines(package, kind)) bytes += line.size() + 1;
        FUZZ_CHECK(bytes <= pavo_documents::MAX_TOOL_ANSWER_BYTES + 1, std::to_string(bytes));
    });
    answered_or_refused([&] { (void)officecli::statistics(package, kind); });
    answered_or_refused([&] { (void)officecli::problems(package); });
}
