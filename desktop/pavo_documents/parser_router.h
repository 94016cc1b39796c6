// Picks the format adapter of a file by its lower-cased last extension alone.
#pragma once

#include <filesystem>
#include <optional>
#include <variant>

#include "pavo_documents/officecli_adapter.h"
#include "pavo_documents/pdf_adapter.h"
#include "pavo_documents/text_adapter.h"
#include "pavo_documents/zip_adapter.h"

namespace pavo_documents {

class ParserRouter {
public:
    enum class Kind { Office, Pdf, Text, Zip };

    explicit ParserRouter(std::optional<std::filesystem::path> program_root = std::nullopt)
        : office(program_root), pdf(program_root), text(), zip() {}

    // Throws UnsupportedDocumentError ("不支持的文件类型：.ext" or "(无扩展名)").
    Kind adapter_for(const std::filesystem::path& path) const;

    // Parses a single (non-archive) file with its adapter.
    DocumentRecord parse(Kind kind, const std::filesystem::path& path, const std::string& file_id,
                         const std::string& source_path) const;

    const OfficeCliAdapter office;
    const PdfAdapter pdf;
    const TextAdapter text;
    const ZipAdapter zip;
};

} // namespace pavo_documents
