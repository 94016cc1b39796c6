#include "pavo_app/search/search.h"

#include "pavo_base/text.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;
using pavo_base::truthy;
using pavo_base::Value;

namespace pavo_app::search {
namespace {

// The text of the first given value among `keys` (given: truthy).
std::string first_given(const Dict& record, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const Value v = record.get(key);
        if (truthy(v)) return text_form(v);
    }
    return {};
}

std::string file_name_of(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

} // namespace

std::vector<SearchRow> search_hint_rows() {
    return {{"对话", "搜索会话标题和消息内容", "Chat", ""},
            {"文件", "搜索文件资料库", "File", ""},
            {"技能", "搜索技能名称和说明", "Skill", ""}};
}

SkillSearchFields skill_search_fields(const Value& skill) {
    const Dict* d = skill.if_dict();
    if (!d) return {"", "Skill", ""};
    const std::string name(pavo_base::strip(first_given(*d, {"display_name", "name", "label", "id", "codex_skill"})));
    std::string tag(pavo_base::strip(first_given(*d, {"plugin", "category_name", "codex_skill"})));
    std::vector<std::string> values{name, tag};
    for (std::string_view key : {"description", "desc", "summary", "label", "id", "repo", "repository"}) {
        const Value v = d->get(key);
        values.push_back(truthy(v) ? text_form(v) : std::string());
    }
    const Value tags_value = d->get("tags");
    if (const List* tags = tags_value.if_list())
        for (const Value& t : *tags) values.push_back(truthy(t) ? text_form(t) : std::string());
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? " " : "") + values[i];
    if (tag.empty()) tag = "Skill";
    return {name, tag, pavo_base::casefold(text)};
}

std::vector<SearchRow> search_rows(pavo_state::StateRef state, const List& skills, std::string_view raw_query) {
    using pavo_state::AccountState;
    using pavo_state::Conversation;
    using pavo_state::Message;
    std::vector<SearchRow> rows;
    const std::string query = pavo_base::lower(pavo_base::strip(raw_query));
    if (query.empty()) return rows;
    {
        std::string text;
        for (const pavo_state::ConversationRef session : state.rows(&AccountState::sessions)) {
            std::string title = session.text(&Conversation::title);
            if (title.empty()) title = "未命名对话";
            text = title;
            text += ' ';
            bool first = true;
            for (const pavo_state::MessageRef message : session.rows(&Conversation::messages)) {
                if (!first) text += ' ';
                first = false;
                text += message.text(&Message::content);
            }
            if (pavo_base::lower(text).find(query) != std::string::npos)
                rows.push_back({"对话", title, "Chat", session.text(&Conversation::id), true});
        }
        // An entry that is no text is matched by the text it shows.
        for (const std::string& path : state.shown_texts(&AccountState::files))
            if (pavo_base::lower(file_name_of(path)).find(query) != std::string::npos)
                rows.push_back({"文件", path, "File", ""});
    }
    for (const Value& skill : skills) {
        const SkillSearchFields fields = skill_search_fields(skill);
        if (!fields.name.empty() && fields.text.find(query) != std::string::npos)
            rows.push_back({"技能", fields.name, fields.tag, ""});
    }
    if (rows.empty()) rows.push_back({"无结果", "没有匹配内容", "Empty", ""});
    return rows;
}

} // namespace pavo_app::search
