#include "pavo_jobs/executor.h"
#include "pavo_ui/web_view/view.h"

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "platform_window/desktop.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_process/owned_process.h"
#include "pavo_ui/web_view/media_items.h"
#include "pavo_ui/web_view/page_document.h"
#include "pavo_ui/text_window.h"
#include "platform/link_opener.h"
#include "platform/user_folders.h"
#include <tk.h>

#include "tk/commands.h"
#include "tk/tk.h"
#include "tk/ui.h"

namespace fs = std::filesystem;

namespace pavo_ui::web_view {
namespace {

// A line to the page this long is followed by giving the heap back.
constexpr std::size_t kLongLine = 256u << 10;

std::string next_path(const std::string& master) {
    static std::atomic<unsigned> counter{0};
    return (master == "." ? std::string() : master) + ".marked" + std::to_string(++counter);
}

// The helper has 3 s to end after its input closed; then its group is killed.
void end_child(const std::shared_ptr<pavo_process::OwnedProcess>& helper) {
    if (!helper) return;
    try {
        helper->wait(3.0);
    } catch (const pavo_process::ProcessTimeout&) {
        helper->kill_group_and_wait();
    }
}

// Makes the X server know the frame's window before another client uses it:
// Tk's requests may still wait in its output buffer.
void sync_display(const std::string& path) {
    Tcl_Interp* interp = tk::interp();
    Tk_Window main = Tk_MainWindow(interp);
    Tk_Window win = main ? Tk_NameToWindow(interp, path.c_str(), main) : nullptr;
    if (!win) return;
    Tk_MakeWindowExist(win);
    XSync(Tk_Display(win), False);
}

// True when the X keyboard focus is nowhere (no window manager, the focus
// followed a window that went) or inside `top`.
bool focus_is_ours_or_lost(Display* dpy, Window top) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot) return true;
    for (int depth = 0; focus && depth < 64; ++depth) {
        if (focus == top) return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, focus, &root, &parent, &children, &n)) return false;
        if (children) XFree(children);
        if (parent == root) return false;
        focus = parent;
    }
    return false;
}

// Hands the keyboard to the Tk top-level of `widget` (platform_window:
// its own focus window, never the window manager's frame); Tk then gives it
// to the widget that had it in there.
void give_focus_to_toplevel_of(const std::string& widget, bool only_when_ours = false) {
    auto top = tk::try_call({"winfo", "toplevel", widget});
    auto frame = top ? tk::try_call({"wm", "frame", top->str()}) : std::nullopt;
    if (!frame) return;
    Tcl_Interp* interp = tk::interp();
    Tk_Window main = Tk_MainWindow(interp);
    if (!main) return;
    if (only_when_ours) {
        Window id = static_cast<Window>(std::strtoul(frame->str().c_str(), nullptr, 0));
        // The focused window may be another program's and go while it is walked:
        // such a request fails quietly instead of Xlib's default handler ending
        // the program.
        Display* dpy = Tk_Display(main);
        Tk_ErrorHandler trap = Tk_CreateErrorHandler(
            dpy, -1, -1, -1, [](ClientData, XErrorEvent*) { return 0; }, nullptr);
        const bool ours = focus_is_ours_or_lost(dpy, id);
        XSync(dpy, False);
        Tk_DeleteErrorHandler(trap);
        if (!ours) return;
    }
    platform_window::take_keyboard(top->str());
}

// Set while a page holds the X keyboard focus: the next click on a Tk window
// gives the focus back to Tk (Tk's own `focus` does not take it from another
// program's window).
bool page_holds_focus = false;

