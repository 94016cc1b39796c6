// The Tcl/Tk binding under a real Tk on Xvfb.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <thread>
#include <vector>

#include "testing/ci_skip.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/clipboard.h"
#include "tk/commands.h"
#include "tk/dialogs.h"
#include "tk/fonts.h"
#include "tk/handle.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "tk/ui.h"

namespace {

using testing_support::GuiTest;

class TkBinding : public GuiTest {
protected:
    void SetUp() override { interp_ = std::make_unique<tk::Interp>(); }
    void TearDown() override { interp_.reset(); }
    std::unique_ptr<tk::Interp> interp_;
};

int pavo_command_count() {
    return static_cast<int>(tk::call({"info", "commands", "::pavo::cmd*"}).list().size());
}

TEST_F(TkBinding, UserTextWithTclSyntaxIsPassedLiterally) {
    testing_support::TempDir dir;
    auto marker = (dir / "ran").string();
    const std::vector<std::string> texts = {
        "[exec touch " + marker + "]", "{unbalanced", "}", "back\\slash \\n", "$env(HOME)", "-text", "a;b\nc \"q\"",
    };
    tk::call({"label", ".l"});
    tk::call({"text", ".t"});
    for (const auto& text : texts) {
        tk::call({".l", "configure", "-text", text});
        EXPECT_EQ(tk::call({".l", "cget", "-text"}).str(), text);
        tk::call({".t", "delete", "1.0", "end"});
        tk::call({".t", "insert", "1.0", text});
        EXPECT_EQ(tk::call({".t", "get", "1.0", "end-1c"}).str(), text);
        EXPECT_GT(tk::font_measure("TkDefaultFont", text + "x"), 0);
        tk::clipboard_set(text);
        EXPECT_EQ(tk::clipboard_get().value_or("<none>"), text);
    }
    tk::update();
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// ttk's scripts are read with the first themed widget or call, not while Tk
// starts: before it the named fonts stand and no themed class has a binding;
// then every way in (a widget, the style command, a procedure of the scripts)
// works as in a Tk that read them at once.
TEST_F(TkBinding, ThemedWidgetsWorkFromTheirFirstUseThoughTheirScriptsAreReadThen) {
    for (const char* name : {"TkDefaultFont", "TkTextFont", "TkFixedFont", "TkMenuFont", "TkHeadingFont"})
        EXPECT_NO_THROW(tk::call({"font", "actual", name})) << name;
    const std::string library = tk::call({"set", "::ttk::library"}).str();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(library) / "ttk.tcl")) << library;
    const std::vector<std::string> path = tk::call({"set", "::auto_path"}).str_list();
    EXPECT_NE(std::find(path.begin(), path.end(), library), path.end());
    EXPECT_EQ(std::find(path.begin(), path.end(), std::string()), path.end()) << "no empty folder searched";
    EXPECT_EQ(tk::call({"bind", "TButton"}).str(), "") << "read before any use";
    struct Way {
        const char* what;
        std::vector<std::string> words;
        std::string expected;
    };
    for (const Way& way : std::vector<Way>{
             {"a widget", {"ttk::button", ".themed", "-text", "好"}, ".themed"},
             {"the style command", {"ttk::style", "theme", "use"}, "default"},
             {"a procedure of the scripts", {"ttk::themes"}, ""},
         }) {
        SCOPED_TRACE(way.what);
        interp_.reset();
        interp_ = std::make_unique<tk::Interp>();
        tk::Args words;
        for (const std::string& word : way.words) words.emplace_back(word);
        const std::string result = tk::call(words).str();
        if (!way.expected.empty()) EXPECT_EQ(result, way.expected);
        else EXPECT_NE(result.find("clam"), std::string::npos) << result;
        EXPECT_NE(tk::call({"bind", "TButton"}).str(), "") << "the scripts were read";
        EXPECT_EQ(tk::call({"ttk::label", ".label", "-text", "x"}).str(), ".label");
        EXPECT_EQ(tk::call({"winfo", "class", ".label"}).str(), "TLabel");
    }
    tk::call({"ttk::progressbar", ".bar", "-maximum", 100});
    tk::call({".bar", "configure", "-value", 40});
    EXPECT_EQ(tk::call({".bar", "cget", "-value"}).to_double(), 40);
}

