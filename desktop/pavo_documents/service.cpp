/*
 * Takes a chosen file from its path to searchable chunks and builds the chat's context block from
 * them. Ingestion copies the file into the store, saves a "parsing" record, waits for a parser
 * slot, then parses and indexes the copy; a failure in that last stage is written to the record
 * and thrown on. Archives are extracted, their members parsed one by one, and the results merged
 * into one record. The reading side works from what the store and the registry return, and takes
 * no slot.
 */
#include "pavo_documents/service.h"

#include <algorithm>
#include <map>

#include "pavo_base/text.h"
#include "pavo_documents/chunker.h"

namespace fs = std::filesystem;

namespace pavo_documents {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// Stands at the head of the context block: it tells the model that the text comes from attachments
// the user chose, to answer facts about them only from it, and to say so when something is
// missing.
constexpr const char* kInstruction = "以下内容由 Pavo 在本地从用户明确选择的附件中解析，并按本轮问题相关性检索。"
                                     "只据此回答附件相关事实；缺失内容请明确说明，不得补造。";

// The setting is clamped to 1..1024: 0 becomes 1, since a gate with no slots would block the first
// parse forever, and 5000 becomes 1024.
std::ptrdiff_t gate_size(const Dict& limits) {
    // At least one slot.
    return static_cast<std::ptrdiff_t>(std::clamp<std::int64_t>(limit_int(limits, "max_concurrent_parsers"), 1, 1024));
}

// Holds one slot for its lifetime, so the slot is given back on a return and on an exception
// alike.
struct SlotGuard {
    std::counting_semaphore<>& gate;
    explicit SlotGuard(std::counting_semaphore<>& g) : gate(g) { gate.acquire(); }
    ~SlotGuard() { gate.release(); }
};

// Works on copies, so the member's own record stays untouched; items that are not dicts pass
// through without the tag.
List tagged_copies(const List& items, const std::string& member_name) {
    List out;
    for (const Value& item : items) {
        Value copy = item;
        if (Dict* d = copy.if_dict()) d->set("archive_file", member_name);
        out.push_back(copy);
    }
    return out;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. An empty `from` would match everywhere and never end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// The router, the gate and the others are built from store_, so store_ must stay the first member
// declared in the class.
DocumentService::DocumentService(std::optional<DocumentPaths> paths)
    : store_(std::move(paths)), router_(store_.paths().program_root), registry_(store_), indexer_(store_),
      gate_(std::make_unique<std::counting_semaphore<>>(gate_size(store_.limits()))) {}

DocumentRecord DocumentService::ingest_selected(const fs::path& source, std::string_view scope_id,
                                                std::string* stored_id) {
    const fs::path selected = require_explicit_selection(source, {source});
    auto [file_id, stored] = store_.store_selected(selected, scope_id);

    DocumentRecord record;
    try {
        const std::string now = utc_timestamp();
        record.file_id = file_id;
        record.file_name = selected.filename().string();
        const std::string suffix = lower_suffix(record.file_name);
        record.file_type = suffix.empty() ? std::string() : suffix.substr(1);
        record.source_path = selected.string();
        record.stored_path = stored.string();
        record.size_bytes = static_cast<std::int64_t>(fs::file_size(selected));
        record.parser = "pending";
        record.status = "parsing";
        record.created_at = now;
        record.updated_at = now;
        // Saved before the wait for a slot, so that a document still queued already has a record.
        store_.save_record(scope_id, record);
    } catch (...) {
        // Without its record, nothing would ever name or remove the copy.
        std::error_code ec;
        // The error_code form does not throw on a failed removal, so the first error is the one
        // passed on.
        fs::remove(stored, ec);
        throw;
    }
    // Set before the wait and the parse, so the caller has the id even when either the parse or
    // the indexing throws.
    if (stored_id) *stored_id = file_id;

    // Copying and recording ran outside the gate; only parsing and indexing count against it.
    // Declared outside the try, the slot is also held while a failure is recorded.
    SlotGuard slot(*gate_);
    try {
        DocumentRecord parsed = parse_file(stored, file_id, selected.string(), scope_id, 0);
        // The adapter worked on the stored copy, so the name the user knows and the first creation
        // time are put back before indexing.
        parsed.file_name = selected.filename().string();
        parsed.stored_path = stored.string();
        parsed.created_at = record.created_at;
        parsed.updated_at = utc_timestamp();
        indexer_.index(scope_id, parsed);
        return parsed;
    } catch (const std::exception& e) {
        // Must be called inside the handler and before a new throw: current_exception() then still
        // gives the type of the first error, whatever is thrown afterwards.
        const auto fail = [&](const std::string& message) {
            record.status = "failed";
            record.parser = error_type_name(std::current_exception());
            record.warnings = List{message};
            record.updated_at = utc_timestamp();
            store_.save_record(scope_id, record);
        };
        // The adapters saw only the stored copy: the user reads the name of
        // the file they chose.
        if (const auto* unreadable = dynamic_cast<const UnreadableContentError*>(&e);
            unreadable && !unreadable->is_named()) {
            const UnreadableContentError named = unreadable->named(record.file_name);
            fail(named.what());
            throw named;
        }
        // A tool's message that names the copy (the PDF worker's does) names
        // the chosen file, and an archive's member by its place in it.
        std::string message = e.what();
        replace_all(message, stored.string(), record.file_name);
        // With id f1 and chosen file r.zip, "<root>/f1/a/b.pdf" reads "r.zip/a/b.pdf". The closing
        // slash keeps a longer id that begins with f1 from matching.
        replace_all(message, (store_.working_root(scope_id) / file_id).string() + "/", record.file_name + "/");
        fail(message);
        // An unchanged message rethrows the original exception with its type; a changed one needs
        // a new exception, while the record keeps the original type's name.
        if (message != e.what()) throw pavo_base::RuntimeError(message);
        throw;
    }
}

// A file that is no archive goes straight to its adapter. An archive is extracted, and each
// supported member is parsed with the same `source_path`, so members name the chosen file as their
// source.
DocumentRecord DocumentService::parse_file(const fs::path& path, const std::string& file_id,
                                           const std::string& source_path, std::string_view scope_id, int depth) const {
    const ParserRouter::Kind kind = router_.adapter_for(path);
    if (kind != ParserRouter::Kind::Zip) return router_.parse(kind, path, file_id, source_path);

    // The id becomes the name of a folder that is deleted next with all it holds, so it is checked
    // first.
    if (!is_plain_file_id(file_id)) throw pavo_base::ArgumentError("invalid document id");
    const fs::path work = store_.working_root(scope_id) / file_id;
    // Leftovers of an earlier parse must not mix with the new files. symlink_status does not
    // follow links, so a dangling link is found too, and remove_all removes the link and not its
    // target.
    if (fs::exists(fs::symlink_status(work))) fs::remove_all(work);
    const std::vector<fs::path> files = router_.zip.safe_extract(path, work, typed_limits(store_.limits()), depth);
    const fs::path extracted = fs::weakly_canonical(work); // where the files above lie

    std::vector<DocumentRecord> members;
    // The index counts skipped files as well: for a.txt, b.exe and c.zip in archive f1 the ids are
    // f1-entry-0 and f1-archive-2.
    for (std::size_t index = 0; index < files.size(); ++index) {
        const fs::path& file = files[index];
        const std::string suffix = lower_suffix(file.filename().string());
        if (!is_supported_extension(suffix)) continue;
        try {
            // A nested archive needs an id of its own: the call clears the work folder named after
            // its id, and with the parent's id it would delete the files this loop still reads.
            if (suffix == ".zip")
                members.push_back(
                    parse_file(file, file_id + "-archive-" + std::to_string(index), source_path, scope_id, depth + 1));
            else
                members.push_back(router_.parse(router_.adapter_for(file), file,
                                                file_id + "-entry-" + std::to_string(index), source_path));
        } catch (const UnreadableContentError& e) {
            // Named by its place in the archive, as the user's archive tool shows it.
            throw e.in_member(file.lexically_relative(extracted).generic_string());
        }
    }

    const std::string now = utc_timestamp();
    DocumentRecord archive;
    archive.file_id = file_id;
    archive.file_name = fs::path(source_path).filename().string();
    archive.file_type = "zip";
    archive.source_path = source_path;
    archive.stored_path = path.string();
    archive.size_bytes = static_cast<std::int64_t>(fs::file_size(path));
    archive.parser = std::string(ZipAdapter::name);
    std::string summary;
    for (const DocumentRecord& member : members) {
        for (const Value& p : tagged_copies(member.paragraphs, member.file_name)) archive.paragraphs.push_back(p);
        for (const Value& t : tagged_copies(member.tables, member.file_name)) archive.tables.push_back(t);
        archive.sections.push_back(Dict{{"title", member.file_name}, {"file_type", member.file_type}});
        // A member that is itself an archive has already prefixed its warnings, so these gain one
        // prefix per level.
        for (const Value& w : member.warnings)
            archive.warnings.push_back(member.file_name + ": " +
                                       (w.is_string() ? w.as_string() : pavo_base::to_str(w)));
        // One member that needs OCR marks the whole archive.
        if (member.needs_ocr) archive.needs_ocr = true;
        if (!summary.empty()) summary += "；";
        summary += member.file_name + "（" + member.file_type + "）";
    }
    archive.status = archive.needs_ocr ? "needs_ocr" : "parsed";
    // The first number counts extracted files, the second the members that were parsed; a nested
    // archive counts as one in both.
    archive.metadata = Dict{{"archive_file_count", static_cast<std::int64_t>(files.size())},
                            {"parsed_file_count", static_cast<std::int64_t>(members.size())}};
    // The list reads like "a.txt（txt）；b.pdf（pdf）" and is cut by code points, which keeps a
    // multi-byte character whole.
    archive.summary = first_code_points(summary, 2000);
    archive.created_at = now;
    archive.updated_at = now;
    return archive;
}

std::vector<DocumentRecord> DocumentService::list_documents(std::string_view scope_id) const {
    return registry_.list(scope_id);
}

void DocumentService::delete_document(std::string_view scope_id, std::string_view file_id) const {
    store_.delete_document(scope_id, file_id);
}

std::vector<DocumentChunk> DocumentService::query(std::string_view scope_id, std::string_view question,
                                                  const std::vector<std::string>& file_ids, long limit) const {
    // Only file ids and names of the records take part: their heads serve.
    const std::vector<DocumentFileStore::RecordHead> heads = store_.list_record_heads(scope_id);
    std::vector<DocumentRecord> records;
    records.reserve(heads.size());
    std::vector<std::string> order;
    for (const auto& head : heads) {
        // An empty filter lets all heads of the scope through.
        if (!file_ids.empty() && std::find(file_ids.begin(), file_ids.end(), head.file_id) == file_ids.end()) continue;
        DocumentRecord r;
        r.file_id = head.file_id;
        r.file_name = head.file_name;
        records.push_back(std::move(r));
    }
    // Points into `records`, which must not grow or move from here on.
    std::map<std::string, const DocumentRecord*> kept;
    for (const DocumentRecord& r : records) {
        // `order` keeps each id once, at its first place: heads a, b, a give the order a, b, with
        // the name of the second a.
        if (kept.emplace(r.file_id, &r).second) order.push_back(r.file_id);
        else kept[r.file_id] = &r; // the later record of a duplicated id wins, as in a mapping
    }
    if (kept.empty()) return {};
    const std::vector<DocumentChunk> chunks = store_.load_chunks(scope_id, order);
    std::vector<DocumentChunk> result;
    // Copied out by value, because the chunks and records loaded here end with this call.
    for (const DocumentChunk* c : relevant_chunks(question, chunks, kept, limit)) result.push_back(*c);
    return result;
}

// "Hello \n" followed by a block gives "Hello"; a text without the marker keeps its trailing white
// space.
std::string visible_part(std::string_view text) {
    const std::size_t marker = text.find(CONTEXT_START);
    if (marker == std::string_view::npos) return std::string(text);
    return std::string(pavo_base::rstrip(text.substr(0, marker)));
}

std::string DocumentService::build_agent_context(std::string_view scope_id, std::string_view question,
                                                 const std::vector<std::string>& file_ids) const {
    std::map<std::string, std::string> labels;
    // A repeated id keeps its last name, the same choice that query() makes.
    for (const auto& head : store_.list_record_heads(scope_id)) labels[head.file_id] = head.file_name;
    const std::vector<DocumentChunk> chunks = query(scope_id, question, file_ids);
    if (chunks.empty()) return {};
    // The block has to open with CONTEXT_START, because visible_part() cuts a message at that
    // marker.
    std::string block = std::string(CONTEXT_START) + "\n\n" + kInstruction;
    std::size_t number = 0;
    for (const DocumentChunk& chunk : chunks) {
        auto label = labels.find(chunk.file_id);
        std::string location;
        for (auto [key, value] : chunk.location) {
            if (!location.empty()) location += ", ";
            location += key + "=" + value_text(value);
        }
        // A location reads like "page=3, table=1"; a chunk without one gets a label saying that no
        // page is marked.
        if (location.empty()) location = "未标页码";
        // Fragments are numbered from 1 in the order query() returned them. A chunk whose document
        // has no label shows its file id instead.
        block += "\n\n[附件片段 " + std::to_string(++number) +
                 "] 文件=" + (label == labels.end() ? chunk.file_id : label->second) + "; " + location + "\n" +
                 chunk.text;
    }
    return block + "\n\n</pavo-document-context>";
}

DocumentSummary DocumentService::summary(std::string_view scope_id, std::string_view file_id) const {
    const DocumentRecord r = registry_.get(scope_id, file_id);
    DocumentSummary out{.file_id = r.file_id,
                        .file_name = r.file_name,
                        .status = r.status,
                        .parser = r.parser,
                        .pages_or_slides = r.pages_or_slides,
                        .tables = static_cast<std::int64_t>(r.tables.size()),
                        .summary = r.summary};
    // Sections are cut to the first 20, while the table count above covers the whole record.
    for (std::size_t i = 0; i < std::min<std::size_t>(20, r.sections.size()); ++i)
        out.sections.push_back(r.sections[i]);
    // Every warning counts: one that is no text shows in its text form.
    for (const Value& w : r.warnings) out.warnings.push_back(w.is_string() ? w.as_string() : pavo_base::text_form(w));
    return out;
}

DocumentHealth DocumentService::health(bool verify_office_process) const {
    // The flag goes on to the OfficeCLI check only; the PDF parser is asked the same way in both
    // cases.
    DocumentHealth out{.officecli = router_.office.status(verify_office_process),
                       .pdf_parser = {.available = router_.pdf.available(), .parser = std::string(PdfAdapter::name)},
                       .limits = store_.limits()};
    for (std::string_view e : SUPPORTED_EXTENSIONS) out.supported_extensions.emplace_back(e);
    return out;
}

} // namespace pavo_documents
