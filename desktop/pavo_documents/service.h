// DocumentService: the single local document pipeline used by chat.
//
// The chat's document panel creates one service and keeps it for the window's
// life. For every attached file it calls `ingest_selected` on a worker thread
// of its own: the file is checked (explicitly selected, a regular file, a
// supported type within the limits), copied into the conversation's store, and
// recorded as "parsing"; then, inside the parser gate (at most
// `max_concurrent_parsers` parses at once), parsed by its format adapter
// (archives extracted and their members parsed in turn), chunked and indexed.
// A failure marks the record "failed" with the error's type name and message
// and passes the error on. Before a turn, `build_agent_context` returns the
// "<pavo-document-context>" block of the chunks that best match the question.
//
// Thread safety: every operation may run on any thread; the gate is the only
// lock. Records and chunks are JSON files replaced atomically.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/file_store.h"
#include "pavo_documents/indexer.h"
#include "pavo_documents/models.h"
#include "pavo_documents/parser_router.h"
#include "pavo_documents/permissions.h"
#include "pavo_documents/query.h"
#include "pavo_documents/reports.h"

namespace pavo_documents {

// The block build_agent_context returns begins with this marker.
inline constexpr std::string_view CONTEXT_START = "<pavo-document-context>";
// What the user wrote of a message: the text before the first context block,
// without white space at its end (the text itself when it holds no block).
std::string visible_part(std::string_view text);

class DocumentService {
public:
    // Absent paths: the per-user document folders and the program folder.
    explicit DocumentService(std::optional<DocumentPaths> paths = std::nullopt);

    // Ingests one file that the user attached to the chat `scope_id`; returns the
    // parsed, indexed record ("parsed" or "needs_ocr"). Throws what the selection
    // check, the store, the adapters or the indexer throw. `stored_id`, when
    // given, receives the new document's id as soon as its copy is stored: a
    // caller that sees the parse fail can still remove the copy and its
    // "failed" record with delete_document.
    DocumentRecord ingest_selected(const std::filesystem::path& source, std::string_view scope_id,
                                   std::string* stored_id = nullptr);

    std::vector<DocumentRecord> list_documents(std::string_view scope_id) const;
    // Removes the record, its chunks, its stored copy and its extraction folders.
    void delete_document(std::string_view scope_id, std::string_view file_id) const;

    // The chunks that best match `question`, among the given documents (all of
    // the scope when `file_ids` is empty), in rank order.
    std::vector<DocumentChunk> query(std::string_view scope_id, std::string_view question,
                                     const std::vector<std::string>& file_ids = {},
                                     long limit = QUERY_DEFAULT_LIMIT) const;
    // The document context block for a turn, or "" when no chunk was selected.
    std::string build_agent_context(std::string_view scope_id, std::string_view question,
                                    const std::vector<std::string>& file_ids = {}) const;
    // A stored document cut short; throws when the scope holds no such document.
    DocumentSummary summary(std::string_view scope_id, std::string_view file_id) const;
    // The parsers the service can run and its limits; with `verify_office_process`
    // OfficeCLI's version command runs.
    DocumentHealth health(bool verify_office_process = false) const;

    const DocumentFileStore& store() const { return store_; }
    const ParserRouter& router() const { return router_; }
    const DocumentRegistry& registry() const { return registry_; }
    const DocumentIndexer& indexer() const { return indexer_; }

    // Parses one file (an archive: extracted under the scope's work folder and
    // flattened into one record). Used by ingestion; public for its tests.
    DocumentRecord parse_file(const std::filesystem::path& path, const std::string& file_id,
                              const std::string& source_path, std::string_view scope_id, int depth = 0) const;

private:
    DocumentFileStore store_;
    ParserRouter router_;
    DocumentRegistry registry_;
    DocumentIndexer indexer_;
    std::unique_ptr<std::counting_semaphore<>> gate_;
};

} // namespace pavo_documents
