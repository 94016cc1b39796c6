// What the document service tells the window about itself and about one
// stored document: its health (the parsers it can run, its limits) and a
// document's summary. Both are made here and read by the composer's chips
// and the attachment dialog; `to_dict` is their JSON form, key for key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_documents/limits.h"

namespace pavo_documents {

// OfficeCLI as the adapter found it: present, its version, why not usable.
struct OfficeCliStatus {
    bool available = false;
    std::string version;
    std::string reason;
    std::filesystem::path path;
};

struct PdfParserStatus {
    bool available = false;
    std::string parser;
};

struct DocumentHealth {
    std::int64_t schema_version = 1;
    OfficeCliStatus officecli;
    PdfParserStatus pdf_parser;
    std::vector<std::string> supported_extensions;
    pavo_base::Dict limits; // the store's whole mapping, values as merged
};

// A stored document cut short: its first 20 sections, a count of its tables.
struct DocumentSummary {
    std::string file_id;
    std::string file_name;
    std::string status;
    std::string parser;
    std::int64_t pages_or_slides = 0;
    pavo_base::List sections;
    std::int64_t tables = 0;
    std::vector<std::string> warnings;
    std::string summary;
};

// {"available", "version", "reason", "path"}
pavo_base::Dict to_dict(const OfficeCliStatus& status);
// {"schema_version", "officecli", "pdf_parser", "supported_extensions",
// "limits"}.
pavo_base::Dict to_dict(const DocumentHealth& health);
// {"file_id", "file_name", "status", "parser", "pages_or_slides", "sections",
// "tables", "warnings", "summary"}
pavo_base::Dict to_dict(const DocumentSummary& summary);

} // namespace pavo_documents
