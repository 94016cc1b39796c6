#include "services/session_manager/providers/reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "text/text.h"
#include "json/reader.h"

namespace brindle::services::session_manager::providers::reading {

namespace {

// One code point at `i`; invalid bytes count as one replacement character.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b < 0x80) {
        len = 1;
        return b;
    }
    if (b >= 0xC2 && b <= 0xDF && cont(1)) {
        len = 2;
        return (static_cast<char32_t>(b & 0x1F) << 6) | byte(1);
    }
    if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
        char32_t cp = (static_cast<char32_t>(b & 0x0F) << 12) | (byte(1) << 6) | byte(2);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
            len = 3;
            return cp;
        }
    }
    if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        char32_t cp = (static_cast<char32_t>(b & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            len = 4;
            return cp;
        }
    }
    len = 1;
    return 0xFFFFFFFF;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Never waits on a pipe or device put where a log belongs: only a regular file is read.
std::expected<int, std::error_code> open_read(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    struct stat sb {};
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads from the descriptor's position to its end; stops quietly at a read error
// when `strict` is false.
std::expected<std::string, std::error_code> read_rest(int fd, bool strict) {
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (strict) return std::unexpected(last_error());
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 0;
        if (decode_at(text, i, len) == 0xFFFFFFFF) out += "\xEF\xBF\xBD";
        else out.append(text, i, len);
        i += len;
    }
    return out;
}

namespace {

// Lines of `data` by the rules of the readers: split at "\n", one "\r" before it
// removed, no empty line after a final "\n". A byte that is not UTF-8 reads as
// U+FFFD, so a damaged line still shows what it says.
std::vector<std::string> split_lines(std::string_view data) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < data.size()) {
        auto nl = data.find('\n', pos);
        std::string_view line = data.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = nl == std::string_view::npos ? data.size() : nl + 1;
        lines.push_back(lossy_utf8(line));
    }
    return lines;
}

std::int64_t saturate(long double v) {
    constexpr auto lo = static_cast<long double>(std::numeric_limits<std::int64_t>::min());
    constexpr auto hi = static_cast<long double>(std::numeric_limits<std::int64_t>::max());
    if (v <= lo) return std::numeric_limits<std::int64_t>::min();
    if (v >= hi) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

} // namespace

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 0;
        if (decode_at(text, i, len) == 0xFFFFFFFF) return false;
        i += len;
    }
    return true;
}

bool is_blank(std::string_view text) {
    return ::brindle::text::unicode_trim(text).empty();
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        std::size_t len = 0;
        decode_at(text, i, len);
        i += len;
    }
    return n;
}

std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < text.size(); ++k) {
        std::size_t len = 0;
        decode_at(text, i, len);
        i += len;
    }
    return std::string(text.substr(0, i));
}

std::string path_text(const fs::path& path) {
    return lossy_utf8(path.native());
}

std::string os_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::expected<HeadTail, std::error_code> read_head_tail_lines(const fs::path& path, std::size_t head,
                                                              std::size_t tail) {
    auto opened = open_read(path);
    if (!opened) return std::unexpected(opened.error());
    Fd fd{*opened};
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return std::unexpected(last_error());
    const auto size = static_cast<std::uint64_t>(st.st_size);
    HeadTail out;
    if (size < kTailWindow) {
        auto data = read_rest(fd.fd, false);
        auto lines = split_lines(*data);
        out.head.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(head, lines.size())));
        out.tail.assign(lines.end() - static_cast<std::ptrdiff_t>(std::min(tail, lines.size())), lines.end());
        return out;
    }
    // Head: read forward only as far as the head lines need.
    std::string pending;
    char buf[16384];
    while (out.head.size() < head) {
        ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        bool eof = n <= 0;
        if (!eof) pending.append(buf, static_cast<std::size_t>(n));
        std::size_t pos = 0;
        while (out.head.size() < head) {
            auto nl = pending.find('\n', pos);
            if (nl == std::string::npos) {
                if (eof && pos < pending.size()) {
                    out.head.push_back(lossy_utf8(std::string_view(pending.data() + pos, pending.size() - pos)));
                    pos = pending.size();
                }
                break;
            }
            std::string_view line(pending.data() + pos, nl - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos = nl + 1;
            out.head.push_back(lossy_utf8(line));
        }
        pending.erase(0, pos);
        if (eof) break;
    }
    // Tail: the last window, without the partial line it begins with.
    auto reopened = open_read(path);
    if (!reopened) return std::unexpected(reopened.error());
    Fd fd2{*reopened};
    const auto start = static_cast<off_t>(size - kTailWindow);
    if (::lseek(fd2.fd, start, SEEK_SET) < 0) return std::unexpected(last_error());
    auto window = read_rest(fd2.fd, false);
    std::string_view rest = *window;
    if (start != 0) {
        auto nl = rest.find('\n');
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
    auto lines = split_lines(rest);
    out.tail.assign(lines.end() - static_cast<std::ptrdiff_t>(std::min(tail, lines.size())), lines.end());
    return out;
}

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
    auto opened = open_read(path);
    if (!opened) return std::unexpected(opened.error());
    Fd fd{*opened};
    return read_rest(fd.fd, true);
}

std::expected<std::vector<std::string>, std::error_code> read_all_lines(const fs::path& path) {
    auto opened = open_read(path);
    if (!opened) return std::unexpected(opened.error());
    Fd fd{*opened};
    auto data = read_rest(fd.fd, false);
    return split_lines(*data);
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day))
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second))
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int month_days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > month_days || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::size_t pos = 19;
    std::int64_t millis = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t first = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (pos - first < 3) millis = millis * 10 + (s[pos] - '0');
            ++pos;
        }
        if (pos == first) return std::nullopt;
        for (std::size_t k = pos - first; k < 3; ++k) millis *= 10;
    }
    if (pos >= s.size()) return std::nullopt;
    std::int64_t offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const std::int64_t seconds =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
        minute * 60 + second - offset;
    return seconds * 1000 + millis;
}

