// Both conversation views at length, as a user meets them: `pavo` started as
// a user starts it (a fresh HOME, signed out, a key of the user's own and the
// model service's address in the environment), on a display of its own with
// openbox, its Codex talking to a loopback Responses service that streams a
// long Markdown answer in 1,000 pieces over about 9 s. The screen is read ten
// times a second, the keys go in through XTest and the PSS of the program's
// process tree is read every 250 ms. Per run:
//   - the time from the service's last byte to the answer's last line (a bar
//     of 24 "█" that nothing else on the dark screen draws) on the screen;
//   - the frames without the answer once it has begun, those with a block of
//     it missing, and those with a block drawn twice or a code strip over
//     the code (desktop/tests/main_window/chat_view_gui/doubled_blocks.h);
//   - Page Up and End a second apart, again and again from 3 s into the
//     stream to its end, and three times after it: the time to
//     the first changed picture, and the processor time the program's
//     process and the X server spent meanwhile (what a loaded machine does
//     not stretch); a view that does not follow the stream by
//     itself (the widget view) shows the answer's end once End is pressed
//     after it, as a user would: its end is timed from that key;
//   - the peak PSS (the program's own processes, the Codex CLI beside them,
//     named), and 15 s after 新建任务 against the idle figure.
// Arguments: the build folder, then optionally the views ("web,widget") and
// the sizes in MB ("1,5"). The widget view is the one a user gets when the
// web view's extension cannot install (PAVO_TEST_FAIL_EXTENSIONS names it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../webview/process_memory.h"
#include "desktop/tests/main_window/chat_view_gui/doubled_blocks.h"
#include "pavo_base/json.h"
#include "testing/child_process.h"
#include "testing/xvfb.h"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// ---- the answer ----

// A mixed Markdown block (heading, bold, code span, link, list, table, code)
// repeated up to `bytes`, then the last line and the bar.
std::string long_answer(std::size_t bytes) {
    std::string text;
    for (int n = 1; text.size() < bytes; ++n) {
        text += "## 第 " + std::to_string(n) + " 节\n\n";
        text += "这是第 " + std::to_string(n) +
                " 节的 **粗体** 文字，带有 `code_span()` 和 [一个链接](https://example.com/" + std::to_string(n) +
                ")，后面还有一句说明。\n\n";
        text += "- 列表第一项\n- 列表第二项，稍长一些的文字\n\n";
        text += "| 名称 | 数值 |\n|---|---|\n| 甲 | " + std::to_string(n) + " |\n| 乙 | " + std::to_string(2 * n) +
                " |\n\n";
        text +=
            "```python\ndef section_" + std::to_string(n) + "(x):\n    return x + " + std::to_string(n) + "\n```\n\n";
    }
    text += "最后一行 END-OF-ANSWER\n\n# ";
    for (int i = 0; i < 24; ++i) text += "█";
    text += "\n";
    return text;
}

std::string sse(const std::string& type, pavo_base::Dict data) {
    data.set("type", type);
    return "event: " + type + "\ndata: " + pavo_base::to_json(pavo_base::Value(std::move(data))) + "\n\n";
}

pavo_base::Dict message_item(const std::string& text, bool whole) {
    pavo_base::List content;
    if (whole)
        content.push_back(pavo_base::Dict{{"type", "output_text"}, {"text", text}, {"annotations", pavo_base::List()}});
    return pavo_base::Dict{{"type", "message"},
                           {"id", "msg_1"},
                           {"role", "assistant"},
                           {"status", whole ? "completed" : "in_progress"},
                           {"content", content}};
}

// A loopback Responses service: every POST to a path ending in "/responses"
// streams the answer; anything else gets 404. It keeps when it wrote the
// last byte of the last stream.
class ModelService {
public:
    ModelService(std::string answer, int pieces, std::chrono::milliseconds gap)
        : answer_(std::move(answer)), pieces_(pieces), gap_(gap) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("model service: no port");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        accept_ = std::thread([this] { accept_loop(); });
    }
    ~ModelService() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        accept_.join();
        std::lock_guard lock(mutex_);
        for (int c : clients_) ::shutdown(c, SHUT_RDWR);
        for (auto& t : threads_) t.join();
        for (int c : clients_) ::close(c);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    std::optional<Clock::time_point> last_byte() const {
        std::lock_guard lock(mutex_);
        return last_byte_;
    }
    std::optional<Clock::time_point> first_byte() const {
        std::lock_guard lock(mutex_);
        return first_byte_;
    }
    int streams() const { return streams_; }

