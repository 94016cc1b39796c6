#include "cli/ui/prompt.h"
#include "cli/ui/text.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "cli/base/i18n.h"
#include "cli/ui/colors.h"
#include "cli/ui/table.h"
#include "text/utf8.h"
#include "text/text.h"

namespace brindle::cli::ui {

namespace {

// Prompts read standard input and draw on standard error.
constexpr PromptDevice kDevice{};

// ---------------------------------------------------------------- UTF-8 ---

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        if (i + len > s.size()) len = 1, cp = c;
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

using text::append_utf8;

std::string encode_utf8(std::u32string_view s) {
    std::string out;
    for (char32_t cp : s) append_utf8(out, cp);
    return out;
}

std::vector<std::string> split_lines(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, nl - start));
        start = nl + 1;
    }
}

// ---------------------------------------------------------------- styles ---

std::string sgr(std::string_view code, std::string_view text) {
    if (!colors_enabled()) return std::string(text);
    return "\x1b[" + std::string(code) + "m" + std::string(text) + "\x1b[0m";
}
std::string dim(std::string_view t) {
    return sgr("2", t);
}
std::string cyan(std::string_view t) {
    return sgr("36", t);
}
std::string green(std::string_view t) {
    return sgr("32", t);
}
std::string red(std::string_view t) {
    return sgr("31", t);
}

// ------------------------------------------------------------- terminal ---

std::optional<PromptError> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return PromptError{PromptErrorKind::Io, std::strerror(errno)};
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

class RawMode {
public:
    explicit RawMode(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | ISTRIP | BRKINT);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
    }
    ~RawMode() {
        if (active_) tcsetattr(fd_, TCSANOW, &saved_);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    bool active() const { return active_; }

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

enum class K {
    Char,
    Enter,
    Escape,
    Interrupt,
    EndOfInput,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    Backspace,
    Delete,
    PageUp,
    PageDown,
    ClearLine,
    KillToEnd,
    DeleteWord,
    Other
};
struct Key {
    K kind = K::Other;
    char32_t ch = 0;
};

std::expected<std::optional<unsigned char>, PromptError> read_byte(int fd, int timeout_ms) {
    if (timeout_ms >= 0) {
        pollfd p{fd, POLLIN, 0};
        int r;
        do r = ::poll(&p, 1, timeout_ms);
        while (r < 0 && errno == EINTR);
        if (r <= 0) return std::optional<unsigned char>{};
    }
    unsigned char b = 0;
    for (;;) {
        ssize_t n = ::read(fd, &b, 1);
        if (n == 1) return std::optional<unsigned char>(b);
        if (n == 0 || (n < 0 && errno == EIO))
            return std::unexpected(PromptError{PromptErrorKind::Io, base::i18n::tr("input ended", "输入已结束")});
        if (errno != EINTR) return std::unexpected(PromptError{PromptErrorKind::Io, std::strerror(errno)});
    }
}

std::expected<Key, PromptError> read_key(int fd) {
    auto first = read_byte(fd, -1);
    if (!first) return std::unexpected(first.error());
    unsigned char b = **first;
    switch (b) {
        case '\r':
        case '\n': return Key{K::Enter};
        case 3: return Key{K::Interrupt};
        case 4: return Key{K::EndOfInput};
        case 127:
        case 8: return Key{K::Backspace};
        case 1: return Key{K::Home};
        case 5: return Key{K::End};
        case 21: return Key{K::ClearLine};
        case 11: return Key{K::KillToEnd};
        case 23: return Key{K::DeleteWord};
        case 14: return Key{K::Down};
        case 16: return Key{K::Up};
        default: break;
    }
    if (b == 0x1b) {
        // A lone Escape has nothing right behind it; a key sequence arrives at once.
        auto next = read_byte(fd, 50);
        if (!next) return std::unexpected(next.error());
        if (!*next) return Key{K::Escape};
        if (**next != '[' && **next != 'O') return Key{K::Other};
        std::string params;
        for (;;) {
            auto c = read_byte(fd, 50);
            if (!c) return std::unexpected(c.error());
            if (!*c) return Key{K::Other};
            unsigned char ch = **c;
            if (ch >= 0x40 && ch <= 0x7E) {
                switch (ch) {
                    case 'A': return Key{K::Up};
                    case 'B': return Key{K::Down};
                    case 'C': return Key{K::Right};
                    case 'D': return Key{K::Left};
                    case 'H': return Key{K::Home};
                    case 'F': return Key{K::End};
                    case '~':
                        if (params == "1" || params == "7") return Key{K::Home};
                        if (params == "4" || params == "8") return Key{K::End};
                        if (params == "3") return Key{K::Delete};
                        if (params == "5") return Key{K::PageUp};
                        if (params == "6") return Key{K::PageDown};
                        return Key{K::Other};
                    default: return Key{K::Other};
                }
            }
            params.push_back(static_cast<char>(ch));
        }
    }
    if (b < 0x20) return Key{K::Other};
    if (b < 0x80) return Key{K::Char, b};
    int len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0) return Key{K::Other};
    std::string bytes(1, static_cast<char>(b));
    for (int i = 1; i < len; ++i) {
        auto c = read_byte(fd, 50);
        if (!c) return std::unexpected(c.error());
        if (!*c) return Key{K::Other};
        bytes.push_back(static_cast<char>(**c));
    }
    auto cps = decode_utf8(bytes);
    return Key{K::Char, cps.empty() ? U'?' : cps.front()};
}

