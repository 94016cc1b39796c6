// The catalog's full-text search: an in-memory inverted index over skill
// records, updated record by record, answering ranked queries with filters,
// and saved to / loaded from one JSON file. Sized for catalogs well above
// 1,000 items: a query scores only the records that share a token with it.
//
// Latin-script text is cut into words; runs of CJK ideographs are indexed
// whole and as overlapping two-character pieces, so a two-character Chinese
// query finds a longer phrase that contains it.
//
// Kept for the catalog object, whose search goes through it; nothing outside
// the catalog package queries it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::skills {

// NFKC, full case folding, white-space runs as one blank, trimmed. A false
// value (null, false, 0, "", empty containers) gives "".
std::string normalize(const pavo_base::Value& value);
// The distinct search tokens of the normalised value.
std::set<std::string> tokens(const pavo_base::Value& value);
// Ratcliff/Obershelp similarity of two texts, counted in code points (0 to 1).
double similarity_ratio(const std::string& a, const std::string& b);
double similarity_ratio(std::u32string_view a, std::u32string_view b);

struct SearchFilters {
    std::int64_t limit = 100; // at most max(1, limit) results
    std::optional<std::string> category;
    std::optional<bool> installed;
    std::optional<bool> enabled;
};

class SkillSearchIndex {
public:
    // Afterwards the index holds exactly `items`; only changed records are re-indexed.
    void build(const std::vector<pavo_base::Dict>& items);
    // Adds or replaces the record with the same trimmed id; ArgumentError
    // "skill id is required" for an empty one.
    void upsert(const pavo_base::Dict& item);
    void remove(const std::string& identifier);
    // Copies of the matching records without underscore keys, best first.
    std::vector<pavo_base::Dict> search(const std::string& query, const SearchFilters& filters = {}) const;

    // {"schema_version": 1, "items": [...]}: UTF-8, indent 2, LF; written to a
    // temporary sibling, synced and renamed, so a crash never leaves half a file.
    void save(const std::filesystem::path& path) const;
    // An empty index for a missing file; throws CatalogFileError for a file
    // that is not UTF-8 JSON.
    static SkillSearchIndex load(const std::filesystem::path& path);

    std::size_t size() const { return documents_.size(); }
    // Tokens with at least one record (for tests of the postings' upkeep).
    std::size_t token_count() const { return postings_.size(); }

private:
    // A stored document: the record's copy with "_normalized_search", its
    // tokens, and the normalised names that scoring and ordering use (kept
    // here so a query normalises no record text).
    struct Document {
        pavo_base::Dict item;
        std::set<std::string> tokens;
        std::string normalized_search;
        std::string match_name; // name, else name_en, else the identifier
        std::u32string match_name_points;
        std::string sort_name; // name alone
        std::uint64_t sequence = 0;
    };
    std::vector<std::string> identifiers_in_order() const;

    using Documents = std::unordered_map<std::string, Document>;
    Documents documents_;
    // Insertion order (re-indexing moves a record to the end), by sequence number.
    std::map<std::uint64_t, Documents::value_type*> order_;
    // Token -> the sequence numbers of the records holding it, ascending.
    std::unordered_map<std::string, std::vector<std::uint64_t>> postings_;
    std::uint64_t next_sequence_ = 0;
};

} // namespace pavo_runtime::skills
