/*
 * Turns the report structs into Dicts, field by field; the health form nests the OfficeCLI form by
 * calling its overload.
 */
#include "pavo_documents/reports.h"

namespace pavo_documents {

using pavo_base::Dict;
using pavo_base::List;

namespace {

// Copies the strings into a List, the form a Dict can hold; order and duplicates stay, and no
// items give an empty List.
List texts(const std::vector<std::string>& items) {
    List out;
    for (const std::string& item : items) out.push_back(item);
    return out;
}

} // namespace

Dict to_dict(const OfficeCliStatus& status) {
    return Dict{{"available", status.available},
                {"version", status.version},
                {"reason", status.reason},
                {"path", status.path.string()}};
}

// `limits` goes in whole, so a key added to the store's mapping shows up here without a change.
Dict to_dict(const DocumentHealth& health) {
    return Dict{{"schema_version", health.schema_version},
                {"officecli", to_dict(health.officecli)},
                {"pdf_parser", Dict{{"available", health.pdf_parser.available}, {"parser", health.pdf_parser.parser}}},
                {"supported_extensions", texts(health.supported_extensions)},
                {"limits", health.limits}};
}

// `sections` is already a List and goes in as it is, while the warnings are plain strings and need
// texts().
Dict to_dict(const DocumentSummary& summary) {
    return Dict{{"file_id", summary.file_id},
                {"file_name", summary.file_name},
                {"status", summary.status},
                {"parser", summary.parser},
                {"pages_or_slides", summary.pages_or_slides},
                {"sections", summary.sections},
                {"tables", summary.tables},
                {"warnings", texts(summary.warnings)},
                {"summary", summary.summary}};
}

} // namespace pavo_documents