// An error in an event handler is reported on standard error, never in a
// dialog of Tk's own that could stand behind the window's dialogs.
TEST_F(TkBinding, ABackgroundErrorOpensNoDialog) {
    ::testing::internal::CaptureStderr();
    tk::call({"after", "idle", "error {a handler failed}"});
    tk::update();
    tk::update();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[pavo-tk] background error: a handler failed"), std::string::npos) << said;
    EXPECT_EQ(tk::call({"winfo", "exists", ".bgerrorDialog"}).str(), "0");
    EXPECT_EQ(tk::call({"winfo", "children", "."}).str(), "");
}

// A message to another program's window that is gone (a drag source that quit
// mid-drop) is no reason to end: the program goes on.
TEST_F(TkBinding, AMessageToAWindowThatIsGoneLeavesTheProgramRunning) {
    Display* display = Tk_Display(Tk_MainWindow(interp_->raw()));
    // An id of another client's range that no window has.
    const Window gone = (XRootWindow(display, 0) & ~0xfffffUL) + 0x3ffff0;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gone;
    event.xclient.format = 32;
    XSendEvent(display, gone, False, NoEventMask, &event);
    XSync(display, False);
    tk::update();
    EXPECT_EQ(tk::call({"winfo", "exists", "."}).str(), "1");
}

TEST_F(TkBinding, CallErrorsCarryTheTclMessage) {
    try {
        tk::call({"no_such_command_here", "x"});
        FAIL() << "expected tk::Error";
    } catch (const tk::Error& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_command_here"), std::string::npos);
    }
    EXPECT_FALSE(tk::try_call({".nowindow", "cget", "-text"}).has_value());
}

TEST_F(TkBinding, CallsFromAnotherThreadAreRefused) {
    bool refused = false;
    std::thread([&] {
        try {
            tk::call({"set", "x", "1"});
        } catch (const std::logic_error&) {
            refused = true;
        }
        // The refused call's arguments gave this thread Tcl's per-thread data.
        Tcl_FinalizeThread();
    }).join();
    EXPECT_TRUE(refused);
}

TEST_F(TkBinding, PostsFromEightThreadsRunOnTheUiThreadInPerThreadOrder) {
    constexpr int kThreads = 8, kPosts = 10000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> off_thread{0};
    int done = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                ASSERT_TRUE(tk::post([&, t, i] {
                    if (!tk::on_ui_thread()) ++off_thread;
                    seen[t].push_back(i);
                    ++done;
                }));
            }
        });
    }
    for (auto& w : workers) w.join();
    while (done < kThreads * kPosts) tk::pump(10);
    EXPECT_EQ(off_thread.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPosts));
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST_F(TkBinding, PostsAfterTheWindowIsGoneAreDropped) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(tk::post([ran] { ++*ran; })); // queued, never processed
    interp_.reset();
    EXPECT_EQ(ran->load(), 0);
    bool accepted = true;
    std::thread([&] { accepted = tk::post([ran] { ++*ran; }); }).join();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(ran->load(), 0);
    // A new interpreter does not run work queued for the old one.
    interp_ = std::make_unique<tk::Interp>();
    tk::update();
    EXPECT_EQ(ran->load(), 0);
}

TEST_F(TkBinding, PostForADestroyedWidgetIsDropped) {
    tk::call({"frame", ".f"});
    auto h = tk::Handle::of(".f");
    int ran = 0;
    std::thread([&] { tk::post(h, [&] { ++ran; }); }).join();
    tk::call({"destroy", ".f"});
    tk::update();
    EXPECT_EQ(ran, 0);
    tk::call({"frame", ".f"});
    auto h2 = tk::Handle::of(".f");
    std::thread([&] { tk::post(h2, [&] { ++ran; }); }).join();
    tk::update();
    EXPECT_EQ(ran, 1);
}