private:
    void accept_loop() {
        while (!stopping_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::lock_guard lock(mutex_);
            clients_.push_back(c);
            threads_.emplace_back([this, c] { serve(c); });
        }
    }
    bool send_all(int c, const std::string& data) {
        for (std::size_t at = 0; at < data.size();) {
            const ssize_t n = ::send(c, data.data() + at, data.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool chunk(int c, const std::string& data) {
        std::ostringstream head;
        head << std::hex << data.size() << "\r\n";
        return send_all(c, head.str() + data + "\r\n");
    }
    void serve(int c) {
        std::string in;
        char buf[65536];
        while (!stopping_) {
            const std::size_t head_end = in.find("\r\n\r\n");
            if (head_end == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) return;
                in.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            std::string head = in.substr(0, head_end);
            std::string lower = head;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            std::size_t length = 0;
            if (const auto at = lower.find("content-length:"); at != std::string::npos)
                length = std::stoul(lower.substr(at + 15));
            while (in.size() < head_end + 4 + length) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) return;
                in.append(buf, static_cast<std::size_t>(n));
            }
            in.erase(0, head_end + 4 + length);
            const std::string target = head.substr(0, head.find("\r\n"));
            const bool responses = target.starts_with("POST ") && target.find("/responses") != std::string::npos;
            if (!responses) {
                const std::string body = R"({"error":{"message":"not here"}})";
                send_all(c, "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
                continue;
            }
            stream(c);
            return;
        }
    }
    void stream(int c) {
        ++streams_;
        if (!send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"))
            return;
        chunk(c, sse("response.created", {{"response", pavo_base::Dict{{"id", "resp_1"}, {"status", "in_progress"}}}}));
        chunk(c, sse("response.output_item.added", {{"output_index", 0}, {"item", message_item("", false)}}));
        {
            std::lock_guard lock(mutex_);
            first_byte_ = Clock::now();
        }
        const std::size_t step = std::max<std::size_t>(1, answer_.size() / static_cast<std::size_t>(pieces_));
        auto next = Clock::now();
        for (std::size_t at = 0; at < answer_.size() && !stopping_;) {
            std::size_t end = std::min(answer_.size(), at + step);
            while (end < answer_.size() && (static_cast<unsigned char>(answer_[end]) & 0xC0) == 0x80) ++end;
            next += gap_;
            std::this_thread::sleep_until(next);
            if (!chunk(c, sse("response.output_text.delta", {{"item_id", "msg_1"},
                                                             {"output_index", 0},
                                                             {"content_index", 0},
                                                             {"delta", answer_.substr(at, end - at)}})))
                return;
            at = end;
        }
        chunk(c, sse("response.output_item.done", {{"output_index", 0}, {"item", message_item(answer_, true)}}));
        chunk(c, sse("response.completed",
                     {{"response", pavo_base::Dict{{"id", "resp_1"},
                                                   {"status", "completed"},
                                                   {"usage", pavo_base::Dict{{"input_tokens", 30},
                                                                             {"output_tokens", 1000},
                                                                             {"total_tokens", 1030}}}}}}));
        send_all(c, "0\r\n\r\n");
        std::lock_guard lock(mutex_);
        last_byte_ = Clock::now();
    }

    std::string answer_;
    int pieces_;
    std::chrono::milliseconds gap_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> streams_{0};
    std::thread accept_;
    mutable std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> threads_;
    std::optional<Clock::time_point> first_byte_, last_byte_;
};

// ---- the screen ----

// The conversation column of the 1280×800 window: left of the user's bubbles
// (a short question stands at the right) and above the composer.
constexpr int kLeft = 400, kRight = 880, kTop = 40, kBottom = 640;
// Where a click lands on the answer's text: right of its tables and code
// strips (a click on a table gives it the keys, which then do not move the
// page).
constexpr int kClickX = 700, kClickY = 400;
// Page Up and End go in while the stream runs, from 3 s after its first byte
// until this long after it (the stream takes about 9 s).
constexpr auto kStreamKeysUntil = std::chrono::seconds(8);

struct Frame {
    Clock::time_point at;
    long content = 0; // pixels of the column that are not the background
    bool bar = false; // the answer's last line is on the screen
    // The tallest band of rows without a drawn pixel, the column's top and
    // bottom edges counted as drawn (a block not drawn where it stands, or
    // a column empty but for one block), and whether drawn rows reach both
    // the column's top and bottom quarters (the answer fills the column).
    int widest_gap = 0;
    bool filled = false;
    std::string doubled; // a block drawn twice or a strip over the code: where
};

// The layout's own gaps between blocks (a table's margins and the blank
// lines around it, a heading's spacing: 80-117 px) stay below this; a block
// left undrawn leaves a taller band (a two-row table with the gaps beside
// it 240-320 px, a code block's header strip some 120 px).
constexpr int kWidestLayoutGap = 130;

class Screen {
public:
    explicit Screen(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        if (!d_) throw std::runtime_error("no display " + display);
        root_ = DefaultRootWindow(d_);
    }
    ~Screen() { XCloseDisplay(d_); }
    Display* display() const { return d_; }

    // The column's picture as rows of 0xRRGGBB.
    std::vector<unsigned long> column() {
        XImage* image = XGetImage(d_, root_, kLeft, kTop, kRight - kLeft, kBottom - kTop, AllPlanes, ZPixmap);
        std::vector<unsigned long> pixels;
        if (!image) return pixels;
        pixels.reserve(static_cast<std::size_t>((kRight - kLeft) * (kBottom - kTop)));
        for (int y = 0; y < kBottom - kTop; ++y)
            for (int x = 0; x < kRight - kLeft; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
        return pixels;
    }
    std::vector<unsigned long> whole() {
        XImage* image = XGetImage(d_, root_, 0, 0, 1280, 800, AllPlanes, ZPixmap);
        std::vector<unsigned long> pixels;
        if (!image) return pixels;
        for (int y = 0; y < 800; ++y)
            for (int x = 0; x < 1280; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
        return pixels;
    }
    unsigned long pixel(int x, int y) {
        XImage* image = XGetImage(d_, root_, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }

    static Frame judge(const std::vector<unsigned long>& pixels, unsigned long background) {
        Frame f;
        f.at = Clock::now();
        const int w = kRight - kLeft;
        auto channel = [](unsigned long p, int shift) { return static_cast<int>((p >> shift) & 0xFF); };
        const int h = kBottom - kTop;
        int last_drawn = -1, first_drawn = -1;
        for (int y = 0; y < h && !pixels.empty(); ++y) {
            int run = 0, longest = 0, gap = 0, drawn = 0;
            for (int x = 0; x < w; ++x) {
                const unsigned long p = pixels[static_cast<std::size_t>(y * w + x)];
                bool differs = false;
                for (int s : {0, 8, 16}) differs = differs || std::abs(channel(p, s) - channel(background, s)) > 24;
                if (differs) ++f.content;
                // A fainter difference marks a drawn row too (a table's
                // background, its grid lines).
                bool faint = false;
                for (int s : {0, 8, 16}) faint = faint || std::abs(channel(p, s) - channel(background, s)) > 6;
                drawn += faint;
                const bool bright = channel(p, 0) >= 0xE0 && channel(p, 8) >= 0xE0 && channel(p, 16) >= 0xE0;
                if (bright) {
                    run += gap + 1;
                    gap = 0;
                } else if (run > 0 && ++gap > 4) {
                    run = 0;
                    gap = 0;
                }
                longest = std::max(longest, run);
            }
            if (longest >= 220) f.bar = true;
            if (drawn >= 2) {
                f.widest_gap = std::max(f.widest_gap, y - last_drawn - 1);
                if (first_drawn < 0) first_drawn = y;
                last_drawn = y;
            }
        }
        if (!pixels.empty()) {
            f.widest_gap = std::max(f.widest_gap, h - last_drawn - 1);
            f.filled = first_drawn >= 0 && first_drawn < h / 4 && last_drawn >= h - h / 4;
        }
        return f;
    }

    void key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(d_, sym);
        XTestFakeKeyEvent(d_, code, True, 0);
        XTestFakeKeyEvent(d_, code, False, 0);
        XFlush(d_);
    }
    void click(int x, int y) {
        XTestFakeMotionEvent(d_, -1, x, y, 0);
        XTestFakeButtonEvent(d_, 1, True, 0);
        XTestFakeButtonEvent(d_, 1, False, 0);
        XFlush(d_);
    }
    void type(const std::string& ascii) {
        for (char c : ascii) {
            const KeySym sym = c == ' ' ? XK_space : static_cast<KeySym>(c);
            key(sym);
            std::this_thread::sleep_for(15ms);
        }
    }

    // A top-level window of the screen's size is mapped (the program's).
    bool window_up() {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, root_, &root_return, &parent, &children, &n)) return false;
        bool found = false;
        for (unsigned i = 0; i < n && !found; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable && a.width >= 1000 &&
                a.height >= 700)
                found = true;
        }
        if (children) XFree(children);
        return found;
    }

private:
    Display* d_;
    Window root_;
};

// The frames, read 25 times a second on a thread of their own.
class Recorder {
public:
    Recorder(const std::string& display, unsigned long background)
        : background_(background), thread_([this, display] { run(display); }) {}
    ~Recorder() {
        stop_ = true;
        thread_.join();
    }
    std::vector<Frame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    void run(const std::string& display) {
        Screen screen(display);
        auto next = Clock::now();
        while (!stop_) {
            const std::vector<unsigned long> pixels = screen.column();
            Frame f = Screen::judge(pixels, background_);
            f.doubled = doubled_blocks::judge(pixels, kRight - kLeft).value_or("");
            keep_if_blank(screen, f);
            {
                std::lock_guard lock(mutex_);
                frames_.push_back(f);
            }
            next += 40ms;
            std::this_thread::sleep_until(next);
        }
    }
    // CHAT_VIEWS_SHOTS keeps the first few nearly empty pictures and those
    // with a block missing (PPM).
    void keep_if_blank(Screen& screen, const Frame& f) {
        const char* dir = std::getenv("CHAT_VIEWS_SHOTS");
        if (streaming_ && f.content > 2000) begun_ = true;
        filled_ = filled_ || (begun_ && f.filled);
        const bool missing = filled_ && f.widest_gap > kWidestLayoutGap;
        if (!dir || !*dir || !begun_ || (f.content >= 300 && !missing) || kept_ >= 24) return;
        const std::vector<unsigned long> pixels = screen.whole();
        std::ofstream out(fs::path(dir) / ((missing ? "missing-" : "blank-") + std::to_string(kept_++) + ".ppm"),
                          std::ios::binary);
        out << "P6\n1280 800\n255\n";
        for (unsigned long p : pixels) {
            const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
            out.write(rgb, 3);
        }
    }
    int kept_ = 0;
    bool begun_ = false, filled_ = false;

public:
    std::atomic<bool> streaming_{false};

private:
    unsigned long background_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Frame> frames_;
    std::thread thread_;
};

// The processor time the threads of `pid` have run so far, in ms (the
// scheduler's own count: a loaded machine delays a key, it does not make
// the work it takes longer).
double cpu_ms(pid_t pid) {
    double ns = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        if (in >> run) ns += run;
    }
    return ns / 1e6;
}

