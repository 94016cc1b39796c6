#include "pavo_runtime/core/codex_event_stream.h"

#include <openssl/rand.h>

#include <array>
#include <utility>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <chrono>
#include <random>

#include "pavo_base/text.h"

namespace pavo_runtime::core::codex_event_stream {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::truthy;
using pavo_base::Value;
using pavo_state::ActivityRow;
using pavo_state::ActivityRowRef;
using pavo_state::Message;
using pavo_state::MessageRef;
using Rows = pavo_state::RefList<ActivityRow>;

namespace {

// Text form: strings as they are, everything else in pavo_base::to_str's form.
std::string type_for(std::string_view event_type) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> mapping{{
        {"agent.started", "reasoning"},
        {"agent.thinking", "reasoning"},
        {"agent.message.delta", "agentMessage"},
        {"tool.started", "mcpToolCall"},
        {"tool.finished", "mcpToolCall"},
        {"file.changed", "fileChange"},
        {"permission.requested", "approval"},
        {"permission.resolved", "approval"},
        {"agent.completed", "agentMessage"},
        {"agent.failed", "error"},
        {"agent.aborted", "error"},
    }};
    for (const auto& [name, type] : mapping)
        if (name == event_type) return std::string(type);
    return "activity";
}

} // namespace

std::string new_uuid4() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<unsigned char>(rd());
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0F]);
    }
    return out;
}

double epoch_seconds() {
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

bool is_terminal_status(std::string_view status) {
    return status == "completed" || status == "failed" || status == "declined" || status == "cancelled" ||
           status == "canceled";
}

Rows events(MessageRef message) {
    return message.ensure_rows(&Message::codex_events);
}

namespace {

// Long runs carry thousands of items, and every new tool call would scan them
// all. Lists above a small size get a side index from identifier to position,
// kept per list and checked on every hit: entries are only ever appended,
// never removed or reordered, and an entry keeps its identifier.
class ItemIndex {
public:
    static constexpr std::size_t kMinSize = 64;

    // The stored entry with this identifier, if any.
    ActivityRowRef find(const Rows& rows, const std::string& id) {
        std::lock_guard lock(mutex_);
        if (indexes_.size() > 512) indexes_.clear();
        auto& entry = indexes_[rows.identity()];
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (entry.covered > rows.size() || (entry.covered > 0 && !rows.at(0).same(entry.first))) entry = {};
            if (entry.covered == 0 && !rows.empty()) entry.first = rows.at(0);
            for (; entry.covered < rows.size(); ++entry.covered) {
                const ActivityRowRef row = rows.at(entry.covered);
                if (row.has(&ActivityRow::id)) entry.positions.emplace(row.text(&ActivityRow::id), entry.covered);
            }
            auto it = entry.positions.find(id);
            if (it == entry.positions.end()) return {};
            if (const ActivityRowRef row = rows.at(it->second);
                row.has(&ActivityRow::id) && row.text(&ActivityRow::id) == id)
                return row;
            entry = {}; // out of step with the list: build it again once
        }
        return {};
    }

private:
    struct Entry {
        ActivityRowRef first;
        std::size_t covered = 0;
        std::unordered_map<std::string, std::size_t> positions;
    };
    std::mutex mutex_;
    std::unordered_map<const void*, Entry> indexes_;
};

ItemIndex& item_index() {
    static ItemIndex index;
    return index;
}

// Merges `item` (the row made from the agent's item: its own keys travel with
// it) into the message's row of the same identifier, or appends it as a new
// row. `fresh`: the identifier was just made from a random UUID, so no stored
// entry can carry it and the scan is skipped.
ActivityRowRef upsert_item(MessageRef message, ActivityRowRef item, std::string_view status, std::string_view method,
                           bool fresh) {
    std::string id = item.text(&ActivityRow::id);
    if (id.empty()) {
        id = new_uuid4();
        fresh = true;
    }
    std::string type = item.text(&ActivityRow::type);
    if (type.empty()) type = "activity";

    Rows rows = events(std::move(message));
    ActivityRowRef target;
    // The first entry of the id, from the start of the list; a long list is
    // looked up in its index (which keeps each id's first place), so a
    // streamed delta does not walk the whole list.
    if (!fresh && rows.size() >= ItemIndex::kMinSize) {
        target = item_index().find(rows, id);
        fresh = true; // the index has answered
    }
    for (std::size_t at = 0; !fresh && at < rows.size(); ++at) {
        const ActivityRowRef row = rows.at(at);
        if (!row.has(&ActivityRow::id)) continue;
        const std::string* s = row.string(&ActivityRow::id);
        if (s ? *s == id : row.text(&ActivityRow::id) == id) {
            target = row;
            break;
        }
    }
    if (!target) {
        target = ActivityRowRef::make();
        target.set(&ActivityRow::id, id);
        target.set(&ActivityRow::type, type);
        target.set(&ActivityRow::startedAt, epoch_seconds());
        rows.append(target);
    }
    // The row made for this merge is read no more: its texts (a finished
    // answer's whole text among them) move into the stored row.
    target.take_from(std::move(item));
    target.set(&ActivityRow::id, id);
    target.set(&ActivityRow::type, type);
    if (!method.empty()) target.set(&ActivityRow::method, method);
    if (!status.empty()) {
        target.set(&ActivityRow::status, status);
    } else if (!target.flag(&ActivityRow::status)) {
        target.set(&ActivityRow::status, "inProgress");
    }
    target.set(&ActivityRow::updatedAt, epoch_seconds());
    return target;
}

ActivityRowRef append_to_item(MessageRef message, std::string_view item_id, std::string_view item_type,
                              std::string_view delta, std::string_view field, bool fresh) {
    ActivityRowRef item = ActivityRowRef::make();
    item.set(&ActivityRow::id, item_id);
    item.set(&ActivityRow::type, item_type);
    ActivityRowRef target = upsert_item(std::move(message), std::move(item), "inProgress", {}, fresh);
    // The field is the agent's name for what grows: "text", "aggregatedOutput", "output".
    target.append_to(field, delta);
    return target;
}

} // namespace

