/*
 * Ranks skill records against a query through an inverted index. Indexing a record joins its
 * fields into one text, cuts that into tokens and appends the record's sequence number to each
 * token's posting list; a query is cut the same way and gathers those lists. Three containers must
 * agree: documents_ owns the records, order_ points from a sequence number to a record, and
 * postings_ holds the numbers. upsert and remove keep them in step, and build works through these
 * two. Loading goes through build as well, so tokens and normalised names are computed afresh and
 * not read from disk.
 */
#include "pavo_runtime/skills/search.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/errors.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_runtime::skills {
namespace {

// The leading underscore matters: public_copy drops such keys, which keeps this text out of search
// results, the saved file and the comparison in build.
constexpr std::string_view NORMALIZED_KEY = "_normalized_search";
// The fields are joined in this order with a blank between them, and search looks for the whole
// query inside the joined text. Reordering them therefore changes which phrases match across two
// neighbouring fields.
constexpr std::string_view SEARCHABLE_FIELDS[] = {"id",           "name",         "name_zh",  "name_en",
                                                  "description",  "tags",         "category", "repository",
                                                  "capabilities", "subject_area", "kind",     "search_text"};

// Falls back to the unchanged text when ICU reports an error, so indexing and searching go on
// without compatibility folding.
std::string nfkc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return text;
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString result = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return text;
    std::string out;
    result.toUTF8String(out);
    return out;
}

// Kana and Hangul lie outside this range. They produce no tokens and are reached through the
// substring and name scores alone.
bool is_cjk(char32_t cp) {
    return cp >= 0x3400 && cp <= 0x9FFF;
}

// ASCII letters and digits; the dotless i matches [a-z] when case is ignored.
bool is_word_start(char32_t cp) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == 0x131;
}

// The four signs continue a word but cannot start one: "c++" and "node.js" stay single tokens,
// while "-rf" gives "rf".
bool is_word_char(char32_t cp) {
    return is_word_start(cp) || cp == '.' || cp == '_' || cp == '+' || cp == '-';
}

// A copy of the stored document without the index's own (underscore) keys.
Dict public_copy(const Dict& document) {
    Dict out;
    for (const auto& [key, value] : document)
        if (!key.starts_with("_")) out.set(key, value);
    return out;
}

std::string searchable_text(const Dict& item) {
    std::string text;
    for (std::size_t i = 0; i < std::size(SEARCHABLE_FIELDS); ++i) {
        if (i) text += ' ';
        text += pavo_base::text_form(item.get(SEARCHABLE_FIELDS[i]));
    }
    return text;
}

std::string trimmed_id(const Value& id) {
    return std::string(pavo_base::strip(pavo_base::text_form(id)));
}

} // namespace

std::string normalize(const Value& value) {
    // Folding comes after NFKC because NFKC can produce new capitals: a full-width A first becomes
    // "A", then "a". Records and queries both pass through here, so a change affects both sides of
    // each comparison.
    const std::string folded = pavo_base::casefold(nfkc(pavo_base::text_form(value)));
    std::string out;
    out.reserve(folded.size());
    bool pending_blank = false;
    std::size_t pos = 0;
    while (pos < folded.size()) {
        const std::size_t start = pos;
        const char32_t cp = pavo_base::decode_utf8(folded, pos);
        if (pavo_base::is_space(cp)) {
            // A blank is only noted here and written once another character follows, which trims
            // both ends and shortens runs in one pass: "  A   B " becomes "a b".
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out.append(folded, start, pos - start);
    }
    return out;
}

std::set<std::string> tokens(const Value& value) {
    const std::u32string text = pavo_base::to_code_points(normalize(value));
    std::set<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        if (is_word_start(text[i])) {
            while (j < text.size() && is_word_char(text[j])) ++j;
            out.insert(pavo_base::from_code_points(std::u32string_view(text).substr(i, j - i)));
        } else if (is_cjk(text[i])) {
            while (j < text.size() && is_cjk(text[j])) ++j;
            const std::u32string_view run = std::u32string_view(text).substr(i, j - i);
            out.insert(pavo_base::from_code_points(run));
            // A run of four ideographs gives three overlapping pairs. A run of one gives one piece
            // equal to the run itself, which the set absorbs. The run holds at least the character
            // that started it, so the subtraction cannot wrap below zero.
            const std::size_t pieces = std::max<std::size_t>(1, run.size() - 1);
            for (std::size_t k = 0; k < pieces; ++k) out.insert(pavo_base::from_code_points(run.substr(k, 2)));
        } else {
            j = i + 1;
        }
        i = j;
    }
    out.erase(std::string());
    return out;
}

