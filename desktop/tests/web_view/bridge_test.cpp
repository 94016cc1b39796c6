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
#include "testing/temp_env.h"

namespace mc = pavo_ui::web_view;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

class BridgeTest : public ::testing::Test {
protected:
    std::thread::id ui = std::this_thread::get_id();
    std::vector<std::string> delivered;
    std::vector<std::string> reports, urls;
    std::vector<std::string> opened;
    std::deque<std::function<void()>> ui_queue, idle_queue;
    std::mutex ui_lock;
    bool accept_delivery = true;
    mc::LocalMediaServer server;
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
                [this](const Dict& item) { opened.push_back("media:" + pavo_base::to_str(item.get("title"))); },
            .open_location =
                [this](const Dict& item) { opened.push_back("location:" + pavo_base::to_str(item.get("title"))); },
            .report = [this](const std::string& what) { reports.push_back(what); },
        },
        server, mc::EventRows{});

    void run_ui() {
        std::deque<std::function<void()>> q;
        {
            std::lock_guard lock(ui_lock);
            q.swap(ui_queue);
        }
        for (auto& fn : q) fn();
    }
    void run_idle() {
        auto q = std::move(idle_queue);
        idle_queue.clear();
        for (auto& fn : q) fn();
    }
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& text : delivered) out.push_back(pavo_base::to_str(pavo_base::parse_json(text)->get("kind")));
        return out;
    }
    void page_says(const std::string& json) { bridge->on_page_message(json); }
};

