#include "pavo_app/conversation_paging.h"

#include <algorithm>

#include <fmt/format.h>

#include "pavo_base/text.h"
#include "pavo_security/pattern.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_security::detail::Pattern;

namespace pavo_app::conversation {
namespace {

std::string shown_text(const Value& v) {
    return v.is_null() ? std::string() : pavo_base::text_form(v);
}

bool wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

std::size_t list_size(const Value& v) {
    const List* l = v.if_list();
    return l ? l->size() : 0;
}

} // namespace

std::string older_messages_hint(std::size_t hidden) {
    return fmt::format("上滑到顶部自动加载更早消息（还有 {} 条）", hidden);
}

MessageWindow::Range MessageWindow::range(const std::string& key, std::size_t total) {
    const std::size_t first_page = total > kInitialMessages ? total - kInitialMessages : 0;
    auto [it, fresh] = starts_.try_emplace(key, first_page);
    // A conversation that shrank (messages deleted, another state loaded)
    // starts over at its last page.
    if (!fresh && it->second > total) it->second = first_page;
    return Range{it->second, total};
}

bool MessageWindow::load_older(const std::string& key, std::size_t total) {
    Range r = range(key, total);
    if (r.start == 0) return false;
    starts_[key] = r.start > kBatchMessages ? r.start - kBatchMessages : 0;
    return true;
}

std::size_t display_units(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = pavo_base::decode_utf8(text, pos);
        if (c >= 0x20) units += wide(c) ? 2 : 1; // control characters take no room
    }
    return units;
}

std::size_t wrapped_lines(std::string_view text, std::size_t units_per_line) {
    units_per_line = std::max<std::size_t>(units_per_line, 1);
    std::size_t lines = 0;
    std::size_t begin = 0;
    while (true) {
        std::size_t nl = text.find('\n', begin);
        std::string_view line = text.substr(begin, nl == std::string_view::npos ? std::string_view::npos : nl - begin);
        std::size_t units = display_units(line);
        lines += units == 0 ? 1 : (units + units_per_line - 1) / units_per_line;
        if (nl == std::string_view::npos) break;
        begin = nl + 1;
    }
    return lines;
}

int estimate_box_height(std::string_view text, int width_px, int line_px) {
    // A narrow character is about half a line's height wide.
    const std::size_t per_line = static_cast<std::size_t>(std::max(width_px, 1) * 2 / std::max(line_px, 1));
    const std::size_t lines = wrapped_lines(text, per_line);
    const long long px = static_cast<long long>(lines) * line_px + 8;
    return static_cast<int>(std::min<long long>(px, kMaxBoxPx));
}

std::string render_key(const Dict& session) {
    const Value messages = session.get("messages");
    const List* list = messages.if_list();
    const std::size_t count = list ? list->size() : 0;
    std::string role, when, events = "0", media = "0";
    std::size_t length = 0;
    if (count > 0) {
        if (const Dict* last = (*list)[count - 1].if_dict()) {
            role = shown_text(last->get("role"));
            when = shown_text(last->get("created_at", last->get("timestamp")));
            length = shown_text(last->get("content")).size();
            events = std::to_string(list_size(last->get("codex_events")) + list_size(last->get("agent_events")));
            media = std::to_string(list_size(last->get("media")) + list_size(last->get("artifacts")));
        }
    }
    return fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", shown_text(session.get("id")), count, role, when,
                       length, events, media);
}

std::string message_key(const Dict& message, std::size_t index) {
    std::string id(pavo_base::strip(shown_text(message.get("message_id"))));
    return id.empty() ? fmt::format("#{}", index) : id;
}

RowMark row_mark(const Value& status) {
    const std::string s(pavo_base::strip(shown_text(status)));
    if (s.empty()) return RowMark::still;
    if (s == "completed" || s == "done" || s == "success") return RowMark::done;
    if (s == "failed" || s == "error" || s == "declined" || s == "cancelled" || s == "canceled") return RowMark::failed;
    if (s == "inProgress" || s == "running" || s == "started" || s == "pending") return RowMark::spinner;
    return RowMark::still;
}

