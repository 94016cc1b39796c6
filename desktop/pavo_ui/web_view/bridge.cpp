/*
 * Carries payloads from the program to the web page and the page's messages back. Outgoing
 * payloads pass through post, which moves them to the UI thread and queues them while the page is
 * not ready; incoming ones pass through on_page_message to dispatch. Updates of running answers
 * take a path of their own: stream_update holds the newest state of each message, send_stream
 * sends only the text gained, and the next round waits for the page's acknowledgement or a
 * timeout. Only the pending queue is locked here, so the stream, approval and media state relies
 * on calls arriving on one thread.
 */
#include "pavo_ui/web_view/bridge.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_base/errors.h"
#include "pavo_ui/web_view/codec.h"
#include "pavo_ui/web_view/content_filter.h"
#include "pavo_ui/web_view/media_server.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::Message;
using pavo_state::MessageRef;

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

// A message text this long is followed by giving the heap back.
constexpr std::size_t kLongText = 256u << 10;

// How long a running answer's next update waits for the page's word on the last one.
constexpr int kAppliedWaitMs = 1000;

// The UTF-16 units of UTF-8 text, as the page counts its strings.
std::size_t utf16_units(std::string_view text) {
    // Only lead bytes count, and a four-byte character counts twice for its surrogate pair: "a中😀"
    // is 8 bytes and 4 units.
    std::size_t n = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
    }
    return n;
}

// True when `text` ends with a whole character: a text cut inside one would
// reach the page as a replacement character, and its rest as another.
bool ends_whole(std::string_view text) {
    std::size_t back = 0;
    while (back < text.size() && back < 4 && (static_cast<unsigned char>(text[text.size() - 1 - back]) & 0xC0) == 0x80)
        ++back;
    // Nothing but continuation bytes was found: an empty text is whole, stray continuation bytes
    // are not.
    if (back == text.size()) return back == 0;
    const auto lead = static_cast<unsigned char>(text[text.size() - 1 - back]);
    // The lead byte tells how many continuation bytes must follow it. Text cut after E4 B8 has one
    // but needs two, so it is not whole. The 9 can never equal back, which stops at 4.
    const std::size_t need = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 9;
    return need == back;
}

std::string record_id(const MessageRef& message) {
    std::string id = message.text(&Message::message_id);
    // Messages without an id share this key, so the held, live and sent state treats them as one
    // message.
    return id.empty() ? "runtime-message-0" : id;
}

} // namespace

// Reads a number the page sent in whatever JSON form: 2.9 gives 2, -2.9 gives -2 and " 12 " gives
// 12, while the strings "12.5" and "12abc" throw. A string with no digits or out of range throws
// from stoll itself. During dispatch such errors end in on_page_message, which reports them.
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
        // stod also reads hexadecimal such as 0x10, which is refused here by its x.
        if (used == text.size() && text.find_first_of("xX") == std::string::npos) return d;
    }
    throw std::invalid_argument("not a number: " + pavo_base::to_repr(v));
}

// The object has to be owned by a shared_ptr: post and send_stream hand out weak pointers to it,
// and without an owner the work they put off would find nothing and do nothing.
Bridge::Bridge(Host host, LocalMediaServer& server, EventRows events)
    : host_(std::move(host)), server_(server), events_(std::move(events)) {}

void Bridge::post(const Dict& payload) {
    if (closed_) return;
    // Without an on_ui_thread callback the caller is taken to be on the UI thread already.
    if (host_.on_ui_thread && !host_.on_ui_thread()) {
        // The job may run after the caller's payload is gone, so it carries its own copy. The weak
        // pointer keeps a waiting job from prolonging the bridge's life.
        Dict copy = shallow_copy(payload);
        std::weak_ptr<Bridge> weak = weak_from_this();
        try {
            host_.to_ui([weak, copy] {
                if (auto self = weak.lock()) self->post(copy);
            });
        } catch (...) {
            pavo_base::drop_error(std::current_exception(),
                                  "the window is closing: a payload for the page has nowhere to go");
        }
        return;
    }
    // A payload that could not be delivered is kept in order for flush_pending, whether the page
    // was not ready, the host refused it or encoding failed.
    if (post_now(payload)) return;
    queue(payload);
}