void take_focus_back_on_click() {
    static bool bound = false;
    if (bound) return;
    bound = true;
    tk::bind(
        "all", "<ButtonPress>",
        [](const tk::Event& e) {
            if (!page_holds_focus) return;
            page_holds_focus = false;
            // A pop-up the click just opened (the agent picker, say) holds
            // Tk's focus in a top-level of its own: it keeps the keyboard.
            auto focus = tk::try_call({"focus"});
            auto focus_top =
                focus && !focus->str().empty() ? tk::try_call({"winfo", "toplevel", focus->str()}) : std::nullopt;
            auto clicked_top = tk::try_call({"winfo", "toplevel", e.widget});
            if (focus_top && clicked_top && focus_top->str() != clicked_top->str()) return;
            give_focus_to_toplevel_of(e.widget);
        },
        true);
}

// A shortcut of the window's own pressed in the page (see the helper): the
// keyboard comes back to the window, and the key is heard by the window's
// top-level as if typed there. It is delivered with Tk's focus on the
// top-level itself, so that no widget's own key bindings see it (a text
// box's Ctrl+K deletes to the end of the line), and the focus then goes back
// to where it was unless the shortcut moved it.
void hand_window_key(const std::string& widget, const std::string& sequence) {
    auto top = tk::try_call({"winfo", "toplevel", widget});
    if (!top) return;
    const std::string toplevel = top->str();
    page_holds_focus = false;
    platform_window::take_keyboard(toplevel);
    auto was = tk::try_call({"focus"});
    const std::string back = was && !was->str().empty() ? was->str() : toplevel;
    tk::try_call({"focus", "-force", toplevel});
    tk::try_call({"event", "generate", toplevel, sequence});
    auto now = tk::try_call({"focus"});
    auto exists = tk::try_call({"winfo", "exists", back});
    if (now && now->str() == toplevel && back != toplevel && exists && exists->to_bool())
        tk::try_call({"focus", "-force", back});
}

} // namespace

fs::path user_data_folder(const fs::path& fallback) {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local && *local) return fs::path(local) / "Pavo" / "WebView2";
    if (!fallback.empty()) return fallback;
    std::error_code ec;
    return fs::temp_directory_path(ec) / "pavo-webview";
}

bool marked_runtime_available(const fs::path& asset_dir, const fs::path& helper) {
    std::error_code ec;
    return fs::is_regular_file(asset_dir / kPageTemplate, ec) && ::access(helper.c_str(), X_OK) == 0;
}

