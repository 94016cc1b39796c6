/*
 * Keeps the documents of each scope as plain files in one folder tree per scope. store_selected
 * copies a file in and makes its id; the same id then names the record, the chunk file and the
 * extraction folders, so the later methods rebuild their paths from scope and id alone. JSON is
 * written through atomic_json and read through read_json_file. Loading one record throws on a
 * fault, while the listings leave out what they cannot read. The object itself holds only the
 * paths and limits set in the constructor, and the folders are read afresh on each call.
 */
#include "pavo_documents/file_store.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

#include "pavo_base/atomic_file.h"
#include "pavo_base/file_error.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_documents/errors.h"
#include "pavo_version/pavo_version.h"

namespace fs = std::filesystem;

namespace pavo_documents {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

// The comparison is exact: neither ".PDF" nor "pdf" matches, so the caller passes the suffix in
// lower case with its point.
bool is_supported_extension(std::string_view suffix) {
    return std::find(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end(), suffix) != SUPPORTED_EXTENSIONS.end();
}

fs::path local_appdata() {
    return pavo_data::local_appdata();
}

DocumentPaths DocumentPaths::defaults() {
    const fs::path user = local_appdata() / "Pavo";
    // The values must follow the field order of DocumentPaths. All four are paths, so a swapped
    // pair would still compile.
    return {pavo_version::app_root(), user / "documents", user / "projects", user / "artifacts"};
}

void DocumentPaths::ensure() const {
    // Folders that exist are left as they are, and missing parents are made too. A folder that
    // cannot be made throws, which also ends the constructor.
    for (const fs::path& p : {data_root, projects_root, artifacts_root}) fs::create_directories(p);
}

namespace {

// A file's access and modification times, read before the copy reads the
// file (which may move its access time).
struct FileTimes {
    timespec access, modification;
};
// Keeps both times as timespec, so the nanoseconds reach the copy as well.
FileTimes times_of(const fs::path& file) {
    struct stat held {};
    if (::stat(file.c_str(), &held) != 0)
        throw fs::filesystem_error("cannot read the times", file, std::error_code(errno, std::generic_category()));
    return {held.st_atim, held.st_mtim};
}
void set_times(const fs::path& file, const FileTimes& times) {
    const timespec both[2] = {times.access, times.modification};
    if (::utimensat(AT_FDCWD, file.c_str(), both, 0) != 0)
        throw fs::filesystem_error("cannot set the times", file, std::error_code(errno, std::generic_category()));
}

// Reads and parses a JSON file; throws filesystem_error or JsonDecodeError.
Value read_json_file(const fs::path& path) {
    auto bytes = pavo_base::read_file_bytes(path);
    // Reading and parsing fail with different types, so a caller can tell a missing file from a
    // damaged one.
    if (!bytes) throw fs::filesystem_error("cannot read file", path, bytes.error());
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed) throw JsonDecodeError(parsed.error().message);
    return std::move(*parsed);
}

bool ends_with_json(const std::string& name) {
    return name.size() >= 5 && pavo_base::lower(std::string_view(name).substr(name.size() - 5)) == ".json";
}

// Cuts at the last point only: "a.b.json" gives "a.b". A name whose only point comes first, such
// as ".json", stays whole.
std::string stem_of(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Entries of a folder whose names end in ".json" (any case), in listing order.
std::vector<fs::path> json_entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A scope that has saved nothing yet has no such folder, so a folder that cannot be opened
    // counts as empty and not as an error.
    if (ec) return out;
    for (const auto& entry : it)
        if (ends_with_json(entry.path().filename().string())) out.push_back(entry.path());
    return out;
}

// A file that is already gone gives false; any other failure throws.
bool remove_if_exists(const fs::path& p) {
    std::error_code ec;
    bool removed = fs::remove(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot remove file", p, ec);
    return removed;
}

// Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above and pass
// unchanged. " a:b?.txt." becomes "a_b_.txt". The result can be empty, which store_selected allows
// for by putting the id in front.
std::string clean_file_name(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // Where char is signed, those high bytes would be negative and fall under the 0x20 test
        // without this cast.
        const auto u = static_cast<unsigned char>(c);
        const bool bad = u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
                         c == '|' || c == '?' || c == '*';
        out.push_back(bad ? '_' : c);
    }
    return std::string(pavo_base::strip_chars(out, " ."));
}

} // namespace

// Checked before an id becomes part of a path, so that the path stays directly in the intended
// folder. A NUL is refused because the system would end the name there.
bool is_plain_file_id(std::string_view file_id) {
    return !file_id.empty() && file_id != "." && file_id != ".." && file_id.find('/') == std::string_view::npos &&
           file_id.find('\\') == std::string_view::npos && file_id.find('\0') == std::string_view::npos;
}