// Draws a prompt of several lines in place, redrawing over the previous frame.
class Canvas {
public:
    explicit Canvas(int fd) : fd_(fd) {}

    // `cursor_line` / `cursor_col` place the cursor (display columns).
    std::optional<PromptError> draw(const std::vector<std::string>& lines, std::size_t cursor_line,
                                    std::size_t cursor_col) {
        std::size_t cols = columns();
        std::string out = rewind();
        std::vector<std::size_t> start_row;
        std::size_t row = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            start_row.push_back(row);
            row += rows_of(lines[i], cols);
            if (i) out += "\r\n";
            out += lines[i];
        }
        std::size_t last_w = display_width(lines.back());
        std::size_t end_row = start_row.back() + (last_w ? (last_w - 1) / cols : 0);
        std::size_t rows_c = rows_of(lines[cursor_line], cols);
        std::size_t target_row = start_row[cursor_line] + cursor_col / cols;
        std::size_t target_col = cursor_col % cols;
        if (target_row >= start_row[cursor_line] + rows_c) {
            target_row = start_row[cursor_line] + rows_c - 1;
            target_col = cols - 1;
        }
        out += "\r";
        if (end_row > target_row) out += "\x1b[" + std::to_string(end_row - target_row) + "A";
        if (target_col) out += "\x1b[" + std::to_string(target_col) + "C";
        cursor_row_ = target_row;
        return write_all(fd_, out);
    }

    // Replaces the frame with the answered form and leaves the cursor below it.
    std::optional<PromptError> finish(const std::string& answered) {
        std::string out = rewind();
        out += answered + "\r\n";
        cursor_row_ = 0;
        return write_all(fd_, out);
    }

private:
    std::string rewind() const {
        std::string out = "\r";
        if (cursor_row_) out += "\x1b[" + std::to_string(cursor_row_) + "A";
        out += "\x1b[J";
        return out;
    }
    std::size_t columns() const {
        winsize ws{};
        if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
        return 80;
    }
    static std::size_t rows_of(const std::string& line, std::size_t cols) {
        std::size_t w = display_width(line);
        return w == 0 ? 1 : (w + cols - 1) / cols;
    }

    int fd_;
    std::size_t cursor_row_ = 0;
};

// Shared set-up of every prompt: a terminal on input, raw mode, a canvas.
struct Session {
    int in_fd;
    int out_fd;
    RawMode raw;
    Canvas canvas;
    explicit Session(PromptDevice d) : in_fd(d.in_fd), out_fd(d.out_fd), raw(d.in_fd), canvas(d.out_fd) {}
};

