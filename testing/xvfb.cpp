/*
 * Gives GUI tests an X display and a window manager, and reads screenshots back as RGB pixels.
 * XvfbDisplay borrows the display named by DISPLAY or starts Xvfb, learns its number over a pipe
 * and then sets DISPLAY to it. GuiTest shares one such display among the suites of a process,
 * while WindowManager starts openbox and returns only when it manages the root window.
 * take_screenshot() runs ImageMagick twice, once to save a PNG and once to turn it into plain
 * pixel data, which it parses for Screenshot::pixel().
 */
#include "testing/xvfb.h"

#include "testing/child_process.h"
#include "testing/temp_env.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace testing_support {

namespace {

constexpr const char* kScreen = "1280x800x24";

// Reads the display number Xvfb writes to its -displayfd pipe.
std::string read_display_number(int fd, ChildProcess& xvfb) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.find('\n') == std::string::npos) {
        // Worked out anew on each round, so partial reads and interrupted polls cannot stretch the
        // 30 s in total.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[32];
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    auto nl = got.find('\n');
    // Covers a timeout, an early end of the pipe and an empty line; the server's error output goes
    // into the message.
    if (nl == std::string::npos || nl == 0)
        throw std::runtime_error("Xvfb did not report a display: " + xvfb.stderr_text());
    return got.substr(0, nl);
}

std::string image_magick(const char* tool) {
    // Prefer the packaged tool over anything earlier in PATH.
    std::string packaged = std::string("/usr/bin/") + tool;
    return ::access(packaged.c_str(), X_OK) == 0 ? packaged : std::string(tool);
}

} // namespace

struct XvfbDisplay::Impl {
    std::string display;
    // Null when the display was borrowed; started_own() and the destructor go by this.
    std::unique_ptr<ChildProcess> server;
    ScopedEnv env;
};

