// The composer's model and media selector: the bottom row reshaped (attach,
// access mode, gap, media, reasoning, model, agent, send), the categorised
// model popup, the media popup with its per-kind model lists and parameters,
// the Agnes rows and the Agnes key dialog. The media popup is a MediaPopup
// (media_popup.h) the selector owns.
//
// It is the window extension "pavo_model_media_selector_patch": a component
// that wraps the show_chat slot, closing its popups before the page is shown
// and reshaping a freshly built composer after. A chosen chat model goes to
// the window's model_changed; media models and parameters go through the
// media preferences into the state, which is then saved.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_app/window/window_parts.h"
#include "pavo_app/media_selector/media_popup.h"
#include "pavo_app/media_selector/popups.h"

namespace pavo_app::media_selector {

inline constexpr const char* COMPONENT = "media_selector";

// The words accepted for a composer media intent and the kind each stands for.
inline constexpr std::pair<std::string_view, std::string_view> MEDIA_INTENT_ALIASES[] = {
    {"", ""},           {"图片", "image"},  {"音乐", "music"},  {"视频", "video"},
    {"image", "image"}, {"music", "music"}, {"video", "video"},
};
// The kind of a media intent word (trimmed, lower-cased); "" for any other.
std::string media_intent_kind(std::string_view value);
// Stores the kind of `value` as the composer's media intent (the file bar
// shows it as a chip) and returns it; any other word clears the intent.
std::string set_composer_media_intent(window::ComposerAccess& composer, std::string_view value);
void clear_composer_media_intent(window::ComposerAccess& composer);
inline constexpr int COMPOSER_MENU_HEIGHT = 32;
inline constexpr int COMPOSER_MENU_RADIUS = 8;

// It works with the state and the composer of the window's conversation.
class Selector final : public window::WindowComponent {
public:
    Selector(window::ConversationAccess& conversation, window::ComposerAccess& composer);
    void build() override {}
    void close() override;

    // Lays the composer's bottom row out anew when the composer was built
    // since the last call; false when there is no complete composer.
    bool reshape();

    void show_model_popup();
    // The media popup above the media button (media_popup.h), opened or closed.
    void show_media_popup();
    void show_agnes_key_dialog(std::function<void()> on_saved);
    // The model popup's choice: the window's model_changed, the button updated.
    void select_model(const std::string& model_id);

    PopupRegistry& popups() { return popups_; }
    std::shared_ptr<ctk::CTkOptionMenu> model_button() const { return model_button_; }
    std::shared_ptr<ctk::CTkOptionMenu> media_button() const { return media_button_; }
    // The open Agnes key dialog's parts, for the dialog's own use and tests.
    struct KeyDialog {
        std::shared_ptr<dialog::ModalDialog> dialog;
        std::shared_ptr<ctk::CTkEntry> entry;
        std::shared_ptr<ctk::CTkLabel> status;
        std::shared_ptr<ctk::CTkButton> save_button;
        bool validating = false; // a save runs: Return starts no second one
    };
    std::shared_ptr<KeyDialog> key_dialog() const { return key_dialog_; }

    // Rows shared by the popups.
    void selectable_row(ctk::Widget& parent, const std::string& text, bool active, std::function<void()> command);
    void agnes_row(ctk::Widget& parent, const std::string& text, bool active, std::function<void()> command,
                   std::function<void()> on_saved, const std::string& note_text, const std::string& note_color);

private:
    std::shared_ptr<ctk::CTkOptionMenu> menu(const ctk::Parent& parent, int width, const ctk::Options& extra);
    static ctk::Options menu_options(int width, const ctk::Options& extra);
    // The steps of reshape().
    void normalize_stored_choices();
    void install_model_button(const ctk::Parent& card, const std::shared_ptr<ctk::CTkOptionMenu>& old_model);
    std::shared_ptr<ctk::CTkOptionMenu> remake_menu(const ctk::Parent& card,
                                                    const std::shared_ptr<ctk::CTkOptionMenu>& old, int width,
                                                    const std::string& fallback_value,
                                                    const std::vector<std::string>& fallback_values,
                                                    std::function<void(const std::string&)> command);
    void fit_input_and_files(const ctk::Parent& card);
    // The steps of show_agnes_key_dialog().
    void build_key_fields(KeyDialog& state);
    void build_key_actions(const std::shared_ptr<KeyDialog>& state, std::function<void()> on_saved,
                           const std::function<void()>& close_dialog);

    window::ConversationAccess& conversation_;
    window::ComposerAccess& composer_;
    PopupRegistry popups_;
    MediaPopup media_popup_;
    std::shared_ptr<ctk::CTkOptionMenu> model_button_, media_button_;
    std::shared_ptr<ctk::CTkOptionMenu> shaped_for_; // the composer model menu the row was reshaped for
    std::shared_ptr<KeyDialog> key_dialog_;
};

// Registers the selector and wraps show_chat; a second call does nothing.
void install(window::WindowFaces<window::WindowExtensions, window::ConversationAccess, window::ComposerAccess> window);

} // namespace pavo_app::media_selector