ActivityRowRef upsert(MessageRef message, const Value& item, std::string_view status, std::string_view method) {
    // The agent's item is its open data: the row is made from a copy of it,
    // every key kept (the one copy: its texts move on into the stored row).
    const Dict* given = item.if_dict();
    return upsert_own(std::move(message), given ? Dict(*given) : Dict(), status, method);
}

ActivityRowRef upsert_own(MessageRef message, Dict&& item, std::string_view status, std::string_view method) {
    // The app server's own name for the identifier, read before the texts move.
    std::string item_id = pavo_base::text_form(item.get("itemId"));
    ActivityRowRef row = ActivityRowRef::take_tree(std::move(item));
    if (row.text(&ActivityRow::id).empty() && !item_id.empty()) row.set(&ActivityRow::id, std::move(item_id));
    return upsert_item(std::move(message), std::move(row), status, method, false);
}

ActivityRowRef append_delta(MessageRef message, std::string_view item_id, std::string_view item_type,
                            std::string_view delta, std::string_view field) {
    return append_to_item(std::move(message), item_id, item_type, delta, field, false);
}

void complete_running(MessageRef message, std::string_view status) {
    for (ActivityRowRef row : events(std::move(message))) {
        if (is_terminal_status(row.text(&ActivityRow::status))) continue;
        row.set(&ActivityRow::status, status);
        row.set(&ActivityRow::updatedAt, epoch_seconds());
    }
}

std::string display_text(const Value& value) {
    if (const auto* s = value.if_string()) return *s;
    if (const auto* l = value.if_list()) {
        std::string out;
        bool first = true;
        for (const Value& element : *l) {
            std::string part = display_text(element);
            if (part.empty()) continue;
            if (!first) out.push_back('\n');
            out += part;
            first = false;
        }
        return out;
    }
    if (const auto* d = value.if_dict()) {
        for (std::string_view key : {"text", "message", "content", "summary", "delta", "output"}) {
            std::string part = display_text(d->get(key));
            if (!part.empty()) return part;
        }
    }
    return {};
}

