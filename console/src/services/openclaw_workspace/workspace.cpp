#include "services/openclaw_workspace/workspace.h"
#include "core/test_switch.h"
#include "process/desktop_open.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "core/error.h"
#include "openclaw_config/openclaw_config.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "file_layer/files.h"
#include "error/errors.h"
#include "text/text.h"
#include "language/language.h"

namespace brindle::services::openclaw_workspace {

namespace fs = std::filesystem;

namespace {

std::string error_text(std::error_code ec) {
    return core::CoreError::io_text(ec);
}

// Code points of valid UTF-8 text; false for invalid text.
bool decode(std::string_view text, std::vector<UChar32>& out, std::vector<std::size_t>* offsets = nullptr) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
        out.push_back(c);
        if (offsets) offsets->push_back(static_cast<std::size_t>(start));
    }
    if (offsets) offsets->push_back(text.size());
    return true;
}

bool valid_utf8(std::string_view text) {
    std::vector<UChar32> ignored;
    return decode(text, ignored);
}

// The text with each byte that is not UTF-8 read as U+FFFD.
std::string lossy_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

std::string encode(UChar32 c) {
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, error);
    (void)error; // code points come from decoded text: always encodable
    return std::string(buf, static_cast<std::size_t>(len));
}

// Full Unicode lower-casing of a UTF-16 text, back as UTF-8.
std::string lower_utf16(const UChar* src, int32_t len) {
    UErrorCode err = U_ZERO_ERROR;
    std::vector<UChar> dest(static_cast<std::size_t>(len) * 3 + 4);
    int32_t n = u_strToLower(dest.data(), static_cast<int32_t>(dest.size()), src, len, "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        dest.resize(static_cast<std::size_t>(n));
        err = U_ZERO_ERROR;
        n = u_strToLower(dest.data(), n, src, len, "", &err);
    }
    std::string out;
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(dest.data(), i, n, c);
        out += encode(c);
    }
    return out;
}

std::string lower_text(std::string_view text) {
    std::vector<UChar32> cps;
    decode(text, cps);
    std::vector<UChar> units;
    for (UChar32 c : cps) {
        if (U_IS_BMP(c)) units.push_back(static_cast<UChar>(c));
        else {
            units.push_back(U16_LEAD(c));
            units.push_back(U16_TRAIL(c));
        }
    }
    return lower_utf16(units.data(), static_cast<int32_t>(units.size()));
}

// Whether the path itself (not its target) is a symbolic link. A missing path
// is not one.
Result<bool> is_link(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return S_ISLNK(st.st_mode);
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(language::text(
        fmt::format("Failed to inspect file metadata {}: {}", path.string(),
                    error_text({errno, std::system_category()})),
        fmt::format("读取文件元数据失败 {}: {}", path.string(), error_text({errno, std::system_category()}))));
}

