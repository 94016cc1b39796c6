#include "pavo_app/composer/composer_install.h"

#include <utility>

#include "pavo_app/composer/composer.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "pavo_state/refs.h"

namespace pavo_app::composer {

void install_access_composer(
    window::WindowFaces<window::WindowExtensions, window::ComposerAccess, window::ConversationAccess> window) {
    Composer& composer = window.composer();
    // A step that asks reads as waiting while the banner asks, and as running
    // again once it is answered: the running answers of the shown
    // conversation are redrawn, in whichever view shows them.
    window::ConversationAccess& conversation = window.conversation();
    composer.set_on_approval_waiting_changed([&conversation] {
        const auto list = conversation.session().rows(&pavo_state::Conversation::messages);
        if (!list.present()) return;
        for (std::size_t at = 0; at < list.size(); ++at)
            if (const pavo_state::MessageRef message = list.at(at);
                message && message.flag(&pavo_state::Message::_running))
                conversation.view().message_changed(message, pavo_runtime::core::MessageChange::content);
    });
    window.extensions().slots.build_composer = [&composer](ctk::CTkFrame& page) { composer.build(page); };
    // Installed after the web view: an agent's approval shows above this
    // composer, not in the page.
    window.extensions().slots.show_permission_banner =
        [&composer](const pavo_base::Dict& request, std::function<void()> on_yes, std::function<void()> on_no) {
            return composer.show_permission_banner(request, std::move(on_yes), std::move(on_no));
        };
}

} // namespace pavo_app::composer