// A text widget that scrolls asks the server to copy what stays in view and
// waits, in the middle of drawing, for the server's answer, servicing window
// events alone. Work posted from another thread ran there, and work that
// drew at once (servicing window events itself, the answer among them) took
// that answer first: the text waited for good and the program spun. Posted
// work waits for the loop.
TEST_F(TkBinding, PostedWorkWaitsWhileATextScrolls) {
    tk::call({"text", ".t", "-height", 8, "-width", 30});
    for (int i = 0; i < 200; ++i) tk::call({".t", "insert", "end", "line " + std::to_string(i) + "\n"});
    tk::call({"pack", ".t"});
    tk::update();
    // The old form hung in the scroll below: the test ends the process,
    // saying so, rather than wait for ctest's limit.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (finished.load()) return;
        std::fprintf(stderr, "the scrolled text still waited for the server 20 s later\n");
        std::_Exit(1);
    });
    int ran = 0, inside_drawing = 0;
    bool drawing = false;
    std::thread([&] {
        ASSERT_TRUE(tk::post([&] {
            ++ran;
            if (drawing) ++inside_drawing;
            // Draws at once: the window events that paint, a copy's answer
            // among them, are handled here and now.
            ClientData previous = nullptr;
            Tk_RestrictProc* proc = Tk_RestrictEvents(
                [](ClientData, XEvent* e) { return e->type == NoExpose ? TK_DISCARD_EVENT : TK_PROCESS_EVENT; },
                nullptr, &previous);
            XSync(Tk_Display(Tk_MainWindow(tk::interp())), False);
            while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_DONT_WAIT)) {}
            ClientData ignored = nullptr;
            Tk_RestrictEvents(proc, previous, &ignored);
        }));
    }).join();
    drawing = true;
    tk::call({".t", "yview", "scroll", 3, "units"});
    tk::call({"update", "idletasks"});
    drawing = false;
    EXPECT_EQ(inside_drawing, 0) << "the posted work ran while the text drew";
    tk::update();
    EXPECT_EQ(ran, 1) << "the posted work ran once the loop turned";
    EXPECT_EQ(tk::call({".t", "index", "@0,0"}).str(), "4.0") << "the text shows the lines it scrolled to";
    finished = true;
    watchdog.join();
}

TEST_F(TkBinding, HandleKnowsLivenessAndLosesItsPropertiesOnDestroy) {
    tk::call({"frame", ".f"});
    tk::call({"frame", ".f.child"});
    auto parent = tk::Handle::of(".f");
    auto child = tk::Handle::of(".f.child");
    child.set("wheel_bound", true);
    int cleaned = 0;
    child.on_destroy([&] { ++cleaned; });
    EXPECT_TRUE(child.get_or("wheel_bound", false));
    EXPECT_TRUE(tk::Handle::of(".f.child") == child);

    tk::call({"destroy", ".f"}); // the child goes with its parent
    EXPECT_FALSE(parent.alive());
    EXPECT_FALSE(child.alive());
    EXPECT_FALSE(child.has("wheel_bound"));
    EXPECT_EQ(cleaned, 1);
    child.set("late", 1);
    EXPECT_FALSE(child.has("late"));

    tk::call({"frame", ".f"});
    auto again = tk::Handle::of(".f");
    EXPECT_TRUE(again.alive());
    EXPECT_FALSE(again == parent);
    EXPECT_FALSE(tk::Handle::find(".nothing"));
}

