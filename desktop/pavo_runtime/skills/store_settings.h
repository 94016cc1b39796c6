// Where the skill store reads and installs, and whom it trusts: one value the
// program builds at start (its own folder, the per-user skill folder, GitHub,
// the system's CA bundle) and hands to every caller of the store.
#pragma once

#include <filesystem>
#include <string>

namespace pavo_runtime::skills {

// The program folder (its "skill_catalog.json" and fallback "skills" folder)
// and the user skill folder that receives every install.
struct StoreFolders {
    std::filesystem::path app_dir;
    std::filesystem::path user_skills;
    // The running program's folder and the per-user data folder's skills.
    static StoreFolders defaults();
};

// The GitHub web host and its clone base.
struct GithubSettings {
    std::string host = "github.com";
    std::string clone_base = "https://github.com/";
};

struct StoreSettings {
    StoreFolders folders = StoreFolders::defaults();
    GithubSettings github;
    // The CA bundle that verifies the servers of official files ("" = the system's).
    std::string ca_bundle;
};

} // namespace pavo_runtime::skills