void Bridge::queue(const Dict& payload) {
    std::lock_guard lock(pending_lock_);
    // A reset replaces all that the page shows, so whatever was queued before it no longer
    // matters.
    if (kind_of(payload) == "reset") pending_.clear();
    pending_.push_back(payload);
}

// Returns true only when the host took the payload. An exception is reported and counts as a
// failure, so the caller decides whether to queue or drop.
bool Bridge::post_now(const Dict& payload) {
    if (closed_ || !ready_) return false;
    try {
        return host_.deliver(encode_bridge(Value(payload)));
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [this](const std::exception& error) {
            if (host_.report) host_.report(error.what());
        });
        return false;
    }
}

void Bridge::flush_pending() {
    if (closed_ || !ready_) return;
    std::vector<Dict> taken;
    {
        std::lock_guard lock(pending_lock_);
        // The list is taken out under the lock but delivered without it, since a delivery or an
        // error report that leads back to queue would otherwise wait on a lock its own thread
        // holds.
        taken.swap(pending_);
    }
    for (std::size_t p = 0; p < taken.size(); ++p) {
        if (post_now(taken[p])) continue;
        std::lock_guard lock(pending_lock_);
        // The failed payload and those after it go back in front of newer ones: if B of A, B, C
        // fails while D is queued, the list becomes B, C, D.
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
        // The page may send an object or a string that itself holds JSON, so a string is parsed
        // once more. A result that is not an object is ignored.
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
        pavo_base::report_error(e, [this](const std::exception& error) {
            if (host_.report) host_.report(error.what());
        });
    }
}

void Bridge::dispatch(const Dict& message) {
    const std::string kind = kind_of(message);
    if (kind == "ready") {
        ready_ = true;
        // The queue goes first because it may hold the reset that sets up the conversation;
        // running updates sent before it would be wiped by it.
        flush_pending();
        send_held();
    } else if (kind == "applied") {
        on_applied(message);
    } else if (kind == "resync") {
        const std::string id = pavo_base::text_form(message.get("id"));
        // The page cannot build on the text it has. Forgetting what was sent makes the next update
        // go whole, and the newest state in live_ is sent again without waiting for the answer to
        // grow.
        sent_.erase(id);
        if (auto it = live_.find(id); it != live_.end()) stream_update(it->second);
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
    } else if (kind == "open-text" || kind == "copy-whole") {
        const std::string id = pavo_base::text_form(message.get("messageId"));
        const std::optional<std::string> text = whole_text(id, pavo_base::text_form(message.get("row")));
        if (text && kind == "open-text" && host_.open_text) host_.open_text(id, *text);
        if (text && kind == "copy-whole" && host_.copy_text) host_.copy_text(*text);
    } else if (kind == "copy-part" || kind == "copy-end") {
        // A long copy arrives in pieces, and only the one marked as the end puts them on the
        // clipboard.
        add_copy_part(message, kind == "copy-end");
    }
}

// Joins the pieces of one copy. The last message may carry text too, and it ends the copy even
// when it has none. Once the sum would pass kCopyMax, further pieces are skipped until the end
// arrives, so a truncated text is never copied.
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
    // Both the text and the overflow mark are reset here, so a copy that was too long does not
    // spoil the next one.
    std::string whole = std::exchange(copy_parts_, std::string());
    if (std::exchange(copy_too_long_, false)) {
        if (host_.report) host_.report("the copied text is longer than the clipboard takes; nothing was copied");
        return;
    }
    if (host_.copy_text) host_.copy_text(whole);
}

// Finds the full text behind a shortened one. Only messages that record_of noted as windowed are
// known here, and others give nullopt. An empty row means the message's own content; otherwise the
// event row with that id is looked up.
std::optional<std::string> Bridge::whole_text(const std::string& id, const std::string& row) {
    auto it = windowed_.find(id);
    if (it == windowed_.end()) return std::nullopt;
    const MessageRef& message = it->second;
    if (row.empty()) {
        const std::string raw = message.text(&Message::content);
        // A user's text is returned as written, while other roles pass through the filter for
        // visible content.
        return pavo_base::lower(message.text(&Message::role)) == "user" ? raw : visible_assistant_content(raw);
    }
    if (!events_) return std::nullopt;
    for (const Value& shown : events_(message))
        if (const Dict* d = shown.if_dict(); d && pavo_base::text_form(d->get("id")) == row)
            return pavo_base::text_form(d->get("text"));
    return std::nullopt;
}

