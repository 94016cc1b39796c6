/*
 * Drives the bundled OfficeCLI binary as a child process to read, check and create Office files.
 * Apart from the version check, commands go through run_json, which adds --json and parses the
 * answer; run_plain beneath it sets the environment, bounds the output and turns exit codes into
 * exceptions. For reading, parse requests three views of a file and read_answers merges them into
 * one record. For writing, the create_..._from_markdown methods start a document, send it batches
 * of commands and finish with validate_delivery, so they return a path only after those checks
 * pass.
 */
#include "pavo_documents/officecli_adapter.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <system_error>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_documents/child_process.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/file_store.h"
#include "pavo_documents/limits.h"
#include "pavo_documents/regex.h"
#include "pavo_version/pavo_version.h"

// POSIX leaves the declaration of environ to the program; environment() walks this array.
extern char** environ;

namespace fs = std::filesystem;

namespace pavo_documents {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::to_str;
using pavo_base::trimmed;
using pavo_base::Value;

namespace {

// The tool's exit status for a document that one of its limits refuses.
constexpr int OFFICECLI_LIMIT_EXIT = 3;
// Its exit status for a file that is no Office document it can read.
constexpr int OFFICECLI_UNREADABLE_EXIT = 4;

// Why a file of this Office format could not be read, in the user's words.
std::string unreadable_reason(std::string_view format) {
    // Any other format, including "", gets the general wording. run_plain passes "" because it
    // does not know the file type, and parse throws again with the real one.
    const char* kind = format == "docx"   ? "Word 文档"
                       : format == "xlsx" ? "Excel 工作簿"
                       : format == "pptx" ? "PowerPoint 演示文稿"
                                          : "Office 文档";
    return std::string("它不是有效的 ") + kind + "，文件可能已损坏，或扩展名与实际内容不符。";
}

// Batches travel as a single command-line argument, and separators without blanks keep it shorter.
constexpr pavo_base::JsonFormat kBatchJson{.item_separator = ",", .key_separator = ":"};

// Gives the extension without its point, "docx" for "Report.DOCX", whereas lower_suffix and
// require_existing work with the point.
std::string format_of(const fs::path& p) {
    const std::string suffix = lower_suffix(p.filename().string());
    return suffix.empty() ? std::string() : suffix.substr(1);
}

// The first member of `d` among `keys` that is present and truthy.
std::optional<Value> first_truthy(const Dict& d, std::initializer_list<const char*> keys) {
    // The order of keys is their priority, and a present but empty value does not end the search:
    // an empty "tag" beside a "type" of "p" yields "p".
    for (const char* k : keys)
        if (const Value* v = d.find(k); v && pavo_base::truthy(*v)) return *v;
    return std::nullopt;
}

// Reads a value as a count and answers nullopt for what is none, never throwing, because the
// numbers come from the tool's output and a strange one should just be passed over.
std::optional<std::int64_t> count_value(const Value& v) {
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    if (v.is_int()) return v.as_int();
    if (v.is_double()) {
        if (!std::isfinite(v.as_double())) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(v.as_double()));
    }
    if (const std::string* s = v.if_string()) {
        std::string t = trimmed(*s);
        if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
            if (t.size() == 1) return std::nullopt;
        }
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
        // make a good number look too large.
        errno = 0;
        const long long n = std::strtoll(t.c_str(), &end, 10);
        // The whole text has to be digits after an optional sign: "12" is accepted, "12 pages" is
        // not.
        if (t.empty() || end != t.c_str() + t.size() || errno == ERANGE) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

// A wrong extension and a missing file give the same message. The comparison is made on the
// lower-cased extension, so ".DOCX" passes for ".docx".
void require_existing(const fs::path& p, const std::string& suffix, const char* message) {
    std::error_code ec;
    if (lower_suffix(p.filename().string()) != suffix || !fs::is_regular_file(p, ec))
        throw pavo_base::ArgumentError(message);
}

// A new document from the markdown starts as its template with the merge
// values filled in (the template must be a file of `suffix`), or blank.
void start_document(const OfficeCliAdapter& adapter, const std::optional<fs::path>& template_path,
                    const fs::path& output, const OfficeCreateOptions& options, const std::string& suffix,
                    const char* message) {
    // Whichever branch runs, output is an existing file afterwards, since merge_template and
    // create_document both throw when it is not. The callers' batch commands depend on that.
    // Absent merge values are sent as an empty mapping.
    if (template_path) {
        require_existing(*template_path, suffix, message);
        adapter.merge_template(*template_path, output, options.merge_values ? *options.merge_values : Dict());
    } else {
        adapter.create_document(output, true);
    }
}

} // namespace

// ---- Construction, status, runner ---------------------------------------------

OfficeCliAdapter::OfficeCliAdapter(std::optional<fs::path> program_root)
    : program_root_(program_root && !program_root->empty() ? *program_root : pavo_version::app_root()) {
    // The order matters: each path is built on the one before, and read_metadata opens
    // metadata_path_, so that has to be set first.
    root_ = program_root_ / "runtime" / "tools" / "officecli";
    binary_ = root_ / "bin" / "officecli";
    metadata_path_ = root_ / "metadata.json";
    metadata_ = read_metadata();
}

// Missing or malformed metadata gives an empty mapping and no exception, so the adapter can still
// be built and merely reports a blank version.
Value OfficeCliAdapter::read_metadata() const {
    auto bytes = pavo_base::read_file_bytes(metadata_path_);
    if (!bytes) return Dict();
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed) return Dict();
    return *parsed;
}

