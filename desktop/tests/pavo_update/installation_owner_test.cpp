#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pavo_update/installation_owner.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_update::InstallationOwner;

namespace {

TEST(InstallationOwner, ThePackageDatabaseFirstThenWhetherTheUserCanReplaceTheFolder) {
    struct Case {
        const char* name;
        bool listed;
        bool folder_writable;
        bool parent_writable;
        InstallationOwner expected;
    };
    std::vector<Case> cases{
        // Root can write anywhere: the package database decides first.
        {"listed and writable", true, true, true, InstallationOwner::package_manager},
        {"listed and read-only", true, false, false, InstallationOwner::package_manager},
        {"the user's own copy", false, true, true, InstallationOwner::user},
    };
    if (::geteuid() != 0) {
        // Permission bits bind only a user who is not root.
        cases.push_back({"read-only folder", false, false, true, InstallationOwner::nobody});
        cases.push_back({"folder in a read-only parent", false, true, false, InstallationOwner::nobody});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        const fs::path parent = dir / "apps";
        const fs::path program = parent / "pavo";
        fs::create_directories(program);
        testing_support::write_file(program / "pavo", "program");
        std::vector<fs::path> asked;
        pavo_update::OwnershipProbe probe{[&](const fs::path& file) {
            asked.push_back(file);
            return c.listed;
        }};
        if (!c.folder_writable) fs::permissions(program, fs::perms::owner_write, fs::perm_options::remove);
        if (!c.parent_writable) fs::permissions(parent, fs::perms::owner_write, fs::perm_options::remove);
        // Asked through a link, the folder is judged where it really is.
        const fs::path link = dir / "link";
        fs::create_directory_symlink(program, link);
        EXPECT_EQ(pavo_update::installation_owner(link, probe), c.expected);
        EXPECT_EQ(asked, std::vector<fs::path>{fs::canonical(program) / "pavo"});
        fs::permissions(parent, fs::perms::owner_all, fs::perm_options::add);
        fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    }
}

// The default probe asks dpkg itself: a file of an installed package is
// listed, a file of ours in a temporary folder is not.
TEST(InstallationOwner, DpkgListsItsOwnFilesAndNotOurs) {
    const auto listed = pavo_update::OwnershipProbe::defaults().listed_by_package_manager;
    ASSERT_TRUE(listed);
    if (!fs::exists("/var/lib/dpkg/info/dpkg.list")) GTEST_SKIP() << "no dpkg on this system";
    EXPECT_TRUE(listed("/usr/bin/dpkg"));
    testing_support::TempDir dir;
    testing_support::write_file(dir / "pavo", "program");
    EXPECT_FALSE(listed(dir / "pavo"));
    EXPECT_EQ(pavo_update::installation_owner(dir.path()), InstallationOwner::user);
}

} // namespace
