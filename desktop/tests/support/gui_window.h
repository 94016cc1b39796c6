// The start of most window tests: a display (one for the suite), a fresh HOME
// for each test with the account files read from it, the window's options
// pointing at that home, and the few things a test adds to it (a signed-in
// user, the account service's address, the composer's icons, answered dialogs).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pavo_app/main_window/app.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

namespace test_support {

class PavoWindowTest : public testing_support::GuiTest {
protected:
    testing_support::TempHome home;
    std::filesystem::path program = home.home() / "program";

    // Reads the account files from this test's home. A fixture that adds its
    // own set-up calls this first.
    void SetUp() override;

    // The window's options: this home's data folders and `program` as its folder, no log.
    pavo_app::main_window::App::Options options() const;

    // Saves a signed-in user with this id and token.
    static void sign_in(int user_id, const std::string& token = "t");
    // Points the window's account requests at `base_url`.
    static void use_account_service(const std::string& base_url);
    // Copies the composer's send and pause icons to where the window looks for them.
    void install_composer_icons() const;

public:
    // Waits until the window has shown itself (failing the test when it does
    // not) and lets Tk settle.
    static void reveal(pavo_app::main_window::App& app);
    // `reveal` after building the window with the program's composer (the
    // composer extension's; the window alone has only the plain one).
    static void build_and_reveal(pavo_app::main_window::App& app);
    // Puts the program's composer in place, as the extension list does.
    static void use_program_composer(pavo_app::main_window::App& app);
    // Installs the program's extensions with those named in `failing`
    // (comma-separated) failing at install, as missing modules would; what
    // the installs printed.
    static std::string install_extensions_failing(pavo_app::main_window::App& app, const char* failing);
    // The conversation shown gets a question and its read-only answer, and
    // the chat page draws them (in the web view, its page then runs).
    static void show_question_and_answer(pavo_app::main_window::App& app);

protected:
    // Saves a picture of the window under the build folder's screenshots.
    static void screenshot(pavo_app::main_window::App& app, const std::string& name);
};

// Tk and a window on it for one test's scope, built with the program's
// composer and shown (the test fails when the window does not show itself);
// `prepare`, when given, adds to the window before it is built. Tk's interpreter comes first and goes last.
struct ShownWindow {
    explicit ShownWindow(pavo_app::main_window::App::Options options,
                         const std::function<void(pavo_app::main_window::App&)>& prepare = nullptr);
    tk::Interp interp;
    pavo_app::main_window::App app;
};

// Message boxes and file pickers answered at once: every box is kept, the
// pickers give what the test put here.
struct RecordingDialogs : tk::Dialogs {
    struct Box {
        std::string title, text;
        tk::MessageIcon icon;
    };
    std::vector<Box> boxes;
    std::vector<std::string> files;    // what "open files" gives
    std::optional<std::string> folder; // what "choose folder" gives
    std::string answer = "ok";         // what every message box answers

    std::optional<std::string> open_file(const tk::FileDialogOptions&) override { return std::nullopt; }
    std::vector<std::string> open_files(const tk::FileDialogOptions&) override { return files; }
    std::optional<std::string> save_file(const tk::FileDialogOptions&) override { return std::nullopt; }
    std::optional<std::string> choose_folder(const tk::FileDialogOptions&) override { return folder; }
    std::string message_box(const std::string& title, const std::string& message, tk::MessageIcon icon,
                            tk::MessageButtons, const std::string&) override {
        boxes.push_back({title, message, icon});
        return answer;
    }
    // The texts of the boxes shown, in order.
    std::vector<std::string> texts() const;
};

// The window option that makes `answering` the dialogs of a window: each
// dialog the window opens goes to it (it must outlive the window).
std::function<std::unique_ptr<tk::Dialogs>()> dialogs_of(tk::Dialogs& answering);

// RecordingDialogs for the windows whose options are made while it lives
// (PavoWindowTest::options); Tk's own dialogs are in use again after it.
class ScopedDialogs {
public:
    ScopedDialogs();
    ~ScopedDialogs();
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;
    RecordingDialogs& operator*() const { return *dialogs_; }
    RecordingDialogs* operator->() const { return dialogs_.get(); }

    // The recorder the windows of this test are given, or null.
    static RecordingDialogs* current();

private:
    std::unique_ptr<RecordingDialogs> dialogs_;
    RecordingDialogs* previous_;
};

// Reads the screen along the four edges of the shown top-level `toplevel`
// (a dialog with rounded corners of `radius`), between its corners: every
// pixel there must be `colour` ("#rrggbb"), so no line runs along one edge
// alone. Names the first pixels that differ, edge by edge; empty when none.
std::vector<std::string> edge_pixels_unlike(const std::string& toplevel, const std::string& colour, int radius);

// For its lifetime, the window's desktop as a test asks: the bare X server, or
// a window manager (openbox) running; the test's failures then say which.
class BareOrOpenbox {
public:
    explicit BareOrOpenbox(bool openbox);

private:
    ::testing::ScopedTrace trace_;
    std::unique_ptr<testing_support::WindowManager> manager_;
};

// `Fixture` with a window manager (openbox) running through each test.
template <class Fixture>
class UnderOpenbox : public Fixture {
protected:
    std::unique_ptr<testing_support::WindowManager> manager;
    void SetUp() override {
        Fixture::SetUp();
        manager = std::make_unique<testing_support::WindowManager>();
    }
    void TearDown() override {
        manager.reset();
        Fixture::TearDown();
    }
};

} // namespace test_support