std::string extract_tokens_from_text(std::string_view text) {
    static const Pattern tokens(R"((?is)\btokens\s+used\s*\n\s*([\d,]+)|\btokens\s+used\s*[:：]?\s*([\d,]+))");
    std::string last;
    try {
        for (std::size_t at = 0; at <= text.size();) {
            auto m = tokens.search(text, at);
            if (!m) break;
            for (std::size_t g : {1u, 2u}) {
                const auto& span = m->group(g);
                if (span.matched()) {
                    last = std::string(pavo_base::strip(text.substr(span.begin, span.size())));
                    break;
                }
            }
            at = m->end() > m->begin() ? m->end() : pavo_security::detail::next_char(text, m->begin());
        }
    } catch (const std::exception&) {}
    return last;
}

std::string message_tokens(const Value& message, std::string_view content) {
    if (const Dict* m = message.if_dict()) {
        for (const char* key : {"token_usage", "tokens_used", "tokens"}) {
            const Value v = m->get(key);
            if (v.is_null() || (v.is_string() && v.as_string().empty())) continue;
            return std::string(pavo_base::strip(v.is_string() ? v.as_string() : pavo_base::to_str(v)));
        }
    }
    return extract_tokens_from_text(content);
}

bool looks_codex_raw(std::string_view text) {
    auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    return has("OpenAI Codex v") || (has("session id:") && has("workdir:") && has("provider:")) ||
           has(CODEX_ERROR_NOISE);
}

std::string render_clean_raw_codex(std::string_view text_in) {
    std::string text;
    for (char c : text_in)
        if (c != '\r') text.push_back(c);
    if (pavo_base::strip(text).empty()) return {};
    std::vector<std::string> lines;
    for (std::size_t at = 0;;) {
        std::size_t nl = text.find('\n', at);
        lines.emplace_back(
            pavo_base::rstrip(std::string_view(text).substr(at, nl == std::string::npos ? nl : nl - at)));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    auto folded = [](const std::string& line) { return pavo_base::lower(pavo_base::strip(line)); };
    std::optional<std::size_t> marker;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string f = folded(lines[i]);
        if (f == "assistant" || f == "codex") marker = i;
    }
    if (!marker) return std::string(CODEX_EMPTY_ANSWER);
    static const Pattern core_error(R"(\d{4}-\d{2}-\d{2}t\S+\s+error\s+codex_core::)", Pattern::Anchor::Start);
    std::string kept;
    bool first = true;
    for (std::size_t i = *marker + 1; i < lines.size(); ++i) {
        const std::string f = folded(lines[i]);
        if (f == "assistant" || f == "codex" || f == "tokens used" || f == "user") break;
        if (lines[i].find(CODEX_ERROR_NOISE) != std::string::npos) continue;
        bool error_line = false;
        try {
            error_line = core_error.matches(f);
        } catch (const std::exception&) {}
        if (error_line) continue;
        if (!first) kept += '\n';
        kept += lines[i];
        first = false;
    }
    std::string answer(pavo_base::strip(kept));
    return answer.empty() ? std::string(CODEX_EMPTY_ANSWER) : answer;
}

std::string visible_ai_content(const Dict& message) {
    const Value content = message.get("content");
    std::string text = content.is_string() ? content.as_string() : pavo_base::text_form(content);
    return looks_codex_raw(text) ? render_clean_raw_codex(text) : text;
}

bool final_answer_started(const Dict& message) {
    try {
        return !pavo_base::strip(visible_ai_content(message)).empty();
    } catch (const std::exception&) {
        return false;
    }
}

std::string streamed_answer(const Dict& message) {
    std::string out;
    const Value events = message.get("codex_events");
    if (const pavo_base::List* list = events.if_list()) {
        for (const Value& item : list->items()) {
            const Dict* d = item.if_dict();
            if (!d || pavo_base::text_form(d->get("type")) != "agentMessage") continue;
            const std::string text(pavo_base::strip(pavo_base::text_form(d->get("text"))));
            if (text.empty()) continue;
            if (!out.empty()) out += "\n\n";
            out += text;
        }
    }
    return out;
}

std::string shown_answer(const Dict& message) {
    std::string text = visible_ai_content(message);
    if (pavo_base::truthy(message.get("_running")) && pavo_base::strip(text).empty()) text = streamed_answer(message);
    return text;
}

} // namespace pavo_app::conversation
