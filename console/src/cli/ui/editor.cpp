#include "cli/ui/editor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "cli/base/i18n.h"
#include "cli/base/local_env_check.h"
#include "process/child.h"

namespace brindle::cli::ui {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split_words(std::string_view command) {
    std::vector<std::string> words;
    std::string cur;
    for (char c : command) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!cur.empty()) words.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

bool program_found(const std::string& program) {
    return base::local_env_check::find_on_path(program).has_value();
}

// VISUAL, then EDITOR, then the usual editors of this platform.
std::optional<std::string> choose_editor() {
    for (const char* var : {"VISUAL", "EDITOR"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        auto words = split_words(v);
        if (!words.empty() && program_found(words[0])) return std::string(v);
    }
    for (const char* fallback : {"sensible-editor", "editor", "nano", "vim", "vi"})
        if (program_found(fallback)) return std::string(fallback);
    return std::nullopt;
}

core::CoreError failed(const std::string& why) {
    return core::CoreError::message(base::i18n::tr("Editor failed: ", "编辑器失败: ") + why);
}

bool valid_utf8(const std::string& s) {
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

} // namespace

error::Result<std::string> edit_in_external_editor(std::string_view initial) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string pattern = (dir / ".tmpXXXXXX").string();
    // mkstemp creates the file 0600, so the text is never readable by others.
    int fd = mkstemp(pattern.data());
    if (fd < 0) return std::unexpected(failed(std::strerror(errno)));
    const fs::path file = pattern;
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignore;
            fs::remove(path, ignore);
        }
    } cleanup{file};
    {
        std::size_t done = 0;
        while (done < initial.size()) {
            ssize_t n = ::write(fd, initial.data() + done, initial.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                std::string why = std::strerror(errno);
                ::close(fd);
                return std::unexpected(failed(why));
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    auto editor = choose_editor();
    if (!editor)
        return std::unexpected(
            failed(base::i18n::tr("no editor found; set VISUAL or EDITOR", "未找到编辑器；请设置 VISUAL 或 EDITOR")));
    auto words = split_words(*editor);
    words.push_back(file.string());
    // The user's editor, with the user's environment and the terminal.
    auto child = process::Child::start({.argv = words, .env_base = process::EnvBase::inherited, .terminal = true});
    if (!child) return std::unexpected(failed(child.error().message()));
    const int status = (*child)->wait();
    if (!process::succeeded(status))
        return std::unexpected(failed(
            fmt::format(fmt::runtime(base::i18n::tr("editor '{}' exited with error: {}", "编辑器 '{}' 出错退出: {}")),
                        *editor, process::status_text(status))));
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(failed(base::i18n::tr("cannot read ", "无法读取 ") + file.string()));
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (!valid_utf8(text))
        return std::unexpected(failed(base::i18n::tr("stream did not contain valid UTF-8", "内容不是有效的 UTF-8")));
    return text;
}

} // namespace brindle::cli::ui