void Bridge::open_item(const Dict& message, bool location) {
    const std::string id = pavo_base::text_form(message.get("messageId"));
    const std::int64_t index = page_int(message.get("index"));
    auto it = media_records_.find(id);
    // The page names an item by message id and index, never by its path. The sign is tested before
    // the cast, as a negative index would turn into a huge unsigned one.
    if (it == media_records_.end() || index < 0 || index >= static_cast<std::int64_t>(it->second.size())) return;
    auto& open = location ? host_.open_location : host_.open_media;
    if (open) open(it->second[static_cast<std::size_t>(index)]);
}

void Bridge::answer_approval(const Dict& message) {
    const std::string id = pavo_base::text_form(message.get("requestId"));
    std::pair<Callback, Callback> pair;
    if (auto it = approvals_.find(id); it != approvals_.end()) {
        // The pair is taken out before anything else happens, so a second answer to the same
        // request finds no callback to run.
        pair = std::move(it->second);
        approvals_.erase(it);
    }
    post(Dict{{"kind", "remove"}, {"messageId", "native-approval:" + id}});
    // Only "accept" approves; a missing or unknown decision counts as a denial.
    Callback callback = pavo_base::text_form(message.get("decision")) == "accept" ? pair.first : pair.second;
    if (!callback) return;
    try {
        // The callback is passed as a copy, so it is still there to be called directly if this
        // throws.
        host_.after_idle(callback);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "without an idle queue the answer's callback runs at once");
        callback();
    }
}

// Builds the page's record of a message and updates the maps that later page requests rest on. It
// therefore has side effects and has to run for each version of a message that is sent.
PageRecord Bridge::record_of(const MessageRef& message, std::int64_t index) {
    RecordContext context{server_, events_, media_records_, &host_.video_still};
    if (const std::string* text = message.string(&Message::content); text && text->size() >= kLongText)
        if (host_.long_message_sent) host_.long_message_sent();
    PageRecord record = page_record(message, index, context);
    // The entry follows the latest record: a message no longer windowed must not stay open to
    // whole-text requests.
    if (record.windowed) windowed_.insert_or_assign(record.id, message);
    else windowed_.erase(record.id);
    // A run cut by a steer counts its tokens with the answer that continues it.
    const std::string continuation = message.text(&Message::_continuation_message_id);
    if (!continuation.empty()) {
        // If A is continued by B, A's count is stored under B's id and blanked in A's own record.
        // B shows it once it has stopped running without a count of its own, which needs A to be
        // recorded before B. The entry is kept so that sending B again shows it too.
        if (!record.tokens.empty()) carried_tokens_[continuation] = std::exchange(record.tokens, std::string());
    } else if (record.tokens.empty() && !record.running) {
        if (auto it = carried_tokens_.find(record.id); it != carried_tokens_.end()) record.tokens = it->second;
    }
    return record;
}

void Bridge::set_messages(const ConversationRef& session, bool scroll_to_bottom) {
    // Everything about the previous conversation goes before the loop, because record_of fills
    // these maps again for the new one.
    forget_streams();
    media_records_.clear();
    carried_tokens_.clear();
    windowed_.clear();
    conversation_id_ = session.text(&Conversation::id);
    List records;
    // A message's place counts every element (what the page's ids of messages without one rest on).
    const pavo_state::RefList<Message> messages = session.rows(&Conversation::messages);
    for (std::size_t position = 0; position < messages.size(); ++position)
        if (const MessageRef m = messages.at(position))
            records.push_back(record_of(m, static_cast<std::int64_t>(position)).dict());
    // An empty task needs none of the pictures kept for the page (a 20 MB
    // one stayed in the program for the view's life).
    if (records.empty()) server_.drop_inline_pictures();
    if (host_.shows) host_.shows(!records.empty());
    post(Dict{{"kind", "reset"},
              {"sessionId", conversation_id_},
              {"messages", records},
              {"scrollToBottom", scroll_to_bottom}});
}