MarkedConversationView::MarkedConversationView(const std::string& master, Options options)
    : options_(std::move(options)) {
    const fs::path page = options_.asset_dir / kPageTemplate;
    if (!fs::is_regular_file(page))
        throw fs::filesystem_error("the conversation page is missing", page,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    if (::access(options_.helper.c_str(), X_OK) != 0)
        throw fs::filesystem_error("the web view helper is missing", options_.helper,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    // Bound now (the page's addresses name its port), serving with the page.
    server_ = std::make_unique<LocalMediaServer>(options_.picture_fetch, false);
    path_ = next_path(master);
    tk::call({"frame", path_, "-background", options_.background, "-borderwidth", 0, "-highlightthickness", 0});
    handle_ = tk::Handle::of(path_);
    Bridge::Host host{
        .deliver = [this](const std::string& text) { return write_line("P ", text); },
        .to_ui = [](std::function<void()> fn) { return tk::post(std::move(fn)); },
        .on_ui_thread = [] { return tk::on_ui_thread(); },
        .after_idle = [](std::function<void()> fn) { tk::after_idle(std::move(fn)); },
        .open_url = [](const std::string& url) { open_url(url); },
        .open_picture =
            [this](const std::string& url) {
                const auto file = server_->save_picture(url, user_data_folder(options_.data_folder) / "pictures");
                if (file) platform::open_link(file->string());
            },
        .open_media = options_.open_media,
        .open_location = options_.open_location,
        .open_text =
            [this](const std::string& id, const std::string& text) {
                const std::string account = options_.account ? options_.account() : std::string();
                const auto file = text_window::save_whole_text(
                    text_window::whole_texts_folder(whole_texts_of(account), bridge_->conversation_id()), id, text);
                if (file) platform::open_link(file->string());
            },
        .copy_text =
            [](const std::string& text) {
                tk::try_call({"clipboard", "clear"});
                tk::try_call({"clipboard", "append", "--", text});
            },
        .report = [this](const std::string& what) { fail(what, false); },
        .long_message_sent = [this] { give_back_soon(); },
        .after = [](int ms, std::function<void()> fn) { tk::after(ms, std::move(fn)); },
        .shows = [this](bool something) { page_shows(something); },
        .video_still = options_.video_still,
    };
    bridge_ = std::make_shared<Bridge>(std::move(host), *server_, options_.events);
    take_focus_back_on_click();
    auto alive = alive_;
    tk::bind(path_, "<Configure>", [this, alive](const tk::Event& e) {
        if (*alive && e.widget == path_) resize_native();
    });
    handle_.on_destroy([this, alive] {
        if (*alive) close();
    });
}

fs::path MarkedConversationView::whole_texts_of(const std::string& account) const {
    return text_window::account_texts_folder(user_data_folder(options_.data_folder), account);
}

MarkedConversationView::~MarkedConversationView() {
    *alive_ = false;
    close();
    if (handle_.alive()) tk::try_call({"destroy", path_});
}

void MarkedConversationView::page_shows(bool something) {
    if (closed_) return;
    wanted_ = something;
    if (!something) {
        // Emptied (a new task): the page and its processes go a while later,
        // unless something comes to show meanwhile.
        if (helper_ && !end_timer_) {
            auto alive = alive_;
            end_timer_ = tk::after(options_.end_after_ms, [this, alive] {
                if (!*alive) return;
                end_timer_ = 0;
                stop_helper();
            });
        }
        return;
    }
    if (end_timer_) tk::after_cancel(std::exchange(end_timer_, 0));
    if (helper_ || helper_failed_ || start_asked_) return;
    start_asked_ = true;
    auto alive = alive_;
    auto start = [this, alive] {
        if (!*alive) return;
        start_asked_ = false;
        if (closed_ || !wanted_ || helper_ || helper_failed_) return;
        try {
            start_page();
        } catch (const std::exception& e) {
            helper_failed_ = true;
            stop_helper();
            pavo_base::report_error(e, [this](const std::exception& error) { fail(error.what(), true); });
        }
    };
    // The page comes up long after the window's first frame: it does not hold it back.
    if (options_.when_shown) options_.when_shown(std::move(start));
    else start();
}

void MarkedConversationView::start_page() {
    std::error_code ec;
    fs::create_directories(user_data_folder(options_.data_folder), ec);
    server_->serve();
    start_helper();
    write_line("L ", pavo_base::to_json(
                         pavo_base::Value(page_html_for_media(options_.asset_dir, server_->port(), server_->token())),
                         {.ensure_ascii = true}));
    resize_native();
    arm_ready_timer();
}

void MarkedConversationView::start_helper() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        throw std::system_error(errno, std::generic_category(), "web view helper socket");
    const std::string xid = tk::call({"winfo", "id", path_}).str();
    sync_display(path_);
    // The browser surface is a program of the user's desktop (its GPU,
    // input method and proxy settings): the user's environment on purpose,
    // with the page cache in the view's own folder.
    pavo_process::ProcessOptions options;
    options.argv = {options_.helper.string(), xid, options_.background};
    options.env_base = pavo_process::EnvBase::inherited;
    options.env_set = {{"XDG_CACHE_HOME", user_data_folder(options_.data_folder).string()}};
    options.stdin_stream = pavo_process::Stream::descriptor(sv[1]);
    options.stdout_stream = pavo_process::Stream::descriptor(sv[1]);
    options.stderr_stream = pavo_process::Stream::inherited();
    // However this program ends, the socket closes and the helper ends at the
    // end of its input, WebKit's processes with it: it needs no guardian,
    // whose copy of this program held some 9 MB for as long as the view ran.
    options.end_with_parent = false;
    try {
        helper_ = pavo_process::OwnedProcess::spawn(options);
    } catch (const std::system_error& e) {
        ::close(sv[0]);
        ::close(sv[1]);
        throw std::system_error(e.code(), "cannot start the web view helper");
    }
    ::close(sv[1]);
    to_helper_ = sv[0];
    writer_ = std::make_unique<LineWriter>(to_helper_);
    int from_helper = ::dup(sv[0]);
    const unsigned helper = ++helper_number_;
    reader_ = pavo_jobs::start_thread([this, from_helper, helper] { read_lines(from_helper, helper); });
}

void MarkedConversationView::stop_helper() {
    if (ready_timer_) tk::after_cancel(std::exchange(ready_timer_, 0));
    if (end_timer_) tk::after_cancel(std::exchange(end_timer_, 0));
    if (to_helper_ >= 0) {
        ::shutdown(to_helper_, SHUT_RDWR); // a write waiting for the helper returns
        if (writer_) writer_->stop();
        ::close(to_helper_);
        to_helper_ = -1;
    }
    writer_.reset();
    // Its end is waited for off the window while the window goes on.
    if (closed_) end_child(std::exchange(helper_, nullptr));
    else if (helper_) pavo_jobs::run([helper = std::exchange(helper_, nullptr)] { end_child(helper); });
    reader_.join();
    ++helper_number_; // what the ended helper said and has not been read yet is dropped
    auto syncs = std::exchange(typing_syncs_, {});
    if (closed_) return;
    // Keys typed in the page that went with it have no answer to wait for.
    for (auto& done : syncs)
        if (done) done();
    bridge_->page_gone();
}

// The helper's lines, on the reader thread; its end is a failure of the view.
void MarkedConversationView::read_lines(int fd, unsigned helper) {
    std::string buffer;
    std::size_t scanned = 0; // a long line is searched for its end once, not again on every read
    char chunk[65536];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0, nl;
        while ((nl = buffer.find('\n', std::max(start, scanned))) != std::string::npos) {
            std::string line = buffer.substr(start, nl - start);
            start = nl + 1;
            auto alive = alive_;
            tk::post(handle_, [this, alive, helper, line = std::move(line)] {
                if (*alive && helper == helper_number_) on_helper_line(line);
            });
        }
        buffer.erase(0, start);
        scanned = buffer.size();
    }
    ::close(fd);
    auto alive = alive_;
    tk::post(handle_, [this, alive, helper] {
        // A helper this view ended on purpose is no failure.
        if (!*alive || closed_ || helper_failed_ || helper != helper_number_ || !helper_) return;
        helper_failed_ = true;
        fail("the web view helper exited", true);
    });
}

