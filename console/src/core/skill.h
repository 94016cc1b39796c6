// Skill records: installed skills and their per-tool flags, source repositories, the
// legacy skills file in its two forms (SkillsIndex, SkillStore) and the lock file of
// another agents tool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "json/record.h"

namespace brindle::core {

using json::OrderedMap;

struct SkillApps {
    bool claude = false;
    bool codex = false;
    bool gemini = false;
    bool opencode = false;
    bool hermes = false;
    static constexpr std::string_view kRecordName = "SkillApps";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        using S = SkillApps;
        return std::tuple{defaulted("claude", &S::claude), defaulted("codex", &S::codex),
                          defaulted("gemini", &S::gemini), defaulted("opencode", &S::opencode),
                          defaulted("hermes", &S::hermes)};
    }
    friend bool operator==(const SkillApps&, const SkillApps&) = default;
};

struct InstalledSkill {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string directory;
    std::optional<std::string> repo_owner;
    std::optional<std::string> repo_name;
    std::optional<std::string> repo_branch;
    std::optional<std::string> readme_url;
    SkillApps apps;
    json::i64 installed_at = 0;
    static constexpr std::string_view kRecordName = "InstalledSkill";
    static constexpr auto fields() {
        using json::required, json::optional;
        using S = InstalledSkill;
        return std::tuple{required("id", &S::id),
                          required("name", &S::name),
                          optional("description", &S::description),
                          required("directory", &S::directory),
                          optional("repoOwner", &S::repo_owner),
                          optional("repoName", &S::repo_name),
                          optional("repoBranch", &S::repo_branch),
                          optional("readmeUrl", &S::readme_url),
                          required("apps", &S::apps),
                          required("installedAt", &S::installed_at)};
    }
    friend bool operator==(const InstalledSkill&, const InstalledSkill&) = default;
};

struct SkillRepo {
    std::string owner;
    std::string name;
    std::string branch;
    bool enabled = false;
    static constexpr std::string_view kRecordName = "SkillRepo";
    static constexpr auto fields() {
        using json::required;
        using S = SkillRepo;
        return std::tuple{required("owner", &S::owner), required("name", &S::name), required("branch", &S::branch),
                          required("enabled", &S::enabled)};
    }
    friend bool operator==(const SkillRepo&, const SkillRepo&) = default;
};

// Install state of one skill folder in the older skills file.
struct SkillState {
    bool installed = false;
    json::DateTime installed_at;
    static constexpr std::string_view kRecordName = "SkillState";
    static constexpr auto fields() {
        using json::required;
        return std::tuple{required("installed", &SkillState::installed),
                          required("installedAt", &SkillState::installed_at)};
    }
    friend bool operator==(const SkillState&, const SkillState&) = default;
};

// The older form of skills.json and the `skills` section of the legacy config.json.
struct SkillStore {
    OrderedMap<SkillState> skills;
    std::vector<SkillRepo> repos;
    static constexpr std::string_view kRecordName = "SkillStore";
    static constexpr auto fields() {
        using json::required;
        return std::tuple{required("skills", &SkillStore::skills), required("repos", &SkillStore::repos)};
    }
    friend bool operator==(const SkillStore&, const SkillStore&) = default;

    // The section a legacy config.json without `skills` gets: no skills and the four
    // default source repositories, all enabled.
    static SkillStore defaults();
};

// The newer form of skills.json.
struct SkillsIndex {
    json::u32 version = 1;
    SkillSyncMethod sync_method = SkillSyncMethod::Auto;
    std::vector<SkillRepo> repos;
    OrderedMap<InstalledSkill> skills;
    bool ssot_migration_pending = false;
    static constexpr std::string_view kRecordName = "SkillsIndex";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        using S = SkillsIndex;
        return std::tuple{defaulted("version", &S::version), defaulted("syncMethod", &S::sync_method),
                          defaulted("repos", &S::repos), defaulted("skills", &S::skills),
                          defaulted("ssotMigrationPending", &S::ssot_migration_pending)};
    }
    friend bool operator==(const SkillsIndex&, const SkillsIndex&) = default;
};

// One entry of another agents tool's .skill-lock.json; read only.
struct AgentsLockSkill {
    std::optional<std::string> source;
    std::optional<std::string> source_type;
    std::optional<std::string> source_url;
    std::optional<std::string> skill_path;
    std::optional<std::string> branch;
    std::optional<std::string> source_branch;
    static constexpr std::string_view kRecordName = "AgentsLockSkill";
    static constexpr auto fields() {
        using json::optional;
        using S = AgentsLockSkill;
        return std::tuple{optional("source", &S::source),        optional("sourceType", &S::source_type),
                          optional("sourceUrl", &S::source_url), optional("skillPath", &S::skill_path),
                          optional("branch", &S::branch),        optional("sourceBranch", &S::source_branch)};
    }
    friend bool operator==(const AgentsLockSkill&, const AgentsLockSkill&) = default;
};

struct AgentsLockFile {
    OrderedMap<AgentsLockSkill> skills;
    static constexpr std::string_view kRecordName = "AgentsLockFile";
    static constexpr auto fields() {
        using json::required;
        return std::tuple{required("skills", &AgentsLockFile::skills)};
    }
    friend bool operator==(const AgentsLockFile&, const AgentsLockFile&) = default;
};

} // namespace brindle::core