// Without verify_process this looks only for the binary file, cheap enough for run_json to do
// before each command. With it the binary is really started, its own answer replaces the version
// from the metadata, and a failure to run becomes available = false with the reason, not an
// exception.
OfficeCliStatus OfficeCliAdapter::status(bool verify_process) const {
    OfficeCliStatus report{.path = binary_};
    std::error_code ec;
    if (!fs::is_regular_file(binary_, ec)) {
        report.reason = "OfficeCLI 内置二进制不存在。";
        return report;
    }
    report.available = true;
    const Value version = metadata_.get("version"); // null for metadata that is no object
    // The truthiness test keeps a null version from being printed as text.
    report.version = pavo_base::truthy(version) ? to_str(version) : std::string();
    if (verify_process) {
        try {
            report.version = trimmed(run_plain({"--version"}));
        } catch (const std::exception& e) {
            report.available = false;
            report.reason = e.what();
        }
    }
    return report;
}

fs::path OfficeCliAdapter::isolated_home() const {
    // The platform's local application-data folder is always known here
    // ($LOCALAPPDATA, else the XDG data folder).
    return local_appdata() / "Pavo" / "document-runtime";
}

// Starts from this process's variables and then sets the ones below by assignment, so they win
// over inherited values of the same name.
std::map<std::string, std::string> OfficeCliAdapter::environment() const {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        // Only the first "=" separates name from value: "A=b=c" becomes A with the value "b=c".
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    const fs::path home = isolated_home();
    // The folder must exist before the child is told it is its home; if it cannot be created, this
    // throws and no child is started.
    fs::create_directories(home);
    env["OFFICECLI_SKIP_UPDATE"] = "1";
    env["OFFICECLI_NO_AUTO_RESIDENT"] = "1";
    env["OFFICECLI_RESIDENT_FLUSH"] = "each";
    env["DOTNET_CLI_TELEMETRY_OPTOUT"] = "1";
    // Both names for the home folder are redirected, so files the tool keeps per user land in the
    // application's folder and not in the user's own home.
    env["HOME"] = home.string();
    env["USERPROFILE"] = home.string();
    return env;
}

