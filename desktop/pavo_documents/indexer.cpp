/*
 * Cuts document records into chunks, stores both, and tallies a scope's stored records by status.
 * Rebuilding goes through the same path as first indexing: the stored record is loaded and handed
 * to index, which writes chunk_count into the caller's record before saving it, so the saved count
 * agrees with the chunks returned.
 */
#include "pavo_documents/indexer.h"

#include <algorithm>

#include "pavo_documents/chunker.h"

namespace pavo_documents {

std::vector<DocumentChunk> DocumentIndexer::index(std::string_view scope_id, DocumentRecord& record) const {
    std::vector<DocumentChunk> chunks = chunk_record(record);
    record.chunk_count = static_cast<std::int64_t>(chunks.size());
    store_.save_record(scope_id, record);
    store_.save_chunks(scope_id, record.file_id, chunks);
    return chunks;
}

std::vector<DocumentChunk> DocumentIndexer::rebuild(std::string_view scope_id, std::string_view file_id) const {
    DocumentRecord record = store_.load_record(scope_id, file_id);
    return index(scope_id, record);
}

StatusCounts DocumentRegistry::status_counts(std::string_view scope_id) const {
    StatusCounts counts;
    for (const DocumentRecord& record : list(scope_id)) {
        ++counts.total;
        const std::string& status = record.status;
        if (status == "parsed") ++counts.parsed;
        else if (status == "parsing") ++counts.parsing;
        else if (status == "failed") ++counts.failed;
        else if (status == "needs_ocr") ++counts.needs_ocr;
        else {
            // A linear search over a vector keeps first-seen order: "x", "y", "x" end as x 2, y 1.
            auto it = std::find_if(counts.other.begin(), counts.other.end(),
                                   [&](const auto& entry) { return entry.first == status; });
            if (it == counts.other.end()) counts.other.emplace_back(status, 1);
            else ++it->second;
        }
    }
    return counts;
}

} // namespace pavo_documents