bool metadata_readable(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

fs::path workspace_dir() {
    return openclaw_config::get_openclaw_dir() / "workspace";
}
fs::path memory_dir() {
    return workspace_dir() / "memory";
}

// `dir` when it is no symbolic link, else the refusal `refused` says with it.
Result<fs::path> unlinked_dir(fs::path dir, const char* refused_english, const char* refused_chinese) {
    auto link = is_link(dir);
    if (!link) return std::unexpected(link.error());
    if (*link) return std::unexpected(language::text(refused_english + dir.string(), refused_chinese + dir.string()));
    return dir;
}

Result<fs::path> checked_workspace_dir() {
    return unlinked_dir(workspace_dir(),
                        "Refusing to use symlinked workspace directory: ", "拒绝使用符号链接的工作区目录: ");
}

Result<fs::path> checked_memory_dir() {
    if (auto ws = checked_workspace_dir(); !ws) return ws;
    return unlinked_dir(memory_dir(),
                        "Refusing to use symlinked daily memory directory: ", "拒绝使用符号链接的每日记忆目录: ");
}

// The whole file; the error text of a failed read.
// A pipe or folder at a workspace file's place is refused, never waited on.
Result<std::string> read_bytes(const fs::path& path) {
    file_layer::FileRead read = file_layer::read_whole_file(path);
    switch (read.status) {
        case file_layer::FileRead::Status::Read: return std::move(read.text);
        case file_layer::FileRead::Status::Missing:
            return std::unexpected(error_text({ENOENT, std::system_category()}));
        case file_layer::FileRead::Status::NotRegular:
            return std::unexpected(language::text(
                path.string() + " is " + file_layer::file_type_name(read.type, true) + ", not a regular file",
                path.string() + " 是" + file_layer::file_type_name(read.type, false) + "，不是普通文件"));
        case file_layer::FileRead::Status::Failed: break;
    }
    return std::unexpected(error_text({read.error.value(), std::system_category()}));
}

// The whole file as UTF-8 text; the error text of a failed read. Text that
// is edited and saved back must be the file's own, so damaged text is refused.
Result<std::string> read_utf8(const fs::path& path) {
    auto bytes = read_bytes(path);
    if (bytes && !valid_utf8(*bytes))
        return std::unexpected(language::text("stream did not contain valid UTF-8", "内容不是有效的 UTF-8"));
    return bytes;
}

Result<std::optional<std::string>> read_checked(const fs::path& path, std::string_view link_text,
                                                std::string_view fail_text) {
    auto link = is_link(path);
    if (!link) return std::unexpected(link.error());
    if (*link) return std::unexpected(std::string(link_text) + path.string());
    if (!metadata_readable(path)) return std::optional<std::string>{};
    auto text = read_utf8(path);
    if (!text) return std::unexpected(fmt::format("{}{}: {}", fail_text, path.string(), text.error()));
    return std::optional<std::string>(std::move(*text));
}

Result<void> write_checked(const fs::path& path, const std::string& content, std::string_view fail_text) {
    auto st = file_layer::write_text_atomic(path, content);
    if (!st)
        return std::unexpected(fmt::format("{}{}: {}", fail_text, path.string(), language::shown_text(st.error())));

    return {};
}

struct ScannedFile {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    std::optional<std::string> content;
};

Result<std::vector<ScannedFile>> scan_memory() {
    auto dir = checked_memory_dir();
    if (!dir) return std::unexpected(dir.error());
    if (!metadata_readable(*dir)) return std::vector<ScannedFile>{};
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec)
        return std::unexpected(
            language::text(fmt::format("Failed to read daily memory directory {}: {}", dir->string(), error_text(ec)),
                           fmt::format("读取每日记忆目录失败 {}: {}", dir->string(), error_text(ec))));
    std::vector<ScannedFile> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        auto type = it->symlink_status(sec).type();
        if (sec) {
            ec = sec;
            break;
        }
        if (type == fs::file_type::directory || type == fs::file_type::symlink) continue;
        std::string name = it->path().filename().string();
        if (!valid_utf8(name) || !is_daily_memory_filename(name)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) {
            ec = {errno, std::system_category()};
            break;
        }
        ScannedFile f;
        f.name = std::move(name);
        f.size = static_cast<std::uint64_t>(st.st_size);
        f.modified = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
        // Listed and searched with U+FFFD for what is not UTF-8, so it can be read.
        if (auto text = read_bytes(it->path())) f.content = lossy_utf8(*text);
        files.push_back(std::move(f));
    }
    if (ec)
        return std::unexpected(language::text(
            fmt::format("Failed to read daily memory directory entry {}: {}", dir->string(), error_text(ec)),
            fmt::format("读取每日记忆目录项失败 {}: {}", dir->string(), error_text(ec))));
    std::sort(files.begin(), files.end(), [](const ScannedFile& a, const ScannedFile& b) { return a.name > b.name; });
    return files;
}

std::string date_of(const std::string& name) {
    return name.substr(0, name.size() - 3);
}