// Every start of the tool ends here. A limit, an unreadable file and any other failure leave as
// three different exception types, so callers can tell them apart; on success the output is
// returned untrimmed, and status and answer_value trim it.
std::string OfficeCliAdapter::run_plain(const std::vector<std::string>& arguments, double timeout) const {
    std::vector<std::string> argv{binary_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The tool's answers are bounded by the tool itself; one that overruns the
    // bound (plus room for the envelope) is refused here before it costs memory.
    const ChildResult run = run_child(argv, environment(), timeout,
                                      OutputLimit{MAX_TOOL_ANSWER_BYTES + 65536, "OfficeCLI 输出超过大小限制。"});
    // The tool's own line becomes the message here. With nothing on stderr there is no limit to
    // tell about, and the code falls through to the general failure below.
    if (run.exit_code == OFFICECLI_LIMIT_EXIT && !trimmed(run.stderr_text).empty())
        throw DocumentLimitError(trimmed(run.stderr_text));
    if (run.exit_code == OFFICECLI_UNREADABLE_EXIT) {
        // The tool's own line names the stored copy, not the user's file: the
        // user reads why in their own words.
        throw UnreadableContentError(unreadable_reason(""));
    }
    if (run.exit_code != 0) {
        // The first non-empty text is used: stderr, then stdout, then a fixed sentence, so the
        // exception never has a blank message.
        std::string message = trimmed(run.stderr_text);
        if (message.empty()) message = trimmed(run.stdout_text);
        if (message.empty()) message = "OfficeCLI 命令失败";
        throw pavo_base::RuntimeError(message);
    }
    return run.stdout_text;
}

namespace {

void require_available(const OfficeCliStatus& report) {
    if (!report.available)
        throw DocumentParserUnavailable(report.reason.empty() ? std::string("OfficeCLI 不可用") : report.reason);
}

} // namespace

// Callers pass their arguments without --json, which is added here for all of them. The
// availability check turns a missing binary into DocumentParserUnavailable, not a failed start of
// a process.
Value OfficeCliAdapter::run_json(const std::vector<std::string>& arguments, double timeout) const {
    require_available(status(false));
    std::vector<std::string> args = arguments;
    args.push_back("--json");
    return answer_value(run_plain(args, timeout));
}

// Gives callers a Value whatever was printed: nothing becomes an empty mapping, and output that is
// no JSON is wrapped under "text", a key that text() collects, so plain answers can still be read.
Value OfficeCliAdapter::answer_value(std::string_view printed) {
    const std::string output = trimmed(printed);
    if (output.empty()) return Dict();
    if (auto parsed = pavo_base::parse_json(output)) return *parsed;
    return Dict{{"text", output}};
}

// Findings the tool prints with exit status 0 come back as data; only a failing exit status
// throws.
Value OfficeCliAdapter::validate(const fs::path& path) const {
    return run_json({"validate", path.string()});
}

fs::path OfficeCliAdapter::preview_html(const fs::path& path, const fs::path& output) const {
    run_json({"view", path.string(), "html", "-o", output.string()}, PREVIEW_TIMEOUT);
    return output;
}

// ---- Structure reading ----------------------------------------------------------

Value OfficeCliAdapter::data(const Value& value) {
    // Removes one envelope layer and no more: {"data": {"result": 1}} gives {"result": 1}. A key
    // counts when it is present, even if its value is null, and a value without any of the four
    // keys is returned as it is.
    if (const Dict* d = value.if_dict())
        for (const char* key : {"data", "Data", "result", "Result"})
            if (const Value* v = d->find(key)) return *v;
    return value;
}

// Calls visit for each mapping, parents before their members; lists are only passed through and
// plain values skipped. A visitor that returns false ends the whole walk, not just the current
// branch.
void OfficeCliAdapter::walk(const Value& value, const std::function<bool(const Dict&)>& visit) {
    // Pre-order with an explicit stack: trees of any depth never touch the call stack.
    std::vector<Value> stack{value};
    while (!stack.empty()) {
        // The value is moved out before the pop so that it outlives its stack slot: d and l point
        // into it while the pushes below may reallocate the stack.
        const Value current = std::move(stack.back());
        stack.pop_back();
        if (const Dict* d = current.if_dict()) {
            if (!visit(*d)) return;
            std::vector<Value> members;
            members.reserve(d->size());
            for (auto [key, member] : *d) members.push_back(member);
            // Pushed last to first, so the first member is popped next: for members a and b, a and
            // everything under it is visited before b.
            for (auto it = members.rbegin(); it != members.rend(); ++it) stack.push_back(*it);
        } else if (const List* l = current.if_list()) {
            for (auto it = l->items().rbegin(); it != l->items().rend(); ++it) stack.push_back(*it);
        }
    }
}

// A plain string is returned unchanged; anything else yields the trimmed, non-empty texts of its
// mappings in walk order, one per line. A value with no such text gives "".
std::string OfficeCliAdapter::text(const Value& value) {
    if (const std::string* s = value.if_string()) return *s;
    std::string out;
    bool first = true;
    walk(value, [&](const Dict& item) {
        // This named value has to stay alive for the lambda's body, because attrs points into it.
        const Value attributes = item.get("attributes");
        const Dict* attrs = attributes.if_dict();
        for (const char* key : {"text", "value", "displayText"}) {
            const Value* candidate = item.find(key);
            // The attributes are consulted only when the node itself lacks the key, so a null or
            // number on the node hides a text among its attributes.
            if (!candidate && attrs) candidate = attrs->find(key);
            if (!candidate || !candidate->is_string()) continue;
            const std::string t = trimmed(candidate->as_string());
            if (t.empty()) continue;
            if (!first) out.push_back('\n');
            first = false;
            out += t;
        }
        return true;
    });
    return out;
}

// ---- Document reading -------------------------------------------------------------

namespace {

// What each node of officecli's tree becomes in the record, by its kind.
struct NodeKinds {
    // These names are in lower case because add lower-cases a node's kind before looking it up. No
    // name stands in two sets, so the order of the tests in add does not decide anything.
    std::set<std::string> paragraph{"shape", "note", "notes", "run", "p", "paragraph", "cell"};
    std::set<std::string> table{"table", "tbl"};
    std::set<std::string> section{"sheet", "slide", "section"};
    std::set<std::string> style{"styles", "style"};
};

// The record's paragraphs, tables, sections and styles read from the tree,
// with the slides and sheets its nodes' paths name.
class TreeReading {
public:
    explicit TreeReading(bool workbook) : workbook_(workbook) {}

    // Files a single node under its kind and does not look into its children for more nodes, since
    // the walk in read_answers hands over every mapping in turn. Nodes of other kinds leave
    // nothing in the record apart from the slide or sheet their path names.
    void add(const Dict& node) {
        const auto type_value = first_truthy(node, {"tag", "type", "Type"});
        const std::string type_name = type_value ? pavo_base::lower(to_str(*type_value)) : std::string();
        const auto path_value = first_truthy(node, {"path", "Path"});
        const std::string node_path = path_value ? to_str(*path_value) : std::string();
        const Value attributes_value = node.get("attributes");
        // Attributes that are no mapping are treated as empty, so the lookups below need no
        // further test.
        const Dict attributes = attributes_value.is_dict() ? attributes_value.as_dict() : Dict();
        std::string node_text;
        if (auto t = first_truthy(node, {"text"})) node_text = trimmed(to_str(*t));
        else if (auto a = first_truthy(attributes, {"text", "value"})) node_text = trimmed(to_str(*a));

        // This comes before the kind is tested because locate also notes the slide or sheet: a
        // node that is dropped for having no text, or is of an unlisted kind, still counts toward
        // the total.
        const Dict location = locate(node_path);
        static const NodeKinds kinds;
        if (kinds.paragraph.contains(type_name)) {
            if (node_text.empty()) return;
            Dict paragraph{{"text", node_text}};
            for (auto [k, v] : location) paragraph.set(k, v);
            record.paragraphs.push_back(paragraph);
        } else if (kinds.table.contains(type_name)) {
            // The table's own rows are preferred, then its children as the tool gave them; with
            // neither the record holds an empty list, so "rows" is always present.
            Value rows = List();
            if (auto r = first_truthy(node, {"rows"})) rows = *r;
            else if (auto c = first_truthy(node, {"children"})) rows = *c;
            record.tables.push_back(Dict{{"path", node_path}, {"rows", rows}});
        } else if (kinds.section.contains(type_name)) {
            std::string title;
            // A section takes its title from its name or title attribute, then from its text, and
            // at last from its kind, so an unnamed sheet is called "sheet".
            if (auto n = first_truthy(attributes, {"name", "title"})) title = to_str(*n);
            else title = node_text.empty() ? type_name : node_text;
            Dict section{{"title", title}};
            for (auto [k, v] : location) section.set(k, v);
            record.sections.push_back(section);
        } else if (kinds.style.contains(type_name)) {
            record.styles.push_back(Dict{{"path", node_path}, {"attributes", attributes}});
        }
    }

    // The slides or, in a workbook, the sheets the tree's paths name.
    std::int64_t counted() const {
        // Sets count each slide or sheet once: nodes on slides 1, 1 and 3 give 2.
        return workbook_ ? static_cast<std::int64_t>(sheets.size()) : static_cast<std::int64_t>(slides.size());
    }

    DocumentRecord record;
    std::set<std::int64_t> slides;
    std::set<std::string> sheets;

private:
    // Where a node stands: its path, and the slide or sheet the path names.
    Dict locate(const std::string& node_path) {
        static const Regex slide_pattern(R"(/slide\[(\d+)\])", true);
        static const Regex sheet_pattern(R"(/([^/]+)/)");
        Dict location{{"path", node_path}};
        if (auto m = slide_pattern.search(node_path)) {
            // For "/slide[3]/shape[2]" this notes slide 3. Digits too large for 64 bits give no
            // number, and the location then keeps only its path.
            if (const auto n = count_value(std::string(m->group(1)))) {
                location.set("slide", *n);
                slides.insert(*n);
            }
        }
        // Limited to workbooks, because in a presentation the same pattern would take "slide[3]"
        // from "/slide[3]/shape[2]" as the name of a sheet.
        if (workbook_)
            if (auto m = sheet_pattern.match(node_path)) {
                // The pattern wants a slash after the name: "/Sheet1/A1" names Sheet1, while
                // "/Sheet1" alone names none.
                const std::string sheet(m->group(1));
                location.set("sheet", sheet);
                sheets.insert(sheet);
            }
        return location;
    }

    bool workbook_;
};

// The paragraphs of the text view, one per blank-line or line break, for a
// document whose tree gave none.
List text_paragraphs(const std::string& collected) {
    // The blank-line alternative stands first so that an empty line between two paragraphs is one
    // break, not two: "a\n\nb\nc" gives a, b and c with the paths /text[1], /text[2] and /text[3].
    static const Regex breaks(R"(\n\s*\n|\n)");
    List paragraphs;
    std::size_t pos = 0, number = 0;
    while (true) {
        auto m = breaks.search(collected, pos);
        // The match is a view into collected, so subtracting the two pointers gives the offset of
        // the break.
        const std::size_t end = m ? static_cast<std::size_t>(m->group(0).data() - collected.data()) : collected.size();
        // Empty pieces are numbered too, although they are not stored, so the numbers in the paths
        // can have gaps.
        ++number;
        const std::string piece = trimmed(std::string_view(collected).substr(pos, end - pos));
        if (!piece.empty())
            paragraphs.push_back(Dict{{"text", piece}, {"path", "/text[" + std::to_string(number) + "]"}});
        // Tested after the piece is stored, so the text behind the last break is kept.
        if (!m) break;
        // Every break holds at least one newline, so pos grows each time and the loop ends.
        pos = end + m->group(0).size();
    }
    return paragraphs;
}

// The largest page, sheet or slide count officecli's statistics give.
std::int64_t stated_count(const Value& stats) {
    static const std::set<std::string> count_keys{"pages", "pagecount", "sheetcount", "sheets", "slides", "slidecount"};
    // Starting at 0 means that negative numbers are ignored and statistics without any of these
    // keys give 0. Keys are compared without regard to case, so "PageCount" is found, and a list
    // under "slides" is skipped because it is no count.
    std::int64_t count = 0;
    OfficeCliAdapter::walk(stats, [&](const Dict& d) {
        for (auto [key, value] : d)
            if (count_keys.contains(pavo_base::casefold(key)))
                if (auto n = count_value(value)) count = std::max(count, *n);
        return true;
    });
    return count;
}

std::string joined_paragraphs(const List& paragraphs) {
    std::string out;
    bool first = true;
    for (const Value& p : paragraphs) {
        if (!first) out.push_back('\n');
        first = false;
        out += to_str(p.get("text"));
    }
    return out;
}

} // namespace

// Builds the content half of a record from answers already fetched and starts no process.
// Identity, paths, size and times are left to parse, which fills them in afterwards.
DocumentRecord OfficeCliAdapter::read_answers(const Value& tree, const Value& stats, const Value& text_view,
                                              std::string_view suffix) {
    TreeReading reading(suffix == "xlsx");
    walk(tree, [&](const Dict& node) {
        reading.add(node);
        return true;
    });
    // Only the record is moved out; the slide and sheet sets stay in reading and are used below.
    DocumentRecord record = std::move(reading.record);

    const std::string collected = text(text_view);
    // The text view stands in only when the tree gave no paragraphs, so the same text is not
    // entered twice.
    if (record.paragraphs.empty() && !collected.empty()) record.paragraphs = text_paragraphs(collected);

    std::int64_t count = reading.counted();
    // Paths seen in the tree come first; the statistics are used only when no path named a slide
    // or sheet, as can happen with a Word document.
    if (count == 0) count = stated_count(stats);

    // The text view is preferred, and the paragraphs are joined only when it is empty. The summary
    // is then cut by code points, so no multi-byte character is split.
    const std::string summary = collected.empty() ? joined_paragraphs(record.paragraphs) : collected;
    List sheet_names;
    for (const std::string& s : reading.sheets) sheet_names.push_back(s); // std::set of UTF-8: code-point order
    record.status = "parsed";
    record.pages_or_slides = count;
    record.metadata = Dict{{"stats", stats}, {"sheet_names", sheet_names}};
    record.summary = first_code_points(summary, 2000);
    return record;
}

DocumentRecord OfficeCliAdapter::parse(const fs::path& path, const std::string& file_id,
                                       const std::string& source_path) const {
    // Unlike the check in run_json, this one starts the binary, so a broken installation is
    // reported before any reading, and the version stored below is the one that really ran.
    const OfficeCliStatus report = status(true);
    require_available(report);
    const std::string stored = path.string();
    const std::string suffix = format_of(path);
    Value tree, stats, text_view;
    try {
        // Each view is a separate run of the tool. Should any of them fail, the exception leaves
        // parse and no partly filled record is returned.
        tree = data(run_json({"get", stored, "/", "--depth", "6"}));
        stats = data(run_json({"view", stored, "stats"}));
        text_view = data(run_json({"view", stored, "text", "--max-lines", "100000"}));
    } catch (const UnreadableContentError&) {
        // Only this exception is replaced, to name the kind of file in its message; limit errors
        // and other failures pass through as they are.
        throw UnreadableContentError(unreadable_reason(suffix));
    }
    DocumentRecord record = read_answers(tree, stats, text_view, suffix);
    // A new mapping puts the version first and then takes over "stats" and "sheet_names";
    // record.metadata is replaced only after the loop has finished reading it.
    Dict metadata{{"officecli_version", report.version}};
    for (auto [key, value] : record.metadata) metadata.set(key, value);
    record.metadata = std::move(metadata);
    // One timestamp for both fields, so a newly parsed record has equal created_at and updated_at.
    const std::string now = utc_timestamp();
    record.file_id = file_id;
    record.file_name = display_name(path.filename().string());
    record.file_type = suffix;
    record.stored_path = stored;
    // Without a source path the stored copy stands in, so the field is never empty for a file that
    // has a path.
    record.source_path = source_path.empty() ? stored : source_path;
    record.size_bytes = static_cast<std::int64_t>(fs::file_size(path));
    record.parser = std::string(name);
    record.created_at = now;
    record.updated_at = now;
    return record;
}

// ---- Delivery validation -------------------------------------------------------------

Dict OfficeCliAdapter::validate_delivery(const fs::path& path, std::string_view expected_format,
                                         std::int64_t minimum_size) const {
    // The checks run from cheap to costly: format, extension, existence, size, ZIP contents, and
    // at last the tool itself. Any failure throws, so a returned mapping means that all of them
    // passed. An expected format is lower-cased and written without a point, as in "docx".
    std::string format = expected_format.empty() ? format_of(path) : pavo_base::lower(expected_format);
    static const std::map<std::string, std::vector<std::string>> required{
        {"docx", {"[Content_Types].xml", "word/document.xml"}},
        {"xlsx", {"[Content_Types].xml", "xl/workbook.xml"}},
        {"pptx", {"[Content_Types].xml", "ppt/presentation.xml"}},
    };
    const auto members = required.find(format);
    if (members == required.end()) throw pavo_base::ArgumentError("不支持的 Office 交付格式。");
    if (lower_suffix(path.filename().string()) != "." + format)
        throw pavo_base::RuntimeError("Office 文件扩展名不符合预期：需要 ." + format);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw pavo_base::RuntimeError("Office 文件不存在。");
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    // The caller can raise the floor of 512 bytes but not lower it: a minimum_size of 100 still
    // demands 512, one of 4096 demands 4096.
    if (size < std::max<std::int64_t>(512, minimum_size))
        throw pavo_base::RuntimeError("Office 文件过小，疑似无效交付：" + std::to_string(size) + " bytes");

    int error_code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error_code);
    if (!zip) {
        if (error_code == ZIP_ER_NOZIP)
            throw pavo_base::RuntimeError("Office 文件不是有效 OpenXML ZIP 包，已拒绝伪造扩展名。");
        // A failed open leaves no archive to ask, so the message is made from the code alone. It
        // is copied into a string before zip_error_fini releases the error.
        zip_error_t error;
        zip_error_init_with_code(&error, error_code);
        const std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw pavo_base::RuntimeError("cannot open " + path.string() + ": " + message);
    }
    // Closes the archive on every way out, including the exceptions below. zip_discard drops the
    // handle without writing, which suits a check that only reads.
    std::unique_ptr<zip_t, void (*)(zip_t*)> guard(zip, [](zip_t* z) { zip_discard(z); });
    std::set<std::string> names;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    // Raw names are compared byte for byte with the required ones, which are plain ASCII.
    // zip_get_name can return null, and such an entry is left out.
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* n = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)) names.insert(n);
    std::vector<std::string> missing;
    for (const std::string& m : members->second)
        if (!names.contains(m)) missing.push_back(m);
    std::optional<std::string> broken;
    std::vector<char> buffer(1 << 16);
    // A package that inflates beyond this is treated as damaged (a ZIP bomb).
    constexpr std::int64_t inflated_limit = std::int64_t{1} << 30;
    std::int64_t inflated = 0;
    // Reads each member to its end, because libzip checks the data against its stored CRC only
    // once everything has been read; listing the names would not reveal damaged contents.
    for (zip_int64_t i = 0; i < count && !broken; ++i) {
        const char* n = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        const std::string member = n ? n : "";
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        auto is_damage = [](int code) {
            return code == ZIP_ER_CRC || code == ZIP_ER_INCONS || code == ZIP_ER_NOZIP ||
                   code == ZIP_ER_COMPRESSED_DATA || code == ZIP_ER_EOF;
        };
        if (!file) {
            const int code = zip_error_code_zip(zip_get_error(zip));
            // Errors that point to damaged data are noted and reported later by member name.
            // Others, such as an unsupported compression method, say nothing about damage and
            // throw at once with libzip's message.
            if (is_damage(code)) {
                broken = member;
                break;
            }
            throw pavo_base::RuntimeError(std::string("cannot read ") + member + ": " +
                                          zip_error_strerror(zip_get_error(zip)));
        }
        while (true) {
            const zip_int64_t r = zip_fread(file, buffer.data(), buffer.size());
            if (r == 0) break;
            // The total runs over the whole package, not per member: two members of 600 MiB each
            // pass the limit of 1024 MiB while the second is being read.
            if (r > 0 && (inflated += r) > inflated_limit) {
                zip_fclose(file);
                // The null marks the member as already closed, so the zip_fclose after the loop
                // does not close it a second time.
                file = nullptr;
                broken = member;
                break;
            }
            if (r < 0) {
                const int code = zip_error_code_zip(zip_file_get_error(file));
                // The message has to be copied before zip_fclose, because its text belongs to the
                // file's error state.
                const std::string message = zip_error_strerror(zip_file_get_error(file));
                zip_fclose(file);
                if (is_damage(code)) {
                    broken = member;
                    file = nullptr;
                    break;
                }
                throw pavo_base::RuntimeError("cannot read " + member + ": " + message);
            }
        }
        if (file) zip_fclose(file);
    }
    // Closes the archive here, before validate lets another process open the same file.
    guard.reset();
    // Missing parts are reported ahead of damage, so a package with both faults names its missing
    // parts.
    if (!missing.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < missing.size(); ++i) joined += (i ? "、" : "") + missing[i];
        throw pavo_base::RuntimeError("Office 文件缺少必要结构：" + joined);
    }
    if (broken) throw pavo_base::RuntimeError("Office 文件 ZIP 内容损坏：" + *broken);
    const Value validation = validate(path);
    List checked;
    for (const std::string& m : members->second) checked.push_back(m);
    return Dict{
        {"format", format}, {"size", size}, {"openxml_members_checked", checked}, {"officecli_validation", validation}};
}

