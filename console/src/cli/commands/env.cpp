// The env group: persistent environment variables that may override a tool's
// configuration, and the local CLI tool check. On this platform the persistent
// environment is what the login shells and the system set: /etc/environment
// and the user's shell start-up files.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "cli/commands/commands.h"
#include "cli/base/local_env_check.h"
#include "cli/ui/colors.h"
#include "cli/ui/text.h"
#include "cli/ui/table.h"
#include "config_dir/config.h"
#include "file_layer/files.h"
#include "text/text.h"

namespace brindle::cli::commands::env {

namespace {

namespace colors = ui::colors;

struct EnvConflict {
    std::string name, value, source_type, source_location;
};

std::vector<std::string> keywords(core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return {"ANTHROPIC"};
        case core::AppType::Codex: return {"OPENAI"};
        case core::AppType::Gemini: return {"GEMINI", "GOOGLE_GEMINI"};
        default: return {};
    }
}

// The value as the shell reads it: quoted parts joined with the text around
// them, a backslash keeping the character after it, and the word ending at the
// first blank or ';' outside quotes, so a trailing `# note` is not shown as
// part of the value. A quote left open takes the rest of the line.
std::string shell_value(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == ';') break;
        if (c == '\'') {
            const auto end = std::min(s.find('\'', i + 1), s.size());
            out.append(s.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '"') {
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '\\' && i + 1 < s.size() && std::string_view("\"\\$`").find(s[i + 1]) != s.npos) ++i;
                out += s[i];
            }
            ++i;
        } else if (c == '\\' && i + 1 < s.size()) {
            out += s[i + 1];
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// `NAME=value` or `export NAME=value` lines.
// A start-up file that is missing, unreadable or not a regular file (a pipe is
// never waited on) is passed over: the check reads what it can.
std::vector<std::pair<std::string, std::string>> assignments(const std::filesystem::path& file) {
    std::vector<std::pair<std::string, std::string>> out;
    auto read = file_layer::read_whole_file(file);
    if (read.status != file_layer::FileRead::Status::Read) return out;
    std::istringstream in(read.text);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view s = text::trim_start(line, " \t");
        if (s.empty() || s.front() == '#') continue;
        if (s.rfind("export ", 0) == 0) s = text::trim_start(s.substr(7), " \t");
        auto eq = s.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string_view name = s.substr(0, eq);
        if (!std::all_of(name.begin(), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
            continue;
        std::string_view rest = s.substr(eq + 1);
        if (rest.ends_with('\r')) rest.remove_suffix(1);
        out.emplace_back(std::string(name), shell_value(rest));
    }
    return out;
}

std::vector<EnvConflict> check_env_conflicts(core::AppType app) {
    std::vector<EnvConflict> found;
    auto words = keywords(app);
    if (words.empty()) return found;
    const auto home = config_dir::home_dir();
    std::vector<std::pair<std::filesystem::path, const char*>> sources;
    for (const char* f : {".profile", ".bash_profile", ".bash_login", ".bashrc", ".zshenv", ".zprofile", ".zshrc"})
        sources.emplace_back(home / f, "system");
    sources.emplace_back("/etc/environment", "system");
    sources.emplace_back("/etc/profile", "system");
    for (const auto& [file, type] : sources) {
        for (auto& [name, value] : assignments(file)) {
            std::string upper = name;
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (std::any_of(words.begin(), words.end(),
                            [&](const std::string& k) { return upper.find(k) != std::string::npos; }))
                found.push_back({name, value, type, file.string()});
        }
    }
    return found;
}

void heading(const std::string& text) {
    std::printf("\n%s\n", ui::clean_line(colors::highlight(text)).c_str());
    std::string rule;
    for (int i = 0; i < 60; ++i) rule += "═";
    std::printf("%s\n", rule.c_str());
}

// At most 30 bytes: 27 and "...", cut at a character boundary.
std::string short_value(const std::string& v) {
    if (v.size() <= 30) return v;
    std::size_t end = 27;
    while (end > 0 && (static_cast<unsigned char>(v[end]) & 0xC0) == 0x80) --end;
    return v.substr(0, end) + "...";
}

void print_table(const std::vector<EnvConflict>& list, bool shorten) {
    auto table = ui::create_table();
    table.set_header({"Variable", "Value", "Source Type", "Source Location"});
    for (const auto& c : list)
        table.add_row({c.name, shorten ? short_value(c.value) : c.value, c.source_type, c.source_location});
    std::fputs(table.render().c_str(), stdout); // the table ends its own last line
}

} // namespace

error::Status execute(const Matches& m, OptionalApp app_option) {
    const core::AppType app = app_option.value_or(core::AppType::Claude);
    const std::string id(core::app_id(app));
    const std::string word = m.word(1);
    if (word == "check") {
        heading("Checking Environment Variables for " + id);
        auto list = check_env_conflicts(app);
        if (!list.empty()) {
            std::printf("\n%s\n\n", ui::clean_line(colors::error("⚠ Found " + std::to_string(list.size()) +
                                                                 " environment variable(s) that may conflict:"))
                                        .c_str());
            print_table(list, true);
            std::printf(
                "\n%s\n%s\n",
                ui::clean_line(colors::info("These environment variables may override Brindle's configuration."))
                    .c_str(),
                ui::clean_line(
                    colors::info("Please manually remove them from your shell config files or system settings."))
                    .c_str());
        } else {
            std::printf("\n%s\n",
                        ui::clean_line(colors::success("✓ No environment variable conflicts detected")).c_str());
            std::printf("%s\n",
                        ui::clean_line(colors::info("Your " + id + " configuration should work correctly.")).c_str());
        }
        return {};
    }
    if (word == "list") {
        heading("Environment Variables for " + id);
        auto list = check_env_conflicts(app);
        if (!list.empty()) {
            std::printf("\n%zu environment variable(s) found:\n\n", list.size());
            print_table(list, false);
        } else {
            std::printf("\n%s\n", ui::clean_line(colors::info("No related environment variables found.")).c_str());
        }
        return {};
    }
    auto results = base::local_env_check::check_local_tools();
    heading("Local CLI Tools");
    auto table = ui::create_table();
    table.set_header({"Tool", "Status"});
    for (const auto& r : results) {
        using S = base::local_env_check::LocalToolStatus::Status;
        std::string status = r.status == S::Ok             ? "ok (" + r.text + ")"
                             : r.status == S::NotInstalled ? "not installed"
                                                           : "error (" + r.text + ")";
        table.add_row({r.display_name, status});
    }
    std::fputs(table.render().c_str(), stdout); // the table ends its own last line
    return {};
}

} // namespace brindle::cli::commands::env