void MarkedConversationView::on_helper_line(const std::string& line) {
    if (closed_ || line.size() < 2) return;
    if (line[0] == 'M') {
        bridge_->on_page_message(line.substr(2));
        if (bridge_->ready() && ready_timer_) {
            tk::after_cancel(ready_timer_);
            ready_timer_ = 0;
            // The surface's start may have moved the focus off the window:
            // typing goes on reaching the window's own widgets.
            give_focus_to_toplevel_of(path_, true);
        }
    } else if (line[0] == 'F') {
        page_holds_focus = true;
        // A press in the page is a press in the window: what closes on a click
        // elsewhere in it (the pop-ups) hears of it, though Tk saw no click.
        if (auto top = tk::try_call({"winfo", "toplevel", path_}))
            tk::try_call({"event", "generate", top->str(), std::string(kPagePressEvent)});
    } else if (line[0] == 'W') {
        const std::string sequence = line.substr(2);
        // Only the shortcuts the helper hands over; a line the host cannot
        // read is reported, never handed to Tk as a sequence.
        if (sequence == "<Control-n>" || sequence == "<Control-k>") hand_window_key(path_, sequence);
        else fail("a window key the host cannot read: " + sequence, false);
    } else if (line[0] == 'T' || line[0] == 'K') {
        if (!options_.on_typed) return;
        if (line[0] == 'K') return options_.on_typed(line.substr(2), "");
        const auto text = pavo_base::parse_json(line.substr(2));
        if (const std::string* s = text ? text->if_string() : nullptr) options_.on_typed("", *s);
        else fail("a typed key the host cannot read: " + line.substr(2), false);
    } else if (line[0] == 'S') {
        if (typing_syncs_.empty()) return;
        auto done = std::move(typing_syncs_.front());
        typing_syncs_.erase(typing_syncs_.begin());
        if (done) done();
    } else if (line[0] == 'E') {
        std::fprintf(stdout, "[pavo-marked-webview] helper: %s\n", line.substr(2).c_str());
        std::fflush(stdout);
    }
}