XvfbDisplay::XvfbDisplay(bool always_own, const std::string& screen) : impl_(std::make_unique<Impl>()) {
    const char* current = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. A borrowed display keeps its own size, so `screen` has no
    // effect then.
    if (!always_own && current && *current) {
        impl_->display = current;
        return;
    }
    int fds[2];
    // Close-on-exec keeps both ends out of other child processes; the write end reaches Xvfb
    // through pass_fds as descriptor 3.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    constexpr int kChildFd = 3;
    try {
        impl_->server = std::make_unique<ChildProcess>(ChildOptions{
            .argv = {"Xvfb", "-displayfd", std::to_string(kChildFd), "-screen", "0", screen.empty() ? kScreen : screen,
                     "-nolisten", "tcp", "-br", "-noreset"},
            .pass_fds = {{fds[1], kChildFd}},
            .end_with_test = true,
        });
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    // The parent's write end is closed by now, so if Xvfb dies early the read ends at once instead
    // of after 30 s.
    try {
        impl_->display = read_display_number(fds[0], *impl_->server);
        // Xvfb reports only the number, so "99" becomes the display name ":99".
        impl_->display.insert(impl_->display.begin(), ':');
    } catch (...) {
        ::close(fds[0]);
        throw;
    }
    ::close(fds[0]);
    impl_->env.set("DISPLAY", impl_->display);
}

XvfbDisplay::~XvfbDisplay() {
    if (!impl_->server) return;
    // Asks the server to end, and kills it if it is still there after 5 s.
    impl_->server->kill(SIGTERM);
    if (!impl_->server->wait(std::chrono::seconds(5))) impl_->server->kill_and_wait();
}

const std::string& XvfbDisplay::display() const {
    return impl_->display;
}

bool XvfbDisplay::started_own() const {
    return impl_->server != nullptr;
}

XvfbDisplay* GuiTest::display_ = nullptr;

void GuiTest::SetUpTestSuite() {
    // Runs for each suite, but only the first one creates the display and registers its removal.
    if (display_) return;
    display_ = new XvfbDisplay();
    // One display for every suite of the process: Tk keeps its connection to
    // a display after an interpreter goes, and a later suite's window on a
    // display of its own would find that connection dead. It ends with the
    // process.
    std::atexit([] {
        delete display_;
        display_ = nullptr;
    });
}

// Left empty on purpose: the display must outlive the suite.
void GuiTest::TearDownTestSuite() {}

const std::string& GuiTest::display() {
    // Valid only after SetUpTestSuite() has run, as the pointer is null before that.
    return display_->display();
}

WindowManager::WindowManager() {
    process_ = std::make_unique<ChildProcess>(ChildOptions{.argv = {"openbox", "--sm-disable"}, .end_with_test = true});
    // The manager names its own window on the root window once it manages.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        auto check = run_process({.argv = {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}});
        if (check.out.find("window id") != std::string::npos) return;
        // If openbox has already exited, there is no point in waiting out the deadline, and the
        // error below is thrown at once.
        if (!process_->running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("openbox did not come up: " + process_->stderr_text());
}

WindowManager::~WindowManager() {
    if (!process_) return;
    process_->kill(SIGTERM);
    if (!process_->wait(std::chrono::seconds(5))) process_->kill_and_wait();
}

void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

Rgb Screenshot::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("pixel outside the screenshot");
    // Rows are stored one after another with 3 bytes per pixel: in a picture 1280 wide, pixel (2,
    // 1) starts at (1 * 1280 + 2) * 3 = 3846.
    std::size_t i = (static_cast<std::size_t>(y) * width_ + x) * 3;
    return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

std::filesystem::path screenshot_dir() {
    const char* bin = std::getenv("PROJECT_BINARY_DIR");
    auto dir = (bin && *bin ? std::filesystem::path(bin) : std::filesystem::temp_directory_path()) / "screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

Screenshot take_screenshot(const std::filesystem::path& png, const std::string& window) {
    if (png.has_parent_path()) std::filesystem::create_directories(png.parent_path());
    // Tests of one suite run in parallel processes and may name the same picture:
    // each reads back its own file, which takes the picture's name only when read.
    const std::filesystem::path own = png.string() + "." + std::to_string(::getpid()) + ".png";
    auto shot = run_process({.argv = {image_magick("import"), "-window", window, "png:" + own.string()}});
    if (shot.status != ExitStatus{0, 0}) throw std::runtime_error("import failed: " + shot.err);
    // Depth 8 with the alpha channel off gives exactly three bytes per pixel, which the size check
    // below relies on.
    auto pixels =
        run_process({.argv = {image_magick("convert"), own.string(), "-depth", "8", "-alpha", "off", "ppm:-"}});
    if (pixels.status != ExitStatus{0, 0}) {
        std::filesystem::remove(own);
        throw std::runtime_error("convert failed: " + pixels.err);
    }
    // Both names are in the same folder, so the rename puts the finished picture in place in one
    // step, replacing an older one.
    std::filesystem::rename(own, png);

    // Binary PPM: "P6" width height maxval, each followed by one white space, then RGB bytes.
    const std::string& p = pixels.out;
    std::size_t pos = 0;
    // Skips white space and comments from '#' to the end of the line, then returns the next word.
    // `pos` is left on the white space after it.
    auto token = [&]() {
        while (pos < p.size()) {
            if (p[pos] == '#') {
                while (pos < p.size() && p[pos] != '\n') ++pos;
            } else if (std::isspace(static_cast<unsigned char>(p[pos]))) {
                ++pos;
            } else {
                break;
            }
        }
        std::size_t start = pos;
        while (pos < p.size() && !std::isspace(static_cast<unsigned char>(p[pos]))) ++pos;
        return p.substr(start, pos - start);
    };
    if (token() != "P6") throw std::runtime_error("screenshot is not a binary PPM");
    Screenshot s;
    s.width_ = std::stoi(token());
    s.height_ = std::stoi(token());
    if (std::stoi(token()) != 255) throw std::runtime_error("screenshot is not 8-bit");
    // Steps over exactly one white space. Calling token() again would skip pixel bytes that happen
    // to equal a space or a line break.
    ++pos;
    // For 1280x800 this is 3072000 bytes. The cast comes first so that the product is not computed
    // in int.
    std::size_t need = static_cast<std::size_t>(s.width_) * s.height_ * 3;
    if (p.size() < pos + need) throw std::runtime_error("screenshot is truncated");
    s.rgb_.assign(p.begin() + static_cast<std::ptrdiff_t>(pos), p.begin() + static_cast<std::ptrdiff_t>(pos + need));
    s.png_ = png;
    return s;
}

} // namespace testing_support