// A key's time to the first changed picture of the column, and the
// processor time the program and the X server spent meanwhile (nullopt when
// the picture did not change within a second: nothing there to move).
struct KeyTime {
    double ms = 0, program_cpu_ms = 0, server_cpu_ms = 0;
};

std::optional<KeyTime> key_latency(Screen& screen, KeySym sym, pid_t program, pid_t server) {
    const std::vector<unsigned long> before = screen.column();
    const double program_before = cpu_ms(program), server_before = server > 0 ? cpu_ms(server) : 0;
    const auto sent = Clock::now();
    screen.key(sym);
    while (Clock::now() - sent < 1s) {
        if (screen.column() != before)
            return KeyTime{.ms = seconds_between(sent, Clock::now()) * 1000,
                           .program_cpu_ms = cpu_ms(program) - program_before,
                           .server_cpu_ms = server > 0 ? cpu_ms(server) - server_before : 0};
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// ---- the program's processes ----

std::string comm_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

struct Memory {
    long own_kb = 0, codex_kb = 0;
    std::map<std::string, long> by_name; // the program's own processes by name
};

Memory tree_memory(pid_t root) {
    Memory m;
    for (pid_t p : bench_memory::tree_of(root)) {
        // The name first: a process that ends between the two reads (the
        // Codex CLI at the answer's end) counted its memory as the program's
        // under no name when its name was read after.
        const std::string name = comm_of(p);
        if (name.empty()) continue;
        const long kb = bench_memory::pss_kb(p);
        if (name.starts_with("codex")) {
            m.codex_kb += kb;
        } else {
            m.own_kb += kb;
            m.by_name[name] += kb;
        }
    }
    return m;
}

std::string mb(long kb);

// "pavo 120 MB, WebKitWebProces 400 MB": the program's own processes.
std::string by_name(const Memory& m) {
    std::string out;
    for (const auto& [name, kb] : m.by_name) out += (out.empty() ? "" : ", ") + name + " " + mb(kb);
    return out;
}

class MemoryPeak {
public:
    explicit MemoryPeak(pid_t root)
        : thread_([this, root] {
              while (!stop_) {
                  const Memory m = tree_memory(root);
                  {
                      std::lock_guard lock(mutex_);
                      if (m.own_kb > peak_.own_kb) peak_ = m;
                      codex_peak_ = std::max(codex_peak_, m.codex_kb);
                  }
                  std::this_thread::sleep_for(250ms);
              }
          }) {}
    ~MemoryPeak() {
        stop_ = true;
        thread_.join();
    }
    Memory peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    long codex_peak() const {
        std::lock_guard lock(mutex_);
        return codex_peak_;
    }

private:
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Memory peak_;
    long codex_peak_ = 0;
    std::thread thread_;
};

// The pavo and WebKit processes of the machine outside `root`'s tree (other
// instances, other runs): they share libraries and fonts with it.
int neighbours(pid_t root) {
    const std::vector<pid_t> tree = bench_memory::tree_of(root);
    int n = 0;
    for (pid_t p : bench_memory::processes()) {
        const std::string name = comm_of(p);
        if ((name.starts_with("pavo") || name.starts_with("WebKit")) &&
            std::find(tree.begin(), tree.end(), p) == tree.end())
            ++n;
    }
    return n;
}

// Stops the program and everything it started (the agent's own group too).
void stop_tree(testing_support::ChildProcess& pavo) {
    const std::vector<pid_t> tree = bench_memory::tree_of(pavo.pid());
    for (pid_t p : tree) ::kill(p, SIGTERM);
    pavo.wait(3s);
    for (pid_t p : tree)
        if (::kill(p, 0) == 0) ::kill(p, SIGKILL);
    pavo.kill_and_wait();
}

struct Result {
    bool ok = false;
    std::string why;
    double end_s = -1;                     // last byte to the bar on the screen, for good
    int blank = 0;                         // frames without the answer once it began
    int missing = 0;                       // frames with a block of it missing once it filled the column
    int judged = 0;                        // frames judged for a missing block
    int missing_keys = 0, judged_keys = 0; // the same while the keys move the finished answer
    int doubled = 0, doubled_keys = 0;     // frames with a block twice or over the code, in both
    double end_key_s = -1;                 // End pressed this long after the last byte (the end timed from it)
    int bar_lost = 0;                      // the bar gone again after it was shown
    // Enter to the answer's first words on the screen (the column grown past
    // what it showed at the model's first byte), and the first byte's own time.
    double first_words_s = -1, first_byte_s = -1;
    std::vector<std::string> keys;
    std::vector<KeyTime> streaming_ends; // End pressed while the answer streams
    std::vector<std::string> trace;      // what the bench did when (CHAT_VIEWS_TRACE), on the program's clock
    double worst_key_ms = 0;
    Memory idle, peak, after_new;
    long codex_peak = 0;
    std::string held_idle, held; // what pavo's own process holds idle and after 新建任务
    // The tree's pages counted once, whoever else maps them: PSS divides a
    // library's or a font's pages among every process that maps them, so it
    // moves with what else runs on the machine between the two readings.
    long idle_once_kb = -1, after_once_kb = -1;
    int neighbours_idle = 0, neighbours_after = 0; // other pavo and WebKit processes running
};

std::string mb(long kb) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(kb) / 1024.0);
    return text;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

Result run_once(const fs::path& bin, const std::string& view, std::size_t megabytes) {
    Result r;
    const fs::path work = fs::temp_directory_path() / ("pavo-chat-views-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "home");
    testing_support::XvfbDisplay display(true);
    const std::string& name = display.display();
    std::optional<testing_support::WindowManager> manager;
    manager.emplace();
    ModelService service(long_answer(megabytes << 20), 1000, 9ms);

    std::vector<std::pair<std::string, std::optional<std::string>>> env{
        {"HOME", (work / "home").string()},
        {"DISPLAY", name},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_CACHE_HOME", std::nullopt},
        {"LOCALAPPDATA", std::nullopt},
        {"PAVO_DATA_DIR", std::nullopt},
        {"PAVO_API_KEY", "sk-000000000000000000000000"},
        {"PAVO_MODEL_BASE_URL", service.base_url()},
        {"PAVO_TEST_FAIL_EXTENSIONS",
         view == "widget" ? std::optional<std::string>("pavo_marked_chat_patch") : std::nullopt},
    };
    testing_support::ChildProcess pavo({.argv = {(bin / "pavo").string()}, .env = env, .cwd = work});
    Screen screen(name);
    // CHAT_VIEWS_SHOTS names a folder for pictures of the run to look at.
    auto shot = [&](const std::string& what) {
        if (const char* dir = std::getenv("CHAT_VIEWS_SHOTS"); dir && *dir) {
            try {
                testing_support::take_screenshot(fs::path(dir) / (what + "-" + std::to_string(megabytes) + "mb.png"));
            } catch (const std::exception&) {}
        }
    };
    struct Stop {
        testing_support::ChildProcess& p;
        ~Stop() {
            stop_tree(p);
            if (const char* trace = std::getenv("CHAT_VIEWS_TRACE"); trace && *trace)
                std::fprintf(stderr, "%s", p.stderr_text().c_str());
        }
    } stop{pavo};

    if (!wait_until([&] { return screen.window_up(); }, 60s)) {
        r.why = "the window did not show";
        return r;
    }
    // The window settles: its picture stays the same for a second.
    std::vector<unsigned long> last;
    wait_until(
        [&] {
            std::vector<unsigned long> now = screen.column();
            const bool same = now == last;
            last = std::move(now);
            std::this_thread::sleep_for(500ms);
            return same;
        },
        30s);
    const unsigned long background = screen.pixel((kLeft + kRight) / 2, kBottom - 20);
    std::this_thread::sleep_for(10s);
    r.idle = tree_memory(pavo.pid());
    r.held_idle = bench_memory::largest_mappings(pavo.pid(), 6);
    r.idle_once_kb = bench_memory::tree_resident_once_kb(pavo.pid());
    r.neighbours_idle = neighbours(pavo.pid());
    shot(view + "-idle");

    MemoryPeak peak(pavo.pid());
    Recorder recorder(name, background);
    // The composer has the keyboard when the chat shows; a click on it makes sure.
    screen.click(800, 730);
    std::this_thread::sleep_for(300ms);
    screen.type("long answer please m1");
    screen.key(XK_Return);
    const auto enter = Clock::now();

    if (!wait_until([&] { return service.first_byte().has_value(); }, 120s)) {
        r.why = "the model service was not asked";
        return r;
    }
    recorder.streaming_ = true;
    // The bench's steps on the monotonic clock the program's own trace lines use.
    auto trace_step = [&](const std::string& what) {
        char line[128];
        std::snprintf(line, sizeof line, "BENCH %.3f %s",
                      std::chrono::duration<double>(Clock::now().time_since_epoch()).count(), what.c_str());
        r.trace.push_back(line);
    };
    trace_step("first byte");
    // 3 s into the stream: a click on the answer, then the keys.
    std::this_thread::sleep_until(*service.first_byte() + 3s);
    trace_step("click on the answer");
    screen.click(kClickX, kClickY);
    std::this_thread::sleep_for(100ms);
    // The X server of the display, a child of this program.
    pid_t server = 0;
    for (pid_t p : bench_memory::tree_of(::getpid()))
        if (comm_of(p) == "Xvfb") server = p;
    auto note_key = [&](const char* what, KeySym sym) {
        trace_step(std::string("key ") + what);
        const auto t = key_latency(screen, sym, pavo.pid(), server);
        char line[96];
        if (t)
            std::snprintf(line, sizeof line, "%s %.0f ms (CPU %.0f + X %.0f ms)", what, t->ms, t->program_cpu_ms,
                          t->server_cpu_ms);
        else std::snprintf(line, sizeof line, "%s (no change)", what);
        r.keys.push_back(line);
        if (t) r.worst_key_ms = std::max(r.worst_key_ms, t->ms);
        return t;
    };
    // Page Up, and End a second later, while the answer streams: each End
    // lands somewhere else in the program's work on the stream.
    do {
        note_key("PgUp", XK_Prior);
        std::this_thread::sleep_for(1s);
        if (const auto t = note_key("End", XK_End)) r.streaming_ends.push_back(*t);
        std::this_thread::sleep_for(300ms);
    } while (!service.last_byte() && Clock::now() < *service.first_byte() + kStreamKeysUntil);
    if (!wait_until([&] { return service.last_byte().has_value(); }, 300s)) {
        r.why = "the stream did not end";
        return r;
    }
    const auto last_byte = *service.last_byte();
    {
        char line[128];
        std::snprintf(line, sizeof line, "BENCH %.3f last byte",
                      std::chrono::duration<double>(last_byte.time_since_epoch()).count());
        r.trace.push_back(line);
    }
    // The turn's end settles on the screen within a few seconds. A view that
    // does not show the end by itself gets End then, where the reader is.
    std::this_thread::sleep_until(last_byte + 2s);
    std::optional<Clock::time_point> end_key;
    if (const std::vector<Frame> so_far = recorder.frames(); so_far.empty() || !so_far.back().bar) {
        trace_step("click on the answer and End");
        screen.click(kClickX, kClickY);
        std::this_thread::sleep_for(100ms);
        end_key = Clock::now();
        screen.key(XK_End);
        r.end_key_s = seconds_between(last_byte, *end_key);
    }
    std::this_thread::sleep_until(last_byte + 8s);
    const std::vector<Frame> stream_frames = recorder.frames();
    shot(view + "-end");
    // The keys go where the reader clicked: into the finished answer (in the
    // widget view a click on the running panel's rows left them with the
    // composer).
    trace_step("click on the finished answer");
    screen.click(kClickX, kClickY);
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 3; ++i) {
        note_key("PgUp", XK_Prior);
        std::this_thread::sleep_for(300ms);
        note_key("End", XK_End);
        std::this_thread::sleep_for(300ms);
    }
    std::this_thread::sleep_for(2s);
    // The frames of the reader's keys over the finished answer, judged too.
    const std::vector<Frame> all_frames = recorder.frames();
    // 新建任务, at the top of the sidebar.
    trace_step("click on 新建任务");
    screen.click(120, 92);
    std::this_thread::sleep_for(15s);
    r.after_new = tree_memory(pavo.pid());
    r.held = bench_memory::largest_mappings(pavo.pid(), 6);
    r.after_once_kb = bench_memory::tree_resident_once_kb(pavo.pid());
    r.neighbours_after = neighbours(pavo.pid());
    shot(view + "-new-task");
    // CHAT_VIEWS_HOLD=<seconds> keeps the program running this long after
    // the figures, to look at it (its pid is printed).
    if (const char* hold = std::getenv("CHAT_VIEWS_HOLD"); hold && *hold) {
        std::printf("  holding pavo (pid %d) for %s s\n", static_cast<int>(pavo.pid()), hold);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));
    }
    r.peak = peak.peak();
    r.codex_peak = peak.codex_peak();

    // The answer began with the first frame after Enter that has it; from
    // then on every frame should.
    bool begun = false;
    // CHAT_VIEWS_TRACE prints every frame: its time from the last byte, the
    // column's content and whether the end shows.
    if (const char* trace = std::getenv("CHAT_VIEWS_TRACE"); trace && *trace) {
        for (const std::string& line : r.trace) std::printf("  %s\n", line.c_str());
        for (const Frame& f : stream_frames)
            std::printf("  frame %+.2f s %ld gap %d%s%s\n", seconds_between(last_byte, f.at), f.content, f.widest_gap,
                        f.filled ? " filled" : "", f.bar ? " end" : "");
    }
    long at_first_byte = 0;
    for (const Frame& f : stream_frames) {
        if (f.at <= *service.first_byte()) at_first_byte = f.content;
        else if (f.content > at_first_byte + 2000) {
            r.first_words_s = seconds_between(enter, f.at);
            break;
        }
    }
    r.first_byte_s = seconds_between(enter, *service.first_byte());
    bool for_good = false, filled = false;
    Clock::time_point bar_since{};
    for (const Frame& f : stream_frames) {
        if (f.at < *service.first_byte()) continue;
        if (!begun && f.content > 2000) begun = true;
        if (!begun) continue;
        // Once the answer has filled the column, every frame shows its
        // blocks: a band taller than the layout's gaps is a block missing.
        filled = filled || f.filled;
        if (filled) {
            ++r.judged;
            if (f.widest_gap > kWidestLayoutGap) {
                ++r.missing;
                if (const char* trace = std::getenv("CHAT_VIEWS_TRACE"); trace && *trace)
                    std::printf("  a block missing at %+.2f s (a band of %d px)\n", seconds_between(last_byte, f.at),
                                f.widest_gap);
            }
            if (!f.doubled.empty()) {
                ++r.doubled;
                if (const char* trace = std::getenv("CHAT_VIEWS_TRACE"); trace && *trace)
                    std::printf("  %s at %+.2f s\n", f.doubled.c_str(), seconds_between(last_byte, f.at));
            }
        }
        if (f.content < 300) {
            ++r.blank;
            if (const char* trace = std::getenv("CHAT_VIEWS_TRACE"); trace && *trace)
                std::printf("  without the answer at %+.2f s\n", seconds_between(last_byte, f.at));
        }
        if (f.bar && !for_good) {
            for_good = true;
            bar_since = f.at;
        }
        if (!f.bar && for_good) {
            for_good = false;
            ++r.bar_lost;
        }
    }
    for (std::size_t i = stream_frames.size(); i < all_frames.size() && filled; ++i) {
        const Frame& f = all_frames[i];
        ++r.judged_keys;
        if (!f.doubled.empty()) ++r.doubled_keys;
        if (f.widest_gap > kWidestLayoutGap || f.content < 300) {
            ++r.missing_keys;
            if (const char* trace = std::getenv("CHAT_VIEWS_TRACE"); trace && *trace)
                std::printf("  a block missing under the keys at %+.2f s (a band of %d px)\n",
                            seconds_between(last_byte, f.at), f.widest_gap);
        }
    }
    if (!begun) r.why = "the answer never showed";
    else if (!for_good) r.why = "the answer's end never stayed on the screen";
    else {
        r.end_s = seconds_between(end_key && bar_since > *end_key ? *end_key : last_byte, bar_since);
        if (!end_key || bar_since <= *end_key) r.end_key_s = -1;
        r.ok = true;
    }
    fs::remove_all(work);
    return r;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BUILD_DIR [web,widget] [1,5]\n", argv[0]);
        return 2;
    }
    const fs::path bin = fs::absolute(fs::path(argv[1]) / "bin");
    if (!fs::exists(bin / "runtime" / "agents" / "codex" / "codex")) {
        std::printf("chat views bench: skipped (no Codex CLI in %s)\n", (bin / "runtime").c_str());
        return 0;
    }
    const std::vector<std::string> views = split(argc > 2 ? argv[2] : "web,widget");
    std::vector<std::size_t> sizes;
    for (const std::string& s : split(argc > 3 ? argv[3] : "1,5")) sizes.push_back(std::stoul(s));
    ::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    for (const std::string& view : views)
        for (std::size_t size : sizes) {
            double load = 0;
            if (std::ifstream in("/proc/loadavg"); in) in >> load;
            const Result r = run_once(bin, view, size);
            std::printf("%s %zu MB (load %.1f):", view.c_str(), size, load);
            if (!r.ok) {
                std::printf(" not measured: %s\n", r.why.c_str());
                // The keys pressed meanwhile, to tell a key that moved nothing.
                if (!r.keys.empty()) {
                    std::printf("  keys:");
                    for (const std::string& k : r.keys) std::printf(" %s;", k.c_str());
                    std::printf("\n");
                }
                status = 1;
                continue;
            }
            auto verdict = [](bool met) { return met ? "met" : "missed"; };
            const double ratio = static_cast<double>(r.after_new.own_kb + r.after_new.codex_kb) /
                                 static_cast<double>(std::max(1L, r.idle.own_kb + r.idle.codex_kb));
            if (r.end_key_s < 0)
                std::printf(" end %.2f s after the last byte (<= 2 s %s)", r.end_s, verdict(r.end_s <= 2));
            else
                std::printf(" end %.2f s after End, pressed %.1f s after the last byte (the view does not follow the "
                            "stream; <= 2 s %s)",
                            r.end_s, r.end_key_s, verdict(r.end_s <= 2));
            std::printf("; frames without the answer %d (0 %s); frames with a block missing %d of %d (0 %s), with a "
                        "block twice or over the code %d (0 %s)",
                        r.blank, verdict(r.blank == 0), r.missing, r.judged, verdict(r.missing == 0), r.doubled,
                        verdict(r.doubled == 0));
            std::printf("; under the keys after it %d of %d (0 %s), twice or over the code %d (0 %s)", r.missing_keys,
                        r.judged_keys, verdict(r.missing_keys == 0), r.doubled_keys, verdict(r.doubled_keys == 0));
            if (r.bar_lost) std::printf(", the end lost again %d times", r.bar_lost);
            std::printf(
                "\n  the answer's first words on the screen %.2f s after Enter (the model's first byte at %.2f s)",
                r.first_words_s, r.first_byte_s);
            std::printf("\n  keys:");
            for (const std::string& k : r.keys) std::printf(" %s;", k.c_str());
            std::printf(" worst %.0f ms (<= 100 ms %s)\n", r.worst_key_ms, verdict(r.worst_key_ms <= 100));
            if (!r.streaming_ends.empty()) {
                std::vector<KeyTime> ends = r.streaming_ends;
                std::sort(ends.begin(), ends.end(), [](const KeyTime& a, const KeyTime& b) { return a.ms < b.ms; });
                const KeyTime& worst = ends.back();
                std::printf("  End while it streams, %zu presses: median %.0f ms, worst %.0f ms (CPU %.0f + X %.0f ms; "
                            "<= 50 ms %s)\n",
                            ends.size(), ends[ends.size() / 2].ms, worst.ms, worst.program_cpu_ms, worst.server_cpu_ms,
                            verdict(worst.ms <= 50));
            }
            std::printf("  memory: idle %s (Codex CLI %s), peak %s of the program's own processes (<= 350 MB at "
                        "5 MB %s) with the Codex CLI beside at %s (its peak %s), 15 s after 新建任务 %s (Codex CLI "
                        "%s) = %.2fx idle (<= 1.3x %s)\n",
                        mb(r.idle.own_kb).c_str(), mb(r.idle.codex_kb).c_str(), mb(r.peak.own_kb).c_str(),
                        size < 5 ? "n/a" : verdict(r.peak.own_kb <= 350 * 1024), mb(r.peak.codex_kb).c_str(),
                        mb(r.codex_peak).c_str(), mb(r.after_new.own_kb).c_str(), mb(r.after_new.codex_kb).c_str(),
                        ratio, verdict(ratio <= 1.3));
            if (r.idle_once_kb > 0 && r.after_once_kb > 0)
                std::printf("  its pages counted once (whoever else maps them): idle %s, 15 s after 新建任务 %s = "
                            "%.2fx; other pavo/WebKit processes running: %d then %d\n",
                            mb(r.idle_once_kb).c_str(), mb(r.after_once_kb).c_str(),
                            static_cast<double>(r.after_once_kb) / static_cast<double>(r.idle_once_kb),
                            r.neighbours_idle, r.neighbours_after);
            std::printf("  at the peak: %s\n", by_name(r.peak).c_str());
            std::printf("  pavo's process holds idle: %s; then: %s\n", r.held_idle.c_str(), r.held.c_str());
            std::fflush(stdout);
        }
    return status;
}