double similarity_ratio(const std::string& a_text, const std::string& b_text) {
    return similarity_ratio(pavo_base::to_code_points(a_text), pavo_base::to_code_points(b_text));
}

// Finds the longest common block of the two texts, counts it, then treats the parts to its left
// and right the same way, with a stack of ranges in place of recursion. For "abcd" and "bcde" the
// block is "bcd", so the result is 2 * 3 / 8 = 0.75.
double similarity_ratio(std::u32string_view a, std::u32string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    // Characters that fill more than 1% of a long name are left out of the
    // block search and only join a block by extension.
    // Scoring calls this once per candidate: the buffers are kept per thread.
    thread_local std::vector<bool> popular;
    popular.assign(b.size(), false);
    if (b.size() >= 200) {
        std::unordered_map<char32_t, std::size_t> counts;
        for (char32_t c : b) ++counts[c];
        // With 200 characters the limit is 3, so a character seen four times or more is popular.
        // Below 200 none is.
        const std::size_t limit = b.size() / 100 + 1;
        for (std::size_t j = 0; j < b.size(); ++j) popular[j] = counts[b[j]] > limit;
    }
    std::size_t matched = 0;
    thread_local std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> ranges;
    ranges.assign(1, {0, a.size(), 0, b.size()});
    thread_local std::vector<std::size_t> prev, cur;
    prev.assign(b.size() + 1, 0);
    cur.assign(b.size() + 1, 0);
    while (!ranges.empty()) {
        auto [alo, ahi, blo, bhi] = ranges.back();
        ranges.pop_back();
        std::size_t best_i = alo, best_j = blo, best = 0;
        // Swapping leaves lengths from the previous range in this row; without clearing it, they
        // would extend blocks in the new range.
        std::fill(prev.begin(), prev.end(), 0);
        for (std::size_t i = alo; i < ahi; ++i) {
            std::fill(cur.begin() + static_cast<std::ptrdiff_t>(blo),
                      cur.begin() + static_cast<std::ptrdiff_t>(bhi + 1), 0);
            for (std::size_t j = blo; j < bhi; ++j) {
                if (popular[j] || a[i] != b[j]) continue;
                // prev[j] is the length of the common run ending at a[i-1] and b[j-1]. Rows are
                // shifted by one column, hence their size of b.size() + 1 and the store to j + 1.
                const std::size_t k = (j > blo ? prev[j] : 0) + 1;
                cur[j + 1] = k;
                // The strict comparison keeps the earliest of equally long blocks. The start is
                // worked back from the end: in "abcd" against "bcde", i = 3, j = 2 and k = 3 give
                // the starts 1 and 0.
                if (k > best) {
                    best = k;
                    best_i = i + 1 - k;
                    best_j = j + 1 - k;
                }
            }
            std::swap(prev, cur);
        }
        while (best_i > alo && best_j > blo && a[best_i - 1] == b[best_j - 1]) --best_i, --best_j, ++best;
        while (best_i + best < ahi && best_j + best < bhi && a[best_i + best] == b[best_j + best]) ++best;
        // The extension above also runs when the table found nothing, starting at the first
        // characters of both ranges, so popular characters shared there can still form a block.
        if (best == 0) continue;
        matched += best;
        // A side is pushed only when both texts have characters left in it. Each pushed range is
        // smaller than the one taken, so the loop ends.
        if (alo < best_i && blo < best_j) ranges.emplace_back(alo, best_i, blo, best_j);
        if (best_i + best < ahi && best_j + best < bhi) ranges.emplace_back(best_i + best, ahi, best_j + best, bhi);
    }
    // The divisor is not zero, since two empty texts have returned already.
    return 2.0 * static_cast<double>(matched) / static_cast<double>(a.size() + b.size());
}

std::vector<std::string> SkillSearchIndex::identifiers_in_order() const {
    std::vector<std::string> out;
    out.reserve(order_.size());
    for (const auto& [sequence, entry] : order_) out.push_back(entry->first);
    return out;
}

