#include "tests/support/gui_driver.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "ctk/options.h"
#include "pavo_base/text.h"
#include "testing/child_process.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

// Last: Xlib's macros (None, Bool, Status) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <tk.h>

namespace test_support::gui {

void run_x_tool(std::vector<std::string> argv, bool check_exit) {
    const std::string name = argv.empty() ? "" : argv.front();
    testing_support::ChildProcess p({.argv = std::move(argv)});
    wait_until([&] { return !p.running(); });
    auto st = p.wait(std::chrono::seconds(10));
    ASSERT_TRUE(st.has_value()) << name << " did not end";
    if (check_exit) {
        ASSERT_EQ(st->code, 0) << name << ": " << p.stderr_text();
    }
    tk::settle();
}

namespace {

// Puts every character of `text` the keyboard map lacks on a spare key, and
// lets the window take the new map in, before anything is typed. xdotool
// otherwise binds such a character (a full-width digit, a Chinese one) to a
// key just before pressing it, and a window on a busy machine that read the
// key before the new map lost or mistook it.
void map_characters_of(const std::string& text) {
    Tk_Window main = Tk_MainWindow(tk::interp());
    if (!main) return;
    Display* display = Tk_Display(main);
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(display, &low, &high);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per);
    if (!map) return;
    std::set<KeySym> mapped;
    std::vector<int> spare;
    for (int k = 0; k <= high - low; ++k) {
        bool empty = true;
        for (int j = 0; j < per; ++j)
            if (const KeySym sym = map[k * per + j]; sym != NoSymbol) {
                mapped.insert(sym);
                empty = false;
            }
        if (empty) spare.push_back(low + k);
    }
    XFree(map);
    bool changed = false;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = pavo_base::decode_utf8(text, at);
        if (c < 0x80) continue;
        const KeySym sym = c < 0x100 ? c : 0x1000000 | c;
        // One spare key stays for xdotool's own binding.
        if (mapped.contains(sym) || spare.size() < 2) continue;
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(display, spare.back(), 2, both, 1);
        spare.pop_back();
        mapped.insert(sym);
        changed = true;
    }
    if (!changed) return;
    // The map's notice is in the window's queue once the server answered.
    XSync(display, False);
    tk::settle();
}

} // namespace

void xdotool(std::vector<std::string> args) {
    if (!args.empty() && args.front() == "type") map_characters_of(args.back());
    args.insert(args.begin(), "xdotool");
    run_x_tool(std::move(args));
}

int root_x(const std::string& path) {
    return static_cast<int>(tk::call({"winfo", "rootx", path}).to_int());
}
int root_y(const std::string& path) {
    return static_cast<int>(tk::call({"winfo", "rooty", path}).to_int());
}
int width(const std::string& path) {
    return static_cast<int>(tk::call({"winfo", "width", path}).to_int());
}
int height(const std::string& path) {
    return static_cast<int>(tk::call({"winfo", "height", path}).to_int());
}

Point centre(const std::string& path) {
    tk::settle();
    return {root_x(path) + width(path) / 2, root_y(path) + height(path) / 2};
}

namespace {

// `mousemove --sync` waits for the pointer to move: one already there (the
// same button pressed again) would stall it.
bool pointer_at(Point at) {
    const auto xy = tk::call({"winfo", "pointerxy", "."}).str_list();
    return xy.size() == 2 && xy[0] == std::to_string(at.x) && xy[1] == std::to_string(at.y);
}

} // namespace

void move_pointer(Point at) {
    if (!pointer_at(at)) xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y)});
}

