/*
 * Chooses which middle part of a very long UTF-8 text is left out of view, and keeps whole texts
 * in files on disk. window_of picks byte offsets for a head and an end, and windowed_text and
 * omitted_note turn its results into what is shown; a window's offsets index into the text it was
 * made from. save_whole_text and prune_whole_texts meet only through file names derived from
 * hashed ids, so both have to go on using the same naming helpers.
 */
#include "pavo_ui/text_window.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <set>

#include "pavo_base/small_digest.h"

namespace pavo_ui::text_window {
namespace {

// The byte at or before `at` where a character starts.
std::size_t char_start(std::string_view text, std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// The characters of UTF-8 text: its bytes less its continuation bytes
// (10xxxxxx), eight at a time (tens of megabytes at every update of a long
// running answer).
std::int64_t characters(std::string_view text) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
    std::int64_t continuation = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + i, 8);
        // Bits 7 and 6 of each byte are brought down to bit 0, and kOnes drops what the shift by 6
        // pulls in from the neighbouring byte. For 中 (E4 B8 AD) the last two bytes each leave a 1,
        // so 3 bytes less 2 count as one character.
        continuation += std::popcount(((w & kHigh) >> 7) & (~w >> 6) & kOnes);
    }
    for (; i < text.size(); ++i) continuation += (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    return static_cast<std::int64_t>(text.size()) - continuation;
}

bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// The fence a line opens ("```", "~~~~"...), or "" (as the page reads them).
std::string_view fence_of(std::string_view line) {
    std::size_t at = 0;
    while (at < 3 && at < line.size() && line[at] == ' ') ++at;
    // After three spaces a fourth is still a space here, so a line indented by four opens nothing.
    if (at >= line.size() || (line[at] != '`' && line[at] != '~')) return {};
    const char mark = line[at];
    std::size_t end = at;
    while (end < line.size() && line[end] == mark) ++end;
    if (end - at < 3) return {};
    // A backtick run with another backtick later in the line is inline code, not a fence.
    if (mark == '`' && line.find('`', end) != std::string_view::npos) return {};
    return line.substr(at, end - at);
}

// Closing takes a run of the same mark, at least as long, with only blanks after it: ~~~~ closes
// ~~~, but ~~~ does not close ~~~~. The fence passed in must not be empty, as its first character
// is read.
bool closes(std::string_view line, std::string_view fence) {
    const std::string_view opened = fence_of(line);
    if (opened.empty() || opened[0] != fence[0] || opened.size() < fence.size()) return false;
    const std::size_t rest = line.find(opened) + opened.size();
    return blank(line.substr(rest));
}

// Where the head ends: the last start of a block (after a blank line,
// outside a code block, not indented) within kHeadBytes when it is past the
// half of it, else the last line start there (a code block then closed),
// else a character's start.
void cut_head(std::string_view text, TextWindow& window) {
    const std::string_view head = text.substr(0, kHeadBytes);
    std::size_t block = 0, line_start = 0;
    std::string line_fence;
    std::string fence;
    bool after_blank = false;
    for (std::size_t pos = 0; pos < head.size();) {
        const std::size_t nl = head.find('\n', pos);
        if (nl == std::string_view::npos) break; // an unfinished line is not cut at
        const std::string_view line = head.substr(pos, nl - pos);
        if (pos > 0) {
            line_start = pos;
            // This is the fence as it stands before the line is read: if the line closes the
            // block, a head cut in front of it still needs the closing fence.
            line_fence = fence;
            if (fence.empty() && after_blank && !blank(line) && line[0] != ' ' && line[0] != '\t') {
                block = pos;
            }
        }
        if (!fence.empty()) {
            if (closes(line, fence)) fence.clear();
        } else if (blank(line)) {
            after_blank = true;
        } else {
            after_blank = false;
            fence = std::string(fence_of(line));
        }
        pos = nl + 1;
    }
    // A block start in the first half gives way only to a line start in the second: with a block
    // at 20000, a line at 60000 wins but one at 30000 does not. Blocks are noted only outside a
    // fence, so this branch has none to close.
    if (block > kHeadBytes / 2 || (block > 0 && line_start <= kHeadBytes / 2)) {
        window.head_end = block;
    } else if (line_start > 0) {
        window.head_end = line_start;
        window.fence = line_fence;
    } else {
        window.head_end = char_start(text, kHeadBytes);
    }
    window.close_fence = !window.fence.empty();
}

// The 16 hex digits that name a message's text or a conversation's folder.
std::string short_name(std::string_view id) {
    // Hashing gives a name of fixed length that is legal in a file system whatever characters the
    // id holds.
    return pavo_base::small_sha256_hex(id).substr(0, 16);
}

std::string text_file_name(std::string_view id) {
    return "answer-" + short_name(id) + ".txt";
}

bool is_short_name(const std::string& name) {
    return name.size() == 16 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

std::optional<TextWindow> window_of(std::string_view text) {
    if (text.size() <= kShownTextMax) return std::nullopt;
    TextWindow window;
    cut_head(text, window);
    const std::size_t from = text.size() - kEndBytes;
    // Rounding down to a multiple of kEndStep holds the start still while the text grows: at
    // 300000 bytes from is 168928 and start 131072, and it stays there until the text reaches
    // 327680 bytes.
    std::size_t start = from - from % kEndStep;
    // The searched bytes are all present already, so text appended later cannot change which break
    // is found.
    const std::string_view near = text.substr(start, kEndStep / 2);
    if (const std::size_t gap = near.find("\n\n"); gap != std::string_view::npos) start += gap + 2;
    else if (const std::size_t nl = near.find('\n'); nl != std::string_view::npos) start += nl + 1;
    else start = char_start(text, start);
    // The length taken below is unsigned, so the end must not start before the head stops.
    window.end_start = std::max(start, window.head_end);
    window.omitted = characters(text.substr(window.head_end, window.end_start - window.head_end));
    return window;
}

std::string windowed_text(std::string_view text, const TextWindow& window) {
    std::string out;
    out.reserve(window.head_end + (text.size() - window.end_start) + 64);
    out.append(text.substr(0, window.head_end));
    if (window.close_fence) out.append("\n").append(window.fence).append("\n");
    out.append("\n\n").append(kOmittedMark).append("\n\n");
    out.append(text.substr(window.end_start));
    return out;
}

std::string omitted_note(std::int64_t omitted) {
    std::string count = "部分";
    if (omitted > 0) {
        const std::string digits = std::to_string(omitted);
        count = " ";
        for (std::size_t i = 0; i < digits.size(); ++i) {
            // A comma goes where a multiple of three digits is left: 1234567 has 6 left at i = 1
            // and 3 at i = 4, giving 1,234,567.
            if (i > 0 && (digits.size() - i) % 3 == 0) count += ',';
            count += digits[i];
        }
        count += " 字";
    }
    return "…… 回答过长，中间" + count + "未在此显示 ……";
}

std::optional<std::filesystem::path> save_whole_text(const std::filesystem::path& folder, std::string_view id,
                                                     std::string_view text) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An error here is not tested, as the file then fails to open and the check of the stream
    // below catches it.
    fs::create_directories(folder, ec);
    const fs::path file = folder / text_file_name(id);
    const fs::path part = fs::path(file).concat(".part");
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // Closing comes first so that a failed flush shows in the stream's state. The rename runs only
    // after a good write, and the comma then tests its error code.
    if (!out || (fs::rename(part, file, ec), ec)) {
        fs::remove(part, ec);
        return std::nullopt;
    }
    return file;
}

std::filesystem::path account_texts_folder(const std::filesystem::path& data_folder, std::string_view account) {
    return data_folder / "texts" / (account.empty() ? std::string("signed-out") : std::string(account));
}

std::filesystem::path whole_texts_folder(const std::filesystem::path& account_folder,
                                         std::string_view conversation_id) {
    return account_folder / short_name(conversation_id);
}

void prune_whole_texts(const std::filesystem::path& account_folder,
                       const std::map<std::string, std::vector<std::string>>& named) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(account_folder, ec)) return;
    std::map<std::string, const std::vector<std::string>*> folders;
    // A hashed name cannot be turned back into an id, so the known ids are hashed and compared.
    // The pointers stay good because the caller's map outlives this call.
    for (const auto& [conversation, messages] : named) folders[short_name(conversation)] = &messages;
    // Listed first, removed after: a folder is not changed while it is read.
    auto entries = [](const fs::path& folder) {
        std::vector<fs::path> out;
        std::error_code list_ec;
        for (fs::directory_iterator it(folder, list_ec), end; !list_ec && it != end; it.increment(list_ec))
            out.push_back(it->path());
        return out;
    };
    for (const fs::path& folder : entries(account_folder)) {
        const std::string name = folder.filename().string();
        if (!is_short_name(name) || !fs::is_directory(folder, ec)) continue;
        const auto found = folders.find(name);
        // With an empty map every conversation folder goes, so a caller must pass the whole
        // document and not a part of it.
        if (found == folders.end()) {
            fs::remove_all(folder, ec);
            continue;
        }
        std::set<std::string> kept;
        for (const std::string& id : *found->second) kept.insert(text_file_name(id));
        for (const fs::path& file : entries(folder)) {
            std::string file_name = file.filename().string();
            // An unfinished file is judged by the name it would get, so one that belongs to a
            // message still there is left alone.
            if (file_name.ends_with(".part")) file_name.resize(file_name.size() - 5);
            if (file_name.starts_with("answer-") && file_name.ends_with(".txt") && !kept.count(file_name))
                fs::remove(file, ec);
        }
    }
}

} // namespace pavo_ui::text_window
