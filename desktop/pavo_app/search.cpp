#include "pavo_app/search.h"

#include <algorithm>

#include "pavo_app/internal.h"
#include "pavo_base/text.h"
#include "pavo_runtime/app_state_lock.h"

using pavo_base::Value;

namespace pavo_app {
namespace {

// A short piece of `text` around the first match of `folded_needle`.
std::string snippet_around(const std::string& text, const std::string& folded_needle) {
    std::u32string cps = pavo_base::to_code_points(text);
    std::string folded = pavo_base::casefold(text);
    size_t at = folded.find(folded_needle);
    // Case folding can change lengths; fall back to the start on a mismatch.
    size_t cp_at = at == std::string::npos ? 0 : pavo_base::cp_length(std::string_view(folded).substr(0, at));
    size_t start = cp_at > 20 ? cp_at - 20 : 0;
    std::u32string piece = cps.substr(std::min(start, cps.size()), 80);
    std::string out = pavo_base::from_code_points(piece);
    for (char& c : out)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (start > 0) out = "…" + out;
    if (start + 80 < cps.size()) out += "…";
    return out;
}

} // namespace

std::vector<SearchHit> search_sessions(const pavo_base::Dict& state, std::string_view query) {
    using detail::text_of;
    std::vector<SearchHit> hits;
    std::vector<std::string> words;
    for (std::string_view w : pavo_base::split_whitespace(query)) words.push_back(pavo_base::casefold(w));
    if (words.empty()) return hits;
    auto matches = [&](const std::string& folded) {
        return std::all_of(words.begin(), words.end(),
                           [&](const std::string& w) { return folded.find(w) != std::string::npos; });
    };
    pavo_runtime::AppStateLock lock;
    Value sessions = state.get("sessions");
    if (!sessions.is_list()) return hits;
    for (const Value& s : sessions.as_list()) {
        if (!s.is_dict()) continue;
        std::string id = text_of(s.get("id")), title = text_of(s.get("title"));
        if (matches(pavo_base::casefold(title))) {
            hits.push_back({id, title, title});
            continue;
        }
        Value messages = s.get("messages");
        if (!messages.is_list()) continue;
        for (const Value& m : messages.as_list()) {
            std::string content = text_of(m.get("content"));
            if (content.empty() || !matches(pavo_base::casefold(content))) continue;
            hits.push_back({id, title, snippet_around(content, words.front())});
            break;
        }
    }
    return hits;
}

} // namespace pavo_app
