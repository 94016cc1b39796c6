// What the update folder's clearing removes and keeps, and that it says
// nothing while it does.
#include "pavo_update/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_update::BackgroundContext;
using testing_support::write_file;

namespace {

BackgroundContext context_in(const fs::path& updates) {
    return BackgroundContext{updates, "1.0.2", [](const std::vector<std::string>&) { return pid_t{4242}; }};
}

} // namespace

// A package or pending update whose version this release cannot order is
// left alone, and so is what cannot be removed; nothing is written about
// either.
TEST(UpdateLeftovers, VersionsThisReleaseCannotOrderAndWhatCannotGoAreLeftAloneUnsaid) {
    testing_support::TempDir dir;
    const fs::path install = dir / "program";
    fs::create_directories(install);
    const BackgroundContext context = context_in(dir / "updates");
    const fs::path state = pavo_update::update_paths(install, context);
    const struct {
        const char* name;
        fs::path file;
        bool kept;
    } cases[] = {
        {"an older package", context.updates / "pavo-1.0.1.zip", false},
        {"a newer package", context.updates / "pavo-2.0.0.zip", true},
        {"a package of no orderable version", context.updates / "pavo-1.x.y.zip", true},
    };
    for (const auto& c : cases) write_file(c.file, "zip");
    write_file(state / "pending.json", R"({"package": "/elsewhere/p.zip", "config": {"latest_version": "dev-build"}})");
    // An updater copy that is a folder with something in it cannot be removed.
    write_file(state / "pavo-updater" / "inside", "x");

    testing::internal::CaptureStderr();
    pavo_update::clear_update_leftovers(install, context);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.file), c.kept) << c.name;
    EXPECT_TRUE(fs::exists(state / "pending.json")) << "a pending update of no orderable version stays";
    EXPECT_TRUE(fs::exists(state / "pavo-updater" / "inside"));
}
