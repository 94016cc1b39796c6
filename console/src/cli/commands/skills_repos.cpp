// `brindle skills repos`: the repositories skill discovery and install read.
#include "cli/commands/skills_repos.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/commands/console_io.h"
#include "cli/ui/colors.h"
#include "cli/ui/table.h"
#include "services/skill/skill_service.h"
#include "services/web_request/text.h"

namespace brindle::cli::commands::skills {

namespace {

namespace svc = services::skill;
namespace colors = ui::colors;
using ::brindle::text::trimmed;
using console_io::line;

constexpr std::string_view kHostPrefix = "https://github.com/";
constexpr std::string_view kPlainHostPrefix = "http://github.com/";

error::Status list() {
    auto repos = svc::list_repos();
    if (!repos) return std::unexpected(repos.error());
    if (repos->empty()) {
        line(colors::info("No skill repos configured."));
        return {};
    }
    auto table = ui::create_table();
    table.set_header({"Enabled", "Repo", "Branch"});
    for (const auto& r : *repos) table.add_row({r.enabled ? "✓" : " ", r.owner + "/" + r.name, r.branch});
    std::fputs(table.render().c_str(), stdout);
    line();
    return {};
}

error::Status toggle_repo(const std::string& url, bool enabled) {
    auto parsed = parse_repo_spec(url);
    if (!parsed) return std::unexpected(parsed.error());
    auto repos = svc::list_repos();
    if (!repos) return std::unexpected(repos.error());
    auto it = std::find_if(repos->begin(), repos->end(), [&](const core::SkillRepo& r) {
        return r.owner == parsed->owner && r.name == parsed->name;
    });
    if (it == repos->end())
        return std::unexpected(core::CoreError::message("未找到仓库: " + parsed->owner + "/" + parsed->name)
                                   .in_english("Repository not found: " + parsed->owner + "/" + parsed->name));
    core::SkillRepo repo = *it;
    repo.enabled = enabled;
    if (auto st = svc::add_repo(std::move(repo)); !st) return st;
    line(colors::success(std::string("✓ Repository ") + (enabled ? "enabled" : "disabled") + "."));
    return {};
}

} // namespace

error::Result<core::SkillRepo> parse_repo_spec(std::string_view text) {
    std::string s = trimmed(text);
    while (!s.empty() && s.back() == '/') s.pop_back();
    if (s.empty())
        return std::unexpected(core::CoreError::invalid_input("仓库不能为空").in_english("Repository cannot be empty"));
    if (s.rfind(kHostPrefix, 0) == 0) s.erase(0, kHostPrefix.size());
    else if (s.rfind(kPlainHostPrefix, 0) == 0) s.erase(0, kPlainHostPrefix.size());
    while (s.size() >= 4 && s.compare(s.size() - 4, 4, ".git") == 0) s.resize(s.size() - 4);
    core::SkillRepo repo;
    repo.branch = "main";
    if (auto at = s.rfind('@'); at != std::string::npos) {
        repo.branch = s.substr(at + 1);
        s.resize(at);
    }
    auto slash = s.find('/');
    if (slash == std::string::npos)
        return std::unexpected(
            core::CoreError::invalid_input("无效的仓库格式，请使用 owner/name 或 " + std::string(kHostPrefix) +
                                           "owner/name")
                .in_english("Invalid repo format. Use owner/name or " + std::string(kHostPrefix) + "owner/name"));
    repo.owner = s.substr(0, slash);
    repo.name = s.substr(slash + 1);
    repo.enabled = true;
    return repo;
}

error::Status execute_repos(const grammar::Matches& m) {
    const std::string word = m.word(2);
    const std::string url = m.get_or("url", "");
    if (word == "add") {
        auto parsed = parse_repo_spec(url);
        if (!parsed) return std::unexpected(parsed.error());
        if (auto st = svc::add_repo(std::move(*parsed)); !st) return st;
        line(colors::success("✓ Repository added."));
        return {};
    }
    if (word == "remove") {
        auto parsed = parse_repo_spec(url);
        if (!parsed) return std::unexpected(parsed.error());
        if (auto st = svc::remove_repo(parsed->owner, parsed->name); !st) return st;
        line(colors::success("✓ Repository removed."));
        return {};
    }
    if (word == "enable" || word == "disable") return toggle_repo(url, word == "enable");
    return list();
}

} // namespace brindle::cli::commands::skills