std::optional<std::int64_t> parse_timestamp_ms(const json::Value& value) {
    if (value.is_string()) return parse_rfc3339_ms(value.as_string());
    std::int64_t n = 0;
    if (value.is_u64()) {
        n = value.as_u64() > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())
                ? std::numeric_limits<std::int64_t>::max()
                : static_cast<std::int64_t>(value.as_u64());
    } else if (value.is_integer()) {
        n = value.as_i64();
    } else if (value.is_f64()) {
        double d = value.as_f64();
        n = std::isnan(d) ? 0 : saturate(std::trunc(static_cast<long double>(d)));
    } else {
        return std::nullopt;
    }
    if (n <= 1'000'000'000'000LL) return saturate(static_cast<long double>(n) * 1000);
    return n;
}

std::optional<std::string> block_text(const json::Value& block) {
    if (!block.is_object()) return std::nullopt;
    const std::string* type = text_member(block, "type");
    std::string text;
    if (type && *type == "tool_result") {
        const json::Value* content = block.find("content");
        text = content ? extract_text(*content) : std::string{};
    } else if (type && *type == "tool_use") {
        const std::string* name = text_member(block, "name");
        text = "[Tool: " + (name ? *name : std::string("unknown")) + "]";
    } else if (const std::string* t = text_member(block, "text")) {
        text = *t;
    } else if (const std::string* t2 = text_member(block, "input_text")) {
        text = *t2;
    } else if (const std::string* t3 = text_member(block, "output_text")) {
        text = *t3;
    } else {
        const json::Value* content = block.find("content");
        text = content ? extract_text(*content) : std::string{};
    }
    if (is_blank(text)) return std::nullopt;
    return text;
}

std::string extract_text(const json::Value& content) {
    if (content.is_string()) return content.as_string();
    if (const json::Array* items = content.if_array()) {
        std::string out;
        bool first = true;
        for (const auto& item : *items) {
            auto t = block_text(item);
            if (!t) continue;
            if (!first) out += '\n';
            out += *t;
            first = false;
        }
        return out;
    }
    if (content.is_object()) {
        const std::string* t = text_member(content, "text");
        return t ? *t : std::string{};
    }
    return {};
}

std::string truncate_summary(std::string_view text, std::size_t max_chars) {
    std::string_view t = ::brindle::text::unicode_trim(text);
    if (t.empty()) return {};
    if (char_count(t) <= max_chars) return std::string(t);
    return first_chars(t, max_chars) + "...";
}

std::optional<std::string> path_basename(std::string_view text) {
    std::string_view t = ::brindle::text::unicode_trim(text);
    if (t.empty()) return std::nullopt;
    while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.remove_suffix(1);
    auto cut = t.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? t : t.substr(cut + 1);
    if (last.empty()) return std::nullopt;
    return std::string(last);
}

std::optional<json::Value> parse_object(std::string_view text) {
    auto v = json::parse(text);
    if (!v || !v->is_object()) return std::nullopt;
    return std::move(*v);
}

const std::string* text_member(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    return v && v->is_string() ? &v->as_string() : nullptr;
}

// A link is read through (the user's dotfiles may keep a tool's folders and
// files elsewhere); what it leads to must be a folder or a regular file.
bool is_real_dir(const fs::path& path) {
    std::error_code ec;
    return fs::status(path, ec).type() == fs::file_type::directory;
}

bool is_real_file(const fs::path& path) {
    std::error_code ec;
    return fs::status(path, ec).type() == fs::file_type::regular;
}

bool has_extension(const fs::path& path, std::string_view extension) {
    const std::string ext = path.extension().native();
    return ext.size() == extension.size() + 1 && ext.compare(1, std::string::npos, extension) == 0;
}

namespace {

// Each folder once (by device and inode), so a link back up the tree ends the walk.
void collect_files_once(const fs::path& folder, std::string_view extension, std::vector<fs::path>& out,
                        std::set<std::pair<dev_t, ino_t>>& seen) {
    struct stat sb {};
    if (::stat(folder.c_str(), &sb) != 0 || !seen.insert({sb.st_dev, sb.st_ino}).second) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code tec;
        const auto type = fs::status(it->path(), tec).type();
        if (tec) continue;
        if (type == fs::file_type::directory) collect_files_once(it->path(), extension, out, seen);
        else if (type == fs::file_type::regular && has_extension(it->path(), extension)) out.push_back(it->path());
    }
}

} // namespace

void collect_files(const fs::path& folder, std::string_view extension, std::vector<fs::path>& out) {
    std::set<std::pair<dev_t, ino_t>> seen;
    collect_files_once(folder, extension, out, seen);
}

std::vector<fs::path> list_subfolders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        if (is_real_dir(it->path())) out.push_back(it->path());
    }
    return out;
}

bool is_plain_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool strictly_inside(const fs::path& inner, const fs::path& outer) {
    auto tidy = [](const fs::path& p) {
        fs::path n = p.lexically_normal();
        if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
        return n;
    };
    const fs::path in = tidy(inner);
    const fs::path out = tidy(outer);
    auto i = in.begin();
    for (const auto& part : out) {
        if (i == in.end() || *i != part) return false;
        ++i;
    }
    return i != in.end();
}

} // namespace brindle::services::session_manager::providers::reading