// ---- Creation ------------------------------------------------------------------------

fs::path OfficeCliAdapter::create_document(const fs::path& output, bool force) const {
    const std::string format = format_of(output);
    if (format != "docx" && format != "xlsx" && format != "pptx")
        throw pavo_base::ArgumentError("OfficeCLI 输出必须是 DOCX、XLSX 或 PPTX。");
    // A bare file name has no parent, and create_directories must not be given an empty path.
    if (output.has_parent_path()) fs::create_directories(output.parent_path());
    std::vector<std::string> args{"create", output.string(), "--type", format};
    if (format == "docx") {
        args.push_back("--locale");
        args.push_back("zh-CN");
    }
    if (force) args.push_back("--force");
    run_json(args, 180);
    std::error_code ec;
    // A successful exit is not taken as proof; the file itself has to be there.
    if (!fs::is_regular_file(output, ec)) throw pavo_base::RuntimeError("OfficeCLI 未创建输出文件。");
    return output;
}

// Leaves the template's extension unchecked; start_document does that before calling. The values
// travel as JSON in one argument, and --force is passed each time.
fs::path OfficeCliAdapter::merge_template(const fs::path& template_path, const fs::path& output,
                                          const Dict& values) const {
    if (output.has_parent_path()) fs::create_directories(output.parent_path());
    run_json({"merge", template_path.string(), output.string(), "--data", pavo_base::to_json(values), "--force"}, 180);
    std::error_code ec;
    if (!fs::is_regular_file(output, ec)) throw pavo_base::RuntimeError("OfficeCLI 未生成输出文件。");
    return output;
}

