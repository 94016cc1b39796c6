// The write side (DocumentIndexer) and the read side (DocumentRegistry) over a
// shared DocumentFileStore.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_documents/file_store.h"
#include "pavo_documents/models.h"

namespace pavo_documents {

class DocumentIndexer {
public:
    explicit DocumentIndexer(const DocumentFileStore& store) : store_(store) {}
    // Chunks the record, sets its chunk_count, saves the record, then its chunks.
    std::vector<DocumentChunk> index(std::string_view scope_id, DocumentRecord& record) const;

private:
    const DocumentFileStore& store_;
};

class DocumentRegistry {
public:
    explicit DocumentRegistry(const DocumentFileStore& store) : store_(store) {}
    std::vector<DocumentRecord> list(std::string_view scope_id) const { return store_.list_records(scope_id); }
    DocumentRecord get(std::string_view scope_id, std::string_view file_id) const {
        return store_.load_record(scope_id, file_id);
    }
    // "total", "parsed", "parsing", "failed", "needs_ocr", then any other status
    // in order of first occurrence.
    pavo_base::Dict status_counts(std::string_view scope_id) const;

private:
    const DocumentFileStore& store_;
};

} // namespace pavo_documents
