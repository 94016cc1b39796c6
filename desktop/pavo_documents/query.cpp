#include "pavo_documents/query.h"

#include <algorithm>
#include <unordered_map>

#include "pavo_base/text.h"

namespace pavo_documents {

namespace {

bool is_latin(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_';
}
bool is_han(char32_t c) {
    return c >= 0x4E00 && c <= 0x9FFF;
}

// Case folding with an ASCII fast path: chunk texts are mostly plain text.
std::string fold(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii) return pavo_base::casefold(text);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The terms of an already folded text: the term pattern
// "[a-z0-9_]{2,}|[\u4e00-\u9fff]{2,}" scanned left to right, CJK runs cut into
// overlapping two-character pieces.
template <class Sink>
void scan_terms(std::string_view folded, Sink&& sink) {
    std::size_t pos = 0;
    std::size_t run_start = 0, run_len = 0;
    int run_kind = 0; // 0 none, 1 latin, 2 han
    std::vector<std::size_t> han_offsets;
    auto flush = [&](std::size_t end) {
        if (run_kind == 1 && run_len >= 2) sink(folded.substr(run_start, end - run_start));
        if (run_kind == 2 && run_len >= 2) {
            han_offsets.push_back(end);
            for (std::size_t i = 0; i + 1 < run_len; ++i)
                sink(folded.substr(han_offsets[i], han_offsets[i + 2] - han_offsets[i]));
        }
        run_kind = 0;
        run_len = 0;
        han_offsets.clear();
    };
    while (pos < folded.size()) {
        const std::size_t at = pos;
        const char32_t c = pavo_base::decode_utf8(folded, pos);
        const int kind = is_latin(c) ? 1 : is_han(c) ? 2 : 0;
        if (kind != run_kind) {
            flush(at);
            if (kind != 0) {
                run_kind = kind;
                run_start = at;
            }
        }
        if (kind != 0) {
            ++run_len;
            if (kind == 2) han_offsets.push_back(at);
        }
    }
    flush(folded.size());
}

struct Ranked {
    long score;
    std::int64_t ordinal;
    const DocumentChunk* chunk;
};

} // namespace

std::vector<std::string> query_terms(std::string_view text) {
    std::vector<std::string> terms;
    const std::string folded = fold(text);
    scan_terms(folded, [&](std::string_view term) { terms.emplace_back(term); });
    return terms;
}

std::vector<const DocumentChunk*> relevant_chunks(std::string_view query, const std::vector<DocumentChunk>& chunks,
                                                  const std::map<std::string, const DocumentRecord*>& records,
                                                  long limit, long max_chars) {
    // Distinct question terms in first-seen order with their counts.
    std::vector<std::pair<std::string, long>> question;
    {
        std::unordered_map<std::string, std::size_t> index;
        for (std::string& term : query_terms(query)) {
            auto [it, fresh] = index.emplace(term, question.size());
            if (fresh) question.emplace_back(std::move(term), 1);
            else ++question[it->second].second;
        }
    }
    const std::string folded_query = fold(query);
    const bool phrase_possible = !pavo_base::strip(query).empty();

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

    std::unordered_map<std::string_view, long> counts;
    std::vector<Ranked> ranked;
    ranked.reserve(chunks.size());
    for (const DocumentChunk& chunk : chunks) {
        const std::string folded = fold(chunk.text);
        long score = 0;
        if (!question.empty()) {
            counts.clear();
            for (const auto& [term, n] : question) counts.emplace(term, 0);
            scan_terms(folded, [&](std::string_view term) {
                auto it = counts.find(term);
                if (it != counts.end()) ++it->second;
            });
            for (const auto& [term, n] : question) {
                const long matched = std::min(n, counts[term]);
                score += matched * (pavo_base::cp_length(term) > 2 ? 3 : 1);
            }
        }
        score += bonus_for(chunk.file_id);
        if (phrase_possible && folded.find(folded_query) != std::string::npos) score += 25;
        ranked.push_back({score, chunk.ordinal, &chunk});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.ordinal < b.ordinal;
    });

    std::vector<const DocumentChunk*> result;
    long used = 0;
    for (const Ranked& r : ranked) {
        if (!question.empty() && r.score == 0 && !result.empty()) continue;
        const long length = static_cast<long>(pavo_base::cp_length(r.chunk->text));
        if (used + length > max_chars && !result.empty()) continue;
        result.push_back(r.chunk);
        used += length;
        if (static_cast<long>(result.size()) >= limit || used >= max_chars) break;
    }
    return result;
}

} // namespace pavo_documents
