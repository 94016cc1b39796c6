#include "pavo_runtime/core/codex_event_stream.h"

#include <openssl/rand.h>

#include <array>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <chrono>
#include <random>

#include "pavo_base/text.h"

namespace pavo_runtime::codex_event_stream {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::truthy;
using pavo_base::Value;

namespace {

// Text form: strings as they are, everything else by its Python str().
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

List events(Dict& message) {
    Value& slot = message["codex_events"];
    if (!slot.is_list()) slot = List();
    return slot.as_list();
}

namespace {

// Long runs carry thousands of items, and every new tool call would scan them
// all. Lists above a small size get a side index from identifier to position,
// kept per list object and checked on every hit: entries are only ever
// appended, never removed or reordered, and an entry keeps its identifier.
class ItemIndex {
public:
    static constexpr std::size_t kMinSize = 64;

    // The stored entry with this identifier, if any.
    std::optional<Dict> find(List& list, const std::string& id) {
        std::lock_guard lock(mutex_);
        if (indexes_.size() > 512) indexes_.clear();
        auto& entry = indexes_[&list.items()];
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto& items = list.items();
            if (entry.covered > items.size() || (entry.covered > 0 && !items[0].same(entry.first))) entry = {};
            if (entry.covered == 0 && !items.empty()) entry.first = items[0];
            for (; entry.covered < items.size(); ++entry.covered) {
                const Dict* d = items[entry.covered].if_dict();
                const Value* stored = d ? d->find("id") : nullptr;
                if (stored) entry.positions.emplace(pavo_base::text_form(*stored), entry.covered);
            }
            auto it = entry.positions.find(id);
            if (it == entry.positions.end()) return std::nullopt;
            if (const Dict* d = items[it->second].if_dict()) {
                const Value* stored = d->find("id");
                if (stored && pavo_base::text_form(*stored) == id) return *d;
            }
            entry = {}; // out of step with the list: build it again once
        }
        return std::nullopt;
    }

private:
    struct Entry {
        Value first;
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

// `fresh`: the identifier was just made from a random UUID, so no stored
// entry can carry it and the scan is skipped.
Dict upsert_item(Dict& message, const Value& item, std::string_view status, std::string_view method, bool fresh) {
    Dict copy;
    if (const auto* given = item.if_dict()) copy = given->deep_copy();
    std::string id = pavo_base::text_form(copy.get("id"));
    if (id.empty()) id = pavo_base::text_form(copy.get("itemId"));
    if (id.empty()) {
        id = new_uuid4();
        fresh = true;
    }
    std::string type = pavo_base::text_form(copy.get("type"));
    if (type.empty()) type = "activity";

    List list = events(message);
    Dict target;
    bool found = false;
    // Identifiers are unique within the list, so the newest-first scan finds the
    // same entry as a scan from the start, and streamed deltas find theirs at once.
    if (!fresh && list.size() >= ItemIndex::kMinSize) {
        if (auto hit = item_index().find(list, id)) {
            target = *hit;
            found = true;
        }
        fresh = true; // the index has answered
    }
    for (auto it = list.items().rbegin(); !fresh && it != list.items().rend(); ++it) {
        Dict* d = it->if_dict();
        if (!d) continue;
        const Value* stored = d->find("id");
        if (!stored) continue;
        const std::string* s = stored->if_string();
        if (s ? *s == id : pavo_base::text_form(*stored) == id) {
            target = *d;
            found = true;
            break;
        }
    }
    if (!found) {
        target = Dict{{"id", id}, {"type", type}, {"startedAt", epoch_seconds()}};
        list.push_back(target);
    }
    for (const auto& [key, value] : copy) target.set(key, value);
    target.set("id", id);
    target.set("type", type);
    if (!method.empty()) target.set("method", std::string(method));
    if (!status.empty()) {
        target.set("status", std::string(status));
    } else if (!truthy(target.get("status"))) {
        target.set("status", "inProgress");
    }
    target.set("updatedAt", epoch_seconds());
    return target;
}

Dict append_to_item(Dict& message, std::string_view item_id, std::string_view item_type, const Value& delta,
                    std::string_view field, bool fresh) {
    Dict target = upsert_item(message, Dict{{"id", std::string(item_id)}, {"type", std::string(item_type)}},
                              "inProgress", {}, fresh);
    Value& slot = target[field];
    std::string text;
    if (slot.is_string()) {
        text = std::move(const_cast<std::string&>(slot.as_string())); // grown in place, not copied
    } else {
        text = pavo_base::text_form(slot);
    }
    text += pavo_base::text_form(delta);
    slot = Value(std::move(text));
    return target;
}

} // namespace

Dict upsert(Dict& message, const Value& item, std::string_view status, std::string_view method) {
    return upsert_item(message, item, status, method, false);
}

Dict append_delta(Dict& message, std::string_view item_id, std::string_view item_type, const Value& delta,
                  std::string_view field) {
    return append_to_item(message, item_id, item_type, delta, field, false);
}

void complete_running(Dict& message, std::string_view status) {
    List list = events(message);
    for (Value& entry : list) {
        Dict* d = entry.if_dict();
        if (!d) continue;
        if (is_terminal_status(pavo_base::text_form(d->get("status")))) continue;
        d->set("status", std::string(status));
        d->set("updatedAt", epoch_seconds());
    }
}

std::string text_of(const Value& value) {
    if (const auto* s = value.if_string()) return *s;
    if (const auto* l = value.if_list()) {
        std::string out;
        bool first = true;
        for (const Value& element : *l) {
            std::string part = text_of(element);
            if (part.empty()) continue;
            if (!first) out.push_back('\n');
            out += part;
            first = false;
        }
        return out;
    }
    if (const auto* d = value.if_dict()) {
        for (std::string_view key : {"text", "message", "content", "summary", "delta", "output"}) {
            std::string part = text_of(d->get(key));
            if (!part.empty()) return part;
        }
    }
    return {};
}

List public_events(Dict& message) {
    const bool keeps_history = truthy(message.get("_preserve_run_segment")) && !truthy(message.get("event_collapsed"));
    if (!truthy(message.get("_running")) && !keeps_history) return List();
    List result;
    bool reasoning_shown = false;
    for (const Value& entry : events(message)) {
        const Dict* d = entry.if_dict();
        if (!d) continue;
        const std::string kind = pavo_base::text_form(d->get("type"));
        if (kind == "userMessage") continue;
        std::string status = pavo_base::text_form(d->get("status"));
        if (status.empty()) status = "inProgress";
        if (kind == "agentMessage") {
            std::string text(pavo_base::strip(text_of(entry)));
            if (text.empty()) continue;
            std::string id = pavo_base::text_form(d->get("id"));
            if (id.empty()) id = "agent-message:" + std::to_string(result.size());
            result.push_back(Dict{{"id", id}, {"type", "agentMessage"}, {"text", text}, {"status", status}});
            continue;
        }
        if (kind == "reasoning") {
            if (reasoning_shown) continue;
            reasoning_shown = true;
            std::string id = pavo_base::text_form(d->get("id"));
            if (id.empty()) id = "reasoning";
            result.push_back(Dict{{"id", id}, {"type", "reasoning"}, {"text", "正在思考"}, {"status", status}});
            continue;
        }
        Dict copy;
        for (const auto& [key, value] : *d) {
            if (key.starts_with("_") || key == "encrypted_content" || key == "raw") continue;
            copy.set(key, value.deep_copy());
        }
        if (kind == "activity" && pavo_base::strip(pavo_base::text_form(copy.get("text"))).empty())
            copy.set("text", "正在处理");
        result.push_back(copy);
    }
    if (result.size() <= 500) return result;
    List tail;
    for (std::size_t i = result.size() - 500; i < result.size(); ++i) tail.push_back(result[i]);
    return tail;
}

void adapt_optional_event(Dict& message, std::string_view event_type, const Value& payload_value) {
    Dict payload;
    if (const auto* d = payload_value.if_dict()) {
        payload = *d;
    } else {
        payload = Dict{{"message", pavo_base::text_form(payload_value)}};
    }
    const std::string item_type = type_for(event_type);
    std::string id;
    for (std::string_view key : {"itemId", "call_id", "callID", "toolCallId", "requestID", "approval_id", "id"}) {
        id = pavo_base::text_form(payload.get(key));
        if (!id.empty()) break;
    }
    bool fresh = false;
    if (id.empty()) {
        id = std::string(event_type) + ":" + new_uuid4();
        fresh = true;
    }

    Dict entry;
    if (event_type == "agent.thinking" || event_type == "agent.message.delta") {
        List list = events(message);
        if (!list.empty()) {
            if (const Dict* last = list.back().if_dict();
                last && pavo_base::text_form(last->get("_sourceEvent")) == event_type) {
                id = pavo_base::text_form(last->get("id"));
                fresh = false;
            }
        }
        entry = append_to_item(message, id, item_type, pavo_base::text_form(payload.get("delta")), "text", fresh);
    } else {
        if (event_type == "agent.failed") {
            complete_running(message, "failed");
        } else if (event_type == "agent.completed" || event_type == "agent.aborted") {
            complete_running(message, "completed");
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
        Dict item;
        for (const auto& [key, value] : payload) item.set(key, value);
        item.set("id", id);
        item.set("type", item_type);
        item.set("text", text_of(payload));
        entry = upsert_item(message, item, status, {}, fresh);
    }
    entry.set("_sourceEvent", std::string(event_type));
}

} // namespace pavo_runtime::codex_event_stream
