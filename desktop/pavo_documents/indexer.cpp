#include "pavo_documents/indexer.h"

#include "pavo_documents/chunker.h"

namespace pavo_documents {

std::vector<DocumentChunk> DocumentIndexer::index(std::string_view scope_id, DocumentRecord& record) const {
    std::vector<DocumentChunk> chunks = chunk_record(record);
    record.chunk_count = static_cast<std::int64_t>(chunks.size());
    store_.save_record(scope_id, record);
    store_.save_chunks(scope_id, record.file_id, chunks);
    return chunks;
}

pavo_base::Dict DocumentRegistry::status_counts(std::string_view scope_id) const {
    pavo_base::Dict counts{{"total", 0}, {"parsed", 0}, {"parsing", 0}, {"failed", 0}, {"needs_ocr", 0}};
    for (const DocumentRecord& record : list(scope_id)) {
        counts.set("total", counts.at("total").as_int() + 1);
        pavo_base::Value& slot = counts.setdefault(record.status, 0);
        slot = slot.as_int() + 1;
    }
    return counts;
}

} // namespace pavo_documents
