// Files and texts the user hands the shown conversation: the file picker,
// Ctrl+V in the composer (files copied in a file manager, a copied picture,
// long texts) and drops on the chat page. What it takes goes to the window's
// intake (`ingest`), which extensions may replace.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pavo_app/window/window_services.h"

namespace pavo_app::chat_page {
class ChatPage;
}
namespace pavo_app::composer {
class Composer;
}

namespace pavo_app::attachment_input {

class AttachmentInput {
public:
    struct Needs {
        window::WindowServices services;
        composer::Composer& composer;
        chat_page::ChatPage& chat;
        // Hands picked, pasted or dropped files to the window's intake.
        std::function<void(const std::vector<std::string>&)> ingest;
        // Whether the chat page is the one on show (drops count only then).
        std::function<bool()> chat_on_show;
        // Where pasted pictures are kept, asked at each paste (the per-user
        // application data folder's "Pavo/clipboard-attachments").
        std::function<std::filesystem::path()> pictures_folder;
    };

    explicit AttachmentInput(Needs needs) : needs_(std::move(needs)) {}
    ~AttachmentInput() { *alive_ = false; }
    AttachmentInput(const AttachmentInput&) = delete;
    AttachmentInput& operator=(const AttachmentInput&) = delete;

    // Lets the user pick files to attach.
    void pick_files();
    // Ctrl+V in the composer: files copied in a file manager become
    // attachments, a copied picture is kept as a file and attached, a text is
    // put into the box; false when the box's own paste is to go on.
    bool paste();
    // Binds the composer's Ctrl+V and makes the composer and the chat page
    // drop targets, at once. Called whenever the chat page shows.
    void enable();

private:
    void register_drops();

    Needs needs_;
    // The missing drag-and-drop package is told once.
    bool drops_unavailable_told_ = false;
    // False once the input is gone (read on the UI thread only).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_app::attachment_input