// An unknown identifier is ignored. The stored token set says which posting lists to visit, and
// their ascending order allows a binary search in each.
void SkillSearchIndex::remove(const std::string& identifier) {
    auto found = documents_.find(identifier);
    if (found == documents_.end()) return;
    const std::uint64_t sequence = found->second.sequence;
    for (const std::string& token : found->second.tokens) {
        auto posting = postings_.find(token);
        if (posting == postings_.end()) continue;
        auto& numbers = posting->second;
        auto at = std::lower_bound(numbers.begin(), numbers.end(), sequence);
        if (at != numbers.end() && *at == sequence) numbers.erase(at);
        // Empty lists are dropped, so token_count reports just the tokens still in use.
        if (numbers.empty()) postings_.erase(posting);
    }
    order_.erase(found->second.sequence);
    documents_.erase(found);
}

void SkillSearchIndex::upsert(const Dict& item) {
    const std::string identifier = trimmed_id(item.get("id"));
    if (identifier.empty()) throw pavo_base::ArgumentError("skill id is required");
    // The old version has to go first: its own tokens and sequence number are needed to take it
    // out of the postings, and both are lost once the record is overwritten.
    remove(identifier);
    Document doc;
    doc.item = item;
    // A normalised text supplied by the caller is discarded, so it cannot enter the stored copy in
    // place of the one computed below.
    doc.item.erase(NORMALIZED_KEY);
    const std::string text = searchable_text(doc.item);
    doc.normalized_search = normalize(text);
    doc.item.set(NORMALIZED_KEY, doc.normalized_search);
    doc.tokens = tokens(text);
    Value name_value = doc.item.get("name");
    // Taken before the fallbacks: a record without a name sorts under the empty text, ahead of
    // named records with the same score, yet is still matched by its English name or identifier.
    doc.sort_name = normalize(name_value);
    if (!pavo_base::truthy(name_value)) name_value = doc.item.get("name_en");
    if (!pavo_base::truthy(name_value)) name_value = identifier;
    doc.match_name = normalize(name_value);
    doc.match_name_points = pavo_base::to_code_points(doc.match_name);
    doc.sequence = next_sequence_++;
    // Sequence numbers only grow, so appending keeps every posting sorted.
    for (const std::string& token : doc.tokens) postings_[token].push_back(doc.sequence);
    // Copied out because doc is moved from on the next line.
    const std::uint64_t sequence = doc.sequence;
    const auto slot = documents_.insert_or_assign(identifier, std::move(doc)).first;
    // The pointer stays valid when the unordered_map rehashes; only erasing the element ends it,
    // and remove drops this entry at the same time.
    order_.emplace(sequence, &*slot);
}

void SkillSearchIndex::build(const std::vector<Dict>& items) {
    std::unordered_map<std::string, std::size_t> slot;
    std::vector<std::pair<std::string, Dict>> ordered;
    for (const Dict& item : items) {
        const Value* id = item.find("id");
        if (!id) throw pavo_base::NotFoundError("id");
        const std::string key = pavo_base::text_form(*id);
        // A repeated id keeps its first position but takes the last record: ids a, b, a give the
        // second a, then b.
        auto [it, fresh] = slot.emplace(key, ordered.size());
        if (fresh) ordered.emplace_back(key, item);
        else ordered[it->second].second = item;
    }
    // The loop runs over copied identifiers, because remove erases from the containers they came
    // from.
    for (const std::string& identifier : identifiers_in_order())
        if (!slot.contains(identifier)) remove(identifier);
    for (const auto& [key, value] : ordered) {
        const auto stored = documents_.find(key);
        // An unchanged record keeps its sequence number and thus its place, while a changed one
        // moves to the end. The order after a rebuild can therefore differ from the order of the
        // input.
        if (stored != documents_.end() && public_copy(stored->second.item) == Value(value)) continue;
        upsert(value);
    }
}