void Bridge::upsert_message(const MessageRef& message, bool scroll_to_bottom) {
    if (!message) return;
    if (host_.shows) host_.shows(true);
    // Running updates may be merged and delayed, so they take the stream path. A message that must
    // scroll into view or asks for approval goes through post, which queues it if the page is not
    // ready.
    if (!closed_ && message.flag(&Message::_running) && !scroll_to_bottom && !message.has(&Message::native_approval))
        return stream_update(message);
    // Running updates held before this message keep their place before it.
    const std::string id = record_id(message);
    // An older held state of this same message is dropped, or it would be sent now and again be
    // out of date at once.
    std::erase_if(held_, [&](const MessageRef& m) { return record_id(m) == id; });
    send_held();
    // The full record goes out below, so the stream's memory of this message is cleared; should it
    // run again, its first update is whole.
    sent_.erase(id);
    live_.erase(id);
    post(Dict{{"kind", "upsert"}, {"message", record_of(message, 0).dict()}, {"scrollToBottom", scroll_to_bottom}});
}

void Bridge::page_gone() {
    // From here on post queues payloads until a new page reports ready.
    ready_ = false;
    forget_streams();
    // The next page starts from the conversation the last one was told of:
    // an empty one (a page goes only while nothing is to be shown).
    std::lock_guard lock(pending_lock_);
    // queue puts a reset into an emptied list, which is why the front is looked at. If one is
    // there, the new page already has its starting point.
    if (pending_.empty() || kind_of(pending_.front()) != "reset")
        pending_.insert(
            pending_.begin(),
            Dict{{"kind", "reset"}, {"sessionId", conversation_id_}, {"messages", List()}, {"scrollToBottom", false}});
}

void Bridge::forget_streams() {
    held_.clear();
    live_.clear();
    sent_.clear();
    awaiting_ = false;
    // A timer set for an earlier round compares its number with this one and does nothing.
    // last_ack_ is not set back, so acknowledgement numbers are not used twice.
    ++wait_round_;
}

void Bridge::stream_update(const MessageRef& message) {
    const std::string id = record_id(message);
    // Each message has one place in the list, and a newer state takes over the older one's place.
    // Ten updates of one answer during a wait thus become a single send.
    auto same = std::find_if(held_.begin(), held_.end(), [&](const MessageRef& m) { return record_id(m) == id; });
    if (same != held_.end()) *same = message;
    else held_.push_back(message);
    if (!awaiting_) send_held();
}

void Bridge::send_held() {
    if (closed_ || !ready_ || held_.empty()) return;
    // The list is emptied before sending, so an update that arrives during the loop goes into a
    // fresh list and does not disturb the iteration.
    std::vector<MessageRef> taken = std::exchange(held_, {});
    for (const MessageRef& message : taken) send_stream(message);
}

void Bridge::send_stream(const MessageRef& message) {
    const std::string id = record_id(message);
    PageRecord record = record_of(message, 0);
    // This records the text as sent before it is delivered, which is why a failed delivery below
    // has to erase that record.
    cut_to_new_text(id, record);
    // The newest state is noted before posting, so a resync request can find it.
    live_[id] = message;
    const std::int64_t ack = ++last_ack_;
    // post_now is used instead of post because a partial text must not wait in the queue: a later
    // update carries the newer state anyway.
    if (!post_now(Dict{{"kind", "upsert"}, {"message", record.dict()}, {"scrollToBottom", false}, {"ack", ack}})) {
        sent_.erase(id); // the page may lack it: the next one is whole
        return;
    }
    awaiting_ = true;
    const std::int64_t round = ++wait_round_;
    // Without a timer only the page's acknowledgement, a later message that is not streamed, or a
    // reset of the streams lets held updates go on.
    if (!host_.after) return;
    std::weak_ptr<Bridge> weak = weak_from_this();
    host_.after(kAppliedWaitMs, [weak, round] {
        auto self = weak.lock();
        // The round differs once the page has answered, a newer update was sent or the streams
        // were reset; this timer then has nothing left to end.
        if (!self || self->wait_round_ != round || !self->awaiting_) return;
        self->awaiting_ = false;
        self->send_held();
    });
}

