#include "pavo_app/attachment_input/attachment_input.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "pavo_app/attachments/attachments.h"
#include "pavo_app/chat_page/chat_page.h"
#include "pavo_app/composer/composer.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_base/value.h"
#include "platform_window/clipboard_text.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "tk/clipboard.h"
#include "tk/dialogs.h"
#include "tk/dnd.h"
#include "tk/tk.h"

namespace fs = std::filesystem;

namespace pavo_app::attachment_input {

namespace {

// The local paths of a text/uri-list (comments and other schemes skipped).
std::vector<std::string> paths_of_uri_list(std::string_view list) {
    std::vector<std::string> paths;
    for (std::string_view line : pavo_base::splitlines(list)) {
        line = pavo_base::strip(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("file://localhost/")) line.remove_prefix(16);
        else if (line.starts_with("file:///")) line.remove_prefix(7);
        else continue;
        paths.push_back(pavo_base::percent_decoded(line));
    }
    return paths;
}

// The bytes of a selection of a non-text type: Tk hands them over as a list of
// "0x.." words; text types come as they are.
std::string selection_bytes(const std::string& value) {
    std::string bytes;
    std::size_t pos = 0;
    while (pos < value.size()) {
        while (pos < value.size() && value[pos] == ' ') ++pos;
        if (pos >= value.size()) break;
        std::size_t end = value.find(' ', pos);
        if (end == std::string::npos) end = value.size();
        std::string_view word(value.data() + pos, end - pos);
        if (!word.starts_with("0x")) return value;
        bytes.push_back(static_cast<char>(std::strtol(std::string(word).c_str(), nullptr, 16)));
        pos = end;
    }
    return bytes;
}

std::optional<std::string> clipboard_of_type(const std::string& type) {
    auto value = tk::try_call({"selection", "get", "-selection", "CLIPBOARD", "-type", type});
    if (!value) return std::nullopt;
    return selection_bytes(value->str());
}

// Far above any message a model takes, small enough for the text box.
constexpr std::size_t kMostPastedTextBytes = std::size_t{16} << 20;

// The clipboard's text read from the X server and put into the box; true when
// that was tried. Tk's own paste reads a text handed over in one piece only up
// to a few hundred kilobytes and gives up on longer ones without a word (and an
// owner that began an incremental transfer for it waits for it for ever), so it
// is left only what this reader cannot take: an owner without UTF-8 text.
bool paste_text(composer::Composer& composer, const std::function<void(const std::string&)>& tell) {
    using Outcome = platform_window::ClipboardText::Outcome;
    unsigned long own_window = 0;
    if (auto id = tk::try_call({"winfo", "id", "."})) own_window = std::strtoul(id->str().c_str(), nullptr, 0);
    const platform_window::ClipboardText clip =
        platform_window::read_clipboard_text(kMostPastedTextBytes, std::chrono::seconds(3), own_window);
    switch (clip.outcome) {
        case Outcome::OwnedHere: {
            // A text this window copied (a message's copy button, the page's
            // copy) is held by this very thread: Tk hands it over directly,
            // where asking the X server would wait on ourselves.
            const std::string text = tk::clipboard_get().value_or("");
            if (text.empty()) return false;
            if (text.size() > kMostPastedTextBytes) {
                tell(fmt::format("粘贴的文本超过 {} MB，未粘贴。", kMostPastedTextBytes >> 20));
                return true;
            }
            composer.insert_pasted_text(text);
            return true;
        }
        case Outcome::Ok: composer.insert_pasted_text(clip.text); return true;
        case Outcome::TooLarge:
            tell(fmt::format("粘贴的文本超过 {} MB，未粘贴。", kMostPastedTextBytes >> 20));
            return true;
        case Outcome::Failed: tell("无法读取剪贴板中的文本，请重试。"); return true;
        case Outcome::Empty: break;
    }
    return false;
}

} // namespace

void AttachmentInput::pick_files() {
    tk::FileDialogOptions o;
    o.title = "添加文档、参考图片或参考视频";
    o.types = {{"支持的文档", {"*.pdf", "*.docx", "*.xlsx", "*.pptx", "*.txt", "*.md", "*.csv", "*.json", "*.zip"}},
               {"参考图片", {"*.jpg", "*.jpeg", "*.png", "*.webp"}},
               {"参考视频", {"*.mp4", "*.mov"}},
               {"所有文件", {"*.*"}}};
    std::vector<std::string> paths = tk::dialogs().open_files(o);
    if (paths.empty()) return;
    needs_.ingest(paths);
}

bool AttachmentInput::paste() {
    auto targets = tk::try_call({"selection", "get", "-selection", "CLIPBOARD", "-type", "TARGETS"});
    if (!targets) return false;
    bool uri_list = false, png = false;
    for (const std::string& t : targets->str_list()) {
        uri_list |= t == "text/uri-list";
        png |= t == "image/png";
    }
    if (uri_list) {
        auto list = clipboard_of_type("text/uri-list");
        // Copied folders and vanished files are left out; with none left the
        // box's own paste goes on.
        std::vector<std::string> paths =
            attachments::regular_files(list ? paths_of_uri_list(*list) : std::vector<std::string>());
        if (!paths.empty()) {
            needs_.ingest(paths);
            return true;
        }
    }
    // A copied list of folders is pasted as the text it is, by the box itself.
    if (!png) return !uri_list && paste_text(needs_.composer, needs_.services.toast);
    // A picture the owner offers but does not hand over in time (a busy
    // machine, an owner gone) is said, as a text that cannot be read is; the
    // box's own paste then takes what text the clipboard has.
    auto image = clipboard_of_type("image/png");
    if (!image || image->empty()) {
        needs_.services.toast("无法读取剪贴板中的图片，请重试。");
        return false;
    }
    // Pasted pictures stay as the attachments' source files, readable by
    // this user only.
    const fs::path folder = needs_.pictures_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    const fs::path file = folder / attachments::pasted_picture_name(
                                       std::time(nullptr), pavo_runtime::core::codex_event_stream::new_uuid4());
    try {
        pavo_base::atomic_write_file(file, *image); // 0600, folders 0700
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) {
            needs_.services.toast(std::string("无法保存粘贴的图片：") + error.what());
        });
        return true;
    }
    needs_.ingest({file.string()});
    return true;
}