// The text of code points [from, to) of `text` whose boundaries are `off`.
std::string slice(std::string_view text, const std::vector<std::size_t>& off, std::size_t from, std::size_t to) {
    return std::string(text.substr(off[from], off[to] - off[from]));
}

// `filename` in the folder `dir`, or why there is no folder.
Result<fs::path> in_dir(Result<fs::path> dir, const std::string& filename) {
    if (!dir) return dir;
    return *dir / filename;
}

// The path of the workspace file `filename` in a checked workspace folder,
// or why there is none.
Result<fs::path> workspace_path(const std::string& filename) {
    if (!is_workspace_filename(filename))
        return std::unexpected(
            language::text("Invalid workspace filename: " + filename, "无效的工作区文件名: " + filename));
    return in_dir(checked_workspace_dir(), filename);
}

// The same for the daily memory file `filename`.
Result<fs::path> memory_path(const std::string& filename) {
    if (!is_daily_memory_filename(filename))
        return std::unexpected(
            language::text("Invalid daily memory filename: " + filename, "无效的每日记忆文件名: " + filename));
    return in_dir(checked_memory_dir(), filename);
}

} // namespace

bool is_workspace_filename(std::string_view name) {
    return std::find(std::begin(kWorkspaceFiles), std::end(kWorkspaceFiles), name) != std::end(kWorkspaceFiles);
}

bool is_daily_memory_filename(std::string_view name) {
    std::vector<UChar32> cps;
    if (!decode(name, cps) || cps.size() != 13) return false;
    auto digit = [](UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; };
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!digit(cps[i])) return false;
    return cps[4] == '-' && cps[7] == '-' && cps[10] == '.' && cps[11] == 'm' && cps[12] == 'd';
}

Result<std::optional<std::string>> read_workspace_file(const std::string& filename) {
    auto path = workspace_path(filename);
    if (!path) return std::unexpected(path.error());
    return read_checked(*path,
                        language::text("Refusing to read workspace file symlink: ", "拒绝读取符号链接的工作区文件: "),
                        language::text("Failed to read workspace file ", "读取工作区文件失败 "));
}

Result<bool> workspace_file_exists(const std::string& filename) {
    auto path = workspace_path(filename);
    if (!path) return std::unexpected(path.error());
    auto link = is_link(*path);
    if (!link) return std::unexpected(link.error());
    if (*link) return false;
    return metadata_readable(*path);
}

Result<void> write_workspace_file(const std::string& filename, const std::string& content) {
    auto path = workspace_path(filename);
    if (!path) return std::unexpected(path.error());
    return write_checked(*path, content, language::text("Failed to write workspace file ", "写入工作区文件失败 "));
}

Result<std::vector<DailyMemoryFileEntry>> list_daily_memory_files() {
    auto files = scan_memory();
    if (!files) return std::unexpected(files.error());
    std::vector<DailyMemoryFileEntry> out;
    for (const auto& f : *files)
        out.push_back(
            {f.name, date_of(f.name), f.size, f.modified, f.content ? preview_of(*f.content) : std::string()});
    return out;
}

Result<std::optional<std::string>> read_daily_memory_file(const std::string& filename) {
    auto path = memory_path(filename);
    if (!path) return std::unexpected(path.error());
    return read_checked(*path,
                        language::text("Refusing to read daily memory symlink: ", "拒绝读取符号链接的每日记忆文件: "),
                        language::text("Failed to read daily memory file ", "读取每日记忆文件失败 "));
}

Result<void> write_daily_memory_file(const std::string& filename, const std::string& content) {
    auto path = memory_path(filename);
    if (!path) return std::unexpected(path.error());
    return write_checked(*path, content, language::text("Failed to write daily memory file ", "写入每日记忆文件失败 "));
}

