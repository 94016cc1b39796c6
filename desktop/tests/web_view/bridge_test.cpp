// The bridge's queue, encoding, cross-thread posts and dispatch of the
// page's messages, on a fake page that records what it was handed.
#include <deque>
#include <fstream>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pavo_base/json.h"
#include "pavo_ui/web_view/bridge.h"
#include "pavo_ui/web_view/codec.h"
#include "pavo_ui/web_view/media_server.h"
#include "pavo_ui/text_window.h"
#include "testing/png_bytes.h"
#include "testing/temp_env.h"

namespace mc = pavo_ui::web_view;
namespace tw = pavo_ui::text_window;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// Only the id and the messages are set, so whatever else a conversation can hold is absent in the
// tests that use this helper.
pavo_state::ConversationRef conversation(const std::string& id, const List& messages) {
    return pavo_state::ConversationRef(Dict{{"id", id}, {"messages", messages}});
}

// The host's callbacks record into these members. Work meant for the UI thread or for idle time
// lands in a queue and runs only when a test calls run_ui() or run_idle(), so a test decides the
// moment and can look at the state before it.
class BridgeTest : public ::testing::Test {
protected:
    // Taken while the fixture is built, on the thread that also runs the test body, so
    // on_ui_thread is true in a test and false inside a std::thread it starts.
    std::thread::id ui = std::this_thread::get_id();
    std::vector<std::string> delivered;
    std::vector<std::string> reports, urls;
    std::vector<std::string> opened;
    std::vector<std::string> copied;
    std::vector<std::pair<std::string, std::string>> texts; // opened whole: id, text
    // to_ui may be called from another thread and fills ui_queue under ui_lock. idle_queue has no
    // lock, so after_idle must be called on the test's own thread.
    std::deque<std::function<void()>> ui_queue, idle_queue;
    std::mutex ui_lock;
    // When false, deliver refuses the text and does not record it, as a page that cannot take a
    // message would.
    bool accept_delivery = true;
    // Has to stand above the bridge: members are built in the order of declaration, and the
    // bridge's constructor takes the server.
    mc::LocalMediaServer server;
    // Declared last, so the fixture lets go of the bridge before the lists and queues its
    // callbacks write to. A callback made while the bridge is torn down, such as the refusal of an
    // open approval, still finds them alive.
    std::shared_ptr<mc::Bridge> bridge = std::make_shared<mc::Bridge>(
        mc::Bridge::Host{
            .deliver =
                [this](const std::string& text) {
                    if (!accept_delivery) return false;
                    delivered.push_back(text);
                    return true;
                },
            .to_ui =
                [this](std::function<void()> fn) {
                    std::lock_guard lock(ui_lock);
                    ui_queue.push_back(std::move(fn));
                    return true;
                },
            .on_ui_thread = [this] { return std::this_thread::get_id() == ui; },
            .after_idle = [this](std::function<void()> fn) { idle_queue.push_back(std::move(fn)); },
            .open_url = [this](const std::string& url) { urls.push_back(url); },
            .open_media =
                [this](const pavo_state::MediaItemRef& item) {
                    opened.push_back("media:" + item.text(&pavo_state::MediaItem::title));
                },
            .open_location =
                [this](const pavo_state::MediaItemRef& item) {
                    opened.push_back("location:" + item.text(&pavo_state::MediaItem::title));
                },
            .open_text = [this](const std::string& id, const std::string& text) { texts.emplace_back(id, text); },
            .copy_text = [this](const std::string& text) { copied.push_back(text); },
            .report = [this](const std::string& what) { reports.push_back(what); },
        },
        server, mc::EventRows{});

    // The queue is swapped out under the lock and run outside it. A callback that posts again
    // takes ui_lock, which is not recursive and would deadlock if it were still held here. What it
    // adds waits for the next run_ui().
    void run_ui() {
        std::deque<std::function<void()>> q;
        {
            std::lock_guard lock(ui_lock);
            q.swap(ui_queue);
        }
        for (auto& fn : q) fn();
    }
    // Empties the member before running anything, so work that a callback queues waits for the
    // next run_idle(). The clear() is needed because a moved-from deque is valid but not
    // guaranteed to be empty.
    void run_idle() {
        auto q = std::move(idle_queue);
        idle_queue.clear();
        for (auto& fn : q) fn();
    }
    // Parses what was delivered rather than asking the bridge, so a test compares the order the
    // page saw without depending on the other fields.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& text : delivered) out.push_back(pavo_base::to_str(pavo_base::parse_json(text)->get("kind")));
        return out;
    }
    // Hands the bridge raw text on the test's thread, just as the page would. Its effects are
    // there when the call returns, apart from what was put on ui_queue or idle_queue.
    void page_says(const std::string& json) { bridge->on_page_message(json); }
};

