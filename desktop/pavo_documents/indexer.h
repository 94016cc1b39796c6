// The write side (DocumentIndexer) and the read side (DocumentRegistry) over a
// shared DocumentFileStore.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_documents/file_store.h"
#include "pavo_documents/models.h"

namespace pavo_documents {

// The records of a scope counted by status.
struct StatusCounts {
    std::int64_t total = 0;
    std::int64_t parsed = 0;
    std::int64_t parsing = 0;
    std::int64_t failed = 0;
    std::int64_t needs_ocr = 0;
    // Any other status, in order of first occurrence.
    std::vector<std::pair<std::string, std::int64_t>> other;

    bool operator==(const StatusCounts&) const = default;
};

class DocumentIndexer {
public:
    explicit DocumentIndexer(const DocumentFileStore& store) : store_(store) {}
    // Chunks the record, sets its chunk_count, saves the record, then its chunks.
    std::vector<DocumentChunk> index(std::string_view scope_id, DocumentRecord& record) const;
    // Loads the stored record and indexes it again (the chunks get new ids);
    // the store's not-found failure, with nothing written, when there is none.
    std::vector<DocumentChunk> rebuild(std::string_view scope_id, std::string_view file_id) const;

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
    StatusCounts status_counts(std::string_view scope_id) const;

private:
    const DocumentFileStore& store_;
};

} // namespace pavo_documents
