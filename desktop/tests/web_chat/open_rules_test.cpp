// Opening and revealing a media item gives the same result from the web
// view's page as from the card gallery: both reach the media cards' rules.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pavo_app/web_chat/web_chat.h"
#include "pavo_app/media_cards/message_media.h"
#include "pavo_base/url_text.h"
#include "pavo_version/pavo_version.h"
#include "pavo_ui/web_view/bridge.h"
#include "pavo_ui/web_view/media_server.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// What the fake xdg-open and gdbus were asked, once nothing more arrives.
std::string settled(const fs::path& log) {
    // A start value no log is expected to hold, so the first look never counts as quiet. A log
    // that stays empty is then returned after nine looks, about 450 ms.
    std::string last = "\x01";
    for (int quiet = 0, round = 0; quiet < 8 && round < 200; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string now = fs::exists(log) ? testing_support::read_file(log) : std::string();
        // A change starts the count again, since a reveal writes twice: the gdbus line, then the
        // xdg-open line. Eight equal looks in a row end the wait; 200 looks, some 10 s, end it in
        // any case.
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

TEST(OpenRules, TheWebViewAndTheGalleryOpenAndRevealAlike) {
    testing_support::TempDir dir;
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    // gdbus fails, so a reveal falls back to opening the folder.
    for (const std::string name : {"xdg-open", "gdbus"}) {
        // The shell expands $OPEN_LOG when the script runs, so one pair of scripts serves all the
        // cases, each run writing to the log named at its start.
        testing_support::write_file(bin / name, "#!/bin/sh\necho \"" + name + " $*\" >> \"$OPEN_LOG\"\n" +
                                                    (name == "gdbus" ? "exit 1\n" : ""));
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    // The fakes' folder goes first so that they are found before any installed xdg-open or gdbus.
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    // The content is the same shell script whatever the name, so cases differ only in name and
    // executable bit. The path is canonical because the expected lines compare it as text, and a
    // temporary folder may be reached through a link.
    auto file = [&](const std::string& name, bool executable) {
        testing_support::write_file(dir / name, "#!/bin/sh\n");
        if (executable) fs::permissions(dir / name, fs::perms::owner_all);
        return fs::canonical(dir / name).string();
    };
    const std::string folder = fs::canonical(dir.path()).string();
    struct Case {
        std::string name;
        Dict item;
        // The exact log text, or empty when nothing may be started.
        std::string open, reveal; // what both views must do
    };
    const std::string png = file("图 1.png", false), mp4 = file("v.mp4", false), mp3 = file("a.mp3", false);
    // The launcher is left without the executable bit, yet is expected to be revealed and not
    // opened, as the executable script is.
    const std::string evil = file("evil.sh", true), launcher = file("evil.desktop", false);
    const std::string script = file("plain.sh", false);
    // The log of a reveal: the failed gdbus call, then the folder opened. The blank before the
    // first line break is where $* joins an empty last argument, the startup id of ShowItems.
    auto shown = [&](const std::string& path) {
        return "gdbus call --session --dest org.freedesktop.FileManager1 --object-path /org/freedesktop/FileManager1 "
               "--method org.freedesktop.FileManager1.ShowItems ['" +
               pavo_base::file_uri(path) + "'] \nxdg-open " + folder + "\n";
    };
    // Opening a program reveals it instead, whatever its type label says. For an item with only an
    // address, revealing does what opening does: the file address of the PNG gives the same
    // xdg-open line twice, never a gdbus call.
    const std::vector<Case> cases{
        {"image", Dict{{"type", "image"}, {"local_path", png}}, "xdg-open " + png + "\n", shown(png)},
        {"video", Dict{{"type", "video"}, {"local_path", mp4}}, "xdg-open " + mp4 + "\n", shown(mp4)},
        {"audio", Dict{{"type", "audio"}, {"local_path", mp3}}, "xdg-open " + mp3 + "\n", shown(mp3)},
        {"executable labelled an image", Dict{{"type", "image"}, {"local_path", evil}}, shown(evil), shown(evil)},
        {"launcher labelled an image", Dict{{"type", "image"}, {"local_path", launcher}}, shown(launcher),
         shown(launcher)},
        {"script that is not executable", Dict{{"type", "file"}, {"local_path", script}}, "xdg-open " + script + "\n",
         shown(script)},
        {"web address", Dict{{"type", "image"}, {"url", "https://example.com/p.png"}},
         "xdg-open https://example.com/p.png\n", "xdg-open https://example.com/p.png\n"},
        {"javascript address", Dict{{"type", "image"}, {"url", "javascript:alert(1)"}}, "", ""},
        // A file: address names its file as a path does, with the same care.
        {"file address", Dict{{"type", "image"}, {"url", pavo_base::file_uri(png)}}, "xdg-open " + png + "\n",
         "xdg-open " + png + "\n"},
        {"file address of a program", Dict{{"type", "file"}, {"url", "file://" + evil}}, shown(evil), shown(evil)},
        {"other scheme", Dict{{"type", "video"}, {"url", "smb://host/share/v.mp4"}}, "", ""},
    };
    pavo_ui::web_view::LocalMediaServer server;
    const auto options = pavo_app::web_chat::view_options(pavo_version::running_program_folder());
    // The bridge gets the two callbacks the real view would get, so page messages reach the
    // program's own rules without a page or a helper running.
    pavo_ui::web_view::Bridge bridge({.open_media = options.open_media, .open_location = options.open_location}, server,
                                     options.events);
    // Numbers the logs: 11 cases, each opened and revealed, give gallery-1 to gallery-22 and the
    // matching page logs, so a late write cannot land in another action's log.
    int n = 0;
    for (const Case& c : cases) {
        for (const bool reveal : {false, true}) {
            const std::string expected = reveal ? c.reveal : c.open;
            // The card gallery's buttons.
            const fs::path gallery_log = dir / ("gallery-" + std::to_string(++n));
            // Set before the action, because a started program takes its environment at its start.
            env.set("OPEN_LOG", gallery_log.string());
            if (reveal) pavo_app::media_cards::open_media_location(pavo_state::MediaItemRef(c.item));
            else pavo_app::media_cards::open_media_item(pavo_state::MediaItemRef(c.item));
            const std::string gallery = settled(gallery_log);
            // The page's "打开" and "位置" on the same item of a shown message.
            const fs::path page_log = dir / ("page-" + std::to_string(n));
            env.set("OPEN_LOG", page_log.string());
            // The conversation is replaced by one message whose only media is this item, so
            // message "m" with index 0 names it below.
            bridge.set_messages(pavo_state::ConversationRef(Dict{
                {"id", "c"},
                {"messages",
                 List{Dict{
                     {"message_id", "m"}, {"role", "assistant"}, {"content", "见附件"}, {"media", List{c.item}}}}}}));
            bridge.on_page_message(std::string(R"({"kind":")") + (reveal ? "open-location" : "open-media") +
                                   R"(","messageId":"m","index":0})");
            const std::string page = settled(page_log);
            // Equality alone would pass if both views were wrong in the same way, so the page's
            // log is also held against the expected text.
            EXPECT_EQ(page, gallery) << c.name << (reveal ? " (位置)" : " (打开)");
            EXPECT_EQ(page, expected) << c.name << (reveal ? " (位置)" : " (打开)");
        }
    }
    server.close();
}

} // namespace
