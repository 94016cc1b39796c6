#include "proxy_transform/codex_chat_history.h"

#include <algorithm>
#include <mutex>

#include "proxy_transform/codex_chat_common.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/sse.h"
#include "proxy_transform/text.h"

namespace brindle::proxy_transform::codex_chat_history {

using codex_chat_common::item_call_id;
using json::Array;
using json::Value;

bool is_call_item(const Value& item) {
    const std::string* t = jx::str(item, "type");
    return t && codex_chat_common::is_tool_call_type(*t);
}

bool is_call_output_item(const Value& item) {
    const std::string* t = jx::str(item, "type");
    return t && codex_chat_common::is_tool_output_type(*t);
}

std::optional<std::pair<std::string, Value>> entry_for_call_item(const Value& item) {
    return codex_chat_common::tool_call_entry(item);
}

std::vector<std::pair<std::string, Value>> collect_missing_tool_calls(const StoredHistory& history,
                                                                      const std::set<std::string>& referenced,
                                                                      const std::set<std::string>& present) {
    std::vector<std::pair<std::string, Value>> out;
    std::set<std::string> taken;
    auto take = [&](const CodexChatResponseCalls& rec) {
        for (const auto& id : rec.order) {
            if (!referenced.contains(id) || present.contains(id) || taken.contains(id)) continue;
            auto it = rec.calls.find(id);
            if (it == rec.calls.end() || !it->second.is_object()) continue;
            taken.insert(id);
            out.emplace_back(id, it->second);
        }
    };
    if (history.second) take(*history.second);
    take(history.first);
    return out;
}

const Value* find_tool_call(const StoredHistory& history, const std::string& call_id) {
    if (history.second && !history.second->calls.empty())
        if (auto it = history.second->calls.find(call_id); it != history.second->calls.end()) return &it->second;
    if (auto it = history.first.calls.find(call_id); it != history.first.calls.end()) return &it->second;
    return nullptr;
}

std::optional<std::string> conversation_key(const Value& request_body, const std::optional<std::string>& session_id) {
    if (session_id && !brindle::text::is_unicode_blank(*session_id))
        return std::string(brindle::text::unicode_trim(*session_id));
    if (const auto* key = jx::nonempty_str(request_body, "prompt_cache_key")) return *key;
    return std::nullopt;
}

bool is_empty_value(const Value& v) {
    if (v.is_null()) return true;
    if (const auto* s = v.if_string()) return brindle::text::is_unicode_blank(*s);
    if (const auto* a = v.if_array()) return a->empty();
    if (const auto* o = v.if_object()) return o->empty();
    return false;
}

bool fill_reasoning(Value& target, const Value& stored) {
    if (!target.is_object() || !stored.is_object()) return false;
    bool filled = false;
    for (std::string_view key : {"reasoning_content", "reasoning"}) {
        const Value* mine = target.find(key);
        const Value* theirs = stored.find(key);
        if ((!mine || is_empty_value(*mine)) && theirs && !is_empty_value(*theirs)) {
            target.as_object().insert_or_assign(std::string(key), *theirs);
            filled = true;
        }
    }
    return filled;
}

std::size_t CodexChatHistory::size() const {
    std::shared_lock lock(mutex_);
    return records_.size();
}

std::size_t CodexChatHistory::record_calls(const std::string& response_id,
                                           std::vector<std::pair<std::string, Value>> entries,
                                           const std::optional<std::string>& conversation) {
    std::unique_lock lock(mutex_);
    std::size_t n = entries.size();
    auto [it, fresh] = records_.try_emplace(response_id);
    if (fresh) {
        order_.push_back(response_id);
        it->second.conversation = conversation;
    }
    CodexChatResponseCalls& record = it->second;
    for (auto& [call_id, item] : entries) {
        if (!record.calls.contains(call_id)) record.order.push_back(call_id);
        auto& responses = call_index_[call_id];
        if (std::find(responses.begin(), responses.end(), response_id) == responses.end())
            responses.push_back(response_id);
        record.calls.insert_or_assign(call_id, std::move(item));
    }
    while (order_.size() > kMaxResponses) {
        std::string oldest = std::move(order_.front());
        order_.pop_front();
        auto rec = records_.find(oldest);
        if (rec == records_.end()) continue;
        for (const auto& call_id : rec->second.order) {
            auto idx = call_index_.find(call_id);
            if (idx == call_index_.end()) continue;
            std::erase(idx->second, oldest);
            if (idx->second.empty()) call_index_.erase(idx);
        }
        records_.erase(rec);
    }
    return n;
}

void CodexChatHistory::record_response(const Value& response, const std::optional<std::string>& conversation) {
    const std::string* id = jx::nonempty_str(response, "id");
    const Array* output = jx::arr(response, "output");
    if (!id || !output) return;
    std::vector<std::pair<std::string, Value>> entries;
    for (const auto& item : *output)
        if (auto e = entry_for_call_item(item)) entries.push_back(std::move(*e));
    if (!entries.empty()) record_calls(*id, std::move(entries), conversation);
}

const Value* CodexChatHistory::Lookup::find(const std::string& call_id) const {
    return find_tool_call(StoredHistory{collected, previous ? &*previous : nullptr}, call_id);
}

CodexChatHistory::Lookup CodexChatHistory::lookup(const std::optional<std::string>& previous_id,
                                                  const std::set<std::string>& wanted,
                                                  const std::optional<std::string>& conversation) const {
    std::shared_lock lock(mutex_);
    Lookup out;
    if (previous_id)
        if (auto it = records_.find(*previous_id); it != records_.end()) out.previous = it->second;
    std::optional<std::string> conv = conversation;
    if (!conv && out.previous) conv = out.previous->conversation;
    if (!conv) return out; // no conversation known: only the previous response lends calls

    std::set<std::pair<std::size_t, std::size_t>> keep; // (response position, call position)
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < order_.size(); ++i) position.emplace(order_[i], i);
    for (const auto& call_id : wanted) {
        if (out.previous && out.previous->calls.contains(call_id)) continue;
        auto idx = call_index_.find(call_id);
        if (idx == call_index_.end()) continue;
        std::optional<std::string> only;
        std::size_t holders = 0;
        for (const auto& rid : idx->second) {
            auto rec = records_.find(rid);
            if (rec == records_.end() || rec->second.conversation != conv) continue;
            ++holders;
            only = rid;
        }
        if (holders != 1) continue; // unknown here, or ambiguous within the conversation
        const auto& record = records_.at(*only);
        auto pos = std::find(record.order.begin(), record.order.end(), call_id) - record.order.begin();
        keep.emplace(position.at(*only), static_cast<std::size_t>(pos));
    }
    for (const auto& [rpos, cpos] : keep) {
        const auto& record = records_.at(order_[rpos]);
        const std::string& call_id = record.order[cpos];
        out.collected.order.push_back(call_id);
        out.collected.calls.insert_or_assign(call_id, record.calls.at(call_id));
    }
    return out;
}