std::optional<PromptError> require_terminal(const PromptDevice& d) {
    if (isatty(d.in_fd) != 1) return PromptError{PromptErrorKind::NotTerminal, {}};
    return std::nullopt;
}

std::optional<PromptError> abort_error(const Key& key) {
    if (key.kind == K::Escape) return PromptError{PromptErrorKind::Canceled, {}};
    if (key.kind == K::Interrupt) return PromptError{PromptErrorKind::Interrupted, {}};
    return std::nullopt;
}

// The first lines of a message and its last line, which the input follows.
std::vector<std::string> head_lines(const std::string& message, std::string& last) {
    // The question may quote outside text: cleaned before the prompt adds its colours.
    auto lines = split_lines(clean_line(message));
    last = lines.back();
    lines.pop_back();
    return lines;
}

std::string answered_form(const std::string& message, const std::string& answer) {
    std::string last;
    auto head = head_lines(message, last);
    std::string out;
    for (auto& l : head) out += l + "\r\n";
    out += green(">") + " " + last + " " + cyan(clean_line(answer));
    return out;
}

std::string canceled_form(const std::string& message) {
    std::string last;
    auto head = head_lines(message, last);
    std::string out;
    for (auto& l : head) out += l + "\r\n";
    out += red(">") + " " + last + " " + dim("<canceled>");
    return out;
}

// An editable line of code points with a cursor.
struct LineEditor {
    std::u32string text;
    std::size_t cursor = 0;

    // True when the key changed or moved something.
    bool apply(const Key& key) {
        switch (key.kind) {
            case K::Char:
                text.insert(cursor, 1, key.ch);
                ++cursor;
                return true;
            case K::Backspace:
                if (cursor == 0) return false;
                text.erase(--cursor, 1);
                return true;
            case K::Delete:
                if (cursor >= text.size()) return false;
                text.erase(cursor, 1);
                return true;
            case K::Left:
                if (cursor) --cursor;
                return true;
            case K::Right:
                if (cursor < text.size()) ++cursor;
                return true;
            case K::Home: cursor = 0; return true;
            case K::End: cursor = text.size(); return true;
            case K::ClearLine:
                text.erase(0, cursor);
                cursor = 0;
                return true;
            case K::KillToEnd: text.erase(cursor); return true;
            case K::DeleteWord: {
                std::size_t start = cursor;
                while (start > 0 && text[start - 1] == U' ') --start;
                while (start > 0 && text[start - 1] != U' ') --start;
                text.erase(start, cursor - start);
                cursor = start;
                return true;
            }
            default: return false;
        }
    }
    std::string utf8() const { return encode_utf8(text); }
    std::string before_cursor() const { return encode_utf8(text.substr(0, cursor)); }
};

template <class T>
PromptResult<T> fail_with(Session& s, const std::string& message, PromptError e) {
    s.canvas.finish(canceled_form(message));
    return std::unexpected(std::move(e));
}

// Runs a one-line input prompt: `render` gives the text shown after the
// message for the current line, `submit` decides on Enter (nullopt: stay).
template <class T>
PromptResult<T> run_line_prompt(const std::string& message, const std::string& initial, const std::string& help,
                                const std::function<std::string(const LineEditor&)>& shown,
                                const std::function<std::size_t(const LineEditor&)>& cursor_width,
                                const std::function<std::optional<T>(const LineEditor&, std::string& error)>& submit,
                                const std::function<std::string(const T&)>& answered) {
    if (auto e = require_terminal(kDevice)) return std::unexpected(*e);
    Session s(kDevice);
    LineEditor ed;
    ed.text = decode_utf8(initial);
    ed.cursor = ed.text.size();
    std::string error;
    std::string last;
    auto head = head_lines(message, last);
    for (;;) {
        std::vector<std::string> lines;
        for (auto& l : head) lines.push_back(l);
        std::string prefix = green("?") + " " + last + " ";
        lines.push_back(prefix + shown(ed));
        std::size_t cursor_line = lines.size() - 1;
        if (!error.empty()) lines.push_back(red("# " + error));
        if (!help.empty()) lines.push_back(dim("[" + help + "]"));
        if (auto e = s.canvas.draw(lines, cursor_line, display_width(prefix) + cursor_width(ed)))
            return std::unexpected(*e);
        auto key = read_key(s.in_fd);
        if (!key) return fail_with<T>(s, message, key.error());
        if (auto e = abort_error(*key)) return fail_with<T>(s, message, *e);
        if (key->kind == K::EndOfInput && ed.text.empty())
            return fail_with<T>(s, message, PromptError{PromptErrorKind::Interrupted, {}});
        if (key->kind == K::Enter) {
            error.clear();
            auto value = submit(ed, error);
            if (value) {
                if (auto e = s.canvas.finish(answered_form(message, answered(*value)))) return std::unexpected(*e);
                return *value;
            }
            continue;
        }
        if (ed.apply(*key)) error.clear();
    }
}

} // namespace