TEST_F(BridgeTest, QueuesInOrderUntilReadyAndAResetReplacesTheQueue) {
    bridge->scroll_to_bottom();
    bridge->restore_scroll(Value(5.0));
    EXPECT_EQ(bridge->pending_kinds(), (std::vector<std::string>{"scroll-bottom", "scroll-to"}));
    bridge->set_messages(Value("s"), List{});
    bridge->scroll_to_bottom();
    EXPECT_EQ(bridge->pending_kinds(), (std::vector<std::string>{"reset", "scroll-bottom"}));
    EXPECT_TRUE(delivered.empty());
    page_says(R"({"kind":"ready"})");
    EXPECT_EQ(kinds(), (std::vector<std::string>{"reset", "scroll-bottom"}));
    EXPECT_EQ(bridge->pending_size(), 0u);
    // Ready: straight to the page; a failed delivery waits for the next "ready".
    accept_delivery = false;
    bridge->scroll_to_bottom();
    accept_delivery = true;
    bridge->restore_scroll(Value(1.0));
    EXPECT_EQ(kinds().back(), "scroll-to");
    EXPECT_EQ(bridge->pending_kinds(), (std::vector<std::string>{"scroll-bottom"}));
    page_says(R"("{\"kind\":\"ready\"}")"); // the JSON text of an object counts too
    EXPECT_EQ(kinds().back(), "scroll-bottom");
    bridge->close();
    bridge->scroll_to_bottom();
    EXPECT_EQ(bridge->pending_size(), 0u);
}

TEST_F(BridgeTest, EncodesCompactlyWithUnicodeEscapes) {
    page_says(R"({"kind":"ready"})");
    bridge->scroll_to_bottom();
    bridge->set_messages(Value("\xc3\xa9"), List{});
    bridge->restore_scroll(Value(-5));
    bridge->restore_scroll(Value());
    ASSERT_EQ(delivered.size(), 4u);
    EXPECT_EQ(delivered[0], R"({"kind":"scroll-bottom"})");
    EXPECT_EQ(delivered[1], R"({"kind":"reset","sessionId":"\u00e9","messages":[],"scrollToBottom":false})");
    EXPECT_EQ(delivered[2], R"({"kind":"scroll-to","top":0.0})");
    EXPECT_EQ(delivered[3], R"({"kind":"scroll-to","top":0.0})");
    EXPECT_EQ(mc::encode_bridge(Value("\xf0\x9f\x98\x80")), R"("\ud83d\ude00")");
}

TEST_F(BridgeTest, PostsFromOtherThreadsArriveThroughTheUiQueueAsCopies) {
    page_says(R"({"kind":"ready"})");
    Dict payload{{"kind", "scroll-to"}, {"top", 1.0}};
    std::thread([&] {
        for (int i = 0; i < 100; ++i) bridge->post(Dict{{"kind", "n"}, {"i", i}});
        bridge->post(payload);
        payload.set("top", 99.0); // changed after the call: not what is sent
    }).join();
    EXPECT_TRUE(delivered.empty());
    run_ui();
    ASSERT_EQ(delivered.size(), 101u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(delivered[i], R"({"kind":"n","i":)" + std::to_string(i) + "}");
    EXPECT_EQ(delivered.back(), R"({"kind":"scroll-to","top":1.0})");
}

TEST_F(BridgeTest, ReadsScrollReportsAndConvertsThePagesValues) {
    page_says(R"({"kind":"scroll","nearBottom":false,"top":"120.5"})");
    EXPECT_FALSE(bridge->near_bottom());
    EXPECT_DOUBLE_EQ(bridge->scroll_top(), 120.5);
    page_says(R"({"kind":"scroll","nearBottom":1})");
    EXPECT_TRUE(bridge->near_bottom());
    EXPECT_DOUBLE_EQ(bridge->scroll_top(), 0.0);
    page_says(R"({"kind":"scroll","top":"abc"})");
    EXPECT_FALSE(bridge->near_bottom()); // set before "top" failed
    EXPECT_EQ(reports.size(), 1u);
    page_says("not json");
    page_says("[1,2]");
    page_says("7");
    page_says(R"({"kind":"unknown"})");
    EXPECT_EQ(reports.size(), 2u);
    struct IntCase {
        Value v;
        std::int64_t expect;
    };
    for (const auto& c :
         std::vector<IntCase>{{Value(), 0}, {Value(true), 1}, {Value(1.9), 1}, {Value("2"), 2}, {Value(-3), -3}})
        EXPECT_EQ(mc::page_int(c.v), c.expect) << pavo_base::to_repr(c.v);
    EXPECT_THROW(mc::page_int(Value("x")), std::exception);
    EXPECT_THROW(mc::page_int(Value(List{Value(1)})), std::exception);
    EXPECT_DOUBLE_EQ(mc::page_double(Value(true)), 1.0);
    EXPECT_THROW(mc::page_double(Value("1.5x")), std::exception);
}

TEST_F(BridgeTest, OpensStoredMediaByMessageAndIndexOnly) {
    testing_support::TempDir dir;
    std::ofstream(dir.path() / "a.png") << "a";
    Dict message{
        {"message_id", "m1"},
        {"role", "assistant"},
        {"media", List{Dict{{"type", "image"}, {"local_path", (dir.path() / "a.png").string()}, {"title", "A"}},
                       Dict{{"type", "video"}, {"url", "https://example.invalid/v.mp4"}, {"title", "B"}}}}};
    bridge->set_messages(Value("s"), List{message});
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
    bridge->set_messages(Value("s"), List{});
    page_says(R"({"kind":"open-media","messageId":"m1","index":0})");
    EXPECT_EQ(opened.size(), 3u);
}

TEST_F(BridgeTest, AnApprovalRunsOneCallbackFromTheIdleQueue) {
    page_says(R"({"kind":"ready"})");
    std::vector<std::string> calls;
    EXPECT_TRUE(bridge->request_approval(
        Value(Dict{{"title", "run ls"}}), [&] { calls.push_back("yes"); }, [&] { calls.push_back("no"); }));
    auto upsert = pavo_base::parse_json(delivered.back())->as_dict();
    EXPECT_EQ(pavo_base::to_str(upsert.get("kind")), "upsert");
    EXPECT_TRUE(upsert.get("scrollToBottom").as_bool());
    Dict record = upsert.get("message").as_dict();
    const std::string id = pavo_base::to_str(record.get("approval").get("id"));
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(pavo_base::to_str(record.get("id")), "native-approval:" + id);
    page_says(R"({"kind":"native-approval","requestId":")" + id + R"(","decision":"accept"})");
    EXPECT_TRUE(calls.empty()); // not inside the page's message
    EXPECT_EQ(delivered.back(), R"({"kind":"remove","messageId":"native-approval:)" + id + R"("})");
    run_idle();
    EXPECT_EQ(calls, (std::vector<std::string>{"yes"}));
    page_says(R"({"kind":"native-approval","requestId":")" + id + R"(","decision":"accept"})");
    run_idle();
    EXPECT_EQ(calls.size(), 1u); // a second answer calls nothing
    bridge->request_approval(
        Value(Dict{{"id", 7}}), [&] { calls.push_back("yes7"); }, [&] { calls.push_back("no7"); });
    page_says(R"({"kind":"native-approval","requestId":"7","decision":"maybe"})");
    run_idle();
    EXPECT_EQ(calls.back(), "no7");
}

} // namespace

namespace {

TEST_F(BridgeTest, ASteeredRunsTokensGoWithTheAnswerThatContinuesIt) {
    page_says(R"({"kind":"ready"})");
    const Dict segment{{"message_id", "seg"}, {"role", "assistant"},           {"content", ""},
                       {"tokens", 15},        {"_preserve_run_segment", true}, {"_continuation_message_id", "answer"}};
    const Dict steer{{"message_id", "u2"}, {"role", "user"}, {"content", "换个方向"}};
    const Dict answer{{"message_id", "answer"}, {"role", "assistant"}, {"content", "真正的回答"}};
    auto tokens_of = [&](const std::string& text, std::size_t i) {
        const Value sent = *pavo_base::parse_json(text);
        const Value record =
            sent.get("kind") == Value("reset") ? sent.get("messages").as_list()[i] : sent.get("message");
        return pavo_base::to_str(record.get("tokens"));
    };
    bridge->set_messages(Value("c"), List{segment, steer, answer});
    EXPECT_EQ(tokens_of(delivered.back(), 0), "");
    EXPECT_EQ(tokens_of(delivered.back(), 2), "15");
    bridge->upsert_message(Value(answer));
    EXPECT_EQ(tokens_of(delivered.back(), 0), "15");
    Dict own = answer;
    own.set("tokens", 40);
    bridge->upsert_message(Value(own));
    EXPECT_EQ(tokens_of(delivered.back(), 0), "40") << "an answer's own count stays";
}

} // namespace