bool MarkedConversationView::write_line(std::string_view tag, std::string_view body) {
    if (closed_ || !writer_) return false;
    const bool queued = writer_->write(tag, body);
    if (body.size() >= kLongLine) give_back_soon();
    return queued;
}

// What a long message's way to the page took (its record, the bridge's text
// and their copies) is free once it is sent, but stays in the heap: it goes
// back to the system a moment later, once for a burst of long messages.
void MarkedConversationView::give_back_soon() {
    if (give_back_timer_) tk::after_cancel(give_back_timer_);
    auto alive = alive_;
    give_back_timer_ = tk::after(2000, [this, alive] {
        if (!*alive) return;
        give_back_timer_ = 0;
        ::malloc_trim(0);
    });
}

void MarkedConversationView::fail(const std::string& what, bool fatal) {
    std::fprintf(stdout, "[pavo-marked-webview] %s error: RuntimeError: %s\n", fatal ? "fatal" : "event", what.c_str());
    std::fflush(stdout);
    if (!fatal || !options_.on_failure) return;
    try {
        options_.on_failure(std::runtime_error(what));
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the view goes on as it was; the line above is the record");
    }
}

void MarkedConversationView::resize_native() {
    if (closed_ || !handle_.alive()) return;
    try {
        long long w = std::max(1LL, tk::call({"winfo", "width", path_}).to_int());
        long long h = std::max(1LL, tk::call({"winfo", "height", path_}).to_int());
        write_line("G " + std::to_string(w) + " " + std::to_string(h));
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) { fail(error.what(), true); });
    }
}

pid_t MarkedConversationView::helper_pid() const {
    return helper_ ? helper_->pid() : -1;
}

bool MarkedConversationView::sync_typing(std::function<void()> done) {
    if (!write_line("S")) return false;
    typing_syncs_.push_back(std::move(done));
    return true;
}

void MarkedConversationView::arm_ready_timer() {
    if (ready_timer_) tk::after_cancel(ready_timer_);
    auto alive = alive_;
    ready_timer_ = tk::after(options_.ready_timeout_ms, [this, alive] {
        if (!*alive) return;
        ready_timer_ = 0;
        if (!closed_ && !bridge_->ready()) fail("the conversation page did not say ready in time", true);
    });
}

void MarkedConversationView::close() {
    if (closed_) return;
    closed_ = true;
    if (give_back_timer_) tk::after_cancel(std::exchange(give_back_timer_, 0));
    bridge_->close();
    stop_helper();
    server_->close();
}

void MarkedConversationView::open_url(const std::string& url) {
    try {
        auto colon = url.find(':');
        if (colon == std::string::npos || colon == 0) return;
        std::string scheme = pavo_base::lower(url.substr(0, colon));
        if (scheme == "http" || scheme == "https" || scheme == "mailto") platform::start_link_opener(url);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a link that does not open leaves the page as it was");
    }
}

} // namespace pavo_ui::web_view
