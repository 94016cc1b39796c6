// The conversations of the shown account as the user manages them: a new
// task, choosing one in the list, deleting one (its cloud memory first), and
// the shown conversation's attachment list (reading it, adding to it, telling
// about one, removing one).
//
// Built by the window with what it needs; it reads and changes the state
// document through the window's services, on the window thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pavo_app/window/window_services.h"
#include "pavo_jobs/owner.h"
#include "pavo_state/refs.h"
#include "tk/ui.h"

namespace pavo_documents {
class DocumentService;
}

namespace pavo_app::sidebar {
class Sidebar;
}

namespace pavo_app::session_controller {

class SessionController {
public:
    struct Needs {
        window::WindowServices services;
        sidebar::Sidebar& sidebar;
        // Shows the chat page (the window's slot, which extensions may wrap).
        std::function<void()> show_chat;
        // Whether the chat page is the one on show.
        std::function<bool()> chat_on_show;
        // The window's document service (null when it cannot be had).
        std::function<std::shared_ptr<pavo_documents::DocumentService>()> documents;
        // Runs work on one of the window's worker threads.
        std::function<void(std::function<void()>)> start_worker;
        // Redraws the composer's chips of the attachments.
        std::function<void()> render_attachments;
        // Runs before another conversation is shown (a send still pending goes
        // to the conversation it was typed in).
        std::function<void()> before_switch;
    };

    explicit SessionController(Needs needs);
    ~SessionController();
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // A new empty conversation at the top of the list, shown.
    void new_task();
    // Shows the conversation `id`.
    void select(const std::string& id);
    // Asks, then deletes the conversation: signed in, the account's cloud
    // memory of it goes first and the local record only once that succeeded.
    // The last conversation is never deleted.
    void remove(const std::string& id);

    // The attachment list of the conversation on show (created when missing).
    pavo_state::RefList<pavo_state::Attachment> attachments();
    // Removes one attachment of the conversation on show, with its picked
    // file. A stored document is deleted from the store first; when that
    // fails, nothing else happens (the chip stays).
    void delete_attachment(const std::string& file_id);
    // The box about one attachment of the conversation on show: a reference
    // picture's or video's file, a document's parse state, or a parsed
    // document's summary.
    void show_attachment_summary(const std::string& file_id);
    // Adds the picked or dropped files to the conversation on show: the
    // documents are parsed on workers, the refused ones named in a box.
    void ingest(const std::vector<std::string>& paths);

private:
    bool remove_local(const std::string& id);
    void finish_remove(const std::string& id, const std::string& error);
    void parse_document(const pavo_state::AttachmentRef& placeholder, std::string source, std::string scope);

    Needs needs_;
    // False once the controller is gone (read on the UI thread only).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    pavo_jobs::Owner jobs_{[](pavo_jobs::Job step) { tk::post(std::move(step)); }};
};

} // namespace pavo_app::session_controller
