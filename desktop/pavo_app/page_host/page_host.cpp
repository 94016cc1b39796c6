#include "pavo_app/page_host/page_host.h"

#include <algorithm>

#include "pavo_app/attachment_input/attachment_input.h"
#include "pavo_app/chat_page/chat_page.h"
#include "pavo_app/window/chrome.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/search/search_page.h"
#include "pavo_app/sidebar/sidebar.h"
#include "pavo_app/window/window_registry.h"
#include "platform_window/desktop.h"
#include "tk/commands.h"

namespace pavo_app::page_host {

PageHost::PageHost(Needs needs) : needs_(std::move(needs)) {}

void PageHost::set_page(const std::string& page) {
    page_ = page;
    needs_.sidebar.set_nav(page);
}

void PageHost::show_settings(const std::string& section) {
    // The page counts as shown while it is drawn (behind the cover).
    const std::string before = page_;
    page_ = "settings";
    needs_.sidebar.set_nav("");
    if (!needs_.show_settings(needs_.chrome.content(), section, before != "settings")) set_page(before);
    // The settings page holds the keyboard: what is typed goes nowhere, never
    // into a field of the page that was shown.
    else if (before != "settings") give_keyboard(needs_.chrome.content().path());
}

void PageHost::clear_content() {
    if (needs_.extensions.slots.clear_content) needs_.extensions.slots.clear_content();
    else clear_content_keeping({});
}

void PageHost::clear_content_keeping(const std::vector<std::string>& kept) {
    // Temporary pages go; the cached chat and settings pages are only hidden
    // and a transition cover in progress stays.
    const std::string keep = chat_frame_ && chat_frame_->exists() ? chat_frame_->path() : std::string();
    // Without the cached chat page the composer's widgets lie in the content
    // area and go with it: the composer keeps its draft first.
    if (keep.empty()) needs_.composer.forget();
    const std::vector<std::string> cached = needs_.cached_pages();
    const std::string cover_prefix = needs_.chrome.content().path() + "." + window::PAGE_COVER_NAME;
    for (const std::string& child : needs_.chrome.content().winfo_children())
        if (child != keep && std::find(cached.begin(), cached.end(), child) == cached.end() &&
            std::find(kept.begin(), kept.end(), child) == kept.end() && !child.starts_with(cover_prefix))
            tk::try_call({"destroy", child});
    if (!keep.empty()) {
        chat_frame_->grid_forget();
        // The hidden composer, or a message of the hidden conversation (which
        // hands what is typed on to the composer), would keep the keyboard and
        // take what is typed on the next page: the content area holds it until
        // a page takes it, and still when none does (a builder that failed).
        take_keyboard_from(keep);
    }
    needs_.hide_cached_pages();
    needs_.search.forget();
}

void PageHost::give_keyboard(const std::string& widget) {
    // Laid out first: Tk holds a focus on a window not yet mapped back until
    // it is, and any focus change meanwhile (a shortcut handed over by the
    // conversation's page puts the focus back where it was) would cancel it.
    tk::try_call({"update", "idletasks"});
    // Straight to the widget: after a click into the conversation's page the
    // keyboard is with that embedded window, which goes when the page changes.
    auto top = tk::try_call({"winfo", "toplevel", widget});
    if (top) platform_window::take_keyboard_for(top->str(), widget);
}

void PageHost::take_keyboard_from(const std::string& page) {
    ctk::CTkFrame& content = needs_.chrome.content();
    auto last = tk::try_call({"focus", "-lastfor", content.path()});
    const std::string holder = last ? last->str() : std::string();
    if (holder == page || holder.starts_with(page + ".")) tk::try_call({"focus", content.path()});
}

void PageHost::drop_chat_page() {
    needs_.composer.forget(); // first: it keeps the draft for the next page
    if (chat_frame_ && chat_frame_->exists()) chat_frame_->destroy();
    chat_frame_.reset();
    needs_.chat.forget();
}

void PageHost::reload_chat_page() {
    drop_chat_page();
    if (page_ == "chat") needs_.extensions.slots.show_chat();
}

void PageHost::show_chat() {
    window::WindowSlots& slots = needs_.extensions.slots;
    set_page("chat");
    clear_content();
    ctk::CTkFrame& content = needs_.chrome.content();
    content.grid_columnconfigure(0, {{"weight", 1}});
    for (int row = 0; row < 3; ++row) content.grid_rowconfigure(row, {{"weight", row == 0 ? 1 : 0}});
    bool fresh = false;
    if (!chat_frame_ || !chat_frame_->exists()) {
        chat_frame_ = ctk::CTkFrame::create(content, {{"fg_color", "transparent"}, {"corner_radius", 0}});
        if (slots.build_chat_area) slots.build_chat_area(*chat_frame_);
        else needs_.chat.build(*chat_frame_);
        slots.build_composer(*chat_frame_);
        fresh = true;
    }
    chat_frame_->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
    needs_.render_attachments();
    needs_.composer.refresh_send_action();
    if (needs_.agent_busy()) needs_.composer.set_switch_controls(true);
    // A page shown again is drawn again only when its conversation changed.
    if (fresh || needs_.chat.stale()) {
        if (slots.render_messages) slots.render_messages();
        else needs_.chat.render_messages();
    }
    needs_.chat.shown_again();
    needs_.attachment_input.enable();
    // Typing goes to the composer whenever the chat page is shown.
    needs_.composer.focus_input();
}

void PageHost::show_search() {
    needs_.extensions.slots.show_search();
}

void PageHost::build_search_page() {
    set_page("search");
    clear_content();
    needs_.search.build(needs_.chrome.content());
    const std::shared_ptr<ctk::CTkEntry> entry = needs_.search.entry();
    if (!entry || !entry->exists()) return;
    // What the user types goes into the query field at once, and until then
    // the field says what it searches: a field that holds the keyboard hides
    // its placeholder, so the keyboard waits on the field's frame (never on
    // the hidden composer), and the first character typed or pasted there
    // goes into the field with the keyboard.
    const std::string holder = entry->path();
    const std::weak_ptr<ctk::CTkEntry> field = entry;
    tk::bind_flow(holder, "<Key>", [field](const tk::Event& e) {
        constexpr int kShift = 1, kControl = 4, kAlt = 8; // the window's shortcuts keep Control and Alt
        const auto shown = field.lock();
        if (!shown || !shown->exists()) return tk::Flow::Continue;
        // A paste is a key too here: a physical key's binding hides the
        // virtual <<Paste>> of the same key on this frame.
        const bool paste = ((e.state & kControl) != 0 && (e.keysym == "v" || e.keysym == "V")) ||
                           ((e.state & kShift) != 0 && e.keysym == "Insert");
        const bool printable = !e.chr.empty() && static_cast<unsigned char>(e.chr[0]) >= 0x20 && e.chr != "\x7f";
        if (paste) {
            shown->insert("insert", ""); // the placeholder goes first: the paste lands in an empty field
            shown->focus_set();
            tk::try_call({"event", "generate", shown->entry_path(), "<<Paste>>"});
            return tk::Flow::Break;
        }
        if (!printable || (e.state & (kControl | kAlt)) != 0) return tk::Flow::Continue;
        shown->insert("insert", e.chr);
        shown->focus_set();
        return tk::Flow::Break;
    });
    give_keyboard(holder);
}

void PageHost::show_skills() {
    if (!needs_.extensions.slots.show_skills) return;
    needs_.extensions.slots.show_skills();
    // The skills page holds the keyboard: typing goes nowhere until one of
    // its fields is clicked, never into the hidden composer.
    if (page_ != "chat") give_keyboard(needs_.chrome.content().path());
}

void install_chat_view(window::WindowFaces<window::WindowExtensions, window::WindowPages> window) {
    window.extensions().slots.show_chat.set_base([&pages = window.pages()] { pages.show_chat_view(); });
}

} // namespace pavo_app::page_host