// Before "ready" messages show up in pending_kinds() and not in delivered; "ready" moves them
// across.
TEST_F(BridgeTest, QueuesInOrderUntilReadyAndAResetReplacesTheQueue) {
    bridge->scroll_to_bottom();
    bridge->restore_scroll(Value(5.0));
    EXPECT_EQ(bridge->pending_kinds(), (std::vector<std::string>{"scroll-bottom", "scroll-to"}));
    // A reset gives the page a whole new conversation, so the two scroll messages queued for the
    // old one are dropped. The scroll asked for after it stays behind it: scroll-bottom, scroll-to
    // becomes reset, scroll-bottom.
    bridge->set_messages(conversation("s", List{}));
    bridge->scroll_to_bottom();
    EXPECT_EQ(bridge->pending_kinds(), (std::vector<std::string>{"reset", "scroll-bottom"}));
    EXPECT_TRUE(delivered.empty());
    page_says(R"({"kind":"ready"})");
    EXPECT_EQ(kinds(), (std::vector<std::string>{"reset", "scroll-bottom"}));
    EXPECT_EQ(bridge->pending_size(), 0u);
    // Ready: straight to the page; a failed delivery waits for the next "ready".
    accept_delivery = false;
    // The page is ready but refuses this one, so it goes back to the queue instead of being lost.
    bridge->scroll_to_bottom();
    accept_delivery = true;
    // A later message does not wait for the refused one: scroll-to reaches the page while
    // scroll-bottom is still pending. Order is therefore not kept across a failed delivery.
    bridge->restore_scroll(Value(1.0));
    EXPECT_EQ(kinds().back(), "scroll-to");
    EXPECT_EQ(bridge->pending_kinds(), (std::vector<std::string>{"scroll-bottom"}));
    page_says(R"("{\"kind\":\"ready\"}")"); // the JSON text of an object counts too
    EXPECT_EQ(kinds().back(), "scroll-bottom");
    bridge->close();
    // After close() a message is neither sent nor queued, so nothing piles up for a page that will
    // not return.
    bridge->scroll_to_bottom();
    EXPECT_EQ(bridge->pending_size(), 0u);
}

TEST_F(BridgeTest, EncodesCompactlyWithUnicodeEscapes) {
    page_says(R"({"kind":"ready"})");
    bridge->scroll_to_bottom();
    // The two bytes c3 a9 are one character, U+00E9, and reach the page as a six-character escape.
    // The delivered text is thus plain ASCII whatever the conversation holds.
    bridge->set_messages(conversation("\xc3\xa9", List{}));
    // A negative position is raised to 0 and a null one on the next line counts as 0. Both go out
    // as the float 0.0, so the page gets a number in either case.
    bridge->restore_scroll(Value(-5));
    bridge->restore_scroll(Value());
    ASSERT_EQ(delivered.size(), 4u);
    EXPECT_EQ(delivered[0], R"({"kind":"scroll-bottom"})");
    EXPECT_EQ(delivered[1], R"({"kind":"reset","sessionId":"\u00e9","messages":[],"scrollToBottom":false})");
    EXPECT_EQ(delivered[2], R"({"kind":"scroll-to","top":0.0})");
    EXPECT_EQ(delivered[3], R"({"kind":"scroll-to","top":0.0})");
    // U+1F600 lies beyond the 16-bit range and becomes a surrogate pair: less 0x10000 it is
    // 0xF600, whose upper ten bits give d83d and whose lower ten give de00.
    EXPECT_EQ(mc::encode_bridge(Value("\xf0\x9f\x98\x80")), R"("\ud83d\ude00")");
}

// A running answer's updates as the page gets them: one at a time, the
// newest of those that came meanwhile next, each with what its texts gained.
TEST_F(BridgeTest, ARunningAnswersUpdatesGoOneAtATimeWithWhatTheyGained) {
    page_says(R"({"kind":"ready"})");
    pavo_state::MessageRef answer(
        Dict{{"role", "assistant"}, {"message_id", "r"}, {"_running", true}, {"content", "第一段"}});
    // Changes the one record and sends it again, as a run does while its answer grows. What the
    // page lacks is worked out by the bridge; the caller passes the full text each time.
    auto update = [&](const std::string& content) {
        answer.set(&pavo_state::Message::content, content);
        bridge->upsert_message(answer);
    };
    // at() throws for an index that was not delivered, so a missing update fails the test instead
    // of reading past the end.
    auto record = [&](std::size_t i) { return pavo_base::parse_json(delivered.at(i))->get("message").as_dict(); };
    auto ack = [&](std::size_t i) { return pavo_base::parse_json(delivered.at(i))->get("ack").as_int(); };
    update("第一段");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(pavo_base::to_str(record(0).get("content")), "第一段");
    EXPECT_FALSE(record(0).contains("contentFrom"));
    // Until the page drew it, only the newest update is kept.
    update("第一段，第二段");
    // Takes the place of the update held just before it. The page later gets one message with both
    // gains, not two.
    update("第一段，第二段，第三段😀");
    EXPECT_EQ(delivered.size(), 1u);
    // Only the number of the update in flight releases the held one. A number that was not sent,
    // here five too high, changes nothing.
    page_says(R"({"kind":"applied","ack":)" + std::to_string(ack(0) + 5) + "}"); // not the one sent
    EXPECT_EQ(delivered.size(), 1u);
    page_says(R"({"kind":"applied","ack":)" + std::to_string(ack(0)) + "}");
    ASSERT_EQ(delivered.size(), 2u);
    // The page already has the first three characters, so just the rest is sent, with contentFrom
    // 3 as the place to join it.
    EXPECT_EQ(pavo_base::to_str(record(1).get("content")), "，第二段，第三段😀");
    EXPECT_EQ(record(1).get("contentFrom").as_int(), 3); // in UTF-16 units, as the page counts
    page_says(R"({"kind":"applied","ack":)" + std::to_string(ack(1)) + "}");
    // The previous update is confirmed and nothing is in flight, so this one goes out at once.
    update("第一段，第二段，第三段😀。");
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(pavo_base::to_str(record(2).get("content")), "。");
    // The text before the new full stop is 3 + 1 + 3 + 1 + 3 = 11 units and the emoji adds 2,
    // which makes 13. Counting characters would give 12, and counting UTF-8 bytes far more; the
    // page would then join the text at the wrong place.
    EXPECT_EQ(record(2).get("contentFrom").as_int(), 13); // the emoji counts two
    // A page that lacks what an update goes on from gets the whole message.
    page_says(R"({"kind":"resync","id":"r"})");
    page_says(R"({"kind":"applied","ack":)" + std::to_string(ack(2)) + "}");
    ASSERT_EQ(delivered.size(), 4u);
    EXPECT_EQ(pavo_base::to_str(record(3).get("content")), "第一段，第二段，第三段😀。");
    EXPECT_FALSE(record(3).contains("contentFrom"));
    // A text that changed before its end goes whole; the finished answer goes
    // at once, whole, without waiting for the page's word.
    page_says(R"({"kind":"applied","ack":)" + std::to_string(ack(3)) + "}");
    // Not a continuation of the earlier text, so sending a tail would leave the page with a mix of
    // both.
    update("另一段");
    EXPECT_EQ(pavo_base::to_str(record(4).get("content")), "另一段");
    answer.set(&pavo_state::Message::_running, false);
    // The update before this one has not been confirmed, so the count of six below shows that a
    // finished answer does not wait its turn.
    bridge->upsert_message(answer);
    ASSERT_EQ(delivered.size(), 6u);
    EXPECT_EQ(pavo_base::to_str(record(5).get("content")), "另一段");
    // No "ack" is asked for, since no further update of this answer depends on the page's reply.
    EXPECT_FALSE(pavo_base::parse_json(delivered.at(5))->as_dict().contains("ack"));
}

// Updates held while the page draws keep their place before a message that
// comes after them, and a reset drops them.
TEST_F(BridgeTest, HeldUpdatesGoBeforeTheNextMessageAndAResetDropsThem) {
    page_says(R"({"kind":"ready"})");
    pavo_state::MessageRef answer(
        Dict{{"role", "assistant"}, {"message_id", "r"}, {"_running", true}, {"content", "一"}});
    bridge->upsert_message(answer);
    answer.set(&pavo_state::Message::content, "一二");
    // Held, because the page has not confirmed the first update.
    bridge->upsert_message(answer);
    // A different message forces the held update out first. Otherwise the page would add the
    // question before the answer's newer text, so the ids come as r, r, u.
    bridge->upsert_message(pavo_state::MessageRef(Dict{{"role", "user"}, {"message_id", "u"}, {"content", "问"}}));
    std::vector<std::string> ids;
    for (const auto& text : delivered)
        ids.push_back(pavo_base::to_str(pavo_base::parse_json(text)->get("message").as_dict().get("id")));
    EXPECT_EQ(ids, (std::vector<std::string>{"r", "r", "u"}));
    answer.set(&pavo_state::Message::content, "一二三");
    bridge->upsert_message(answer);
    bridge->set_messages(conversation("s", List{}));
    EXPECT_EQ(kinds().back(), "reset");
    // Nothing held comes after the reset; the next update is whole.
    page_says(R"({"kind":"applied","ack":0})");
    // The reset emptied the page, so the text sent before it is no base to go on from. Had the
    // bridge kept that base, it would send a tail with a contentFrom for text the page no longer
    // has.
    answer.set(&pavo_state::Message::content, "一二三四");
    bridge->upsert_message(answer);
    // Copied into a Dict of its own, because the parsed value is a temporary that ends with this
    // statement.
    const Dict last = pavo_base::parse_json(delivered.back())->get("message").as_dict();
    EXPECT_EQ(pavo_base::to_str(last.get("content")), "一二三四");
    EXPECT_FALSE(last.contains("contentFrom"));
}

// The host hears whether the page has something to show: a conversation with
// messages and each message do, an empty one does not. A page that went (the
// host ended it while nothing was to be shown) is followed by one that starts
// from the last conversation it was told of, then what came meanwhile, in order.
TEST(BridgePageLife, TheHostHearsWhatThePageShowsAndANewPageStartsFromTheLastConversation) {
    // Builds its own bridge because this test needs the "shows" callback, which the fixture's host
    // does not set. The server and both lists come before the bridge, since the callbacks hold
    // references to the lists.
    mc::LocalMediaServer server;
    std::vector<std::string> delivered;
    std::vector<bool> shows;
    auto bridge =
        std::make_shared<mc::Bridge>(mc::Bridge::Host{.deliver =
                                                          [&](const std::string& text) {
                                                              delivered.push_back(text);
                                                              return true;
                                                          },
                                                      .on_ui_thread = [] { return true; },
                                                      .shows = [&](bool something) { shows.push_back(something); }},
                                     server, mc::EventRows{});
    const List one{Dict{{"role", "assistant"}, {"message_id", "a"}, {"content", "回答"}}};
    // Both calls come before "ready", yet the host is told each time. It can thus decide whether a
    // page is needed before there is one.
    bridge->set_messages(conversation("empty", List{}));
    bridge->set_messages(conversation("full", one));
    EXPECT_EQ(shows, (std::vector<bool>{false, true}));
    bridge->on_page_message(R"({"kind":"ready"})");
    ASSERT_EQ(delivered.size(), 1u) << "the queue keeps the last reset only";
    EXPECT_NE(delivered.back().find(R"("sessionId":"full")"), std::string::npos);
    // An empty conversation is still sent to a ready page, which has to clear what it showed,
    // though the host hears false.
    bridge->set_messages(conversation("new", List{}));
    EXPECT_EQ(shows.back(), false);
    ASSERT_EQ(delivered.size(), 2u);
    // Takes back the ready state, so later messages are queued again as they were before the first
    // "ready".
    bridge->page_gone();
    EXPECT_FALSE(bridge->ready());
    bridge->upsert_message(pavo_state::MessageRef(Dict{{"role", "user"}, {"message_id", "u"}, {"content", "新问题"}}));
    EXPECT_EQ(shows.back(), true);
    EXPECT_EQ(delivered.size(), 2u) << "nothing goes to a page that is not there";
    // The reset was not asked for again: the bridge puts the last conversation it was given back
    // at the head, because a new page starts with nothing and an upsert alone would show one
    // message without its conversation.
    EXPECT_EQ(bridge->pending_kinds(), (std::vector<std::string>{"reset", "upsert"}));
    bridge->on_page_message(R"({"kind":"ready"})");
    ASSERT_EQ(delivered.size(), 4u);
    // The conversation is "new", the last one set, and not "full", the last one that had messages.
    EXPECT_NE(delivered[2].find(R"("sessionId":"new")"), std::string::npos) << delivered[2];
    EXPECT_NE(delivered[3].find(R"("id":"u")"), std::string::npos) << delivered[3];
}

TEST_F(BridgeTest, PostsFromOtherThreadsArriveThroughTheUiQueueAsCopies) {
    page_says(R"({"kind":"ready"})");
    Dict payload{{"kind", "scroll-to"}, {"top", 1.0}};
    std::thread([&] {
        // On this thread on_ui_thread is false, so post() hands its work to to_ui and does not
        // touch the page. That is why delivered stays empty until run_ui().
        for (int i = 0; i < 100; ++i) bridge->post(Dict{{"kind", "n"}, {"i", i}});
        bridge->post(payload);
        // The thread is joined before anything is checked, so the test reads delivered and the
        // queue without racing it. A bridge that kept a reference to the payload would send 99.0
        // here.
        payload.set("top", 99.0); // changed after the call: not what is sent
    }).join();
    EXPECT_TRUE(delivered.empty());
    run_ui();
    ASSERT_EQ(delivered.size(), 101u);
    // Each post is its own entry and they run in the order they were made, so entry i carries the
    // number i.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(delivered[i], R"({"kind":"n","i":)" + std::to_string(i) + "}");
    EXPECT_EQ(delivered.back(), R"({"kind":"scroll-to","top":1.0})");
}

TEST_F(BridgeTest, ReadsScrollReportsAndConvertsThePagesValues) {
    // The position comes as text here and is converted, so the page may send a number either way.
    page_says(R"({"kind":"scroll","nearBottom":false,"top":"120.5"})");
    EXPECT_FALSE(bridge->near_bottom());
    EXPECT_DOUBLE_EQ(bridge->scroll_top(), 120.5);
    // A missing "top" counts as 0.0 and does not keep the earlier 120.5. The number 1 counts as
    // true.
    page_says(R"({"kind":"scroll","nearBottom":1})");
    EXPECT_TRUE(bridge->near_bottom());
    EXPECT_DOUBLE_EQ(bridge->scroll_top(), 0.0);
    // "nearBottom" is missing and read as false before "top" is converted. The failed conversion
    // is reported to the host and does not escape from on_page_message.
    page_says(R"({"kind":"scroll","top":"abc"})");
    EXPECT_FALSE(bridge->near_bottom()); // set before "top" failed
    EXPECT_EQ(reports.size(), 1u);
    // Broken text, a list, a bare number and an unknown kind: none of them throws, and the four
    // together add one report to the one already there.
    page_says("not json");
    page_says("[1,2]");
    page_says("7");
    page_says(R"({"kind":"unknown"})");
    EXPECT_EQ(reports.size(), 2u);
    struct IntCase {
        Value v;
        std::int64_t expect;
    };
    // Null counts as 0 and true as 1, a fraction is cut and not rounded (1.9 gives 1), and a
    // number written as text is read.
    for (const auto& c :
         std::vector<IntCase>{{Value(), 0}, {Value(true), 1}, {Value(1.9), 1}, {Value("2"), 2}, {Value(-3), -3}})
        EXPECT_EQ(mc::page_int(c.v), c.expect) << pavo_base::to_repr(c.v);
    // Text that is no number and a list throw instead of becoming 0, which would be a valid index
    // and could point at the wrong item.
    EXPECT_THROW(mc::page_int(Value("x")), std::exception);
    EXPECT_THROW(mc::page_int(Value(List{Value(1)})), std::exception);
    EXPECT_DOUBLE_EQ(mc::page_double(Value(true)), 1.0);
    // The whole text has to be a number; "1.5x" is not read as 1.5.
    EXPECT_THROW(mc::page_double(Value("1.5x")), std::exception);
}

// A copy of the whole conversation comes in parts; the clipboard gets it
// once, whole, when the last part is there. A button's copy is whole at once.
TEST_F(BridgeTest, JoinsACopysPartsAndCopiesTheWholeTextOnce) {
    page_says(R"({"kind":"copy-part","text":"第一个问题"})");
    page_says(R"({"kind":"copy-part","text":"\n\n"})");
    // A part whose text is not a string adds nothing to the copy. It is skipped without a report
    // and the parts around it still join.
    page_says(R"({"kind":"copy-part","text":7})");
    EXPECT_TRUE(copied.empty()) << "nothing reaches the clipboard before the copy's end";
    page_says(R"({"kind":"copy-end","text":"回答 \"全文\""})");
    page_says(R"({"kind":"copy","text":"```代码```"})");
    // An end with no parts before it copies the empty text. It also shows that the first end
    // emptied the collected parts, which would otherwise come again here.
    page_says(R"({"kind":"copy-end","text":""})");
    EXPECT_EQ(copied, (std::vector<std::string>{"第一个问题\n\n回答 \"全文\"", "```代码```", ""}));
    EXPECT_TRUE(reports.empty());
}

