// The web conversation view over the chat page (extension
// pavo_marked_chat_patch). While its MarkedConversationView lives, the chat
// page's conversation area is that view: whole conversations go to it as a
// "reset", single messages (added, streamed, finished) as "upsert", scroll
// requests as scroll commands. Without a live view every route leaves the
// work to the widget chat view it replaced.
//
// The first failure (the view cannot be built, its helper exits, the page
// never says "ready") disables the web view for the rest of the process,
// prints one line and appends one line to logs/marked-fallback.log in the
// data folder; a failed view's page is dropped and the chat page built
// again with the widget view at once when it is on screen.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "pavo_app/window/window_parts.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "pavo_state/refs.h"
#include "pavo_ui/web_view/view.h"

namespace pavo_app::web_chat {

inline constexpr const char* COMPONENT = "pavo_marked_chat";

// Installs the component and its routes on the window (once).
void install(window::WindowFaces<window::WindowExtensions, window::WindowPages, window::ConversationAccess,
                                 window::ComposerAccess>
                 app);

class WebChat final : public window::WindowComponent, public pavo_runtime::core::ConversationObserver {
public:
    using View = pavo_ui::web_view::MarkedConversationView;
    WebChat(window::ConversationAccess& conversation, window::WindowPages& pages, window::ComposerAccess& composer);
    ~WebChat() override;

    void build() override;
    void close() override;

    // The live view: the one built for the chat page while its frame exists.
    View* view();
    bool disabled() const { return disabled_; }
    // False once the component is gone.
    std::shared_ptr<bool> alive_flag() const { return alive_; }

    // ---- routes ----
    // Fills row 0 of a new chat page with a view, or leaves it to `widget`.
    void build_chat_area(ctk::CTkFrame& page);
    // Wraps the window's show_chat: the page is reset only when the
    // conversation changed since its last full drawing.
    void show_chat(const std::function<void()>& previous);
    void render_messages_route();
    void render_messages();
    void upsert(const pavo_state::MessageRef& message);
    void scroll_to_bottom(bool force = true);
    // The same once the UI thread is idle.
    void schedule_scroll_bottom();
    bool is_near_bottom(double threshold = 0.965);
    std::optional<double> capture_scroll_anchor();
    void restore_scroll_anchor(std::optional<double> top_px);
    // The same once the UI thread is idle (a null place is never sent).
    void schedule_restore_scroll_anchor(std::optional<double> top_px);
    bool flush_chat_layout(bool scroll_to_bottom = false);
    // The layout flush kChatLayoutSettleMs from now (each call its own).
    void schedule_layout_refresh(bool scroll_to_bottom = false);
    // Shows an approval in the page; false (nothing shown) without a live view.
    bool show_native_approval(const pavo_base::Dict& request, std::function<void()> on_yes,
                              std::function<void()> on_no);

    // ---- ConversationObserver ----
    void message_added(const pavo_state::MessageRef& message) override;
    void message_changed(const pavo_state::MessageRef& message, pavo_runtime::core::MessageChange change) override;
    void turn_state_changed(const pavo_runtime::core::TurnState& state) override;

    // Disables the web view and records the failure (never throws).
    void disable_and_fallback(const std::exception& error);

private:
    void on_view_failure(const std::runtime_error& error);
    // The shown page's native window fitted and its layout refreshed.
    void show_in_view();
    // A failure while the chat page was built or shown with the web view:
    // disabled and recorded, the page and its view dropped, and the page
    // built again by `previous` (the widget view's show_chat).
    void hand_page_to_widget_view(const std::exception& error, const std::function<void()>& previous);
    // The conversation shown (an empty one when it cannot be read).
    pavo_state::ConversationRef shown_session();
    // The whole texts of conversations and messages the account's document
    // no longer holds go: at its first drawing and whenever its number of
    // conversations changed (one was deleted).
    void prune_whole_texts();

    window::ConversationAccess& conversation_;
    window::ComposerAccess& composer_;
    window::WindowPages& pages_;
    std::unique_ptr<View> view_;
    bool disabled_ = false;
    std::string current_key();
    std::string render_key_;       // the conversation the page last received in full
    std::string last_visible_key_; // the conversation when the chat page was last shown
    bool showing_ = false;
    // Set while the chat page is shown once the web view's own steps began
    // (its area built, the conversation drawn into it).
    bool web_steps_ = false;
    std::optional<std::pair<std::string, std::size_t>> pruned_; // the account and its conversations then
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The view's settings: the page files and the helper beside the program, the
// event rows with the widget view's Chinese labels ("label"), the media
// cards' open and reveal rules, and the caches below the data folder.
WebChat::View::Options view_options(const std::filesystem::path& program_folder);
// Where the whole texts of `account`'s very long answers are written for
// 打开全文, by either conversation view.
std::filesystem::path account_texts_folder(const std::string& account);
// A message's public event rows, each row but the streamed answer's with its
// "label" (conversation::event_text).
pavo_base::List page_event_rows(pavo_state::MessageRef message);

// The fallback log line of an error at `when` (local time):
// "2026-03-02T09:15:27 RuntimeError: RuntimeError('boom')".
std::string fallback_line(const std::exception& error, std::time_t when);

} // namespace pavo_app::web_chat
