// The skill context placed in front of a prompt: the skills switched on for a
// turn (the persistent selection, then the turn's own), each with its catalog
// facts and the main document of up to two of its folders, within a budget.
//
// Catalog items come from the window's loaded skills catalog and from the
// "skill_catalog.json" files of the program folder (read again only when a
// file changed; a leading byte-order mark is allowed). Skill folders are
// looked for in <data>/skills, <program>/runtime/installed-skills and
// <program>/skills, by the normalised key of the folder's name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::core {
struct TurnContext;
}

namespace pavo_runtime::codex {

inline constexpr std::size_t MAX_SKILLS = 6;
inline constexpr std::size_t MAX_TOTAL_SKILL_CONTEXT = 7000;
inline constexpr std::size_t MAX_FILE_CHARS_PER_SKILL = 1800;
inline constexpr std::size_t FALLBACK_DOC_CHARS = 1200;

// The window hands over its loaded catalog (a list of skill maps) each time
// it loads one; a turn's worker reads this copy, never the window's own list.
// None: no catalog.
void set_loaded_skill_catalog(std::optional<pavo_base::List> catalog);
bool has_loaded_skill_catalog();
// Where the catalog files and skill folders are looked for: the program
// folder and the per-user data folder. An empty one is the program's own (the
// installation's folder, the data folder the bridge module names).
struct SkillFolders {
    std::filesystem::path program_dir;
    std::filesystem::path data_dir;
};

// Lower-case letters and digits with single hyphens between runs.
std::string norm(const pavo_base::Value& value);

// Every catalog item, merged by identity key, in order of first appearance
// (new maps: nothing of the sources is changed through them).
std::vector<pavo_base::Dict> catalog_items(const SkillFolders& folders = {});
pavo_base::Dict find_skill(const std::string& sid, const SkillFolders& folders = {});
std::string skill_title(const pavo_base::Dict& skill, const std::string& sid);
std::string skill_desc(const pavo_base::Dict& skill);
// "【name】\n" + the first usable document of the folder, or "".
std::string read_skill_doc(const std::filesystem::path& root);
// The file's trimmed text cut to `limit` characters (+ "\n...（已截断）"); "" on failure.
std::string safe_read(const std::filesystem::path& path, std::size_t limit = MAX_FILE_CHARS_PER_SKILL);
std::vector<std::filesystem::path> skill_roots(const std::string& sid, const pavo_base::Dict& skill,
                                               const SkillFolders& folders = {});

// (skill context, titles of the skills described) for the user's selected
// skills (as the turn's copy of the state names them) followed by
// `additional_skills` (a turn's own skill ids).
std::pair<std::string, std::vector<std::string>>
build_skill_context(const core::TurnContext& turn, const std::vector<std::string>& additional_skills = {},
                    const SkillFolders& folders = {});
// The prompt with the skill context in front ("【用户任务】" between), and the titles.
std::pair<std::string, std::vector<std::string>> enhance_prompt(const core::TurnContext& turn,
                                                                const std::string& prompt,
                                                                const std::vector<std::string>& additional_skills = {},
                                                                const SkillFolders& folders = {});

} // namespace pavo_runtime::codex