// The page names a message and a position, not a file. The bridge looks the item up in the
// conversation it was last given and hands the host that stored item, so a path cannot come from
// the page.
TEST_F(BridgeTest, OpensStoredMediaByMessageAndIndexOnly) {
    testing_support::TempDir dir;
    std::ofstream(dir.path() / "a.png") << "a";
    Dict message{
        {"message_id", "m1"},
        {"role", "assistant"},
        {"media", List{Dict{{"type", "image"}, {"local_path", (dir.path() / "a.png").string()}, {"title", "A"}},
                       Dict{{"type", "video"}, {"url", "https://example.invalid/v.mp4"}, {"title", "B"}}}}};
    bridge->set_messages(conversation("s", List{message}));
    // Index "1" and 1.9 both become 1 and reach item B. Index -1, index 2 of two items and an
    // unknown message id open nothing. Seven messages thus give three opened items and one opened
    // address.
    for (const char* m :
         {R"({"kind":"open-media","messageId":"m1","index":0})",
          R"({"kind":"open-location","messageId":"m1","index":"1"})",
          R"({"kind":"open-media","messageId":"m1","index":1.9})",
          R"({"kind":"open-media","messageId":"m1","index":-1})", R"({"kind":"open-media","messageId":"m1","index":2})",
          R"({"kind":"open-media","messageId":"other","index":0})",
          R"({"kind":"open-url","url":"https://example.invalid/x"})"})
        page_says(m);
    EXPECT_EQ(opened, (std::vector<std::string>{"media:A", "location:B", "media:B"}));
    EXPECT_EQ(urls, (std::vector<std::string>{"https://example.invalid/x"}));
    // The message is gone with its conversation, so the same request that opened A before now
    // finds nothing.
    bridge->set_messages(conversation("s", List{}));
    page_says(R"({"kind":"open-media","messageId":"m1","index":0})");
    EXPECT_EQ(opened.size(), 3u);
}

// A request is shown as a message of its own, the page's answer removes that message, and the
// callback is put on the idle queue.
TEST_F(BridgeTest, AnApprovalRunsOneCallbackFromTheIdleQueue) {
    page_says(R"({"kind":"ready"})");
    std::vector<std::string> calls;
    // The request has no id, so the bridge makes one of 16 characters. The page must send it back
    // for the answer to find its callbacks.
    EXPECT_TRUE(bridge->request_approval(
        Value(Dict{{"title", "run ls"}}), [&] { calls.push_back("yes"); }, [&] { calls.push_back("no"); }));
    auto upsert = pavo_base::parse_json(delivered.back())->as_dict();
    EXPECT_EQ(pavo_base::to_str(upsert.get("kind")), "upsert");
    EXPECT_TRUE(upsert.get("scrollToBottom").as_bool());
    Dict record = upsert.get("message").as_dict();
    const std::string id = pavo_base::to_str(record.get("approval").get("id"));
    EXPECT_EQ(id.size(), 16u);
    // The prefix keeps the approval's message apart from the conversation's own ids, and the later
    // "remove" names the message by this same id.
    EXPECT_EQ(pavo_base::to_str(record.get("id")), "native-approval:" + id);
    page_says(R"({"kind":"native-approval","requestId":")" + id + R"(","decision":"accept"})");
    EXPECT_TRUE(calls.empty()); // not inside the page's message
    EXPECT_EQ(delivered.back(), R"({"kind":"remove","messageId":"native-approval:)" + id + R"("})");
    run_idle();
    EXPECT_EQ(calls, (std::vector<std::string>{"yes"}));
    // The first answer took the request out, so a double click cannot run the callback twice.
    page_says(R"({"kind":"native-approval","requestId":")" + id + R"(","decision":"accept"})");
    run_idle();
    EXPECT_EQ(calls.size(), 1u); // a second answer calls nothing
    // The id is the number 7 here while the page answers with the text "7"; ids are matched as
    // text.
    bridge->request_approval(
        Value(Dict{{"id", 7}}), [&] { calls.push_back("yes7"); }, [&] { calls.push_back("no7"); });
    // A decision that is not one the bridge knows counts as a refusal, so a garbled answer does
    // not approve anything.
    page_says(R"({"kind":"native-approval","requestId":"7","decision":"maybe"})");
    run_idle();
    EXPECT_EQ(calls.back(), "no7");
}

// An agent waits for the answer to its approval: a page that goes first (its
// helper died, the view gave way to the widget view) answers no for it, or
// the turn would wait for ever.
TEST_F(BridgeTest, AnApprovalThePageNeverAnsweredIsRefusedWhenThePageGoes) {
    page_says(R"({"kind":"ready"})");
    std::vector<std::string> calls;
    bridge->request_approval(
        Value(Dict{{"id", "a"}}), [&] { calls.push_back("yes-a"); }, [&] { calls.push_back("no-a"); });
    bridge->request_approval(
        Value(Dict{{"id", "b"}}), [&] { calls.push_back("yes-b"); }, [&] { calls.push_back("no-b"); });
    // Request a is settled before the page goes, so the closing below must refuse b alone and must
    // not call a's second callback.
    page_says(R"({"kind":"native-approval","requestId":"a","decision":"accept"})");
    run_idle();
    // run_idle() is not called after this, so the refusal of b has to run directly while the
    // bridge closes or is destroyed. An idle callback might come too late or not at all.
    bridge->close();
    bridge.reset();
    EXPECT_EQ(calls, (std::vector<std::string>{"yes-a", "no-b"}));
}

} // namespace

namespace {

TEST_F(BridgeTest, ASteeredRunsTokensGoWithTheAnswerThatContinuesIt) {
    page_says(R"({"kind":"ready"})");
    // The run was cut by the user's new direction. Its 15 tokens belong to the message named in
    // _continuation_message_id, which is where the count is shown.
    const Dict segment{{"message_id", "seg"}, {"role", "assistant"},           {"content", ""},
                       {"tokens", 15},        {"_preserve_run_segment", true}, {"_continuation_message_id", "answer"}};
    const Dict steer{{"message_id", "u2"}, {"role", "user"}, {"content", "换个方向"}};
    const Dict answer{{"message_id", "answer"}, {"role", "assistant"}, {"content", "真正的回答"}};
    // Reads either kind of delivery: record i of a reset, or the single message of an upsert, for
    // which i is ignored.
    auto tokens_of = [&](const std::string& text, std::size_t i) {
        const Value sent = *pavo_base::parse_json(text);
        const Value record =
            sent.get("kind") == Value("reset") ? sent.get("messages").as_list()[i] : sent.get("message");
        return pavo_base::to_str(record.get("tokens"));
    };
    bridge->set_messages(conversation("c", List{segment, steer, answer}));
    // The count moves and is not copied: the segment shows none and the answer, record 2, shows
    // 15. Showing it on both would count the run twice.
    EXPECT_EQ(tokens_of(delivered.back(), 0), "");
    EXPECT_EQ(tokens_of(delivered.back(), 2), "15");
    // The answer comes alone this time, without the segment. It still shows 15, so the bridge has
    // to remember the carried count from the reset.
    bridge->upsert_message(pavo_state::MessageRef(answer));
    EXPECT_EQ(tokens_of(delivered.back(), 0), "15");
    pavo_state::MessageRef own(answer);
    // With a count of its own the answer shows 40, neither the carried 15 nor the sum of 55.
    own.set(&pavo_state::Message::token_usage, 40);
    bridge->upsert_message(own);
    EXPECT_EQ(tokens_of(delivered.back(), 0), "40") << "an answer's own count stays";
}

} // namespace

namespace {

// Replaces every `{name}` of `text` by its value.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    // The search goes on after the inserted value, so a value that contains its own name is not
    // replaced again. A name must not be empty: find() would match at every position and the loop
    // would not end. "{q}" is not a part of "{q)}", so the order of those two does not matter.
    for (const auto& [name, value] : values)
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    return text;
}

// The exact text the page gets for a conversation with every part a record
// has (answer, rows, local and web media, tokens, a steered segment) and for
// a running reply that asks for approval.
TEST(BridgeBytes, ThePageGetsTheseBytesForAConversation) {
    testing_support::TempDir dir;
    // The lengths matter: the five bytes of the clip and the one byte of notes.txt appear as
    // "size" 5 and 1 in the expected text.
    std::ofstream(dir.path() / "clip.mp4") << "12345";
    std::ofstream(dir.path() / "cover.png") << "p";
    std::ofstream(dir.path() / "notes.txt") << "n";
    mc::LocalMediaServer server;
    std::vector<std::string> delivered;
    // The window's rows: the message's "codex_events" with a label.
    mc::EventRows rows = [](pavo_state::MessageRef message) {
        List out;
        // The entry "not a row" yields no row, so the page gets one event out of the two stored.
        for (const pavo_state::ActivityRowRef row : message.rows(&pavo_state::Message::codex_events)) {
            Dict copy;
            // Copied key by key so that the message's own row stays as it was. The label is set
            // last and therefore comes last in the expected bytes.
            for (const auto& [key, value] : row.tree()) copy.set(key, value);
            copy.set("label", "命令");
            out.push_back(copy);
        }
        return out;
    };
    auto bridge = std::make_shared<mc::Bridge>(mc::Bridge::Host{.deliver =
                                                                    [&](const std::string& text) {
                                                                        delivered.push_back(text);
                                                                        return true;
                                                                    }},
                                               server, rows);
    bridge->on_page_message(R"({"kind":"ready"})");
    const std::string clip = (dir.path() / "clip.mp4").string(), cover = (dir.path() / "cover.png").string();
    // The picture's address is followed by a closing bracket. The page's map gets it both with and
    // without the bracket, so a lookup by either spelling finds the picture. The whole-number time
    // is sent as a float.
    const Dict question{{"message_id", "q1"},
                        {"role", "user"},
                        {"content", "做一个视频 ![x](https://u.example/q.png)"},
                        {"ts", 1700000000}};
    // The lines around the answer, down to the trailing token count, are cut from the content. The
    // tokens shown are 10 + 5 = 15 from token_usage, not the 1,234 in the text. In the media,
    // "Video" is lowered, "kind" and "name" stand in for "type" and "title", the address is
    // trimmed, and the item of type "sound" is left out.
    const Dict answer{
        {"message_id", "a1"},
        {"role", "assistant"},
        {"content", "OpenAI Codex v1\ncodex\n## 结果\n见 ![图](https://a.example/p.png)\ntokens used\n1,234"},
        {"ts", "1700000001.25"},
        {"token_usage", Dict{{"input_tokens", 10}, {"output_tokens", 5}}},
        {"codex_events",
         List{
             Dict{{"id", "c1"}, {"type", "commandExecution"}, {"command", "ls"}, {"text", "https://r.example/row.png"}},
             Value("not a row")}},
        {"media", List{Dict{{"type", "Video"},
                            {"local_path", clip},
                            {"poster_path", cover},
                            {"duration_ms", 2500},
                            {"mime_type", "video/mp4"},
                            {"title", "片段"}},
                       Dict{{"kind", "image"}, {"url", " https://m.example/i.png "}, {"name", "网图"}},
                       Dict{{"type", "sound"}}}}};
    // The media list is empty, so the artifacts are shown instead, and the untitled item gets the
    // title "file". The count is trimmed to 77 and appears on a2, the message this one continues
    // in.
    const Dict segment{{"message_id", "seg"},
                       {"role", "assistant"},
                       {"content", "被打断"},
                       {"tokens_used", "  77 "},
                       {"media", List{}},
                       {"artifacts", List{Dict{{"type", "file"}, {"path", (dir.path() / "notes.txt").string()}}}},
                       {"_continuation_message_id", "a2"}};
    const Dict continued{{"role", "assistant"}, {"content", "继续"}, {"message_id", "a2"}};
    // The number 3 is no message and is left out, so five entries give four records.
    Dict session{{"id", "s1"}, {"messages", List{question, answer, Value(3), segment, continued}}};
    bridge->set_messages(pavo_state::ConversationRef(session), true);
    // Both callbacks are left out here; a request can be shown without them.
    bridge->request_approval(Value(Dict{{"id", "r1"}, {"title", "运行 ls"}}));
    ASSERT_EQ(delivered.size(), 2u);
    // The server's addresses differ between runs, so the expected text has names in their place.
    // Registering the same file or picture again must give the address the bridge was given, or
    // the comparison fails. encode_bridge adds the quotes, which is why the names stand without
    // them.
    const std::vector<std::pair<std::string, std::string>> urls{
        {"{clip}", mc::encode_bridge(Value(server.register_file(clip, "video/mp4")))},
        {"{cover}", mc::encode_bridge(Value(server.register_file(cover)))},
        {"{notes}", mc::encode_bridge(Value(server.register_file(dir.path() / "notes.txt")))},
        {"{q}", mc::encode_bridge(Value(server.register_picture("https://u.example/q.png")))},
        {"{q)}", mc::encode_bridge(Value(server.register_picture("https://u.example/q.png)")))},
        {"{p}", mc::encode_bridge(Value(server.register_picture("https://a.example/p.png")))},
        {"{p)}", mc::encode_bridge(Value(server.register_picture("https://a.example/p.png)")))},
        {"{row}", mc::encode_bridge(Value(server.register_picture("https://r.example/row.png")))},
        {"{m}", mc::encode_bridge(Value(server.register_picture("https://m.example/i.png")))},
    };
    // A local file's location is the server's address, while a web image keeps its own and is
    // mapped to the server's under "pictures". That map follows the order content, event rows,
    // media.
    EXPECT_EQ(
        delivered[0],
        fill(
            R"golden({"kind":"reset","sessionId":"s1","messages":[)golden"
            R"golden({"id":"q1","role":"user","content":"\u505a\u4e00\u4e2a\u89c6\u9891 ![x](https://u.example/q.png)","ts":1700000000.0,"running":false,"events":[],"approval":null,"tokens":"","media":[],"pictures":{"https://u.example/q.png)":{q)},"https://u.example/q.png":{q}}},)golden"
            R"golden({"id":"a1","role":"assistant","content":"## \u7ed3\u679c\n\u89c1 ![\u56fe](https://a.example/p.png)","ts":1700000001.25,"running":false,"events":[)golden"
            R"golden({"id":"c1","type":"commandExecution","command":"ls","text":"https://r.example/row.png","label":"\u547d\u4ee4"}],"approval":null,"tokens":"15",)golden"
            R"golden("media":[{"type":"video","location":{clip},"poster":{cover},"title":"\u7247\u6bb5","messageId":"a1","index":0,"durationMs":2500,"size":5,"local":true},{"type":"image","location":"https://m.example/i.png","poster":"","title":"\u7f51\u56fe","messageId":"a1","index":1,"durationMs":0,"size":0,"local":false}],"pictures":{"https://a.example/p.png)":{p)},"https://a.example/p.png":{p},"https://r.example/row.png":{row},"https://m.example/i.png":{m}}},)golden"
            R"golden({"id":"seg","role":"assistant","content":"\u88ab\u6253\u65ad","ts":0.0,"running":false,"events":[],"approval":null,"tokens":"",)golden"
            R"golden("media":[{"type":"file","location":{notes},"poster":"","title":"file","messageId":"seg","index":0,"durationMs":0,"size":1,"local":true}],"pictures":{}},)golden"
            R"golden({"id":"a2","role":"assistant","content":"\u7ee7\u7eed","ts":0.0,"running":false,"events":[],"approval":null,"tokens":"77","media":[],"pictures":{}}],"scrollToBottom":true})golden",
            urls));
    // An approval is a running assistant message with empty text. The request is passed on under
    // "approval" with the id and title it was given.
    EXPECT_EQ(
        delivered[1],
        fill(
            R"golden({"kind":"upsert","message":)golden"
            R"golden({"id":"native-approval:r1","role":"assistant","content":"","ts":0.0,"running":true,"events":[],"approval":)golden"
            R"golden({"id":"r1","title":"\u8fd0\u884c ls"},"tokens":"","media":[],"pictures":{}},"scrollToBottom":true})golden",
            urls));
}

} // namespace

namespace {

// A long answer of numbered sections, ASCII only (the page's lengths are then its bytes).
std::string sections(std::size_t bytes) {
    std::string text;
    // Stops at the end of a section, so the result is at least the asked length and longer by less
    // than one section.
    for (int i = 0; text.size() < bytes; ++i)
        text += "## Section " + std::to_string(i) + "\n\nSome **bold** words and `code`.\n\n- item " +
                std::to_string(i) + "\n\n";
    return text;
}

} // namespace

// An answer that grows past what the page holds streams as its head and its
// end: every update the page joins to what it has is the windowed text of
// the answer so far, none is much larger than the window, and most bring only
// what they gained.
TEST_F(BridgeTest, ALongRunningAnswerStreamsAsItsHeadAndEnd) {
    page_says(R"({"kind":"ready"})");
    const std::string answer = sections(3u << 20);
    pavo_state::MessageRef message(Dict{{"role", "assistant"}, {"message_id", "long"}, {"_running", true}});
    std::string page; // what the page has, joined as it joins it
    std::size_t appended = 0, updates = 0;
    // About 3.1 million bytes in steps of 40000 make 78 updates. The rest after the last full step
    // is not sent, which matters for the comparison at the end.
    for (std::size_t size = 40000; size <= answer.size(); size += 40000) {
        const std::string so_far = answer.substr(0, size);
        message.set(&pavo_state::Message::content, so_far);
        bridge->upsert_message(message);
        ASSERT_FALSE(delivered.empty());
        const Dict sent = pavo_base::parse_json(delivered.back())->as_dict();
        const Dict record = sent.get("message").as_dict();
        const std::string text = pavo_base::to_str(record.get("content"));
        // Holds for whole and appended updates alike, so the cost of one update does not grow with
        // the answer.
        EXPECT_LT(text.size(), tw::kHeadBytes + tw::kEndBytes + tw::kEndStep + 64);
        // The tail must start exactly where the joined text ends; a gap or an overlap would spoil
        // everything after it. Bytes can be compared with the page's units because the text is
        // ASCII.
        if (record.contains("contentFrom")) {
            ASSERT_EQ(record.get("contentFrom").as_int(), static_cast<std::int64_t>(page.size()));
            page += text;
            ++appended;
        } else {
            page = text;
        }
        ++updates;
        const auto window = tw::window_of(so_far);
        // Below the limit window_of gives nothing and the page must hold the full text. Above it,
        // appended tails must add up to the same text that windowing the answer afresh would give.
        EXPECT_EQ(page, window ? tw::windowed_text(so_far, *window) : so_far) << size;
        EXPECT_EQ(record.get("omitted").is_null(), !window) << size;
        // The acknowledgement is sent after every step, so no update is held and each round looks
        // at its own delivery.
        delivered.clear();
        page_says(R"({"kind":"applied","ack":)" + std::to_string(sent.get("ack").as_int()) + "}");
    }
    // Whole only when the end's start moved on (and the first time).
    EXPECT_LE(updates - appended, (answer.size() - tw::kShownTextMax) / tw::kEndStep + 3)
        << appended << " of " << updates << " updates only appended";
    // Finished: the whole text stays the program's, for opening and copying.
    message.set(&pavo_state::Message::_running, false);
    bridge->upsert_message(message);
    const Dict finished = pavo_base::parse_json(delivered.back())->as_dict().get("message").as_dict();
    // Of the 3,120,000 bytes sent to the bridge more than two million are left out of what the
    // page gets, and "omitted" says how much.
    EXPECT_GT(finished.get("omitted").as_int(), 2'000'000);
    page_says(R"({"kind":"open-text","messageId":"long"})");
    page_says(R"({"kind":"copy-whole","messageId":"long"})");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].first, "long");
    // Dividing and multiplying by 40000 rounds down to the last length that was sent, 78 * 40000 =
    // 3,120,000. The text handed out is the message's own and not the windowed one.
    EXPECT_EQ(texts[0].second, answer.substr(0, answer.size() / 40000 * 40000));
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0], texts[0].second);
}

