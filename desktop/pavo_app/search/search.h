// The search page's query over the window's conversations, picked files and
// skills (no display needed).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_app::search {

// One row of the search page: the kind ("对话", "文件", "技能", or the hint and
// "无结果" rows), the main text, the tag at the right end, and for a
// conversation the id that a click opens.
struct SearchRow {
    std::string title, desc, tag;
    std::string session_id;
    bool opens = false; // a click opens the conversation `session_id`
    bool operator==(const SearchRow&) const = default;
};

inline void PrintTo(const SearchRow& r, std::ostream* os) {
    *os << "{" << r.title << ", " << r.desc << ", " << r.tag << ", " << r.session_id << (r.opens ? ", opens}" : "}");
}

// The three rows a fresh page shows.
std::vector<SearchRow> search_hint_rows();

struct SkillSearchFields {
    std::string name, tag, text; // text: case-folded
    bool operator==(const SkillSearchFields&) const = default;
};
// A skill's display name, tag and search text ("", "Skill", "" for a value
// that is not a record).
SkillSearchFields skill_search_fields(const pavo_base::Value& skill);

// The rows of a query (trimmed, lower-cased, matched as one substring):
// conversations whose title and message texts, joined by spaces, hold it;
// picked files whose file name holds it; skills whose search text holds it;
// the single "无结果" row when nothing does. A blank query gives no rows.
// Reads the state under the application-state lock.
std::vector<SearchRow> search_rows(pavo_state::StateRef state, const pavo_base::List& skills, std::string_view query);

} // namespace pavo_app::search
