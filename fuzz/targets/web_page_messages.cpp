// What the conversation page posts to the program through its helper, one
// message a line, whatever the page's script (and the answers it shows) made
// of it: the bridge never fails, opens only the media of the message named,
// by its index, and runs each approval's answer once at most.
#include "fuzz.h"
#include "pavo_base/json.h"
#include "pavo_ui/web_view/bridge.h"
#include "pavo_ui/web_view/media_server.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wv = pavo_ui::web_view;
using pavo_base::Dict;
using pavo_base::List;

FUZZ_TARGET(web_page_messages) {
    // Kept across inputs, so every run shares one server. The bridge, the queue and the counters
    // below are made anew each time, and no answer or title carries over to the next input.
    static wv::LocalMediaServer server;
    static const wv::EventRows rows = [](pavo_state::MessageRef) { return List(); };
    // Both to_ui and after_idle queue their work here, so nothing runs inside the bridge's own
    // call. The loop below runs it once on_page_message has returned.
    std::vector<std::function<void()>> idle;
    std::vector<std::string> opened;
    int answers = 0;
    auto bridge =
        std::make_shared<wv::Bridge>(wv::Bridge::Host{
                                         .deliver = [](const std::string&) { return true; },
                                         .to_ui =
                                             [&](std::function<void()> fn) {
                                                 idle.push_back(std::move(fn));
                                                 return true;
                                             },
                                         .on_ui_thread = [] { return true; },
                                         .after_idle = [&](std::function<void()> fn) { idle.push_back(std::move(fn)); },
                                         .open_url = [](const std::string&) {},
                                         .open_picture = [](const std::string&) {},
                                         .open_media =
                                             [&](const pavo_state::MediaItemRef& item) {
                                                 // The title identifies the item: both open callbacks
                                                 // record it, and the last check accepts only the two
                                                 // titles in the message below.
                                                 opened.push_back(item.text(&pavo_state::MediaItem::title));
                                             },
                                         .open_location =
                                             [&](const pavo_state::MediaItemRef& item) {
                                                 opened.push_back(item.text(&pavo_state::MediaItem::title));
                                             },
                                         .copy_text = [](const std::string&) {},
                                         .report = [](const std::string&) {},
                                     },
                                     server, rows);
    const Dict message{
        {"message_id", "m1"},
        {"role", "assistant"},
        {"content", "见图"},
        {"media", List{Dict{{"type", "image"}, {"url", "https://example.invalid/a.png"}, {"title", "A"}},
                       Dict{{"type", "video"}, {"url", "https://example.invalid/b.mp4"}, {"title", "B"}}}}};
    bridge->set_messages(pavo_state::ConversationRef(Dict{{"id", "s"}, {"messages", List{message}}}));
    // Either answer raises the same counter, so an approval followed by a refusal would count 2
    // and fail, just as a repeated approval would.
    bridge->request_approval(
        Dict{{"id", 7}, {"title", "run ls"}}, [&] { ++answers; }, [&] { ++answers; });

    std::string_view rest = data;
    while (!rest.empty()) {
        // Empty lines are passed on too: "a\n\nb" gives "a", "" and "b". A newline at the very end
        // adds no further message, because the loop stops once the rest is empty.
        const auto nl = rest.find('\n');
        bridge->on_page_message(std::string(rest.substr(0, nl)));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // The size is read again on each turn, so work queued by a callback runs in this same
        // pass, before the next message.
        for (std::size_t i = 0; i < idle.size(); ++i) idle[i]();
        idle.clear();
    }
    // Counted over the whole input, so answers spread over several lines add up.
    FUZZ_CHECK(answers <= 1, std::to_string(answers) + " answers to one approval");
    for (const std::string& title : opened) FUZZ_CHECK(title == "A" || title == "B", title);
}