// Only a windowed message's whole text is handed out, and only its own.
TEST_F(BridgeTest, OpensAndCopiesWholeTextsOfWindowedMessagesOnly) {
    page_says(R"({"kind":"ready"})");
    const std::string long_question = sections(1u << 20);
    bridge->set_messages(
        conversation("s", List{Dict{{"role", "user"}, {"message_id", "q"}, {"content", long_question}},
                               Dict{{"role", "assistant"}, {"message_id", "short"}, {"content", "short answer"}}}));
    const Dict reset = pavo_base::parse_json(delivered.back())->as_dict();
    const List records = reset.get("messages").as_list();
    const std::string shown = pavo_base::to_str(records[0].as_dict().get("content"));
    // The mark stands as a paragraph of its own between the head and the end, so it does not run
    // into the text on either side.
    EXPECT_NE(shown.find("\n\n" + std::string(tw::kOmittedMark) + "\n\n"), std::string::npos);
    EXPECT_TRUE(records[1].as_dict().get("omitted").is_null());
    // "short" is shown in full and "nope" does not exist. Both requests are dropped, without an
    // empty text being opened or copied in their place.
    for (const char* asked :
         {R"({"kind":"open-text","messageId":"short"})", R"({"kind":"open-text","messageId":"nope"})",
          R"({"kind":"copy-whole","messageId":"short"})"})
        page_says(asked);
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(copied.empty());
    page_says(R"({"kind":"open-text","messageId":"q"})");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].second, long_question);
    // Another conversation: the old one's texts are no longer handed out.
    bridge->set_messages(conversation("t", List{}));
    page_says(R"({"kind":"open-text","messageId":"q"})");
    EXPECT_EQ(texts.size(), 1u);
}