DocumentFileStore::DocumentFileStore(std::optional<DocumentPaths> paths, const pavo_base::Dict& limits)
    : paths_(paths ? std::move(*paths) : DocumentPaths::defaults()) {
    // The limits are read only after the folders exist; the program's limits need
    // paths_.program_root, which the initialiser list has set by now.
    paths_.ensure();
    limits_ = program_limits(paths_.program_root);
    // Comes last, so the caller's members replace those of the same name and the others keep the
    // program's value.
    limits_.update(limits);
}

// Each decoded character gives exactly one ASCII byte, so the limit of 120 holds for characters
// and bytes alike. "a/b 中" becomes "a-b--" and, once stripped, "a-b".
std::string DocumentFileStore::safe_scope(std::string_view scope_id) {
    std::string cleaned;
    std::size_t pos = 0, count = 0;
    while (pos < scope_id.size() && count < 120) {
        const char32_t cp = pavo_base::decode_utf8(scope_id, pos);
        const bool ok =
            (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_' || cp == '-';
        cleaned.push_back(ok ? static_cast<char>(cp) : '-');
        ++count;
    }
    std::string_view kept = pavo_base::strip_chars(cleaned, "-");
    // Reached for an empty id and for one without a usable character, such as "///"; an empty name
    // would make the scope's folder the sessions folder itself.
    if (kept.empty()) throw pavo_base::ArgumentError("invalid document scope");
    return std::string(kept);
}

// The other folder methods build on this one, so the ArgumentError for an unusable scope id
// reaches their callers too. Only the path is computed here; whoever writes creates the folder.
fs::path DocumentFileStore::scope_root(std::string_view scope_id) const {
    return paths_.data_root / "sessions" / safe_scope(scope_id);
}
fs::path DocumentFileStore::sources_root(std::string_view scope_id) const {
    return scope_root(scope_id) / "sources";
}
fs::path DocumentFileStore::records_root(std::string_view scope_id) const {
    return scope_root(scope_id) / "records";
}
fs::path DocumentFileStore::chunks_root(std::string_view scope_id) const {
    return scope_root(scope_id) / "chunks";
}
fs::path DocumentFileStore::working_root(std::string_view scope_id) const {
    fs::path p = scope_root(scope_id) / "work";
    fs::create_directories(p);
    return p;
}

// The checks run in the order type, single size, total size, and only then is anything created, so
// a refused file leaves no folder and no copy behind.
std::pair<std::string, fs::path> DocumentFileStore::store_selected(const fs::path& source,
                                                                   std::string_view scope_id) const {
    const fs::path resolved = resolved_path(source);
    // The name comes from the resolved path: a link "x.txt" to "report.pdf" is judged and stored
    // as "report.pdf".
    const std::string name = resolved.filename().string();
    const std::string suffix = lower_suffix(name);
    if (!is_supported_extension(suffix))
        throw UnsupportedDocumentError("不支持的文件类型：" + (suffix.empty() ? std::string("(无扩展名)") : suffix));

    const auto size = static_cast<std::int64_t>(fs::file_size(resolved));
    constexpr std::int64_t MiB = 1024 * 1024;
    // A file exactly at the limit is accepted: with 100 as the limit, 104857600 bytes pass and one
    // more is refused.
    if (size > limit_int(limits_, "max_single_file_mb") * MiB) throw DocumentLimitError("文件超过单文件大小限制。");

    const fs::path sources = sources_root(scope_id);
    // Summed from the folder at each call, not kept as a counter, so deleted copies free their
    // room at once. Records, chunks and extraction folders do not count. A scope without a sources
    // folder starts at 0.
    std::int64_t total = 0;
    std::error_code ec;
    if (fs::is_directory(sources, ec)) {
        for (const auto& entry : fs::directory_iterator(sources)) {
            std::error_code fec;
            if (entry.is_regular_file(fec)) total += static_cast<std::int64_t>(entry.file_size(fec));
        }
    }
    // The new file is counted before it is copied; reaching the limit exactly is still allowed.
    if (total + size > limit_int(limits_, "max_project_storage_mb") * MiB)
        throw DocumentLimitError("当前项目文档存储空间已达到限制。");

    std::string file_id = "doc-" + random_uuid_hex();
    fs::create_directories(sources);
    // The id in front keeps two files of the same name apart and gives a valid name even when the
    // cleaned one is empty.
    const fs::path destination = sources / (file_id + "--" + clean_file_name(name));
    try {
        // The copy keeps the file's content, permissions and times.
        const FileTimes times = times_of(resolved);
        std::error_code copy_ec;
        fs::copy_file(resolved, destination, fs::copy_options::overwrite_existing, copy_ec);
        // A full disk is said as one, naming the copy that did not fit.
        if (copy_ec) pavo_base::throw_file_error(destination, copy_ec, pavo_base::FileAccess::write);
        fs::permissions(destination, fs::status(resolved).permissions());
        // Set after the copying, because writing the content would move the modification time.
        set_times(destination, times);
    } catch (...) {
        // The error_code form keeps a failed removal from replacing the error that is rethrown
        // below.
        std::error_code rec;
        fs::remove(destination, rec); // a partial copy must not count toward the scope's storage
        throw;
    }
    return {std::move(file_id), destination};
}

void DocumentFileStore::atomic_json(const fs::path& destination, const Value& value) {
    pavo_base::AtomicWriteOptions options;
    options.sync = true;
    // The folder must exist already; save_record and save_chunks create it before they call this.
    options.create_parents = false;
    // Only the owner may read or write the file, since records and chunks hold the documents'
    // text.
    options.mode = fs::perms::owner_read | fs::perms::owner_write;
    pavo_base::atomic_write_file(destination, pavo_base::to_json(value, pavo_base::kJsonIndent2), options);
}

void DocumentFileStore::save_record(std::string_view scope_id, const DocumentRecord& record) const {
    if (!is_plain_file_id(record.file_id)) throw pavo_base::ArgumentError("invalid document id");
    const fs::path folder = records_root(scope_id);
    fs::create_directories(folder);
    // Saving again under the same id replaces the earlier record as a whole.
    atomic_json(folder / (record.file_id + ".json"), record.as_dict());
}

// Writes a file even for an empty list of chunks. The file is named by the file_id argument, and
// load_chunks selects by that name, not by the id inside each chunk.
void DocumentFileStore::save_chunks(std::string_view scope_id, std::string_view file_id,
                                    const std::vector<DocumentChunk>& chunks) const {
    if (!is_plain_file_id(file_id)) throw pavo_base::ArgumentError("invalid document id");
    const fs::path folder = chunks_root(scope_id);
    fs::create_directories(folder);
    List items;
    items.reserve(chunks.size());
    for (const DocumentChunk& c : chunks) items.push_back(c.as_dict());
    atomic_json(folder / (std::string(file_id) + ".json"), Dict{{"schema_version", 1}, {"chunks", items}});
}

DocumentRecord DocumentFileStore::load_record(std::string_view scope_id, std::string_view file_id) const {
    // Without this check an id with a separator would lead to a file outside the records folder.
    if (!is_plain_file_id(file_id)) throw pavo_base::ArgumentError("invalid document id");
    return DocumentRecord::from_dict(read_json_file(records_root(scope_id) / (std::string(file_id) + ".json")));
}

std::vector<DocumentRecord> DocumentFileStore::list_records(std::string_view scope_id) const {
    std::vector<DocumentRecord> records;
    for (const fs::path& file : json_entries(records_root(scope_id))) {
        // The try stands inside the loop, so a fault costs one record and the reading goes on with
        // the next file.
        try {
            records.push_back(DocumentRecord::from_dict(read_json_file(file)));
        } catch (const std::exception& e) {
            // One broken file must not hide the other documents of the scope.
            pavo_base::drop_error(e, "a broken record is left out of the list");
        }
    }
    // Records with equal created_at stay in listing order, as the sort is stable;
    // list_record_heads sorts in the same way and has to match.
    std::stable_sort(records.begin(), records.end(),
                     [](const DocumentRecord& a, const DocumentRecord& b) { return a.created_at < b.created_at; });
    return records;
}

namespace {
// Reads one chunk file: its chunks up to the first fault.
std::vector<DocumentChunk> read_chunk_file(const fs::path& file) {
    // Declared outside the try, so what was read survives an exception: if the third of five items
    // is faulty, the first two are returned.
    std::vector<DocumentChunk> chunks;
    try {
        // This value must live as long as top and items are used, because both point into it.
        const Value doc = read_json_file(file);
        const Dict* top = doc.if_dict();
        // Valid JSON of another shape gives no chunks and raises no error; the schema_version
        // member is not looked at.
        if (!top) return chunks;
        const Value* items = top->find("chunks");
        if (!items || !items->is_list()) return chunks;
        for (const Value& item : items->as_list()) chunks.push_back(DocumentChunk::from_dict(item));
    } catch (const std::exception& e) {
        // The rest of a broken file is skipped; what was read before stays.
        pavo_base::drop_error(e, "a broken chunk file gives what it held before the fault");
    }
    return chunks;
}

} // namespace

std::vector<DocumentChunk> DocumentFileStore::load_chunks(std::string_view scope_id,
                                                          const std::vector<std::string>& file_ids) const {
    std::vector<DocumentChunk> chunks;
    for (const fs::path& file : json_entries(chunks_root(scope_id))) {
        // The choice is made by file name before reading, so files that were not asked for are not
        // opened. A wanted id without a chunk file simply adds nothing.
        if (!file_ids.empty() &&
            std::find(file_ids.begin(), file_ids.end(), stem_of(file.filename().string())) == file_ids.end())
            continue;
        for (DocumentChunk& c : read_chunk_file(file)) chunks.push_back(std::move(c));
    }
    return chunks;
}

std::vector<DocumentFileStore::RecordHead> DocumentFileStore::list_record_heads(std::string_view scope_id) const {
    std::vector<RecordHead> heads;
    for (const fs::path& file : json_entries(records_root(scope_id))) {
        try {
            // The whole record is still read and parsed, so a file that list_records skips is
            // skipped here too; only the four short fields outlive the loop step.
            const DocumentRecord r = DocumentRecord::from_dict(read_json_file(file));
            heads.push_back(RecordHead{r.file_id, r.file_name, r.status, r.created_at});
        } catch (const std::exception& e) {
            // A record that does not read is left out of the list.
            pavo_base::drop_error(e, "a broken record is left out of the list");
        }
    }
    // created_at is compared as text, so this is the order of time only while the stored times
    // share one format whose text sorts by time.
    std::stable_sort(heads.begin(), heads.end(),
                     [](const RecordHead& a, const RecordHead& b) { return a.created_at < b.created_at; });
    return heads;
}

void DocumentFileStore::delete_document(std::string_view scope_id, std::string_view file_id) const {
    if (!is_plain_file_id(file_id)) return;
    // Read before anything is removed, because the place of the stored copy is known only from the
    // record. If it does not read, the copy stays, but the JSON files and extraction folders still
    // go.
    std::optional<DocumentRecord> record;
    try {
        record = load_record(scope_id, file_id);
    } catch (const std::exception& e) {
        // The files of the document are removed whether or not its record reads.
        pavo_base::drop_error(e, "a document goes whether its record reads or not");
    }
    const std::string name = std::string(file_id) + ".json";
    // A failure other than a missing file throws here, while the removals further down ignore
    // theirs.
    remove_if_exists(records_root(scope_id) / name);
    remove_if_exists(chunks_root(scope_id) / name);

    if (record && !record->stored_path.empty()) {
        std::error_code ec;
        // Both sides in one form, every link resolved: a data folder reached
        // through a link (a linked HOME) records its copies under the link.
        const fs::path stored = fs::path(record->stored_path).lexically_normal();
        // weakly_canonical accepts parts that do not exist, so a sources folder that is already
        // gone is no error.
        const fs::path sources = fs::weakly_canonical(sources_root(scope_id), ec);
        std::error_code stored_ec;
        // A relative path gives an empty folder, which the test below refuses. Only the parent is
        // resolved, not the file name, so the name recorded is the one that is removed.
        const fs::path stored_folder =
            stored.is_absolute() ? fs::weakly_canonical(stored.parent_path(), stored_ec) : fs::path();
        // The copy must lie directly in sources: ".../sources/sub/x.txt" has "sub" as its parent
        // and is left alone. The path removed is built from sources, so the record supplies only
        // the file name.
        if (!ec && !stored_ec && !stored_folder.empty() && stored_folder == sources && stored.has_filename())
            fs::remove(sources / stored.filename(), ec);
    }

    // The extraction folders: work/<id> and the nested archives' work/<id>-archive-N...
    const fs::path work = scope_root(scope_id) / "work";
    std::error_code ec;
    if (fs::is_directory(work, ec)) {
        // The hyphen ends the id: "doc-1" matches "doc-1-archive-2" but not "doc-12", which
        // belongs to another document.
        const std::string prefix = std::string(file_id) + "-";
        for (const auto& entry : fs::directory_iterator(work, ec)) {
            const std::string child = entry.path().filename().string();
            if (child == file_id || child.starts_with(prefix)) {
                std::error_code rec;
                // is_directory follows links, so a link to a folder is ruled out separately and
                // stays. A folder that cannot be removed does not stop the others.
                if (entry.is_directory(rec) && !entry.is_symlink(rec)) fs::remove_all(entry.path(), rec);
            }
        }
    }
}

} // namespace pavo_documents