std::vector<Dict> SkillSearchIndex::search(const std::string& query, const SearchFilters& filters) const {
    const std::string normalized = normalize(query);
    const std::u32string normalized_points = pavo_base::to_code_points(normalized);
    const std::set<std::string> query_tokens = tokens(query);
    std::vector<std::uint64_t> hits;
    for (const std::string& token : query_tokens)
        if (auto posting = postings_.find(token); posting != postings_.end())
            hits.insert(hits.end(), posting->second.begin(), posting->second.end());
    // Sorting brings equal numbers together: lists {1, 3} and {3} become 1, 3, 3, so record 3
    // shares two tokens with the query.
    std::sort(hits.begin(), hits.end());
    struct Kept {
        double score;
        const std::string* name;
        const std::string* identifier;
        const Dict* item;
    };
    std::vector<Kept> kept;
    auto consider = [&](const std::string& identifier, const Document& doc, int shared) {
        const Dict& item = doc.item;
        // An empty category filters nothing. Otherwise the value must match exactly, without
        // normalising.
        if (filters.category && !filters.category->empty() && !(item.get("category") == Value(*filters.category)))
            return;
        if (filters.installed && pavo_base::truthy(item.get("installed")) != *filters.installed) return;
        if (filters.enabled && pavo_base::truthy(item.get("enabled")) != *filters.enabled) return;
        double score = 0.0;
        // An empty query leaves the score at 0 and keeps each record that passes the filters, so
        // the result is ordered by name. For the query "pdf" and a record named "pdf" the sum is 5
        // + 20 + 25 + 4 = 54.
        if (!normalized.empty()) {
            score += 5.0 * shared;
            if (doc.normalized_search.find(normalized) != std::string::npos) score += 20;
            if (doc.match_name.starts_with(normalized)) score += 25;
            score += 4.0 * similarity_ratio(normalized_points, doc.match_name_points);
            if (score <= 0) return;
        }
        // These are pointers into the index, not copies; records are copied only once the best
        // ones are known.
        kept.push_back({score, &doc.sort_name, &identifier, &item});
    };
    if (!hits.empty()) {
        // Each run of one number is one record; its length, the tokens it shares.
        for (std::size_t i = 0; i < hits.size();) {
            std::size_t j = i;
            while (j < hits.size() && hits[j] == hits[i]) ++j;
            const auto* entry = order_.at(hits[i]);
            consider(entry->first, entry->second, static_cast<int>(j - i));
            i = j;
        }
    } else {
        // No token matched, so each record is scored by substring and name likeness. This is how a
        // misspelt word or part of a word still finds something, at the cost of a full pass.
        for (const auto& [identifier, doc] : documents_) consider(identifier, doc, 0);
    }
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(1, filters.limit));
    auto better = [](const Kept& x, const Kept& y) {
        if (x.score != y.score) return x.score > y.score;
        if (*x.name != *y.name) return *x.name < *y.name;
        // Identifiers are unique, so this last test settles every tie and the result does not
        // depend on the hash order of documents_.
        return *x.identifier < *y.identifier;
    };
    const std::size_t n = std::min(limit, kept.size());
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n), kept.end(), better);
    std::vector<Dict> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(public_copy(*kept[i].item));
    return out;
}

void SkillSearchIndex::save(const fs::path& path) const {
    List items;
    // Items are written in index order, so loading the file restores that order.
    for (const std::string& identifier : identifiers_in_order())
        items.push_back(public_copy(documents_.at(identifier).item));
    const Dict payload{{"schema_version", 1}, {"items", items}};
    pavo_base::AtomicWriteOptions options;
    options.sync = true;
    options.mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    options.folder_mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    pavo_base::atomic_write_file(path, pavo_base::to_json(payload, pavo_base::kJsonIndent2), options);
}

SkillSearchIndex SkillSearchIndex::load(const fs::path& path) {
    SkillSearchIndex index;
    std::error_code ec;
    // Anything that is not a regular file, a folder included, gives an empty index. A regular file
    // that cannot be read throws instead, so it is not mistaken for an empty catalog.
    if (!fs::is_regular_file(path, ec)) return index;
    auto bytes = pavo_base::read_file_bytes(path);
    if (!bytes) throw fs::filesystem_error("cannot read the search index", path, bytes.error());
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed) throw CatalogFileError(path.string() + ": " + parsed.error().message);
    if (!parsed->is_dict()) throw CatalogFileError(path.string() + ": the index is not a JSON object");
    const Value items = parsed->as_dict().get("items", List());
    if (!items.is_list()) throw CatalogFileError(path.string() + ": \"items\" is not a list");
    std::vector<Dict> records;
    for (const Value& item : items.as_list()) {
        // One malformed item rejects the whole file; nothing has been indexed at this point.
        if (!item.is_dict()) throw CatalogFileError(path.string() + ": an item is not a JSON object");
        records.push_back(item.as_dict());
    }
    index.build(records);
    return index;
}

} // namespace pavo_runtime::skills
