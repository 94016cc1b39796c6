// Where the document service keeps its files, which limits govern it, how a
// selected file enters the store, and how records and chunks are persisted.
//
// Per-user tree (data_root = <local app data>/Pavo/documents):
//   sessions/<scope>/sources/<file id>--<name>   stored copies
//   sessions/<scope>/records/<file id>.json      one DocumentRecord each
//   sessions/<scope>/chunks/<file id>.json       {"schema_version": 1, "chunks": [...]}
//   sessions/<scope>/work/<file id>[...]/        archive extraction folders
// Every JSON file is replaced atomically (temporary sibling, fsync, rename), so
// readers on other threads see whole files only; nothing here takes a lock.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_documents/limits.h"
#include "pavo_documents/models.h"

namespace pavo_documents {

// The nine accepted extensions, lower-case with their point.
inline constexpr std::array<std::string_view, 9> SUPPORTED_EXTENSIONS = {".csv",  ".docx", ".json", ".md", ".pdf",
                                                                         ".pptx", ".txt",  ".xlsx", ".zip"};
bool is_supported_extension(std::string_view suffix);

// The local application-data folder (the platform's stand-in for %LOCALAPPDATA%).
std::filesystem::path local_appdata();

struct DocumentPaths {
    std::filesystem::path program_root;   // holds runtime/config/document_limits.json
    std::filesystem::path data_root;      // <local app data>/Pavo/documents
    std::filesystem::path projects_root;  // <local app data>/Pavo/projects
    std::filesystem::path artifacts_root; // <local app data>/Pavo/artifacts

    // Reads the environment and the program folder afresh on every call.
    static DocumentPaths defaults();
    // Creates data_root, projects_root and artifacts_root (never program_root).
    void ensure() const;
};

class DocumentFileStore {
public:
    // Creates the per-user folders and merges the limits: the defaults, the
    // members of <program_root>/runtime/config/document_limits.json over them,
    // then the members of `limits`. Values are converted where they are used.
    explicit DocumentFileStore(std::optional<DocumentPaths> paths = std::nullopt,
                               const pavo_base::Dict& limits = pavo_base::Dict());

    const DocumentPaths& paths() const { return paths_; }
    const pavo_base::Dict& limits() const { return limits_; }

    // A scope id as a folder name: every character outside [A-Za-z0-9_-] becomes
    // "-", the first 120 characters are kept, "-" is stripped at both ends.
    // Throws pavo_base::ArgumentError("invalid document scope") when nothing is left.
    static std::string safe_scope(std::string_view scope_id);

    std::filesystem::path scope_root(std::string_view scope_id) const;
    std::filesystem::path sources_root(std::string_view scope_id) const;
    std::filesystem::path records_root(std::string_view scope_id) const;
    std::filesystem::path chunks_root(std::string_view scope_id) const;
    // Creates the folder.
    std::filesystem::path working_root(std::string_view scope_id) const;

    // Checks type and limits of a selected file and copies it into the scope's
    // sources folder. Returns (file id, path of the copy). A copy that fails
    // part-way is removed again.
    std::pair<std::string, std::filesystem::path> store_selected(const std::filesystem::path& source,
                                                                 std::string_view scope_id) const;

    // ---- Persistence ----
    void save_record(std::string_view scope_id, const DocumentRecord& record) const;
    void save_chunks(std::string_view scope_id, std::string_view file_id,
                     const std::vector<DocumentChunk>& chunks) const;
    // Throws filesystem_error (not found), JsonDecodeError, TypeError, or
    // ArgumentError for a file id that is not one plain file name.
    DocumentRecord load_record(std::string_view scope_id, std::string_view file_id) const;
    // Every readable record of the scope, ordered by created_at (stable). Files
    // that cannot be read or hold no valid record are skipped.
    std::vector<DocumentRecord> list_records(std::string_view scope_id) const;
    // The chunks of the scope's chunk files (only those named by `file_ids` when
    // it is not empty), files in listing order. A broken file contributes the
    // chunks read before the fault.
    std::vector<DocumentChunk> load_chunks(std::string_view scope_id,
                                           const std::vector<std::string>& file_ids = {}) const;
    // Removes the record file, the chunk file, the stored copy (only when it lies
    // directly in the scope's sources folder) and the document's extraction
    // folders. Missing files are no error; an id that is not a plain name names
    // nothing and is ignored.
    void delete_document(std::string_view scope_id, std::string_view file_id) const;

    // What a turn's retrieval needs of each readable record: the same records,
    // in the same order, as list_records gives, without their content.
    struct RecordHead {
        std::string file_id;
        std::string file_name;
        std::string status;
        std::string created_at;
    };
    std::vector<RecordHead> list_record_heads(std::string_view scope_id) const;

    // The atomic JSON write: indent 2, non-ASCII unescaped, LF, no final line feed.
    static void atomic_json(const std::filesystem::path& destination, const pavo_base::Value& value);

private:
    DocumentPaths paths_;
    pavo_base::Dict limits_;
};

// True when `file_id` can name a file: not empty, no separator, not "." or "..".
bool is_plain_file_id(std::string_view file_id);

} // namespace pavo_documents