void Bridge::on_applied(const Dict& message) {
    const Value ack = message.get("ack");
    // Only the newest number ends the wait. If two messages went out as 7 and 8, the answer to 7
    // is ignored, since the page still has 8 to apply.
    if (!ack.is_number() || static_cast<std::int64_t>(ack.as_double()) != last_ack_) return;
    awaiting_ = false;
    ++wait_round_;
    send_held();
}

// Replaces each text in the record by the part the page does not have yet, remembering per field
// what was sent. Rows are keyed with a "row:" prefix, so a row whose id is "content" does not
// clash with the message's own text.
void Bridge::cut_to_new_text(const std::string& id, PageRecord& record) {
    std::map<std::string, SentText>& fields = sent_[id];
    // `text` becomes what it gained over what the page has; the length the
    // page has is what it is cut from, else nullopt (the text goes whole).
    auto cut = [](SentText& sent, std::string& text) -> std::optional<std::int64_t> {
        // Only a pure extension is cut: after "你好" the text "你好吗" becomes "吗" from unit 2. A text
        // that shrank or changed earlier on goes whole, as does one whose last version ended
        // inside a character. An unchanged text becomes empty, with its full length as the start.
        if (!sent.text.empty() && text.size() >= sent.text.size() && ends_whole(sent.text) &&
            text.compare(0, sent.text.size(), sent.text) == 0) {
            std::string gained = text.substr(sent.text.size());
            const std::int64_t from = static_cast<std::int64_t>(sent.units);
            // Only the gained part is counted, which spares a recount of the whole text at every
            // update.
            sent.units += utf16_units(gained);
            sent.text.append(gained);
            text = std::move(gained);
            return from;
        }
        sent.text = text;
        sent.units = utf16_units(text);
        return std::nullopt;
    };
    record.content_from = cut(fields["content"], record.content);
    // The streamed answer's rows (the page's open maps) carry its text too.
    for (Value& row : record.events) {
        Dict* shown = row.if_dict();
        if (!shown || pavo_base::text_form(shown->get("type")) != "agentMessage") continue;
        const Value* value = shown->find("text");
        const std::string* held = value ? value->if_string() : nullptr;
        if (!held) continue;
        // Cutting works on a copy, so a row whose text must go whole is left as it was.
        std::string text = *held;
        if (const auto from = cut(fields["row:" + pavo_base::text_form(shown->get("id"))], text)) {
            shown->set("text", std::move(text));
            shown->set("textFrom", *from);
        }
    }
}

void Bridge::scroll_to_bottom() {
    // Set at once, without waiting for the page to report its new position.
    near_bottom_ = true;
    post(Dict{{"kind", "scroll-bottom"}});
}

void Bridge::restore_scroll(const Value& top) {
    double value = top.is_number() ? top.as_double() : 0.0;
    // A value that is not a number goes to the top, and a negative one is raised to 0. With 0.0 as
    // the first argument, max also turns NaN into 0.
    post(Dict{{"kind", "scroll-to"}, {"top", std::max(0.0, value)}});
}

Bridge::~Bridge() {
    // Every request still open is denied, so its asker is not left waiting. The map is moved out
    // first, so a callback cannot change what is being walked, and exceptions are caught because
    // none may leave a destructor.
    auto pending = std::move(approvals_);
    for (auto& [id, callbacks] : pending) {
        if (!callbacks.second) continue;
        try {
            callbacks.second();
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "the page is gone; its asker was told no");
        }
    }
}

bool Bridge::request_approval(const Value& request, Callback on_approve, Callback on_deny) {
    Dict copy = request.is_dict() ? shallow_copy(request.as_dict()) : Dict();
    std::string id = pavo_base::text_form(copy.get("id"));
    // A request without an id gets a random one, since the page's answer is matched to its
    // callbacks by id.
    if (id.empty()) id = base64url(random_bytes(12));
    copy.set("id", id);
    // The callbacks are stored before the message is sent, so even an immediate answer finds them.
    approvals_[id] = {std::move(on_approve), std::move(on_deny)};
    MessageRef message = MessageRef::make();
    // answer_approval removes the card under this same prefix and id, so the two must stay alike.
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
