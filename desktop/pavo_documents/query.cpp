/*
 * Ranks document chunks against a question by shared terms. Question and chunks go through the
 * same folding and the same term scanner, which is what makes their terms comparable byte for
 * byte. relevant_chunks first prepares the question's terms, counts and weights, then scores each
 * chunk in one pass, sorts, and picks chunks within the limits. Much of the code avoids copies by
 * passing views, so the folded texts and the term list must outlive and stay unchanged under the
 * views taken from them.
 */
#include "pavo_documents/query.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "pavo_base/text.h"

namespace pavo_documents {

namespace {

// Upper-case letters are left out because the scanner is given folded text.
constexpr bool is_latin(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_';
}
bool is_han(char32_t c) {
    return c >= 0x4E00 && c <= 0x9FFF;
}

// One code point of valid UTF-8 (the folded texts are valid), advancing `pos`.
inline char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    if ((c & 0xF0) == 0xE0 && pos + 2 < s.size()) { // the common three-byte form (CJK)
        const unsigned char c1 = static_cast<unsigned char>(s[pos + 1]), c2 = static_cast<unsigned char>(s[pos + 2]);
        const char32_t cp = (char32_t(c & 0x0F) << 12) | (char32_t(c1 & 0x3F) << 6) | char32_t(c2 & 0x3F);
        // Bad continuation bytes, overlong forms and surrogates are left to the general decoder
        // below. A valid case: E4 B8 AD gives 0x4000, 0xE00 and 0x2D, together U+4E2D.
        if ((c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
            pos += 3;
            return cp;
        }
    }
    return pavo_base::decode_utf8(s, pos);
}

// Full case folding into `buffer`, or the text itself when folding changes
// nothing. Text made only of ASCII, general punctuation and the CJK blocks
// (U+2000..U+206F, U+3000..U+9FFF: no code point there has a case mapping) is
// folded here directly; anything else goes through ICU.
std::string_view fold_view(std::string_view text, std::string& buffer) {
    // The returned view points into either text or buffer, so it holds only while both stay
    // unchanged.
    std::size_t pos = 0;
    bool upper = false;
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            upper |= c >= 'A' && c <= 'Z';
            ++pos;
            continue;
        }
        const char32_t cp = next_code_point(text, pos);
        if (!((cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x9FFF))) {
            buffer = pavo_base::casefold(text);
            return buffer;
        }
    }
    if (!upper) return text;
    buffer.assign(text);
    for (char& c : buffer)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return buffer;
}

std::string fold(std::string_view text) {
    std::string buffer;
    // The copy is needed because the view may point into the local buffer.
    return std::string(fold_view(text, buffer));
}

// Bytes that continue a Latin run ([a-z0-9_]).
constexpr std::array<bool, 256> kLatinByte = [] {
    // Entries from 128 up are false, so the first byte of a multi-byte character ends a Latin run.
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = is_latin(static_cast<char32_t>(c));
    return table;
}();

// Passes each term to the sink as a view into folded. Runs are taken greedily, and a character of
// neither script just separates them.
template <class Sink>
void scan_terms(std::string_view folded, Sink&& sink) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(folded.data());
    const std::size_t size = folded.size();
    std::size_t pos = 0;
    while (pos < size) {
        // Skip quickly over ASCII that is no part of a term.
        while (pos < size && bytes[pos] < 0x80 && !kLatinByte[bytes[pos]]) ++pos;
        if (pos >= size) break;
        const std::size_t start = pos;
        const char32_t c = next_code_point(folded, pos);
        if (is_latin(c)) {
            std::size_t end = pos;
            while (end < size && kLatinByte[bytes[end]]) ++end;
            // Single letters and digits are dropped.
            if (end - start >= 2) sink(folded.substr(start, end - start));
            pos = end;
        } else if (is_han(c)) {
            // Every Han character is three bytes long in UTF-8.
            std::size_t end = pos;
            while (end + 3 <= folded.size()) {
                std::size_t probe = end;
                if (!is_han(next_code_point(folded, probe))) break;
                end = probe;
            }
            // Steps by one character of three bytes and takes two at a time: "项目计划" is 12 bytes
            // and gives pieces at 0, 3 and 6. A single character has only three bytes and gives
            // none.
            for (std::size_t at = start; at + 6 <= end; at += 3) sink(folded.substr(at, 6));
            pos = end;
        }
    }
}

// The term must be at most eight bytes or the copy overruns the key. Unused bytes stay zero, and
// the caller compares the lengths as well.
std::uint64_t packed(std::string_view term) {
    std::uint64_t key = 0;
    std::memcpy(&key, term.data(), term.size());
    return key;
}

// The chunk pointer refers to the caller's vector, and so do the pointers finally returned.
struct Ranked {
    long score;
    std::int64_t ordinal;
    const DocumentChunk* chunk;
};

} // namespace

std::vector<std::string> query_terms(std::string_view text) {
    std::vector<std::string> terms;
    const std::string folded = fold(text);
    // Terms are copied because folded ends with this function.
    scan_terms(folded, [&](std::string_view term) { terms.emplace_back(term); });
    return terms;
}

