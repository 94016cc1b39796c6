// Keys typed in the chat window where nothing takes text reach the composer:
// the conversation page (the web view's surface, or the widget view's
// read-only boxes) keeps the keys it uses (copying, selecting, arrows,
// paging, Home/End, Escape) and hands over those that type.
#include "pavo_app/composer/composer.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform_window/desktop.h"
#include "platform_window/window.h"
#include <tk.h>
#include "tk/commands.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace pavo_app::composer {
namespace {

// The tag put first on the box's bindings while keys wait for the page.
constexpr const char* kHeldTag = "PavoComposerHeld";
// The tag before the box's own bindings that drops keys while it is hidden.
constexpr const char* kShownTag = "PavoComposerShown";
// The tag before the box's own bindings that keeps a drag begun elsewhere
// from selecting in it.
constexpr const char* kDragTag = "PavoComposerDrag";
// How long keys typed into the box may wait for the page's hand-over.
constexpr int kHoldLimitMs = 1500;
// How often, and how many times, the keyboard's move away from the
// top-level's wrapper is looked for.
constexpr int kSettleStepMs = 5;
constexpr int kSettleTries = 100;

// The X keyboard focus is on `window` itself.
bool focus_on_window(unsigned long window) {
    if (!window) return false;
    Tk_Window main = Tk_MainWindow(tk::interp());
    if (!main) return false;
    Display* display = Tk_Display(main);
    XSync(display, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == window;
}

// Control, Alt (Mod1) and Super (Mod4): a key held with one of them is a
// command, never text.
constexpr int kCommandModifiers = 0x4 | 0x8 | 0x40;

bool inside(const std::string& widget, const std::string& root) {
    return !root.empty() && (widget == root || widget.starts_with(root + "."));
}

// A widget that takes typed text itself: an entry, or a text box that is
// not read-only.
bool takes_text(const std::string& widget) {
    auto cls = tk::try_call({"winfo", "class", widget});
    if (!cls) return false;
    const std::string c = cls->str();
    if (c != "Entry" && c != "Text" && c != "TEntry" && c != "Spinbox") return false;
    auto state = tk::try_call({widget, "cget", "-state"});
    return !state || state->str() == "normal";
}

// Puts `tag` before the other bindings of `widget` (once).
void put_tag_first(const std::string& widget, const char* tag) {
    std::vector<std::string> list = tk::call({"bindtags", widget}).str_list();
    if (std::find(list.begin(), list.end(), tag) != list.end()) return;
    list.insert(list.begin(), tag);
    tk::call({"bindtags", widget, list});
}

} // namespace

std::optional<std::pair<std::string, std::string>> typing_key(const std::string& keysym, const std::string& chr,
                                                              int state) {
    if (state & kCommandModifiers) return std::nullopt;
    if (keysym == "BackSpace") return std::pair<std::string, std::string>{"BackSpace", ""};
    if (keysym == "Return" || keysym == "KP_Enter") return std::pair<std::string, std::string>{"Return", ""};
    if (chr.empty()) return std::nullopt;
    const auto first = static_cast<unsigned char>(chr[0]);
    if (first < 0x20 || first == 0x7f) return std::nullopt;
    return std::pair<std::string, std::string>{"", chr};
}

void Composer::take_typed(const std::string& key, const std::string& text, const Settle& settle) {
    if (!input_ || !input_->exists()) return;
    const std::string box = input_->textbox_path();
    if (!holding_) {
        if (settle) hold_keys();
        if (auto top = tk::try_call({"winfo", "toplevel", box})) platform_window::take_keyboard_for(top->str(), box);
        if (settle) {
            const unsigned long generation = ++hold_generation_;
            auto done = [this, alive = alive_, generation] {
                if (*alive && generation == hold_generation_ && holding_) release_keys();
            };
            hold_timer_ = tk::after(kHoldLimitMs, done);
            ask_when_keyboard_settled(settle, done, generation, 0);
        }
    }
    apply_typed(key, text);
}

// Tk's own focus move passes the X focus through the top-level's wrapper, and
// keys typed while it is there still reach the page under the pointer: the
// page is asked once the focus has gone on from the wrapper, so that every key
// it got before is then on its way here.
void Composer::ask_when_keyboard_settled(const Settle& settle, const std::function<void()>& done,
                                         unsigned long generation, int tries) {
    if (generation != hold_generation_ || !holding_ || !input_ || !input_->exists()) return;
    const std::string box = input_->textbox_path();
    auto top = tk::try_call({"winfo", "toplevel", box});
    const bool on_wrapper = top && focus_on_window(platform_window::managed_window(top->str()));
    if (on_wrapper && tries < kSettleTries) {
        tk::after(kSettleStepMs, [this, alive = alive_, settle, done, generation, tries] {
            if (*alive) ask_when_keyboard_settled(settle, done, generation, tries + 1);
        });
        return;
    }
    // Asked twice: a key the page was still handing over when it answered
    // the first time is on its way before the second answer.
    auto again = [this, alive = alive_, settle, done, generation] {
        if (!*alive || generation != hold_generation_ || !holding_) return;
        if (!settle(done)) release_keys();
    };
    if (!settle(again)) release_keys();
}

bool Composer::apply_typed(const std::string& key, const std::string& text) {
    if (!input_ || !input_->exists()) return false;
    const std::string box = input_->textbox_path();
    const bool selected = !tk::call({box, "tag", "ranges", "sel"}).str_list().empty();
    if (key == "Return") {
        tk::Event e;
        e.widget = box;
        enter_send(e);
        return true;
    }
    if (key == "BackSpace") {
        if (selected) tk::call({box, "delete", "sel.first", "sel.last"});
        else if (tk::call({box, "compare", "insert", "!=", "1.0"}).to_bool())
            tk::call({box, "delete", "insert -1c", "insert"});
    } else if (!text.empty()) {
        if (selected) tk::call({box, "delete", "sel.first", "sel.last"});
        tk::call({box, "insert", "insert", text});
    } else {
        return false;
    }
    tk::call({box, "see", "insert"});
    schedule_fit();
    tk::after_idle([this, alive = alive_] {
        if (*alive) refresh_send_action();
    });
    return true;
}

bool on_screen(const std::string& widget) {
    auto viewable = tk::try_call({"winfo", "viewable", widget});
    return viewable && viewable->to_bool();
}

void Composer::refuse_keys_while_hidden() {
    if (!input_) return;
    tk::bind_flow(kShownTag, "<KeyPress>", [](const tk::Event& e) {
        return composer::on_screen(e.widget) ? tk::Flow::Continue : tk::Flow::Break;
    });
    put_tag_first(input_->textbox_path(), kShownTag);
}

void Composer::select_only_drags_begun_in_box() {
    if (!input_) return;
    tk::bind_flow(kDragTag, "<ButtonPress-1>", [this, alive = alive_](const tk::Event&) {
        if (*alive) drag_began_in_box_ = true;
        return tk::Flow::Continue;
    });
    tk::bind_flow(kDragTag, "<ButtonRelease-1>", [this, alive = alive_](const tk::Event&) {
        if (*alive) drag_began_in_box_ = false;
        return tk::Flow::Continue;
    });
    // Tk's text selects on the motion and, once the pointer leaves, keeps
    // selecting every 50 ms until the box sees the button's release.
    for (const char* sequence : {"<B1-Motion>", "<B1-Leave>"})
        tk::bind_flow(kDragTag, sequence, [this, alive = alive_](const tk::Event&) {
            return *alive && drag_began_in_box_ ? tk::Flow::Continue : tk::Flow::Break;
        });
    put_tag_first(input_->textbox_path(), kDragTag);
}

void Composer::hold_keys() {
    if (!input_) return;
    holding_ = true;
    const std::string box = input_->textbox_path();
    tk::bind_flow(kHeldTag, "<KeyPress>", [this, alive = alive_](const tk::Event& e) {
        if (!*alive || !holding_) return tk::Flow::Continue;
        held_keys_.push_back({e.keysym, e.chr, e.state});
        return tk::Flow::Break;
    });
    put_tag_first(box, kHeldTag);
}

void Composer::release_keys() {
    holding_ = false;
    ++hold_generation_;
    if (hold_timer_) tk::after_cancel(hold_timer_);
    hold_timer_ = 0;
    std::vector<HeldKey> keys = std::exchange(held_keys_, {});
    if (!input_ || !input_->exists()) return;
    const std::string box = input_->textbox_path();
    std::vector<std::string> list = tk::call({"bindtags", box}).str_list();
    std::erase(list, std::string(kHeldTag));
    tk::call({"bindtags", box, list});
    // The keys typed into the box meanwhile, after the page's.
    for (const HeldKey& k : keys) {
        if (auto typed = composer::typing_key(k.keysym, k.chr, k.state)) {
            apply_typed(typed->first, typed->second);
        } else if (!k.keysym.empty()) {
            tk::try_call({"event", "generate", box, "<KeyPress>", "-keysym", k.keysym, "-state", k.state});
        }
    }
}

void Composer::bind_page_keys() {
    if (page_keys_bound_) return;
    page_keys_bound_ = true;
    // Runs after the widget's own bindings: a read-only box has done nothing
    // with a key that types.
    tk::bind_flow(
        "all", "<KeyPress>",
        [this, alive = alive_](const tk::Event& e) {
            if (!*alive || !input_ || !input_->exists()) return tk::Flow::Continue;
            if (!inside(e.widget, content_path_) || (card_ && inside(e.widget, card_->path())) ||
                (approval_.host() && inside(e.widget, approval_.host()->path())) || takes_text(e.widget))
                return tk::Flow::Continue;
            auto typed = composer::typing_key(e.keysym, e.chr, e.state);
            if (!typed) return tk::Flow::Continue;
            take_typed(typed->first, typed->second);
            return tk::Flow::Break;
        },
        true);
}

} // namespace pavo_app::composer