std::string PromptError::text() const {
    switch (kind) {
        case PromptErrorKind::Canceled: return "Operation was canceled by the user";
        case PromptErrorKind::Interrupted: return "Operation was interrupted by the user";
        case PromptErrorKind::NotTerminal: return detail.empty() ? "The input device is not a terminal" : detail;
        case PromptErrorKind::Io: return "IO error: " + detail;
    }
    return detail;
}

core::CoreError input_failed(const PromptError& error) {
    return error::message_error(base::i18n::tr("Input failed: ", "输入失败: ") + error.text());
}

core::CoreError prompt_failed(const PromptError& error) {
    return error::message_error("输入失败: " + error.text()).in_english("Prompt failed: " + error.text());
}

PromptError unanswered_error(std::string_view question) {
    std::string q(question);
    return {PromptErrorKind::NotTerminal,
            base::i18n::tr("this command asks \"" + q + "\" and needs a terminal to answer it; nothing was changed",
                           "此命令需要回答“" + q + "”，须在终端中运行；未做任何更改")};
}

core::CoreError unanswered(std::string_view question) {
    return prompt_failed(unanswered_error(question));
}

core::CoreError confirm_failed(const PromptError& error, std::string_view question) {
    if (error.kind == PromptErrorKind::NotTerminal) return unanswered(question);
    return prompt_failed(error);
}