std::vector<const DocumentChunk*> relevant_chunks(std::string_view query, const std::vector<DocumentChunk>& chunks,
                                                  const std::map<std::string, const DocumentRecord*>& records,
                                                  long limit, long max_chars) {
    // Distinct question terms in first-seen order with their counts.
    std::vector<std::pair<std::string, long>> question;
    {
        // Maps a term to its position in question: "budget plan budget" gives budget with 2 and
        // plan with 1.
        std::unordered_map<std::string, std::size_t> index;
        for (std::string& term : query_terms(query)) {
            auto [it, fresh] = index.emplace(term, question.size());
            if (fresh) question.emplace_back(std::move(term), 1);
            else ++question[it->second].second;
        }
    }
    const std::string folded_query = fold(query);
    // A blank question must not earn the phrase bonus: an empty pattern is found in every text.
    const bool phrase_possible = !pavo_base::strip(query).empty();
    const std::boyer_moore_horspool_searcher phrase(folded_query.begin(), folded_query.end());

    // The name bonus is worked out once per file. Names are searched by substring, so "plan" also
    // scores in "planning.docx", unlike in chunk text, where whole runs are compared. An unknown
    // file id or a null record gives 0.
    std::unordered_map<std::string, long> name_bonus;
    auto bonus_for = [&](const std::string& file_id) -> long {
        auto cached = name_bonus.find(file_id);
        if (cached != name_bonus.end()) return cached->second;
        long bonus = 0;
        auto rec = records.find(file_id);
        if (rec != records.end() && rec->second) {
            const std::string name = fold(rec->second->file_name);
            for (const auto& [term, count] : question)
                if (name.find(term) != std::string::npos) bonus += 4;
        }
        name_bonus.emplace(file_id, bonus);
        return bonus;
    };

    std::vector<long> counts(question.size());
    // Terms of up to eight bytes (Chinese pairs, most words) compare as one integer.
    std::vector<std::uint64_t> keys;
    // Longer terms get a filler key so that positions stay aligned with question; the length check
    // keeps it from matching a short term.
    for (const auto& [term, n] : question) keys.push_back(term.size() <= 8 ? packed(term) : ~std::uint64_t{0});
    std::unordered_map<std::string_view, std::size_t> lookup; // only for long questions
    // The keys are views into question's strings, so question must not change from here on. An
    // empty lookup later signals the short path.
    if (question.size() > 16)
        for (std::size_t i = 0; i < question.size(); ++i) lookup.emplace(question[i].first, i);
    std::vector<long> weights;
    // A Chinese pair has two code points and weighs 1, as does "v2"; "pdf" weighs 3.
    for (const auto& [term, n] : question) weights.push_back(pavo_base::cp_length(term) > 2 ? 3 : 1);
    std::vector<Ranked> ranked;
    ranked.reserve(chunks.size());
    std::string buffer;
    for (const DocumentChunk& chunk : chunks) {
        const std::string_view folded = fold_view(chunk.text, buffer);
        long score = 0;
        if (!question.empty()) {
            std::fill(counts.begin(), counts.end(), 0);
            // Questions hold a handful of distinct terms: a length check and a
            // compare beat hashing every term of the chunk.
            scan_terms(folded, [&](std::string_view term) {
                if (!lookup.empty()) {
                    if (auto it = lookup.find(term); it != lookup.end()) ++counts[it->second];
                    return;
                }
                if (term.size() <= 8) {
                    const std::uint64_t key = packed(term);
                    for (std::size_t i = 0; i < question.size(); ++i)
                        if (keys[i] == key && question[i].first.size() == term.size()) {
                            ++counts[i];
                            return;
                        }
                    return;
                }
                for (std::size_t i = 0; i < question.size(); ++i)
                    if (question[i].first == term) {
                        ++counts[i];
                        return;
                    }
            });
            for (std::size_t i = 0; i < question.size(); ++i)
                score += std::min(question[i].second, counts[i]) * weights[i];
        }
        score += bonus_for(chunk.file_id);
        // This also works for a question that yields no terms, such as a single Chinese character.
        if (phrase_possible && std::search(folded.begin(), folded.end(), phrase) != folded.end()) score += 25;
        ranked.push_back({score, chunk.ordinal, &chunk});
    }
    // Chunks of different files can share score and ordinal; the stable sort then keeps their
    // input order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.ordinal < b.ordinal;
    });

    std::vector<const DocumentChunk*> result;
    long used = 0;
    for (const Ranked& r : ranked) {
        // Chunks without a match are passed over once something is selected. If nothing matches,
        // the first in rank is still returned alone. A question without terms keeps them all in
        // play.
        if (!question.empty() && r.score == 0 && !result.empty()) continue;
        const long length = static_cast<long>(pavo_base::cp_length(r.chunk->text));
        // A chunk that does not fit is skipped, not the end: with 15000 of 18000 used, one of 4000
        // is passed over and a later one of 2000 still fits. The first chunk is taken whatever its
        // length.
        if (used + length > max_chars && !result.empty()) continue;
        result.push_back(r.chunk);
        used += length;
        if (static_cast<long>(result.size()) >= limit || used >= max_chars) break;
    }
    return result;
}

} // namespace pavo_documents
