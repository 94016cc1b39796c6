#include "pavo_ui/web_view/bridge.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_ui/web_view/codec.h"
#include "pavo_base/errors.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::Message;
using pavo_state::MessageRef;
using pavo_state::Session;
using pavo_state::SessionRef;

namespace pavo_ui::web_view {
namespace {

Dict shallow_copy(const Dict& d) {
    Dict out;
    for (const auto& [key, value] : d) out.set(key, value);
    return out;
}

std::string kind_of(const Dict& d) {
    return pavo_base::text_form(d.get("kind"));
}

// What one copy may put on the clipboard: far more than any conversation
// shows, and a bound on what a page that never ends its copy makes the
// program hold.
constexpr std::size_t kCopyMax = 512u << 20;

} // namespace

std::int64_t page_int(const Value& v) {
    if (!pavo_base::truthy(v)) return 0;
    if (v.is_bool()) return 1;
    if (v.is_int()) return v.as_int();
    if (v.is_double() && std::isfinite(v.as_double())) return static_cast<std::int64_t>(std::trunc(v.as_double()));
    if (v.is_string()) {
        std::string text(pavo_base::strip(v.as_string()));
        std::size_t used = 0;
        long long n = std::stoll(text, &used, 10);
        if (used == text.size()) return n;
    }
    throw std::invalid_argument("not an integer: " + pavo_base::to_repr(v));
}

double page_double(const Value& v) {
    if (!pavo_base::truthy(v)) return 0.0;
    if (v.is_bool()) return 1.0;
    if (v.is_number()) return v.as_double();
    if (v.is_string()) {
        std::string text(pavo_base::strip(v.as_string()));
        std::size_t used = 0;
        double d = std::stod(text, &used);
        if (used == text.size() && text.find_first_of("xX") == std::string::npos) return d;
    }
    throw std::invalid_argument("not a number: " + pavo_base::to_repr(v));
}

Bridge::Bridge(Host host, LocalMediaServer& server, EventRows events, VideoPoster video_poster)
    : host_(std::move(host)), server_(server), events_(std::move(events)), video_poster_(std::move(video_poster)) {}

void Bridge::post(const Dict& payload) {
    if (closed_) return;
    if (host_.on_ui_thread && !host_.on_ui_thread()) {
        Dict copy = shallow_copy(payload);
        std::weak_ptr<Bridge> weak = weak_from_this();
        try {
            host_.to_ui([weak, copy] {
                if (auto self = weak.lock()) self->post(copy);
            });
        } catch (const std::exception& e) {
            // The window is closing: a payload for the page has nowhere to go.
            std::fprintf(stdout, "[pavo-marked-webview] payload dropped: %s\n", e.what());
        }
        return;
    }
    if (post_now(payload)) return;
    queue(payload);
}

void Bridge::queue(const Dict& payload) {
    std::lock_guard lock(pending_lock_);
    if (kind_of(payload) == "reset") pending_.clear();
    pending_.push_back(payload);
}

bool Bridge::post_now(const Dict& payload) {
    if (closed_ || !ready_) return false;
    try {
        return host_.deliver(encode_bridge(Value(payload)));
    } catch (const std::exception& e) {
        if (host_.report) host_.report(e.what());
        return false;
    }
}

void Bridge::flush_pending() {
    if (closed_ || !ready_) return;
    std::vector<Dict> taken;
    {
        std::lock_guard lock(pending_lock_);
        taken.swap(pending_);
    }
    for (std::size_t p = 0; p < taken.size(); ++p) {
        if (post_now(taken[p])) continue;
        std::lock_guard lock(pending_lock_);
        std::vector<Dict> rest(taken.begin() + static_cast<std::ptrdiff_t>(p), taken.end());
        rest.insert(rest.end(), pending_.begin(), pending_.end());
        pending_ = std::move(rest);
        return;
    }
}

std::size_t Bridge::pending_size() {
    std::lock_guard lock(pending_lock_);
    return pending_.size();
}

std::vector<std::string> Bridge::pending_kinds() {
    std::lock_guard lock(pending_lock_);
    std::vector<std::string> kinds;
    for (const Dict& d : pending_) kinds.push_back(kind_of(d));
    return kinds;
}

void Bridge::on_page_message(const std::string& text) {
    if (closed_) return;
    try {
        auto parsed = pavo_base::parse_json(text);
        if (!parsed) throw std::runtime_error("page message is not JSON: " + parsed.error().message);
        Value value = *parsed;
        if (value.is_string()) {
            auto again = pavo_base::parse_json(value.as_string());
            if (!again) throw std::runtime_error("page message is not JSON: " + again.error().message);
            value = *again;
        }
        if (const Dict* message = value.if_dict()) {
            if (page_listener_) page_listener_(*message);
            dispatch(*message);
        }
    } catch (const std::exception& e) {
        if (host_.report) host_.report(e.what());
    }
}

void Bridge::dispatch(const Dict& message) {
    const std::string kind = kind_of(message);
    if (kind == "ready") {
        ready_ = true;
        flush_pending();
    } else if (kind == "scroll") {
        near_bottom_ = pavo_base::truthy(message.get("nearBottom"));
        scroll_top_ = page_double(message.get("top"));
    } else if (kind == "open-url") {
        if (host_.open_url) host_.open_url(pavo_base::text_form(message.get("url")));
    } else if (kind == "open-picture") {
        if (host_.open_picture) host_.open_picture(pavo_base::text_form(message.get("url")));
    } else if (kind == "open-media" || kind == "open-location") {
        open_item(message, kind == "open-location");
    } else if (kind == "native-approval") {
        answer_approval(message);
    } else if (kind == "copy") {
        if (host_.copy_text) host_.copy_text(pavo_base::text_form(message.get("text")));
    } else if (kind == "copy-part" || kind == "copy-end") {
        add_copy_part(message, kind == "copy-end");
    }
}

void Bridge::add_copy_part(const Dict& message, bool last) {
    const Value text = message.get("text");
    const std::string* part = text.if_string();
    if (part && !copy_too_long_) {
        if (copy_parts_.size() + part->size() > kCopyMax) {
            copy_too_long_ = true;
            copy_parts_ = std::string();
        } else {
            copy_parts_ += *part;
        }
    }
    if (!last) return;
    std::string whole = std::exchange(copy_parts_, std::string());
    if (std::exchange(copy_too_long_, false)) {
        if (host_.report) host_.report("the copied text is longer than the clipboard takes; nothing was copied");
        return;
    }
    if (host_.copy_text) host_.copy_text(whole);
}

void Bridge::open_item(const Dict& message, bool location) {
    const std::string id = pavo_base::text_form(message.get("messageId"));
    const std::int64_t index = page_int(message.get("index"));
    auto it = media_records_.find(id);
    if (it == media_records_.end() || index < 0 || index >= static_cast<std::int64_t>(it->second.size())) return;
    auto& open = location ? host_.open_location : host_.open_media;
    if (open) open(it->second[static_cast<std::size_t>(index)]);
}

void Bridge::answer_approval(const Dict& message) {
    const std::string id = pavo_base::text_form(message.get("requestId"));
    std::pair<Callback, Callback> pair;
    if (auto it = approvals_.find(id); it != approvals_.end()) {
        pair = std::move(it->second);
        approvals_.erase(it);
    }
    post(Dict{{"kind", "remove"}, {"messageId", "native-approval:" + id}});
    Callback callback = pavo_base::text_form(message.get("decision")) == "accept" ? pair.first : pair.second;
    if (!callback) return;
    try {
        host_.after_idle(callback);
    } catch (...) {
        pavo_base::log_dropped();
        callback();
    }
}

Dict Bridge::record_of(const MessageRef& message, std::int64_t index) {
    RecordContext context{server_, events_, media_records_, video_poster_};
    if (const std::string* text = message.string(&Message::content);
        text && text->size() >= (256u << 10) && host_.long_message_sent)
        host_.long_message_sent();
    Dict record = serialize_message(message, index, context);
    // A run cut by a steer counts its tokens with the answer that continues it.
    const std::string continuation = message.text(&Message::_continuation_message_id);
    const std::string tokens = pavo_base::text_form(record.get("tokens"));
    if (!continuation.empty()) {
        if (!tokens.empty()) carried_tokens_[continuation] = tokens;
        record.set("tokens", std::string());
    } else if (tokens.empty() && !pavo_base::truthy(record.get("running"))) {
        if (auto it = carried_tokens_.find(pavo_base::text_form(record.get("id"))); it != carried_tokens_.end())
            record.set("tokens", it->second);
    }
    return record;
}

void Bridge::set_messages(const SessionRef& session, bool scroll_to_bottom) {
    media_records_.clear();
    carried_tokens_.clear();
    List records;
    // A message's place counts every element (what the page's ids of messages without one rest on).
    const pavo_state::RefList<Message> messages = session.rows(&Session::messages);
    for (std::size_t position = 0; position < messages.size(); ++position)
        if (const MessageRef m = messages.at(position))
            records.push_back(record_of(m, static_cast<std::int64_t>(position)));
    post(Dict{{"kind", "reset"},
              {"sessionId", session.text(&Session::id)},
              {"messages", records},
              {"scrollToBottom", scroll_to_bottom}});
}

void Bridge::upsert_message(const MessageRef& message, bool scroll_to_bottom) {
    if (!message) return;
    post(Dict{{"kind", "upsert"}, {"message", record_of(message, 0)}, {"scrollToBottom", scroll_to_bottom}});
}

void Bridge::scroll_to_bottom() {
    near_bottom_ = true;
    post(Dict{{"kind", "scroll-bottom"}});
}

void Bridge::restore_scroll(const Value& top) {
    double value = top.is_number() ? top.as_double() : 0.0;
    post(Dict{{"kind", "scroll-to"}, {"top", std::max(0.0, value)}});
}

bool Bridge::request_approval(const Value& request, Callback on_approve, Callback on_deny) {
    Dict copy = request.is_dict() ? shallow_copy(request.as_dict()) : Dict();
    std::string id = pavo_base::text_form(copy.get("id"));
    if (id.empty()) id = base64url(random_bytes(12));
    copy.set("id", id);
    approvals_[id] = {std::move(on_approve), std::move(on_deny)};
    MessageRef message = MessageRef::make();
    message.set(&Message::message_id, "native-approval:" + id);
    message.set(&Message::role, "assistant");
    message.set(&Message::content, "");
    message.set(&Message::_running, true);
    message.set(&Message::native_approval, copy);
    message.reset_rows(&Message::codex_events);
    upsert_message(message, true);
    return true;
}

} // namespace pavo_ui::web_view