namespace {

// The exact text the page gets for messages whose counts and run state come
// under the names older files and the runs use: a count stored as "tokens"
// only, an empty "token_usage" beside a "tokens_used", a usage map with no
// count it can read beside a "tokens_used" (the next key's), a segment cut by a
// steer whose count goes with its continuation (both set on the records, not
// read from a tree), and a running reply with a streamed text.
TEST(BridgeBytes, ThePageGetsTheseBytesForCountsAndRunState) {
    mc::LocalMediaServer server;
    std::vector<std::string> delivered;
    auto bridge = std::make_shared<mc::Bridge>(mc::Bridge::Host{.deliver =
                                                                    [&](const std::string& text) {
                                                                        delivered.push_back(text);
                                                                        return true;
                                                                    }},
                                               server, mc::EventRows{});
    bridge->on_page_message(R"({"kind":"ready"})");
    const Dict question{{"message_id", "u1"}, {"role", "user"}, {"content", "问"}, {"ts", 5}};
    const Dict old{{"message_id", "old"}, {"role", "assistant"}, {"content", "旧回答"}, {"tokens", 40}, {"ts", 6.5}};
    // An empty "token_usage" does not count as a count of zero. The next key is read instead, and
    // its text is trimmed to 9.
    const Dict empty_usage{
        {"message_id", "e"}, {"role", "assistant"}, {"content", "x"}, {"token_usage", ""}, {"tokens_used", "  9 "}};
    pavo_state::ConversationRef session(Dict{
        {"id", "s2"},
        {"messages", List{question, old, empty_usage,
                          Dict{{"message_id", "mu"},
                               {"role", "assistant"},
                               {"content", "y"},
                               {"token_usage", Dict{{"input_tokens", "1,000"}}},
                               {"tokens_used", "21"}},
                          Dict{{"message_id", "seg"}, {"role", "assistant"}, {"content", "段"}, {"tokens_used", "3"}},
                          Dict{{"message_id", "m5"}, {"role", "assistant"}, {"content", "续"}}}}});
    // Index 4 is "seg", after u1, old, e and mu. Setting fields through this row changes the
    // session itself, so the reset below sees them and the 3 tokens appear on m5.
    pavo_state::MessageRef segment = session.rows(&pavo_state::Conversation::messages).at(4);
    segment.set(&pavo_state::Message::_continuation_message_id, "m5");
    segment.set(&pavo_state::Message::_preserve_run_segment, true);
    bridge->set_messages(session, false);
    // Made empty and filled field by field, as a run does, so the record does not come from a
    // stored tree.
    pavo_state::MessageRef live = pavo_state::MessageRef::make();
    live.set(&pavo_state::Message::message_id, "live");
    live.set(&pavo_state::Message::role, "assistant");
    live.set(&pavo_state::Message::content, "正在");
    live.set(&pavo_state::Message::ts, 7);
    // Set while the answer is still running. The page gets an empty count until the run is
    // finished, and 12 with the last update.
    live.set(&pavo_state::Message::token_usage, 12);
    live.set(&pavo_state::Message::_running, true);
    // This text stays in the program: the expected record has no field for it, and its content is
    // the one set above.
    live.set(&pavo_state::Message::_agent_message_stream_text, "流");
    bridge->upsert_message(live, true);
    live.set(&pavo_state::Message::_running, false);
    // Goes out though the page has confirmed nothing since "ready", and with false for the scroll
    // the page is not moved to the bottom.
    bridge->upsert_message(live, false);
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(
        delivered[0],
        R"golden({"kind":"reset","sessionId":"s2","messages":[)golden"
        R"golden({"id":"u1","role":"user","content":"\u95ee","ts":5.0,"running":false,"events":[],"approval":null,"tokens":"","media":[],"pictures":{}},)golden"
        R"golden({"id":"old","role":"assistant","content":"\u65e7\u56de\u7b54","ts":6.5,"running":false,"events":[],"approval":null,"tokens":"40","media":[],"pictures":{}},)golden"
        R"golden({"id":"e","role":"assistant","content":"x","ts":0.0,"running":false,"events":[],"approval":null,"tokens":"9","media":[],"pictures":{}},)golden"
        R"golden({"id":"mu","role":"assistant","content":"y","ts":0.0,"running":false,"events":[],"approval":null,"tokens":"21","media":[],"pictures":{}},)golden"
        R"golden({"id":"seg","role":"assistant","content":"\u6bb5","ts":0.0,"running":false,"events":[],"approval":null,"tokens":"","media":[],"pictures":{}},)golden"
        R"golden({"id":"m5","role":"assistant","content":"\u7eed","ts":0.0,"running":false,"events":[],"approval":null,"tokens":"3","media":[],"pictures":{}}],"scrollToBottom":false})golden");
    EXPECT_EQ(
        delivered[1],
        R"golden({"kind":"upsert","message":{"id":"live","role":"assistant","content":"\u6b63\u5728","ts":7.0,"running":true,"events":[],"approval":null,"tokens":"","media":[],"pictures":{}},"scrollToBottom":true})golden");
    EXPECT_EQ(
        delivered[2],
        R"golden({"kind":"upsert","message":{"id":"live","role":"assistant","content":"\u6b63\u5728","ts":7.0,"running":false,"events":[],"approval":null,"tokens":"12","media":[],"pictures":{}},"scrollToBottom":false})golden");
}

} // namespace