namespace {

// A row of the page's list that stands for a stored one by its summary
// (written out to the page as JSON). Made as the map itself: a streamed
// answer's text moves into it, where a record written out as a tree was two
// more copies of it at every update of the page.
Value summary_row(std::string id, std::string_view type, std::string text, std::string status) {
    Dict row;
    row.set(pavo_state::key_of(&ActivityRow::id), std::move(id));
    row.set(pavo_state::key_of(&ActivityRow::type), type);
    row.set(pavo_state::key_of(&ActivityRow::text), std::move(text));
    row.set(pavo_state::key_of(&ActivityRow::status), std::move(status));
    return Value(std::move(row));
}

} // namespace

std::string streamed_answer_text(const MessageRef& message) {
    Rows items;
    for (auto field : {&Message::codex_events, &Message::agent_events})
        if (message.flag(field)) {
            items = message.rows(field);
            break;
        }
    for (std::size_t at = items.size(); at-- > 0;) {
        const ActivityRowRef row = items.at(at);
        // Read in place: a streamed answer's row holds its whole text.
        const ActivityRow* stored = row ? row.record() : nullptr;
        if (!stored || !stored->type || *stored->type != "agentMessage") continue;
        for (const auto* field : {&stored->text, &stored->message}) {
            if (!*field || (*field)->empty()) continue;
            const std::string_view words = pavo_base::strip(**field);
            if (!words.empty()) return std::string(words);
            break;
        }
    }
    return {};
}

List public_events(MessageRef message) {
    const bool keeps_history =
        message.flag(&Message::_preserve_run_segment) && !message.flag(&Message::event_collapsed);
    if (!message.flag(&Message::_running) && !keeps_history) return List();
    List result;
    bool reasoning_shown = false;
    for (const ActivityRowRef row : events(std::move(message))) {
        const std::string kind = row.text(&ActivityRow::type);
        if (kind == "userMessage") continue;
        std::string status = row.text(&ActivityRow::status);
        if (status.empty()) status = "inProgress";
        if (kind == "agentMessage") {
            // A streamed answer's row grows to tens of megabytes and is read
            // at every update of the page: its text is taken where it is
            // (the row as a tree, then its text, were four copies of it).
            const std::string* own = row.string(&ActivityRow::text);
            std::string text = own && !own->empty() ? std::string(pavo_base::strip(*own))
                                                    : std::string(pavo_base::strip(display_text(Value(row.tree()))));
            if (text.empty()) continue;
            std::string id = row.text(&ActivityRow::id);
            if (id.empty()) id = "agent-message:" + std::to_string(result.size());
            result.push_back(summary_row(std::move(id), "agentMessage", std::move(text), std::move(status)));
            continue;
        }
        if (kind == "reasoning") {
            if (reasoning_shown) continue;
            reasoning_shown = true;
            std::string id = row.text(&ActivityRow::id);
            if (id.empty()) id = "reasoning";
            result.push_back(summary_row(std::move(id), "reasoning", "正在思考", std::move(status)));
            continue;
        }
        // The row as the page gets it, in JSON: its own keys, agent's included.
        const Dict stored = row.tree();
        // The page sees the row's own keys, but not the private ones nor the raw payloads.
        Dict shown;
        for (const auto& [key, value] : stored) {
            if (key.starts_with("_") || key == "encrypted_content" || key == "raw") continue;
            shown.set(key, value);
        }
        if (kind == "activity" && pavo_base::strip(row.text(&ActivityRow::text)).empty())
            shown.set(std::string(pavo_state::key_of(&ActivityRow::text)), Value("正在处理"));
        result.push_back(Value(std::move(shown)));
    }
    if (result.size() <= 500) return result;
    List tail;
    for (std::size_t i = result.size() - 500; i < result.size(); ++i) tail.push_back(result[i]);
    return tail;
}

