// The program's side of the conversation page's message bridge. Bridge
// messages are JSON objects named by "kind": the program sends "reset",
// "upsert", "remove", "scroll-bottom" and "scroll-to"; the page says "ready",
// reports "scroll", and passes on "open-url", "open-media", "open-location",
// "native-approval" and "copy" clicks, and "open-text" and "copy-whole" for a
// text the page shows only the head and end of (text_window.h): the whole
// text is the program's. A copy of the whole conversation comes
// in parts ("copy-part" texts, then "copy-end" with the last one), joined
// here and put on the clipboard once whole.
//
// Until the page says "ready" messages wait in a queue, in order; a "reset"
// replaces the whole queue.
//
// A running answer's updates go one at a time: each carries a number
// ("ack") that the page says back ("applied") once it has drawn it, and
// until then only the newest update of each running message is kept (its
// message, not its record: nothing is made of an update the page never
// gets). An update sends only what its texts gained ("contentFrom", a row's
// "textFrom": the length the page has, in UTF-16 units, and the rest as the
// text); a page that lacks that length says "resync" and gets the whole
// message. Without the page's word an update goes on after a second.
//
// The host hears whether the page has anything to show (`shows`): a page
// costs its processes only while it has. When the host ends the page
// (`page_gone`), messages wait again for the next page's "ready", which
// starts from the last conversation it was told of. `post` may be called from any thread: other
// threads' posts move to the UI thread (a shallow copy taken at once). Every
// other operation runs on the UI thread. Nothing of the bridge is fatal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"
#include "pavo_ui/web_view/page_records.h"

namespace pavo_ui::web_view {

class LocalMediaServer;

class Bridge : public std::enable_shared_from_this<Bridge> {
public:
    // What the bridge needs of its view and of the window.
    struct Host {
        // Hands one encoded message to the page; false when that cannot happen yet.
        std::function<bool(const std::string& text)> deliver;
        // Runs a call on the UI thread later; false when refused.
        std::function<bool(std::function<void()>)> to_ui;
        std::function<bool()> on_ui_thread;
        // Runs a call once the UI thread is idle; throws when it cannot.
        std::function<void(std::function<void()>)> after_idle;
        std::function<void(const std::string& url)> open_url;
        // The stand-in of a picture too large for the page was pressed: `url`
        // is the media server's for it.
        std::function<void(const std::string& url)> open_picture;
        std::function<void(const pavo_state::MediaItemRef&item)> open_media, open_location;
        // Opens the whole of a text the page shows only the head and end of.
        std::function<void(const std::string& id, const std::string& text)> open_text;
        // Puts a text the page copied on the clipboard.
        std::function<void(const std::string& text)> copy_text;
        // A failed single message (printed, never fatal).
        std::function<void(const std::string& what)> report;
        // A message of 256 KiB or more went to the page: what its way
        // took can be given back (may be empty).
        std::function<void()> long_message_sent;
        // Runs a call on the UI thread in `ms` milliseconds (may be empty:
        // a held update then waits for the page's word alone).
        std::function<void(int ms, std::function<void()>)> after;
        // Whether the page has something to show, on the UI thread: true
        // for a reset to a conversation with messages and for each message
        // (an approval's too), false for a reset to an empty conversation
        // (may be empty).
        std::function<void(bool)> shows;
        // A still of a local video that names no poster (may be empty).
        std::function<std::string(const std::filesystem::path& video)> video_still;
    };
    using Callback = std::function<void()>;

    Bridge(Host host, LocalMediaServer& server, EventRows events);
    // Requests the page never answered are declined: nobody waits for a page that is gone.
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void post(const pavo_base::Dict& payload);
    bool post_now(const pavo_base::Dict& payload);
    void flush_pending();
    // One message from the page, as the JSON text it posted.
    void on_page_message(const std::string& text);