void AttachmentInput::enable() {
    if (!needs_.composer.shown()) return;
    // Ctrl+V attaches from every surface that can hold the keyboard, after
    // what each already binds; where nothing is attached the surface's own
    // paste goes on (the text box's).
    std::vector<std::string> surfaces = needs_.composer.drop_surfaces();
    if (needs_.chat.messages_frame()) surfaces.push_back(needs_.chat.messages_frame()->parent_canvas_path());
    for (const std::string& surface : surfaces) {
        try {
            tk::bind_flow(
                surface, "<Control-v>",
                [this](const tk::Event&) { return paste() ? tk::Flow::Break : tk::Flow::Continue; }, true);
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "a surface that cannot be bound is passed over");
        }
    }
    register_drops();
}

void AttachmentInput::register_drops() {
    // Only existing regular files are handed over: a dropped folder or a
    // vanished path is no attachment, and nothing at all leaves the drop be.
    auto drop = [this, alive = alive_](const std::vector<std::string>& dropped) {
        if (!*alive || !needs_.chat_on_show()) return;
        const std::vector<std::string> paths = attachments::regular_files(dropped);
        if (!paths.empty()) needs_.ingest(paths);
    };
    std::vector<std::string> targets = needs_.composer.drop_surfaces();
    if (needs_.chat.messages_frame()) targets.push_back(needs_.chat.messages_frame()->parent_canvas_path());
    // tkdnd on X11 hands a drop to the child of the top-level window under
    // the pointer, never to a widget nested deeper: that panel takes drops
    // too, and while the chat page shows they become attachments.
    if (!targets.empty()) {
        std::string panel = targets.front();
        for (;;) {
            auto parent = tk::try_call({"winfo", "parent", panel});
            if (!parent || parent->str().empty() || parent->str() == ".") break;
            panel = parent->str();
        }
        if (std::find(targets.begin(), targets.end(), panel) == targets.end()) targets.push_back(panel);
    }
    // The extension is loaded first: when it cannot be, the console says why
    // once, in Tcl's own words, and no target takes drops.
    try {
        tk::call({"package", "require", "tkdnd"});
    } catch (const tk::Error& e) {
        if (!drops_unavailable_told_) {
            drops_unavailable_told_ = true;
            const std::string line = "[pavo-attachments] drag/drop unavailable: TclError(" +
                                     pavo_base::to_repr(pavo_base::Value(std::string(e.what()))) + ")";
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
        }
        return;
    }
    for (const std::string& target : targets)
        if (!tk::dnd_register_file_drop(target, drop)) break; // no target can take drops without the extension
}

} // namespace pavo_app::attachment_input
