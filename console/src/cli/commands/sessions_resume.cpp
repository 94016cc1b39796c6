#include "cli/commands/sessions_resume.h"

#include "process/child.h"

namespace brindle::cli::commands::sessions {

std::optional<std::vector<std::string>> split_command_line(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\\') {
            if (++i < line.size()) word += line[i];
        } else if (c == '\'') {
            auto end = line.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(line.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= line.size()) return std::nullopt;
                if (line[i] == '"') break;
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' || line[i + 1] == '`'))
                    ++i;
                word += line[i];
            }
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(std::move(word));
    if (words.empty()) return std::nullopt;
    return words;
}

std::optional<std::vector<std::string>> resume_argv(std::string_view command, std::string_view session_id) {
    static constexpr std::string_view kPrefixes[] = {"claude --resume ", "codex resume ", "gemini --resume ",
                                                     "opencode session resume "};
    for (std::string_view prefix : kPrefixes) {
        if (command.size() != prefix.size() + session_id.size() || !command.starts_with(prefix) ||
            !command.ends_with(session_id))
            continue;
        auto words = split_command_line(prefix);
        words->emplace_back(session_id);
        return words;
    }
    return split_command_line(command);
}

error::Status run_resume_command(const std::string& command, const std::vector<std::string>& argv,
                                 const std::optional<std::string>& cwd) {
    // The agent CLI in the foreground of the terminal, with the user's
    // environment: Ctrl-C is its, and the terminal is ours again once it ends.
    process::Options options{.argv = argv, .env_base = process::EnvBase::inherited, .terminal = true};
    if (cwd) options.cwd = *cwd;
    auto child = process::Child::start(options);
    if (!child)
        return std::unexpected(
            error::io_context("执行恢复命令 `" + command + "` 失败", {child.error().code, std::generic_category()})
                .in_english("failed to execute resume command `" + command + "`"));

    const int status = (*child)->wait();
    if (process::succeeded(status)) return {};
    return std::unexpected(core::CoreError::message("恢复命令退出，状态 " + process::status_text(status))
                               .in_english("Resume command exited with status " + process::status_text(status)));
}

} // namespace brindle::cli::commands::sessions
