// A display for `gui`-labelled tests. When the test has no DISPLAY, a private
// Xvfb (1280x800, 24-bit, black root) is started on a display number the server
// picks itself, so tests running in parallel never share one; DISPLAY points
// at it for the fixture's lifetime and the server is stopped afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class XvfbDisplay {
public:
    // Uses the test's DISPLAY when it has one (unless `always_own`), else starts Xvfb
    // with a screen of `screen` ("WIDTHxHEIGHTxDEPTH"; the project's size when empty).
    // Throws std::runtime_error when Xvfb cannot be started.
    explicit XvfbDisplay(bool always_own = false, const std::string& screen = "");
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& display() const; // ":N"
    bool started_own() const;           // true when this object runs the server

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Base fixture for GUI tests: one display for the whole suite.
class GuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static const std::string& display();

private:
    static XvfbDisplay* display_;
};

class ChildProcess;

// A window manager (openbox, as on a user's desktop) on the current DISPLAY for
// the object's lifetime; up once it has named itself on the root window.
// Throws std::runtime_error when it does not come up.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    std::unique_ptr<ChildProcess> process_;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
void PrintTo(const Rgb& c, std::ostream* os);

// A picture of a window (by default the whole screen) on the current DISPLAY.
class Screenshot {
public:
    int width() const { return width_; }
    int height() const { return height_; }
    const std::filesystem::path& png() const { return png_; } // the saved PNG, to look at
    Rgb pixel(int x, int y) const;                            // throws std::out_of_range outside the picture

private:
    friend Screenshot take_screenshot(const std::filesystem::path&, const std::string&);
    int width_ = 0, height_ = 0;
    std::vector<std::uint8_t> rgb_;
    std::filesystem::path png_;
};

// Saves a PNG of `window` ("root" or an X window id) with ImageMagick's `import`
// and loads its pixels. Throws std::runtime_error when the capture fails.
Screenshot take_screenshot(const std::filesystem::path& png, const std::string& window = "root");

// Where tests keep the pictures they take to be looked at: `screenshots/` in the
// build folder ($PROJECT_BINARY_DIR), else in the temp folder. Never the sources:
// the few pictures the README shows are copied to docs/screenshots/ on purpose.
std::filesystem::path screenshot_dir();

} // namespace testing_support