TEST_F(TkBinding, BindingsReplaceAddAndBreak) {
    tk::call({"frame", ".f", "-width", 50, "-height", 50});
    tk::call({"pack", ".f"});
    tk::update();
    std::vector<std::string> order;
    tk::bind(".f", "<<Ping>>", [&](const tk::Event&) { order.push_back("first"); });
    tk::bind(".f", "<<Ping>>", [&](const tk::Event&) { order.push_back("replaced"); });
    tk::bind(
        ".f", "<<Ping>>", [&](const tk::Event& e) { order.push_back("added " + e.widget); }, true);
    tk::bind("Frame", "<<Ping>>", [&](const tk::Event&) { order.push_back("class"); });
    tk::call({"event", "generate", ".f", "<<Ping>>"});
    EXPECT_EQ(order, (std::vector<std::string>{"replaced", "added .f", "class"}));

    order.clear();
    tk::bind(".f", "<<Ping>>", [&](const tk::Event&) {
        order.push_back("stop");
        return tk::Flow::Break;
    });
    tk::call({"event", "generate", ".f", "<<Ping>>"});
    EXPECT_EQ(order, (std::vector<std::string>{"stop"}));
    tk::unbind("Frame", "<<Ping>>");

    // The commands made for a widget's bindings go with the widget.
    int before = pavo_command_count();
    tk::call({"destroy", ".f"});
    EXPECT_EQ(pavo_command_count(), before - 1);
}

TEST_F(TkBinding, CommandFailuresBecomeTclErrors) {
    auto name = tk::create_command([](const std::vector<tk::Value>& args) -> tk::Value {
        if (args.empty()) throw std::runtime_error("needs an argument");
        return tk::Value(tk::Arg(args[0].str() + "!").obj());
    });
    EXPECT_EQ(tk::call({name, "[x]"}).str(), "[x]!");
    EXPECT_THROW(tk::call({name}), tk::Error);
    tk::delete_command(name);
    EXPECT_THROW(tk::call({name, "a"}), tk::Error);
}

TEST_F(TkBinding, TimersRunInDueOrderAndCanBeCancelled) {
    std::vector<std::string> order;
    tk::after(30, [&] { order.push_back("30"); });
    tk::after(0, [&] { order.push_back("0a"); });
    tk::after(0, [&] { order.push_back("0b"); });
    auto cancelled = tk::after(0, [&] { order.push_back("cancelled"); });
    auto idle = tk::after_idle([&] { order.push_back("idle"); });
    EXPECT_TRUE(tk::timer_pending(cancelled));
    tk::after_cancel(cancelled);
    EXPECT_FALSE(tk::timer_pending(cancelled));
    tk::after_cancel(987654); // unknown ids are ignored
    tk::update_idletasks();
    EXPECT_EQ(order, (std::vector<std::string>{"idle"}));
    EXPECT_FALSE(tk::timer_pending(idle));
    while (order.size() < 4) tk::pump(10);
    EXPECT_EQ(order, (std::vector<std::string>{"idle", "0a", "0b", "30"}));
}

TEST_F(TkBinding, WindowsUiFontFallsBackToTheInstalledCjkFont) {
    EXPECT_EQ(tk::resolve_family("Microsoft YaHei UI"), "Noto Sans CJK SC");
    EXPECT_EQ(tk::resolve_family("DejaVu Sans"), "DejaVu Sans");
    tk::font_create("PavoTestFont", "Microsoft YaHei UI", -14, "bold");
    EXPECT_EQ(tk::call({"font", "actual", "PavoTestFont", "-family"}).str(), "Noto Sans CJK SC");
    EXPECT_GT(tk::font_measure("PavoTestFont", "新建任务"), tk::font_measure("PavoTestFont", "新"));
    EXPECT_GT(tk::font_linespace("PavoTestFont"), 14);
    auto desc = tk::font_description("Microsoft YaHei UI", 12, {"bold"});
    EXPECT_EQ(tk::Value(tk::Arg(desc).obj()).list().size(), 3u);
}

// A CJK font's glyph table alone is some 1 MB: fonts no widget uses any more
// are closed, not kept open by the dozen for the rest of the session.
TEST_F(TkBinding, FontsNoWidgetUsesAreClosed) {
    auto in_use = [] {
        const struct mallinfo2 heap = ::mallinfo2();
        return static_cast<long>(heap.uordblks + heap.hblkhd);
    };
    auto show_sizes = [](int from, int count) {
        for (int size = from; size < from + count; ++size) {
            const std::string name = ".cjk" + std::to_string(size);
            tk::call(
                {"label", name, "-text", "新建任务 abc", "-font", tk::font_description("Noto Sans CJK SC", -size)});
            tk::call({"pack", name});
        }
        tk::call({"update"});
        for (int size = from; size < from + count; ++size) tk::call({"destroy", ".cjk" + std::to_string(size)});
        tk::call({"update"});
    };
    show_sizes(40, 1); // the display's first font and Tk's own tables
    const long before = in_use();
    show_sizes(10, 20);
    EXPECT_LT(in_use() - before, 6L << 20) << "twenty fonts, each shown once and then left";
}

