// What either conversation view shows of a very long text: its head and its
// end, with the part between them left out and a note in its place that
// names how much and offers 打开全文. A web page holding tens of megabytes of
// one answer laid out nothing at all (its process grew by gigabytes), the
// widget view took a quarter of a minute and a gigabyte for it, and past a
// few hundred kilobytes every screen of it costs the reader's keys their
// frame; the whole text stays with the program, which opens and copies it.
//
// The web page's text is the head, a line of its own holding `kOmittedMark`
// (the page draws the note and its control there), and the end; the widget
// view draws the head, the note and the end as widgets of their own. While a
// text grows the head stays the same and the end's start moves only in steps
// of `kEndStep` bytes, so between steps an update only appends to what is
// shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavo_ui::text_window {

inline constexpr std::size_t kShownTextMax = 256u << 10; // longer texts are windowed
inline constexpr std::size_t kHeadBytes = 64u << 10;
inline constexpr std::size_t kEndBytes = 128u << 10; // at least, and less than kEndBytes + kEndStep
inline constexpr std::size_t kEndStep = 64u << 10;
inline constexpr std::string_view kOmittedMark = "<!--pavo-omitted-->";

struct TextWindow {
    std::size_t head_end = 0;  // the head is text[0, head_end)
    std::size_t end_start = 0; // the end is text[end_start, size)
    bool close_fence = false;  // the head stops inside a code block, closed for the page
    std::string fence;         // the closing fence then
    std::int64_t omitted = 0;  // characters left out
};

// The window of `text`, or nullopt when it is shown whole.
std::optional<TextWindow> window_of(std::string_view text);
// The page text of `text` in `window`.
std::string windowed_text(std::string_view text, const TextWindow& window);

// The note drawn where the middle of a text is left out: "…… 回答过长，中间
// 1,234 字未在此显示 ……" (the count grouped by thousands; "部分" for 0).
std::string omitted_note(std::int64_t omitted);

// Writes the whole text of message `id` to a file of its own in `folder`
// (written aside and renamed: an editor never opens half of it) for the
// system to open; nullopt when it cannot be written.
std::optional<std::filesystem::path> save_whole_text(const std::filesystem::path& folder, std::string_view id,
                                                     std::string_view text);

// The folder of `account`'s whole texts below a view's data folder
// ("signed-out" without an account).
std::filesystem::path account_texts_folder(const std::filesystem::path& data_folder, std::string_view account);
// The whole texts of one account's conversations lie in `account_folder`, a
// folder per conversation: `whole_texts_folder` names the one of
// `conversation_id`, for save_whole_text.
std::filesystem::path whole_texts_folder(const std::filesystem::path& account_folder, std::string_view conversation_id);
// Removes the whole texts that no message of the account names any more:
// the folders of conversations `named` (conversation id to its message ids,
// the account's whole document) does not hold, and in the others the texts
// of messages gone. The text of a message still there stays, whoever may
// have it open.
void prune_whole_texts(const std::filesystem::path& account_folder,
                       const std::map<std::string, std::vector<std::string>>& named);

} // namespace pavo_ui::text_window