// Sends the commands in order, a group per run of the tool: 50 commands in groups of 24 go as 24,
// 24 and 2. The group size must be above zero or start would never advance. An empty list starts
// no run. When a later batch throws, the earlier ones have already been run on the file.
void OfficeCliAdapter::run_batches(const fs::path& file, const List& commands, std::size_t group) const {
    for (std::size_t start = 0; start < commands.size(); start += group) {
        List batch;
        for (std::size_t i = start; i < std::min(commands.size(), start + group); ++i) batch.push_back(commands[i]);
        run_json({"batch", file.string(), "--commands", pavo_base::to_json(batch, kBatchJson)}, 240);
    }
}

fs::path OfficeCliAdapter::append_markdown(const fs::path& document, std::string_view markdown, std::string_view title,
                                           bool preserve_template_styles) const {
    // The document must exist already; this method adds to it and never creates it.
    require_existing(document, ".docx", "只能向已经存在的 DOCX 写入论文内容。");
    const std::vector<Dict> items = markdown_paragraphs(markdown, title);
    if (items.empty()) throw pavo_base::ArgumentError("没有可写入 DOCX 的正文。");
    List commands;
    for (const Dict& item : items) {
        Dict props;
        // With a template, only the text and the structural properties are sent, leaving fonts and
        // sizes to the template's styles. Without one, the item's properties are all sent and the
        // gaps filled below.
        if (preserve_template_styles) {
            for (auto [k, v] : item)
                if (k == "style" || k == "keepNext" || k == "listStyle" || k == "text") props.set(k, v);
        } else {
            props = item;
            // These are defaults: a font the item already names is kept. The two keys set the East
            // Asian and the Latin typeface separately, so mixed Chinese and English text gets a
            // fitting font for each.
            if (!props.contains("font.ea")) props.set("font.ea", "宋体");
            if (!props.contains("font.latin")) props.set("font.latin", "Times New Roman");
            // Only "Normal" paragraphs without a size get 12pt; other styles, such as those of
            // headings, are sent without an added size.
            if (props.get("style") == Value("Normal") && !props.contains("size")) props.set("size", "12pt");
        }
        commands.push_back(Dict{{"command", "add"}, {"parent", "/body"}, {"type", "paragraph"}, {"props", props}});
    }
    run_batches(document, commands, 24);
    return document;
}