namespace {

// The text a payload shows (display_text's first key), read in place; null
// when it is none or not a string.
const std::string* shown_string(const Dict* payload) {
    if (!payload) return nullptr;
    for (std::string_view key : {"text", "message", "content", "summary", "delta", "output"}) {
        const Value* value = payload->find(key);
        if (!value || !pavo_base::truthy(*value)) continue;
        return value->if_string();
    }
    return nullptr;
}

// True when the run's end brings again the answer the message's last answer
// row already holds (an agent whose answer streamed into a row of its own).
bool repeats_streamed_answer(const Rows& rows, const Dict* payload) {
    const std::string* said = shown_string(payload);
    if (!said || pavo_base::strip(*said).empty()) return false;
    for (std::size_t at = rows.size(); at-- > 0;) {
        const ActivityRowRef row = rows.at(at);
        if (!row || row.text(&ActivityRow::type) != "agentMessage") continue;
        const std::string* held = row.string(&ActivityRow::text);
        return held && pavo_base::strip(*held) == pavo_base::strip(*said);
    }
    return false;
}

} // namespace

void adapt_optional_event(MessageRef message, std::string_view event_type, const Value& payload) {
    // The agent's payload is its open data: its keys are read as the agent wrote them.
    const Dict* given = payload.if_dict();
    const auto member = [&](std::string_view key) { return given ? given->get(key) : Value(); };
    const std::string item_type = type_for(event_type);
    std::string id;
    for (std::string_view key : {"itemId", "call_id", "callID", "toolCallId", "requestID", "approval_id", "id"}) {
        id = pavo_base::text_form(member(key));
        if (!id.empty()) break;
    }
    bool fresh = false;
    if (id.empty()) {
        id = std::string(event_type) + ":" + new_uuid4();
        fresh = true;
    }

    ActivityRowRef entry;
    if (event_type == "agent.thinking" || event_type == "agent.message.delta") {
        const Rows list = events(message);
        if (!list.empty()) {
            if (const ActivityRowRef last = list.at(list.size() - 1);
                last && last.text(&ActivityRow::_sourceEvent) == event_type) {
                id = last.text(&ActivityRow::id);
                fresh = false;
            }
        }
        entry = append_to_item(message, id, item_type, pavo_base::text_form(member("delta")), "text", fresh);
    } else {
        if (event_type == "agent.failed") {
            complete_running(message, "failed");
        } else if (event_type == "agent.completed" || event_type == "agent.aborted") {
            complete_running(message, "completed");
            // The answer shows once: its row, now closed, is the end's. A row
            // of the end's own with the whole answer again held a long
            // answer twice more (its text and the agent's member), copied
            // anew at every reading of the rows.
            if (event_type == "agent.completed" && repeats_streamed_answer(events(message), given)) return;
        }
        std::string_view status = "inProgress";
        if (event_type == "agent.failed") {
            status = "failed";
        } else if (event_type == "agent.aborted") {
            status = "cancelled";
        } else if (event_type == "tool.finished" || event_type == "agent.completed" ||
                   event_type == "permission.resolved") {
            status = "completed";
        }
        // The row is made once from the payload (a copy: every key of the
        // agent's kept); a payload that is no map is the row's message.
        ActivityRowRef item = given ? ActivityRowRef::take_tree(Dict(*given)) : ActivityRowRef::make();
        if (!given) item.set(&ActivityRow::message, pavo_base::text_form(payload));
        item.set(&ActivityRow::id, id);
        item.set(&ActivityRow::type, item_type);
        item.set(&ActivityRow::text, given ? display_text(payload) : pavo_base::text_form(payload));
        entry = upsert_item(message, std::move(item), status, {}, fresh);
    }
    entry.set(&ActivityRow::_sourceEvent, event_type);
}

} // namespace pavo_runtime::core::codex_event_stream