class FakeDialogs : public tk::Dialogs {
public:
    std::optional<std::string> open_file(const tk::FileDialogOptions& o) override { return "/picked/" + o.title; }
    std::vector<std::string> open_files(const tk::FileDialogOptions&) override { return {"/a", "/b"}; }
    std::optional<std::string> save_file(const tk::FileDialogOptions&) override { return std::nullopt; }
    std::optional<std::string> choose_folder(const tk::FileDialogOptions&) override { return "/dir"; }
    std::string message_box(const std::string&, const std::string&, tk::MessageIcon, tk::MessageButtons,
                            const std::string&) override {
        return "ok";
    }
};

TEST_F(TkBinding, DialogsCanBeReplaced) {
    tk::set_default_dialogs([] { return std::make_unique<FakeDialogs>(); });
    EXPECT_EQ(tk::dialogs().open_file({.title = "x"}).value_or(""), "/picked/x");
    EXPECT_EQ(tk::dialogs().message_box("Pavo", "hi", tk::MessageIcon::Info, tk::MessageButtons::Ok, ""), "ok");
    tk::set_default_dialogs(nullptr);
    EXPECT_NE(dynamic_cast<tk::TkDialogs*>(&tk::dialogs()), nullptr);
}

// The resident memory of this process, in KiB.
long resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Text widgets that held many tagged lines and are destroyed leave their
// memory free, and it goes back to the system: Tcl keeps none of it.
TEST_F(TkBinding, TheMemoryOfDestroyedTextsGoesBackToTheSystem) {
    tk::give_back_freed_memory();
    const long before = resident_kb();
    long standing = 0;
    for (int t = 0; t < 4; ++t) {
        const std::string text = ".t" + std::to_string(t);
        tk::call({"text", text});
        // As the Markdown view writes: many tagged pieces per insert.
        for (int call = 0; call < 400; ++call) {
            tk::Args words{text, "insert", "end"};
            for (int i = 0; i < 200; ++i) {
                words.emplace_back("line " + std::to_string(call * 200 + i) + " with some words\n");
                words.emplace_back("tag" + std::to_string(i % 50));
            }
            tk::call(words);
        }
        standing = std::max(standing, resident_kb() - before);
        tk::call({"destroy", text});
    }
    tk::update();
    tk::give_back_freed_memory();
    const long after = resident_kb();
    ASSERT_GT(before, 0);
    ASSERT_GT(standing, 16 * 1024) << "a text took only " << standing << " KiB";
    EXPECT_LT(after - before, standing / 3)
        << "before " << before << " KiB, standing " << standing << " KiB more, after " << after << " KiB";
}

// The file fontconfig gives a family's face from ("" when none); `style` is
// a fontconfig name suffix (":bold") or "".
std::string face_file(const std::string& family, const std::string& style) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>((family + style).c_str()));
    if (!pattern) return "";
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string file;
    FcChar8* path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) file = reinterpret_cast<char*>(path);
    if (match) FcPatternDestroy(match);
    return file;
}

// A font file is mapped into the process while Xft has a face of it open.
bool mapped(const std::string& file) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0) return true;
    return false;
}