    // A "reset" to the conversation's messages.
    void set_messages(const pavo_state::ConversationRef& session, bool scroll_to_bottom = false);
    void upsert_message(const pavo_state::MessageRef& message, bool scroll_to_bottom = false);
    void scroll_to_bottom();
    void restore_scroll(const pavo_base::Value& top);
    // Shows an approval request as a message of its own; the page's answer
    // runs one of the callbacks from the idle queue. Always true.
    bool request_approval(const pavo_base::Value& request, Callback on_approve = {}, Callback on_deny = {});
    void close() { closed_ = true; }
    // The page went (its host ended it): what comes next waits for a new
    // page's "ready", a reset to the last conversation first.
    void page_gone();
    // Hears every message the page posts, before the bridge acts on it (a
    // measuring aid: the page's own timing reports reach a probe this way).
    void set_page_listener(std::function<void(const pavo_base::Dict&)> listener) {
        page_listener_ = std::move(listener);
    }

    bool ready() const { return ready_; }
    // The conversation of the last "reset".
    const std::string& conversation_id() const { return conversation_id_; }
    bool closed() const { return closed_; }
    bool near_bottom() const { return near_bottom_; }
    double scroll_top() const { return scroll_top_; }
    std::size_t pending_size();
    std::vector<std::string> pending_kinds();
    const std::map<std::string, std::vector<pavo_state::MediaItemRef>>& media_records() const { return media_records_; }

private:
    void queue(const pavo_base::Dict& payload);
    // The page record of a message; a steered run's cut segment hands its
    // token count on to the message that continues it.
    PageRecord record_of(const pavo_state::MessageRef& message, std::int64_t index);
    void dispatch(const pavo_base::Dict& message);
    void open_item(const pavo_base::Dict& message, bool location);
    void answer_approval(const pavo_base::Dict& message);
    void add_copy_part(const pavo_base::Dict& message, bool last);
    // The whole text of a windowed message's content (`row` empty) or of its row `row`.
    std::optional<std::string> whole_text(const std::string& id, const std::string& row);
    // A running message's update: sent now, or held until the page drew the last one.
    void stream_update(const pavo_state::MessageRef& message);
    void send_held();
    void send_stream(const pavo_state::MessageRef& message);
    // Cuts a running record's texts to what they gained since the last update.
    void cut_to_new_text(const std::string& id, PageRecord& record);
    void forget_streams();
    void on_applied(const pavo_base::Dict& message);

    Host host_;
    LocalMediaServer& server_;
    EventRows events_;
    std::atomic<bool> closed_{false};
    bool ready_ = false;
    std::mutex pending_lock_;
    std::vector<pavo_base::Dict> pending_;
    bool near_bottom_ = true;
    double scroll_top_ = 0.0;
    std::map<std::string, std::vector<pavo_state::MediaItemRef>> media_records_;
    std::map<std::string, std::string> carried_tokens_;      // continuation id -> tokens
    std::map<std::string, pavo_state::MessageRef> windowed_; // record id -> its message, when windowed
    std::string conversation_id_;
    std::map<std::string, std::pair<Callback, Callback>> approvals_;
    std::function<void(const pavo_base::Dict&)> page_listener_;
    std::string copy_parts_; // a copy's text so far
    bool copy_too_long_ = false;
    // The running messages' updates (see the head of this file).
    struct SentText {
        std::string text;
        std::size_t units = 0; // its length in UTF-16 units, as the page counts it
    };
    std::vector<pavo_state::MessageRef> held_;                    // the newest update of each, in order
    std::map<std::string, pavo_state::MessageRef> live_;          // record id -> its running message last sent
    std::map<std::string, std::map<std::string, SentText>> sent_; // record id -> text field -> what the page has
    std::int64_t last_ack_ = 0;
    bool awaiting_ = false;
    std::int64_t wait_round_ = 0; // the watch of the update awaited
};

// The page's conversions of its values.
std::int64_t page_int(const pavo_base::Value& v); // throws std::invalid_argument
double page_double(const pavo_base::Value& v);    // throws std::invalid_argument

} // namespace pavo_ui::web_view