void move_to(const std::string& path, int dx, int dy) {
    // A window just opened may not be on the screen yet (a loaded server, a
    // manager placing it): its place is only known once it is.
    wait_until(
        [&] {
            auto shown = tk::try_call({"winfo", "viewable", path});
            return shown && shown->to_bool();
        },
        std::chrono::seconds(10));
    // On a loaded server a window can still be moving into its place (a popup
    // placed after it is mapped, a dialog the manager centres): the pointer
    // goes again to where the window is now until the window under it is the
    // one aimed at (or one of its own parts). A point another window covers
    // on purpose is clicked all the same once that wait is over.
    const auto aimed = [&](Point at) {
        auto under = tk::try_call({"winfo", "containing", std::to_string(at.x), std::to_string(at.y)});
        const std::string w = under ? under->str() : "";
        return w == path || (w.size() > path.size() && w.compare(0, path.size(), path) == 0 &&
                             (w[path.size()] == '.' || path == "."));
    };
    Point at{};
    wait_until(
        [&] {
            const Point c = centre(path);
            at = {c.x + dx, c.y + dy};
            move_pointer(at);
            return aimed(at);
        },
        std::chrono::seconds(5));
}

void click(const std::string& path, int dx, int dy) {
    move_to(path, dx, dy);
    xdotool({"click", "1"});
}

// On a busy machine a character typed through a keymap change of its own (a
// full-width digit, a Chinese one) can be lost: the entry is then put back as
// it was, its cursor where the click left it, and the text typed again, more
// slowly, until it holds as many characters as the typing should have made
// (an entry may show a character its own way).
void type_into(const std::string& entry_path, const std::string& text) {
    click(entry_path);
    wait_until([&] { return tk::call({"focus"}).str() == entry_path; });
    const auto before = tk::try_call({entry_path, "get"});
    const auto at = tk::try_call({entry_path, "index", "insert"});
    if (!before || !at) {
        xdotool({"type", "--delay", "15", text});
        return;
    }
    const auto length = [](const std::string& s) { return tk::call({"string", "length", s}).str(); };
    const std::string expected = std::to_string(std::stoul(length(before->str())) + std::stoul(length(text)));
    const auto typed = [&] { return tk::call({entry_path, "get"}).str(); };
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            tk::call({entry_path, "delete", "0", "end"});
            tk::call({entry_path, "insert", "0", before->str()});
            tk::call({entry_path, "icursor", at->str()});
        }
        xdotool({"type", "--delay", std::to_string(15 + 45 * attempt), text});
        if (wait_until([&] { return length(typed()) == expected; }, std::chrono::seconds(20))) return;
    }
    ADD_FAILURE() << "typed " << text << " into " << entry_path << ", which holds " << typed();
}

void focus(const std::string& path) {
    tk::call({"focus", "-force", path});
    wait_until([&] { return tk::call({"focus"}).str() == path; });
}

std::vector<std::string> widget_paths(const std::string& path) {
    std::vector<std::string> out, stack{path};
    while (!stack.empty()) {
        std::string w = std::move(stack.back());
        stack.pop_back();
        auto children = tk::try_call({"winfo", "children", w});
        out.push_back(std::move(w));
        if (!children) continue;
        const auto list = children->str_list();
        for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

std::vector<std::string> label_texts(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& l : widgets_in<ctk::CTkLabel>(path)) out.push_back(l->text());
    return out;
}

std::vector<std::shared_ptr<ctk::Widget>> widgets_showing(const std::string& path, const std::string& text) {
    std::vector<std::shared_ptr<ctk::Widget>> out;
    for (const std::string& p : widget_paths(path)) {
        auto w = ctk::Widget::find(p);
        if (!w) continue;
        try {
            if (ctk::opt_text("text", w->cget("text")) == text) out.push_back(w);
        } catch (...) {} // a widget without a text
    }
    return out;
}

std::string tk_label_texts(const std::string& path) {
    std::string texts;
    for (const std::string& w : widget_paths(path))
        if (tk::call({"winfo", "class", w}).str() == "Label")
            if (auto t = tk::try_call({w, "cget", "-text"}); t && !t->str().empty()) texts += t->str() + "\n";
    return texts;
}

void save_screenshot(const std::string& name, const std::string& window_id) {
    tk::settle();
    testing_support::take_screenshot(testing_support::screenshot_dir() / name, window_id);
}

} // namespace test_support::gui