// An empty path counts as no template. The create methods rely on that: has_value alone tells
// whether a template is in use.
std::optional<fs::path> OfficeCliAdapter::template_of(const OfficeCreateOptions& options) const {
    if (!options.template_path || options.template_path->empty()) return std::nullopt;
    return options.template_path;
}

fs::path OfficeCliAdapter::create_docx_from_markdown(const fs::path& output, std::string_view markdown,
                                                     const OfficeCreateOptions& options) const {
    const auto template_path = template_of(options);
    start_document(*this, template_path, output, options, ".docx", "论文模板必须是存在的 DOCX 文件。");
    // Needs the file that start_document has just made. The last argument keeps the template's
    // styles exactly when a template was used.
    append_markdown(output, markdown, options.title, template_path.has_value());
    // The report is dropped; the call is made for its exceptions, so a file that fails the checks
    // is not returned as a success.
    validate_delivery(output, "docx");
    return output;
}

fs::path OfficeCliAdapter::create_pptx_from_markdown(const fs::path& output, std::string_view markdown,
                                                     const OfficeCreateOptions& options) const {
    const auto template_path = template_of(options);
    start_document(*this, template_path, output, options, ".pptx", "PPT 模板必须是存在的 PPTX 文件。");
    List commands;
    const std::string t = trimmed(options.title);
    // A title of blanks alone adds no title slide, and the deck then begins with its first
    // section.
    if (!t.empty())
        commands.push_back(Dict{{"command", "add"},
                                {"parent", "/"},
                                {"type", "slide"},
                                {"props", Dict{{"layout", "Title Slide"}, {"title", t}}}});
    for (const auto& [section_title, body] : presentation_sections(markdown, options.title))
        commands.push_back(
            Dict{{"command", "add"},
                 {"parent", "/"},
                 {"type", "slide"},
                 {"props", Dict{{"layout", "Title and Content"}, {"title", section_title}, {"text", body}}}});
    // All slides go in one batch, unlike the DOCX and XLSX paths, which split theirs with
    // run_batches.
    run_json({"batch", output.string(), "--commands", pavo_base::to_json(commands, kBatchJson)}, 240);
    validate_delivery(output, "pptx");
    return output;
}

