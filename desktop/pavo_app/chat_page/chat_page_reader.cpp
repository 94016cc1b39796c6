// A long answer redrawn (finished, or cut anew as it streams), and the reader
// kept at the line they were reading inside it (or at the note that stands
// for the part left out).
#include "pavo_app/chat_page/chat_page.h"

#include <cctype>

#include "ctk_markdown/ctk_markdown.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/message_model.h"
#include "tk/tk.h"

using pavo_state::MessageRef;

namespace pavo_app::chat_page {
namespace conv = conversation;

namespace {

// How many lines from the first third of the view a reader's line is looked
// for, each way.
constexpr int kLinesLookedAt = 12;

// A search pattern for the line `words` of one drawing of an answer in
// another: a finished answer's end may leave the marks of its Markdown
// standing where the running one had drawn them (past its bound of styled
// spans), so the marks are taken as they come, between any two characters.
std::string line_pattern(const std::string& words) {
    constexpr std::string_view kMarks = "*_`~";
    std::string out = "^";
    for (std::size_t i = 0; i < words.size();) {
        std::size_t n = 1;
        while (i + n < words.size() && (static_cast<unsigned char>(words[i + n]) & 0xC0) == 0x80) ++n;
        const char c = words[i];
        if (n == 1 && kMarks.find(c) != std::string_view::npos) {
            ++i;
            continue;
        }
        if (out.size() > 1) out += "[*_`~]*";
        if (n == 1 && !std::isalnum(static_cast<unsigned char>(c)) && c != ' ') out += '\\';
        out.append(words, i, n);
        i += n;
    }
    return out + "[*_`~]*$";
}

} // namespace

std::optional<ChatPage::Reading> ChatPage::reading_in(const Row& row) {
    const std::string canvas = messages_frame_->parent_canvas_path();
    const long view_top = tk::call({"winfo", "rooty", canvas}).to_int();
    const long at = view_top + tk::call({"winfo", "height", canvas}).to_int() / 3;
    if (row.note && row.note->exists()) {
        const long top = row.note->winfo_rooty();
        if (at >= top && at < top + tk::call({"winfo", "height", row.note->path()}).to_int()) return Reading{"", top};
    }
    for (const std::string& text : {row.text_path(), row.end_text_path()}) {
        if (text.empty() || !tk::call({"winfo", "exists", text}).to_bool()) continue;
        const long top = tk::call({"winfo", "rooty", text}).to_int();
        if (at < top || at >= top + tk::call({"winfo", "height", text}).to_int()) continue;
        // The line there, else the nearest below it with words on the
        // screen (past a blank between paragraphs, a table or a code
        // block), else the nearest above it.
        const std::string there = tk::call({text, "index", "@0," + std::to_string(at - top)}).str();
        const bool in_end = text != row.text_path();
        for (const char* step : {" +1 lines", " -1 lines"}) {
            std::string index = there;
            for (int tries = 0; tries < kLinesLookedAt; ++tries) {
                auto line = tk::call({text, "dlineinfo", index}).list();
                if (line.size() != 5) break; // off the screen
                std::string words = tk::call({text, "get", index + " linestart", index + " lineend"}).str();
                if (!pavo_base::strip(words).empty()) return Reading{std::move(words), top + line[1].to_int(), in_end};
                const std::string next = tk::call({text, "index", index + step}).str();
                if (next == index) break;
                index = next;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool ChatPage::keep_reading(Row& row, const Reading& reading) {
    // The reader's line in the texts drawn now: the page moves so that it
    // stands where it stood. A line no longer drawn (the part left out grew
    // over it): the note that stands for that part comes into view instead.
    const std::string canvas = messages_frame_->parent_canvas_path();
    scroll_.lay_out();
    auto move_page_by = [&](long px) {
        if (px == 0) return;
        scroll_.restore_scroll_anchor(tk::call({canvas, "canvasy", 0}).to_double() + static_cast<double>(px));
    };
    if (!reading.words.empty())
        for (const std::string& text : {row.text_path(), row.end_text_path()}) {
            if (text.empty()) continue;
            auto md = markdown_of(text);
            if (md && md->rendering()) md->finish_rendering();
            const std::string found =
                tk::call({text, "search", "-regexp", "--", line_pattern(reading.words), "1.0", "end"}).str();
            if (found.empty()) continue;
            if (md) md->follow_end(false);
            // A line the text shows stays where its box shows it; one it
            // does not is brought to the box's top.
            auto line = tk::call({text, "dlineinfo", found}).list();
            if (line.size() != 5) {
                tk::call({text, "yview", found});
                scroll_.lay_out();
                line = tk::call({text, "dlineinfo", found}).list();
            }
            if (line.size() != 5) continue;
            move_page_by(tk::call({"winfo", "rooty", text}).to_int() + line[1].to_int() - reading.screen_y);
            return true;
        }
    if (!row.note || !row.note->exists()) return false;
    // The note where the reader read: where it stood, or at the first third
    // of the view for a line it took the place of.
    const long view_top = tk::call({"winfo", "rooty", canvas}).to_int();
    const long want =
        reading.words.empty() ? reading.screen_y : view_top + tk::call({"winfo", "height", canvas}).to_int() / 3;
    move_page_by(row.note->winfo_rooty() - want);
    return true;
}

void ChatPage::refresh_message(const MessageRef& message) {
    std::string key = conv::message_key(message, 0);
    auto it = rows_.find(key);
    if (it == rows_.end()) {
        reconcile(false);
        return;
    }
    scroll_.release_bottom();
    const std::optional<double> anchor = scroll_.capture_scroll_anchor();
    // A finished message redrawn (its final text, the media its turn made)
    // stays in view for a reader at its end (brought there since the answer
    // last grew), the end being what they read; anyone else keeps their
    // place: in a very long answer, whose end may start later once it is
    // whole, the line they read.
    const bool follow_end = anchor && scroll_.reading_end();
    Row& row = it->second;
    std::optional<Reading> reading;
    if (anchor && !follow_end && row.tail.body && row.tail.body->exists()) reading = reading_in(row);
    fill_row(row, message);
    row.last_draw = std::chrono::steady_clock::now();
    if (follow_end) schedule_scroll_bottom(true);
    else if (!reading || !shown() || !keep_reading(row, *reading)) scroll_.schedule_restore_scroll_anchor(anchor);
}

} // namespace pavo_app::chat_page
