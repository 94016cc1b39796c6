#include "cli/commands/completions.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/commands/commands.h"
#include "cli/grammar/completion.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "text/text.h"

namespace brindle::cli::commands {

namespace completions {

namespace {

constexpr std::string_view kStart = "# >>> brindle completions >>>";
constexpr std::string_view kEnd = "# <<< brindle completions <<<";
constexpr std::string_view kProgram = "brindle";

std::string block(ManagedShell shell, bool with_compinit) {
    std::string s = std::string(kStart) + "\n";
    if (shell == ManagedShell::Bash) {
        s += "if [ -f \"$HOME/.local/share/bash-completion/completions/brindle\" ]; then\n"
             "  . \"$HOME/.local/share/bash-completion/completions/brindle\"\n"
             "fi\n";
    } else {
        s += "if [ -d \"$HOME/.local/share/zsh/site-functions\" ]; then\n"
             "  fpath=(\"$HOME/.local/share/zsh/site-functions\" $fpath)\n"
             "fi\n";
        if (with_compinit) s += "autoload -Uz compinit\ncompinit\n";
    }
    return s + std::string(kEnd) + "\n";
}

const char* shell_name(ManagedShell s) {
    return s == ManagedShell::Bash ? "bash" : "zsh";
}

core::CoreError not_detected() {
    return core::CoreError::message(
               fmt::format("无法从 SHELL 检测到受支持的 shell。请使用 `--shell bash` 或 `--shell zsh` 重新运行，或通过 "
                           "`{} completions <shell>` 直接生成。",
                           kProgram))
        .in_english(fmt::format(
            "Could not detect a supported shell from SHELL. Re-run with `--shell bash` or `--shell zsh`, or use raw "
            "generation via `{} completions <shell>`.",
            kProgram));
}

} // namespace

error::Result<ResolvedShell> resolve_shell(std::string_view choice) {
    if (choice == "bash") return ResolvedShell{ManagedShell::Bash, "Selected shell: bash"};
    if (choice == "zsh") return ResolvedShell{ManagedShell::Zsh, "Selected shell: zsh"};
    const char* value = std::getenv("SHELL");
    if (!value) return std::unexpected(not_detected());
    std::string name = fs::path(value).filename().string();
    if (name.empty()) return std::unexpected(not_detected());
    std::string from = fmt::format(" (from SHELL={})", value);
    if (name == "bash") return ResolvedShell{ManagedShell::Bash, "Detected shell: bash" + from};
    if (name == "zsh") return ResolvedShell{ManagedShell::Zsh, "Detected shell: zsh" + from};
    return std::unexpected(
        core::CoreError::message(
            fmt::format("自动补全生命周期目前仅支持 bash 和 zsh。检测到 SHELL={}。请使用 "
                        "`--shell bash` 或 `--shell zsh` 重新运行，或通过 `{} completions <shell>` 直接生成。",
                        name, kProgram))
            .in_english(fmt::format(
                "Automatic completion lifecycle currently supports only bash and zsh. Detected SHELL={}. Re-run with "
                "`--shell bash` or `--shell zsh`, or use raw generation via `{} completions <shell>`.",
                name, kProgram)));
}

CompletionPaths managed_paths(ManagedShell shell, const fs::path& home) {
    if (shell == ManagedShell::Bash) {
        fs::path dir = home / ".local/share/bash-completion/completions";
        return {dir, dir / "brindle", home / ".bashrc"};
    }
    fs::path dir = home / ".local/share/zsh/site-functions";
    return {dir, dir / "_brindle", home / ".zshrc"};
}

std::optional<std::pair<std::size_t, std::size_t>> find_managed_block(std::string_view text) {
    auto start = text.find(kStart);
    if (start == std::string_view::npos) return std::nullopt;
    auto end = text.find(kEnd, start);
    if (end == std::string_view::npos) return std::nullopt;
    end += kEnd.size();
    if (text.substr(end, 2) == "\r\n") end += 2;
    else if (text.substr(end, 1) == "\n") end += 1;
    return std::pair{start, end};
}

std::pair<std::string, bool> remove_managed_block(std::string_view text) {
    auto range = find_managed_block(text);
    if (!range) return {std::string(text), false};
    std::string out(text.substr(0, range->first));
    out += text.substr(range->second);
    return {out, true};
}

std::string with_managed_block(std::string_view rest, ManagedShell shell) {
    auto join = [](std::string head, const std::string& tail) {
        if (!head.empty() && head.back() != '\n') head += '\n';
        return head + tail;
    };
    if (shell == ManagedShell::Zsh) {
        std::size_t pos = 0;
        while (pos < rest.size()) {
            auto nl = rest.find('\n', pos);
            std::string_view line = rest.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            std::string_view trimmed = ::brindle::text::trim_start(line);
            if (!trimmed.empty() && trimmed[0] != '#' && trimmed.find("compinit") != std::string_view::npos)
                return join(std::string(rest.substr(0, pos)), block(shell, false)) + std::string(rest.substr(pos));
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
        return join(std::string(rest), block(shell, true));
    }
    return join(std::string(rest), block(shell, false));
}

error::Result<std::string> read_text_or_empty(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::string{};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(core::CoreError::io(path.string(), std::make_error_code(std::errc::permission_denied)));
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string source_command(const fs::path& rc) {
    return "source " + rc.string();
}

error::Result<fs::path> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
    return std::unexpected(
        core::CoreError::config("无法获取用户主目录").in_english("Cannot find the user's home directory"));
}

std::string source_line(const CompletionStatus& status) {
    return source_command(status.rc_file);
}

error::Result<CompletionStatus> compute_status(std::string_view choice) {
    auto shell = resolve_shell(choice);
    if (!shell) return std::unexpected(shell.error());
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    auto paths = managed_paths(shell->shell, *home);
    auto rc = read_text_or_empty(paths.rc_file);
    if (!rc) return std::unexpected(rc.error());
    CompletionStatus st;
    st.shell = shell->shell;
    st.detected = shell->message;
    st.completion_file = paths.completion_file;
    st.completion_dir = paths.completion_dir;
    st.rc_file = paths.rc_file;
    std::error_code ec;
    st.completion_file_exists = fs::exists(paths.completion_file, ec);
    st.rc_file_exists = fs::exists(paths.rc_file, ec);
    st.managed_block_present = find_managed_block(*rc).has_value();
    st.active = st.completion_file_exists && st.managed_block_present;
    const char* name = shell->shell == ManagedShell::Bash ? "bash" : "zsh";
    if (!st.completion_file_exists)
        st.next_step =
            fmt::format("Run `brindle completions install --shell {}` to install the completion file.", name);
    else if (st.managed_block_present) st.next_step = "Reload your shell or run `" + source_line(st) + "`.";
    else
        st.next_step = fmt::format(
            "Run `brindle completions install --shell {} --activate` to add a managed activation block to {}.", name,
            paths.rc_file.string());
    return st;
}

} // namespace completions

namespace {

using namespace completions;

void line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
}

error::Status install(std::string_view choice, bool activate) {
    auto shell = resolve_shell(choice);
    if (!shell) return std::unexpected(shell.error());
    auto home = completions::home_dir();
    if (!home) return std::unexpected(home.error());
    auto paths = managed_paths(shell->shell, *home);
    auto script = grammar::completion_script(
        grammar::brindle_command(), shell->shell == ManagedShell::Bash ? grammar::Shell::Bash : grammar::Shell::Zsh);
    if (auto ok = file_layer::write_text_atomic(paths.completion_file, script); !ok) return ok;
    line(shell->message);
    line("Installed completion file: " + paths.completion_file.string());
    const char* name = shell_name(shell->shell);
    if (!activate) {
        line("Managed activation block: not changed (use --activate to let brindle edit " + paths.rc_file.string() +
             ")");
        line(fmt::format("Next step: run `brindle completions install --shell {} --activate` to activate it "
                         "automatically, or wire {} manually.",
                         name, paths.rc_file.string()));
        return {};
    }
    auto old_text = read_text_or_empty(paths.rc_file);
    if (!old_text) return std::unexpected(old_text.error());
    auto [rest, removed] = remove_managed_block(*old_text);
    std::string next = with_managed_block(rest, shell->shell);
    bool changed = next != *old_text;
    if (changed)
        if (auto ok = file_layer::write_text_atomic(paths.rc_file, next); !ok) return ok;
    const char* what = !removed ? "added to " : (changed ? "updated in " : "already present in ");
    line(std::string("Managed activation block: ") + what + paths.rc_file.string());
    line("Next step: reload your shell or run `" + source_command(paths.rc_file) + "`");
    return {};
}

error::Status status(std::string_view choice) {
    auto st = compute_status(choice);
    if (!st) return std::unexpected(st.error());
    line(st->detected);
    line("Completion file: " + st->completion_file.string() +
         (st->completion_file_exists ? " (installed)" : " (missing)"));
    line("RC file: " + st->rc_file.string() + (st->rc_file_exists ? " (present)" : " (missing)"));
    line(std::string("Managed activation block: ") + (st->managed_block_present ? "yes" : "no"));
    line(std::string("Current shell likely needs reload: ") + (st->active ? "yes" : "no"));
    line("Next step: " + st->next_step);
    return {};
}

error::Status uninstall(std::string_view choice) {
    auto shell = resolve_shell(choice);
    if (!shell) return std::unexpected(shell.error());
    auto home = completions::home_dir();
    if (!home) return std::unexpected(home.error());
    auto paths = managed_paths(shell->shell, *home);
    std::error_code ec;
    bool existed = fs::exists(paths.completion_file, ec);
    if (existed && !fs::remove(paths.completion_file, ec) && ec)
        return std::unexpected(core::CoreError::io(paths.completion_file.string(), ec));
    auto rc = read_text_or_empty(paths.rc_file);
    if (!rc) return std::unexpected(rc.error());
    auto [rest, removed] = remove_managed_block(*rc);
    if (removed)
        if (auto ok = file_layer::write_text_atomic(paths.rc_file, rest); !ok) return ok;
    line(shell->message);
    line("Removed completion file: " + paths.completion_file.string() + (existed ? "" : " (already absent)"));
    line(std::string("Managed activation block: ") + (removed ? "removed from " : "not present in ") +
         paths.rc_file.string());
    line("Next step: reload your shell or restart it to drop any already-loaded completion definitions.");
    return {};
}

} // namespace

error::Status completions::execute(const Matches& m) {
    auto shell = m.get("generator_shell");
    const std::string action = m.word(1);
    if (!action.empty() && shell)
        return std::unexpected(core::CoreError::invalid_input("shell 生成路径不能与生命周期子命令一起使用")
                                   .in_english("shell generator path cannot be combined with lifecycle subcommands"));
    if (action.empty()) {
        if (!shell)
            return std::unexpected(core::CoreError::invalid_input("缺少补全的 shell 或生命周期子命令")
                                       .in_english("missing completions shell or lifecycle subcommand"));
        auto which = grammar::shell_from_name(*shell);
        std::string script = grammar::completion_script(grammar::brindle_command(), *which);
        std::fwrite(script.data(), 1, script.size(), stdout);
        return {};
    }
    std::string choice = m.get_or("shell", "auto");
    if (action == "install") return install(choice, m.flag("activate"));
    if (action == "status") return status(choice);
    return uninstall(choice);
}

} // namespace brindle::cli::commands
