#include "pavo_documents/reports.h"

#include <cmath>

namespace pavo_documents {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

List texts(const std::vector<std::string>& items) {
    List out;
    for (const std::string& item : items) out.push_back(item);
    return out;
}

Dict limits_dict(const DocumentLimits& l) {
    const double ratio = l.max_compression_ratio;
    const bool whole = std::trunc(ratio) == ratio && std::fabs(ratio) < 9.0e15;
    return Dict{{"max_single_file_mb", l.max_single_file_mb},
                {"max_project_storage_mb", l.max_project_storage_mb},
                {"max_archive_files", l.max_archive_files},
                {"max_archive_uncompressed_mb", l.max_archive_uncompressed_mb},
                {"max_concurrent_parsers", l.max_concurrent_parsers},
                {"max_stage_documents", l.max_stage_documents},
                {"max_archive_depth", l.max_archive_depth},
                {"max_compression_ratio", whole ? Value(static_cast<std::int64_t>(ratio)) : Value(ratio)}};
}

} // namespace

Dict to_dict(const OfficeCliStatus& status) {
    return Dict{{"available", status.available},
                {"version", status.version},
                {"reason", status.reason},
                {"path", status.path.string()}};
}

Dict to_dict(const DocumentHealth& health) {
    return Dict{{"schema_version", health.schema_version},
                {"officecli", to_dict(health.officecli)},
                {"pdf_parser", Dict{{"available", health.pdf_parser.available}, {"parser", health.pdf_parser.parser}}},
                {"supported_extensions", texts(health.supported_extensions)},
                {"limits", limits_dict(health.limits)}};
}

Dict to_dict(const DocumentSummary& summary) {
    return Dict{{"file_id", summary.file_id},
                {"file_name", summary.file_name},
                {"status", summary.status},
                {"parser", summary.parser},
                {"pages_or_slides", summary.pages_or_slides},
                {"sections", summary.sections.deep_copy()},
                {"tables", summary.tables},
                {"warnings", texts(summary.warnings)},
                {"summary", summary.summary}};
}

} // namespace pavo_documents
