// MarkedConversationView: a Tk frame that carries one browser surface (the
// pavo-webview helper, re-parented into the frame and sized on every
// <Configure>) showing the conversation page, and its message bridge and
// loopback media server.
//
// The surface costs its processes (the helper and WebKit's, some 150 MB)
// only while the page has something to show: the helper and the page start
// when the bridge first has a message for it (a conversation with messages
// shown, a message added; once the window is on the screen), and end `end_after_ms` after the conversation
// shown became empty (a new task) unless something came meanwhile. Until the
// page is up the frame shows its background, which is the page's.
//
// The helper is started without a shell with the frame's X window id; JSON
// lines on its standard input carry the bridge's messages to the page, and a
// reader thread hands the page's lines (on the helper's standard output) to
// the UI thread. The helper's exit, and a page that has not said "ready"
// within 20 s, are fatal failures: reported once each to `on_failure`.
// Destroying the frame closes the view: the helper ends, the server stops.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pavo_jobs/executor.h"
#include "pavo_ui/palette.h"
#include "pavo_ui/web_view/bridge.h"
#include "pavo_ui/web_view/line_writer.h"
#include "pavo_ui/web_view/media_server.h"
#include "pavo_ui/web_view/page_records.h"
#include "tk/handle.h"
#include "tk/timers.h"

namespace pavo_process {
class OwnedProcess;
}

namespace pavo_ui::web_view {

// The view's data folder: %LOCALAPPDATA%\Pavo\WebView2 where that is set;
// else `fallback`, the folder the program names (below its own data folder),
// never the home folder itself.
std::filesystem::path user_data_folder(const std::filesystem::path& fallback);

// True when a view can be built: the page template is a file in `asset_dir`
// and the helper that carries the browser surface can be run. The page's
// assets are not looked at.
bool marked_runtime_available(const std::filesystem::path& asset_dir, const std::filesystem::path& helper);

// The virtual event a press in the page raises on the view's top-level window.
inline constexpr std::string_view kPagePressEvent = "<<PagePress>>";

class MarkedConversationView {
public:
    struct Options {
        // Where the page template and its assets lie, and the helper program.
        std::filesystem::path asset_dir;
        std::filesystem::path helper;
        std::string background = pavo_ui::palette::PANEL;
        // Told of fatal failures, on the UI thread.
        std::function<void(const std::runtime_error&)> on_failure;
        EventRows events;
        // Opening and revealing a media item (the media cards' rules).
        std::function<void(const pavo_state::MediaItemRef&item)> open_media, open_location;
        // Where the browser surface keeps its caches when LOCALAPPDATA is
        // not set (the program's data folder); the system's temporary
        // folder when empty.
        std::filesystem::path data_folder;
        // How long the page may take to say "ready".
        int ready_timeout_ms = 20000;
        // How long an emptied page keeps its processes.
        int end_after_ms = 10000;
        // Runs a step once the window is on the screen, when the UI thread is
        // idle (may be empty: at once). The page starts so.
        std::function<void(std::function<void()>)> when_shown;
        // How the media server fetches the web pictures of answers (the
        // widget view's bounds, https only, the system's CA bundle).
        PictureFetch picture_fetch;
        // A key typed in the page that belongs to the composer, on the UI
        // thread: `key` is "BackSpace" or "Return", or empty with the text the
        // key types.
        std::function<void(const std::string& key, const std::string& text)> on_typed;
        // The account whose document the page shows ("" signed out, may be
        // empty): the whole texts "打开全文" writes lie in a folder of its own.
        std::function<std::string()> account;
        // A still of a local video that names no poster of its own (may be empty).
        std::function<std::string(const std::filesystem::path& video)> video_still;
    };

    // Builds the frame as a child of `master` (a Tk path); throws when the
    // page files or the helper are missing. The helper starts with the first
    // thing to show.
    MarkedConversationView(const std::string& master, Options options);
    ~MarkedConversationView();
    MarkedConversationView(const MarkedConversationView&) = delete;
    MarkedConversationView& operator=(const MarkedConversationView&) = delete;

    const std::string& path() const { return path_; }
    bool exists() const { return handle_.alive(); }
    Bridge& bridge() { return *bridge_; }
    bool near_bottom() const { return bridge_->near_bottom(); }
    double scroll_top() const { return bridge_->scroll_top(); }
    // The running helper's process, -1 while none runs.
    pid_t helper_pid() const;

    // Fits the surface to the frame's current size.
    void resize_native();
    // Calls `done` on the UI thread once every key the page received before
    // this call has reached `on_typed`; false (and no call) when the helper
    // is gone.
    bool sync_typing(std::function<void()> done);
    // Where the whole texts of `account`'s conversations lie ("" signed out).
    std::filesystem::path whole_texts_of(const std::string& account) const;
    // Ends the helper and the server; a second call does nothing.
    void close();

    // Opens http, https and mailto addresses with the system's handler; any
    // other address, and every failure, does nothing.
    static void open_url(const std::string& url);

private:
    // The bridge's word on whether the page has something to show.
    void page_shows(bool something);
    // The media server's threads, the helper and the page document.
    void start_page();
    void start_helper();
    // Ends the helper (WebKit's processes with it); the bridge waits for the next page.
    void stop_helper();
    void read_lines(int fd, unsigned helper);
    void on_helper_line(const std::string& line);
    bool write_line(std::string_view tag, std::string_view body = {});
    void give_back_soon();
    void arm_ready_timer();
    void fail(const std::string& what, bool fatal);

    Options options_;
    std::string path_;
    tk::Handle handle_;
    std::unique_ptr<LocalMediaServer> server_;
    std::shared_ptr<Bridge> bridge_;
    std::shared_ptr<pavo_process::OwnedProcess> helper_;
    int to_helper_ = -1;
    std::unique_ptr<LineWriter> writer_;
    pavo_jobs::Thread reader_;
    tk::TimerId ready_timer_ = 0;
    std::vector<std::function<void()>> typing_syncs_; // waiting for the helper's "S", in order
    tk::TimerId give_back_timer_ = 0;
    tk::TimerId end_timer_ = 0;
    bool wanted_ = false;        // the page has something to show
    bool start_asked_ = false;   // its start waits for the window to be shown
    unsigned helper_number_ = 0; // counts the helpers started and ended: lines of an ended one are dropped
    bool closed_ = false;
    bool helper_failed_ = false;
    // False once the view object is gone (queued calls check it).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_ui::web_view