// The fonts of destroyed widgets that Xft keeps open for a quick reopen (a
// CJK size some 1 MB with its glyph table) are closed once the freed memory
// is given back, as after a conversation is left: their face's file goes.
TEST_F(TkBinding, FontsOfDestroyedWidgetsAreClosedOnceTheMemoryIsGivenBack) {
    const std::string family = tk::resolve_family("Microsoft YaHei UI");
    const std::string file = face_file(family, ":bold");
    if (family.find("CJK") == std::string::npos || file.empty() || mapped(file))
        SKIP_UNLESS_CI() << "no bold CJK face of its own here (fonts-noto-cjk; " << family << ", " << file << ")";
    for (int px = 13; px <= 22; ++px) {
        const std::string label = ".cjk" + std::to_string(px);
        tk::call({"label", label, "-text", "第一节 粗体", "-font", tk::font_description(family, -px, {"bold"})});
        tk::call({"pack", label});
    }
    tk::update();
    ASSERT_TRUE(mapped(file)) << file;
    for (int px = 13; px <= 22; ++px) tk::call({"destroy", ".cjk" + std::to_string(px)});
    tk::update();
    // Xft still holds the last sizes closed, for a reopen.
    EXPECT_TRUE(mapped(file)) << file;
    tk::give_back_freed_memory();
    EXPECT_FALSE(mapped(file)) << file << " is still open";
    // A size used again opens as before.
    tk::call({"label", ".again", "-text", "第一节", "-font", tk::font_description(family, -16, {"bold"})});
    EXPECT_GT(tk::font_measure(tk::font_description(family, -16, {"bold"}), "第一节"), 0);
}

// The resident KiB of this process's mappings of `file`.
long mapped_resident_kb(const std::string& file) {
    std::ifstream smaps("/proc/self/smaps");
    long kb = 0;
    bool of_file = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind("Rss:", 0) == 0) {
            if (of_file) kb += std::stol(line.substr(4));
        } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                   line.find(' ') < line.find(':')) {
            of_file = line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0;
        }
    }
    return kb;
}

// Drawing thousands of Chinese characters reads their glyphs from the CJK
// face's file; once the text is gone and the memory given back, the process
// holds none of those pages, while the face stays open and draws on.
TEST_F(TkBinding, TheFontFilePagesALongTextReadAreLetGoOnceTheMemoryIsGivenBack) {
    const std::string family = tk::resolve_family("Microsoft YaHei UI");
    const std::string file = face_file(family, "");
    if (family.find("CJK") == std::string::npos || file.empty())
        SKIP_UNLESS_CI() << "no CJK face here (fonts-noto-cjk; " << family << ", " << file << ")";
    const std::string small = tk::font_description(family, -14);
    tk::call({"label", ".kept", "-text", "新建任务", "-font", small});
    tk::call({"pack", ".kept"});
    tk::update();
    tk::give_back_freed_memory();
    ASSERT_TRUE(mapped(file)) << file;
    const long before = mapped_resident_kb(file);

    std::string chinese;
    for (char32_t c = 0x4E00; c < 0x4E00 + 12000; ++c) {
        chinese += static_cast<char>(0xE0 | (c >> 12));
        chinese += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        chinese += static_cast<char>(0x80 | (c & 0x3F));
        if (c % 40 == 0) chinese += '\n';
    }
    tk::call({"text", ".long", "-font", tk::font_description(family, -28), "-width", "60", "-height", "400"});
    tk::call({".long", "insert", "end", chinese});
    tk::call({"pack", ".long"});
    tk::update();
    const long drawn = mapped_resident_kb(file);
    ASSERT_GT(drawn, before + 512) << "the text read only " << drawn - before << " KiB of " << file;

    tk::call({"destroy", ".long"});
    tk::update();
    tk::give_back_freed_memory();
    const long after = mapped_resident_kb(file);
    EXPECT_LT(after, before + (drawn - before) / 4)
        << file << ": " << before << " KiB before the text, " << drawn << " with it, " << after << " after";
    // The face still opens its glyphs: a new text measures and draws.
    ASSERT_TRUE(mapped(file)) << file;
    EXPECT_GT(tk::font_measure(small, "龘龗龖"), 0);
    tk::call({"label", ".again", "-text", "龘龗龖 后面还有", "-font", small});
    tk::call({"pack", ".again"});
    tk::update();
    EXPECT_EQ(tk::call({".kept", "cget", "-text"}).str(), "新建任务");
}

} // namespace