fs::path OfficeCliAdapter::create_xlsx_from_markdown(const fs::path& output, std::string_view markdown,
                                                     const OfficeCreateOptions& options) const {
    const auto template_path = template_of(options);
    start_document(*this, template_path, output, options, ".xlsx", "Excel 模板必须是存在的 XLSX 文件。");
    List commands;
    const auto rows = spreadsheet_rows(markdown, options.title);
    // Issues one command per cell, so a table of 10 rows and 4 columns makes 40. Cells are
    // addressed on a sheet named Sheet1, also when the workbook came from a template.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            Dict props{{"value", rows[r][c]}, {"alignment.wrapText", "true"}, {"alignment.vertical", "top"}};
            // The first row is treated as the header and gets bold type and a fill on top of the
            // shared alignment.
            if (r == 0) {
                props.set("font.bold", "true");
                props.set("fill", "D9EAF7");
            }
            commands.push_back(
                Dict{{"command", "set"},
                     {"path", "/Sheet1/" + excel_column(static_cast<long long>(c)) + std::to_string(r + 1)},
                     {"props", props}});
        }
    }
    run_batches(output, commands, 120);
    validate_delivery(output, "xlsx");
    return output;
}

// Chooses the writer by the extension of output alone; any other extension throws before anything
// is created.
fs::path OfficeCliAdapter::create_office_from_markdown(const fs::path& output, std::string_view markdown,
                                                       const OfficeCreateOptions& options) const {
    const std::string format = format_of(output);
    if (format == "docx") return create_docx_from_markdown(output, markdown, options);
    if (format == "pptx") return create_pptx_from_markdown(output, markdown, options);
    if (format == "xlsx") return create_xlsx_from_markdown(output, markdown, options);
    throw pavo_base::ArgumentError("Office 最终格式必须是 DOCX、PPTX 或 XLSX。");
}

} // namespace pavo_documents