Result<void> delete_daily_memory_file(const std::string& filename) {
    auto checked = memory_path(filename);
    if (!checked) return std::unexpected(checked.error());
    const fs::path& path = *checked;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    // unlink removes a link itself, never what it points at.
    if (::unlink(path.c_str()) != 0)
        return std::unexpected(language::text(
            fmt::format("Failed to delete daily memory file {}: {}", path.string(),
                        error_text({errno, std::system_category()})),
            fmt::format("删除每日记忆文件失败 {}: {}", path.string(), error_text({errno, std::system_category()}))));
    return {};
}

Result<std::vector<DailyMemorySearchResult>> search_daily_memory(const std::string& query) {
    // Only a query of well-formed UTF-8 loses its surrounding white space.
    const std::string trimmed(valid_utf8(query) ? text::unicode_trim(query) : std::string_view(query));
    if (trimmed.empty()) return std::vector<DailyMemorySearchResult>{};
    const std::string needle = lower_text(trimmed);
    auto files = scan_memory();
    if (!files) return std::unexpected(files.error());
    std::vector<DailyMemorySearchResult> out;
    for (const auto& f : *files) {
        const std::string date = date_of(f.name);
        const bool date_match = lower_text(date).find(needle) != std::string::npos;
        if (!f.content) {
            if (date_match) out.push_back({f.name, date, f.size, f.modified, std::nullopt, 0});
            continue;
        }
        const std::string& content = *f.content;
        std::vector<UChar32> cps;
        std::vector<std::size_t> off;
        decode(content, cps, &off);
        // The lowered text, and for each of its bytes the character it came from.
        std::string lowered;
        std::vector<std::size_t> source_char;
        for (std::size_t i = 0; i < cps.size(); ++i) {
            UChar units[2];
            int32_t len = 0;
            UBool err = false;
            U16_APPEND(units, len, 2, cps[i], err);
            (void)err;
            std::string piece = lower_utf16(units, len);
            lowered += piece;
            source_char.insert(source_char.end(), piece.size(), i);
        }
        std::uint64_t count = 0;
        std::optional<std::size_t> first_begin, first_end;
        for (std::size_t pos = lowered.find(needle); pos != std::string::npos;
             pos = lowered.find(needle, pos + needle.size())) {
            if (!first_begin) {
                first_begin = source_char[pos];
                first_end = source_char[pos + needle.size() - 1] + 1;
            }
            ++count;
        }
        if (count == 0 && !date_match) continue;
        std::optional<std::string> snippet;
        if (count > 0) {
            const std::size_t n = cps.size();
            const std::size_t c1 = *first_begin, c2 = *first_end;
            std::string s = c1 > 40 ? "..." : "";
            s += slice(content, off, c1 > 40 ? c1 - 40 : 0, std::min(c2 + 40, n));
            if (c2 + 40 < n) s += "...";
            snippet = std::move(s);
        } else {
            snippet = preview_of(content);
        }
        out.push_back({f.name, date, f.size, f.modified, std::move(snippet), count});
    }
    return out;
}

std::string preview_of(std::string_view content) {
    std::vector<UChar32> cps;
    std::vector<std::size_t> off;
    if (!decode(content, cps, &off)) return {};
    if (cps.size() <= 120) return std::string(content);
    return slice(content, off, 0, 120) + "...";
}

Result<bool> open_workspace_directory(const std::string& subfolder) {
    auto dir = subfolder == "memory" ? checked_memory_dir() : checked_workspace_dir();
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec)
        return std::unexpected(
            language::text(fmt::format("Failed to create workspace directory {}: {}", dir->string(), error_text(ec)),
                           fmt::format("创建工作区目录失败 {}: {}", dir->string(), error_text(ec))));
    if (core::test_switch("BRINDLE_TEST_DISABLE_OPEN")) return true;
    // The desktop's file manager, through the freedesktop opener.
    if (auto why = process::open_in_desktop(*dir))
        return std::unexpected(language::text(fmt::format("Failed to open directory {}: {}", dir->string(), *why),
                                              fmt::format("打开目录失败 {}: {}", dir->string(), *why)));
    return true;
}

} // namespace brindle::services::openclaw_workspace