void CodexChatHistory::apply_history(Value& body, const std::optional<std::string>& conversation) const {
    std::optional<std::string> previous_id;
    if (const auto* p = jx::nonempty_str(body, "previous_response_id")) previous_id = *p;
    if (!body.is_object()) return;
    Value* input = body.find("input");
    if (!input) return;
    bool single = input->is_object();
    if (!single && !input->is_array()) return;
    Array items = single ? Array{*input} : input->as_array();

    std::set<std::string> outputs, calls, wanted;
    for (const auto& item : items) {
        if (is_call_output_item(item)) {
            if (auto id = item_call_id(item)) outputs.insert(*id);
        } else if (is_call_item(item)) {
            if (auto id = item_call_id(item)) calls.insert(*id);
        }
    }
    wanted = outputs;
    wanted.insert(calls.begin(), calls.end());

    Lookup found = lookup(previous_id, wanted, conversation_key(body, conversation));

    std::vector<std::pair<std::string, Value>> pending = collect_missing_tool_calls(
        StoredHistory{found.collected, found.previous ? &*found.previous : nullptr}, outputs, calls);
    std::set<std::string> pending_ids;
    for (const auto& entry : pending) pending_ids.insert(entry.first);

    Array rebuilt;
    std::set<std::string> present;
    std::size_t filled = 0, inserted = 0;
    bool pending_placed = false;
    for (auto& item : items) {
        if (is_call_item(item)) {
            if (auto id = item_call_id(item)) {
                if (const Value* stored = found.find(*id))
                    if (fill_reasoning(item, *stored)) ++filled;
                present.insert(*id);
            }
            rebuilt.push_back(std::move(item));
        } else if (is_call_output_item(item)) {
            if (!pending_placed) {
                pending_placed = true;
                for (auto& [id, call] : pending) {
                    rebuilt.push_back(std::move(call));
                    present.insert(id);
                    ++inserted;
                }
            }
            if (auto id = item_call_id(item); id && !present.contains(*id) && !pending_ids.contains(*id)) {
                if (const Value* stored = found.find(*id)) {
                    rebuilt.push_back(*stored);
                    present.insert(*id);
                    ++inserted;
                }
            }
            rebuilt.push_back(std::move(item));
        } else {
            rebuilt.push_back(std::move(item));
        }
    }
    if (single && filled == 0 && inserted == 0 && rebuilt.size() == 1) {
        *input = std::move(rebuilt[0]);
    } else {
        *input = Value(std::move(rebuilt));
    }
}

void CodexChatHistoryRecorder::observe(std::string_view frame) {
    std::string_view text = frame;
    while (text.ends_with('\n')) text.remove_suffix(1);
    sse::ParsedEvent ev = sse::parse_event(text);
    if (ev.data_lines.empty()) return;
    std::string payload = ev.joined_data();
    if (brindle::text::unicode_trim(payload) == "[DONE]") return;
    auto data = jx::parse(payload);
    if (!data) return;
    if (const Value* resp = data->find("response"))
        if (const auto* id = jx::nonempty_str(*resp, "id")) response_id_ = *id;
    const std::string* type = jx::str(*data, "type");
    if (!type) return;
    if (*type == "response.output_item.done" && response_id_) {
        if (const Value* item = data->find("item"))
            if (auto entry = entry_for_call_item(*item)) {
                std::vector<std::pair<std::string, Value>> one;
                one.push_back(std::move(*entry));
                history_.record_calls(*response_id_, std::move(one), conversation_);
            }
    } else if (*type == "response.completed") {
        if (const Value* resp = data->find("response")) history_.record_response(*resp, conversation_);
    }
}

} // namespace brindle::proxy_transform::codex_chat_history
