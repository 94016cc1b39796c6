// The assistant view's drawing held on the screen: a step's, a layout's and
// the chat page's moves (see the README).
#include <tk.h>

#include <memory>
#include <vector>

#include "pavo_ui/markdown_message.h"
#include "platform_window/window.h"
#include "tk/tk.h"

namespace pavo_ui::markdown_message {

namespace {

// A held redraw is under way: while it is, Tk lets only the events that
// paint through.
bool inside_held_redraw() {
    ClientData arg = nullptr;
    Tk_RestrictProc* current = Tk_RestrictEvents(nullptr, nullptr, &arg);
    ClientData ignored = nullptr;
    Tk_RestrictEvents(current, arg, &ignored);
    return current != nullptr;
}

// Keeps the search of the X queue going without taking an event: notes a
// key or button press.
Bool note_user_press(Display*, XEvent* event, XPointer found) {
    if (event->type == KeyPress || event->type == ButtonPress) *reinterpret_cast<bool*>(found) = true;
    return False;
}

} // namespace

bool user_input_waiting() {
    Tk_Window main = tk::on_ui_thread() && tk::has_interp() ? Tk_MainWindow(tk::interp()) : nullptr;
    Display* x = main ? Tk_Display(main) : nullptr;
    if (!x) return false;
    // Reads what the server has sent and looks through Xlib's queue; the
    // events stay where they are for Tk.
    bool found = false;
    XEvent event;
    XCheckIfEvent(x, &event, note_user_press, reinterpret_cast<XPointer>(&found));
    return found;
}

bool PavoMarkdown::input_waiting() const {
    return user_input_waiting();
}

void PavoMarkdown::after_step() {
    // A step's redraw maps the tables, pictures and code headers it brought
    // into view and moves those it scrolled, and each draws itself once Tk
    // has read the exposure that follows: for those milliseconds the screen
    // showed their places (and all below the newest of them) empty, what a
    // screen grab or a compositor took in one picture of twelve while a long
    // answer streamed. The redraw and what it exposes are drawn while the
    // server serves only the window. A view being made shows nothing yet.
    if (auto mapped = tk::try_call({"winfo", "ismapped", tb()}); mapped && mapped->to_bool()) redraw_own_held();
}

void PavoMarkdown::redraw_own_held() {
    redraw_held([this] {
        return std::vector<std::shared_ptr<ctk_markdown::CTkMarkdown>>{
            std::static_pointer_cast<ctk_markdown::CTkMarkdown>(shared_from_this())};
    });
}

void PavoMarkdown::lay_out() {
    // Laid out to be measured: on the screen, drawn held (after_step says why).
    if (auto mapped = tk::try_call({"winfo", "ismapped", tb()}); mapped && mapped->to_bool()) redraw_own_held();
    else tk::update_idletasks();
}

void PavoMarkdown::redraw_held(const std::function<std::vector<std::shared_ptr<ctk_markdown::CTkMarkdown>>()>& views,
                               const std::function<void()>& then) {
    auto redraw = [&views, &then] {
        tk::try_call({"update", "idletasks"});
        if (then) {
            then();
            tk::try_call({"update", "idletasks"});
        }
        for (const auto& view : views()) {
            view->place_windows();
            view->redraw_shown_part();
        }
        tk::try_call({"update", "idletasks"});
    };
    // One asked for while another is drawn (a view's <Configure> handled
    // among the exposures the outer one waits for) is drawn within it: the
    // server takes no count of holds, and the inner one's end let it go
    // while the outer one still drew.
    if (inside_held_redraw()) {
        redraw();
        return;
    }
    platform_window::uncover_and_repaint(redraw, 60, false);
}

} // namespace pavo_ui::markdown_message
