/*
 * Routing takes two steps: a file name is mapped to a kind without opening the file, and that kind
 * then selects the member adapter that does the parsing.
 */
#include "pavo_documents/parser_router.h"

#include "pavo_documents/errors.h"

namespace pavo_documents {

ParserRouter::Kind ParserRouter::adapter_for(const std::filesystem::path& path) const {
    const std::string suffix = lower_suffix(path.filename().string());
    if (suffix == ".docx" || suffix == ".xlsx" || suffix == ".pptx") return Kind::Office;
    if (suffix == ".pdf") return Kind::Pdf;
    if (suffix == ".txt" || suffix == ".md" || suffix == ".csv" || suffix == ".json") return Kind::Text;
    if (suffix == ".zip") return Kind::Zip;
    throw UnsupportedDocumentError("不支持的文件类型：" + (suffix.empty() ? std::string("(无扩展名)") : suffix));
}

DocumentRecord ParserRouter::parse(Kind kind, const std::filesystem::path& path, const std::string& file_id,
                                   const std::string& source_path) const {
    switch (kind) {
        case Kind::Office: return office.parse(path, file_id, source_path);
        case Kind::Pdf: return pdf.parse(path, file_id, source_path);
        case Kind::Text: return text.parse(path, file_id, source_path);
        // adapter_for can return Zip, but here it falls through to the throw, so a caller must
        // branch off archives before calling parse.
        case Kind::Zip: break;
    }
    throw pavo_base::ArgumentError("an archive is extracted, not parsed");
}

} // namespace pavo_documents