PromptResult<std::size_t> select(const SelectPrompt& prompt) {
    if (auto e = require_terminal(kDevice)) return std::unexpected(*e);
    if (prompt.options.empty())
        return std::unexpected(
            PromptError{PromptErrorKind::Io, base::i18n::tr("no options to choose from", "没有可选的选项")});
    Session s(kDevice);
    write_all(s.out_fd, "\x1b[?25l");
    struct ShowCursor {
        int fd;
        ~ShowCursor() { write_all(fd, "\x1b[?25h"); }
    } show_cursor{s.out_fd};

    const std::size_t page = std::max<std::size_t>(1, prompt.page_size);
    LineEditor filter;
    std::vector<std::size_t> shown; // indices into options that match the filter
    std::size_t cursor = std::min(prompt.start, prompt.options.size() - 1);
    std::size_t top = 0;
    auto refilter = [&] {
        shown.clear();
        std::string needle = text::ascii_lower(filter.utf8());
        for (std::size_t i = 0; i < prompt.options.size(); ++i)
            if (needle.empty() || text::ascii_lower(prompt.options[i]).find(needle) != std::string::npos)
                shown.push_back(i);
    };
    refilter();
    std::string last;
    auto head = head_lines(prompt.message, last);
    for (;;) {
        if (!shown.empty()) cursor = std::min(cursor, shown.size() - 1);
        if (cursor < top) top = cursor;
        if (cursor >= top + page) top = cursor + 1 - page;
        std::vector<std::string> lines(head.begin(), head.end());
        std::string prefix = green("?") + " " + last + " ";
        lines.push_back(prefix + filter.utf8());
        std::size_t cursor_line = lines.size() - 1;
        if (shown.empty()) lines.push_back(dim("No matching options"));
        for (std::size_t i = top; i < shown.size() && i < top + page; ++i) {
            const std::string label = clean_line(prompt.options[shown[i]]);
            lines.push_back(i == cursor ? cyan("> " + label) : "  " + label);
        }
        if (!prompt.help.empty()) lines.push_back(dim("[" + prompt.help + "]"));
        if (auto e = s.canvas.draw(lines, cursor_line, display_width(prefix) + display_width(filter.before_cursor())))
            return std::unexpected(*e);

        auto key = read_key(s.in_fd);
        if (!key) return fail_with<std::size_t>(s, prompt.message, key.error());
        if (auto e = abort_error(*key)) return fail_with<std::size_t>(s, prompt.message, *e);
        switch (key->kind) {
            case K::EndOfInput:
                if (filter.text.empty())
                    return fail_with<std::size_t>(s, prompt.message, PromptError{PromptErrorKind::Interrupted, {}});
                break;
            case K::Enter:
                if (shown.empty()) break;
                if (auto e = s.canvas.finish(answered_form(prompt.message, prompt.options[shown[cursor]])))
                    return std::unexpected(*e);
                return shown[cursor];
            case K::Up:
                if (!shown.empty()) cursor = cursor == 0 ? shown.size() - 1 : cursor - 1;
                break;
            case K::Down:
                if (!shown.empty()) cursor = cursor + 1 >= shown.size() ? 0 : cursor + 1;
                break;
            case K::PageUp: cursor = cursor > page ? cursor - page : 0; break;
            case K::PageDown:
                if (!shown.empty()) cursor = std::min(shown.size() - 1, cursor + page);
                break;
            default: {
                auto before = filter.text;
                filter.apply(*key);
                if (filter.text != before) {
                    refilter();
                    cursor = 0;
                    top = 0;
                }
            }
        }
    }
}

PromptResult<bool> confirm(const ConfirmPrompt& prompt) {
    std::string hint = prompt.default_yes ? "(Y/n)" : "(y/N)";
    return run_line_prompt<bool>(
        prompt.message + " " + hint, "", prompt.help, [](const LineEditor& ed) { return ed.utf8(); },
        [](const LineEditor& ed) { return display_width(ed.before_cursor()); },
        [&](const LineEditor& ed, std::string& error) -> std::optional<bool> {
            std::string a = text::ascii_lower(ed.utf8());
            a = text::trimmed(a, " \t");
            if (a.empty()) return prompt.default_yes;
            if (a == "y" || a == "yes") return true;
            if (a == "n" || a == "no") return false;
            error = "Invalid answer, try typing 'y' for yes or 'n' for no";
            return std::nullopt;
        },
        [](const bool& v) { return std::string(v ? "Yes" : "No"); });
}

PromptResult<std::string> text(const TextPrompt& prompt) {
    return run_line_prompt<std::string>(
        prompt.message, prompt.initial, prompt.help,
        [&](const LineEditor& ed) {
            return ed.text.empty() ? dim(clean_line(prompt.placeholder)) : clean_text(ed.utf8());
        },
        [](const LineEditor& ed) { return display_width(clean_text(ed.before_cursor())); },
        [](const LineEditor& ed, std::string&) -> std::optional<std::string> { return ed.utf8(); },
        [](const std::string& v) { return v; });
}

PromptResult<std::string> secret(const SecretPrompt& prompt) {
    auto display = prompt.answer_display ? prompt.answer_display
                                         : std::function<std::string(const std::string&)>(
                                               [](const std::string&) { return std::string("********"); });
    return run_line_prompt<std::string>(
        prompt.message, prompt.initial, prompt.help,
        [&](const LineEditor& ed) {
            return ed.text.empty() ? dim(clean_line(prompt.placeholder)) : std::string(ed.text.size(), '*');
        },
        [](const LineEditor& ed) { return ed.cursor; },
        [](const LineEditor& ed, std::string&) -> std::optional<std::string> { return ed.utf8(); }, display);
}

} // namespace brindle::cli::ui
