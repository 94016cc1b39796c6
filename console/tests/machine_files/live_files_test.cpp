// A tool's live file and brindle's own settings file as a user may hold them:
// a link into a dotfiles folder, or something that is no file at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json/reader.h"
#include "machine.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The link stays a link, the file it leads to gets the new text (in its own
// folder, nothing left beside it: a killed writer's temporary there goes at the
// start), whether the link is relative or absolute.
TEST(LinkedFiles, AreWrittenThroughTheLinkWhichStays) {
    for (bool relative : {true, false}) {
        SCOPED_TRACE(relative ? "relative link" : "absolute link");
        cli_test::Sandbox box;
        const fs::path dotfiles = box.home() / "dotfiles";
        fs::create_directories(dotfiles);
        fs::create_directories(box.home() / ".claude");
        write_file(dotfiles / "claude.json", R"({"theme": "dark"})");
        write_file(dotfiles / "brindle.json", R"({"language": "en", "visibleApps": {"gemini": true}})");
        ::chmod((dotfiles / "claude.json").c_str(), 0640);
        const fs::path live = box.home() / ".claude" / "settings.json";
        const fs::path own = box.config() / "settings.json";
        fs::create_directories(box.config());
        fs::create_symlink(relative ? fs::path("../dotfiles/claude.json") : dotfiles / "claude.json", live);
        fs::create_symlink(relative ? fs::path("../dotfiles/brindle.json") : dotfiles / "brindle.json", own);

        // What a writer killed mid-save left beside the linked file: its process is gone.
        const pid_t gone = ::fork();
        if (gone == 0) ::_exit(0);
        ASSERT_GT(gone, 0);
        ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
        const fs::path leftover = dotfiles / ("claude.json.tmp." + std::to_string(gone) + ".1");
        write_file(leftover, "{");

        auto use = box.run({"-a", "claude", "use", "claude-official"});
        ASSERT_EQ(use.status.code, 0) << use.out << use.err;
        auto lang = box.run({"settings", "language", "zh"});
        ASSERT_EQ(lang.status.code, 0) << lang.out << lang.err;

        EXPECT_TRUE(fs::is_symlink(live));
        EXPECT_TRUE(fs::is_symlink(own));
        auto claude = brindle::json::parse(read_file(dotfiles / "claude.json"));
        ASSERT_TRUE(claude);
        EXPECT_EQ(claude->find("theme")->as_string(), "dark");
        EXPECT_TRUE(claude->find("env")) << read_file(dotfiles / "claude.json");
        auto settings = brindle::json::parse(read_file(dotfiles / "brindle.json"));
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->find("language")->as_string(), "zh");
        struct stat st {};
        ASSERT_EQ(::stat((dotfiles / "claude.json").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << "the linked file keeps its mode";
        EXPECT_EQ(names_in(dotfiles), (std::vector<std::string>{"brindle.json", "claude.json"}));
        EXPECT_EQ(names_in(box.home() / ".claude"), std::vector<std::string>{"settings.json"});
    }
}

// A chain of links (the tool's file to a folder of links, that one to the
// dotfiles checkout) is written through to its end; every link stays.
TEST(LinkedFiles, AChainOfLinksIsWrittenThroughToItsEnd) {
    cli_test::Sandbox box;
    const fs::path dotfiles = box.home() / "dotfiles", links = box.home() / "links";
    fs::create_directories(dotfiles);
    fs::create_directories(links);
    fs::create_directories(box.home() / ".claude");
    write_file(dotfiles / "claude.json", R"({"theme": "dark"})");
    const fs::path live = box.home() / ".claude" / "settings.json";
    fs::create_symlink(dotfiles / "claude.json", links / "claude.json");
    fs::create_symlink("../links/claude.json", live);

    auto use = box.run({"-a", "claude", "use", "claude-official"});
    ASSERT_EQ(use.status.code, 0) << use.out << use.err;
    EXPECT_TRUE(fs::is_symlink(live));
    EXPECT_TRUE(fs::is_symlink(links / "claude.json"));
    auto claude = brindle::json::parse(read_file(dotfiles / "claude.json"));
    ASSERT_TRUE(claude) << read_file(dotfiles / "claude.json");
    EXPECT_EQ(claude->find("theme")->as_string(), "dark");
    EXPECT_TRUE(claude->find("env")) << read_file(dotfiles / "claude.json");
    EXPECT_EQ(names_in(links), std::vector<std::string>{"claude.json"});
    EXPECT_EQ(names_in(dotfiles), std::vector<std::string>{"claude.json"});
}

// A pipe, a folder or a device where the file belongs is refused at once, the
// text naming it and what it is, in both languages; it stays as it was.
TEST(NotAFile, IsRefusedAtOnceNamingWhatItIs) {
    enum class Where { ClaudeSettings, OwnSettings, ClaudePrompt };
    struct Case {
        const char* what;
        Where where;
        std::string en, zh;
    } cases[] = {
        {"pipe", Where::ClaudeSettings, "is a named pipe (FIFO), not a regular file",
         "是命名管道（FIFO），不是普通文件"},
        {"folder", Where::ClaudeSettings, "is a folder, not a regular file", "是目录，不是普通文件"},
        {"device", Where::ClaudeSettings, "is a character device, not a regular file", "是字符设备，不是普通文件"},
        {"pipe", Where::OwnSettings, "is a named pipe (FIFO), not a regular file", "是命名管道（FIFO），不是普通文件"},
        {"folder", Where::OwnSettings, "is a folder, not a regular file", "是目录，不是普通文件"},
        {"pipe", Where::ClaudePrompt, "is a named pipe (FIFO), not a regular file", "是命名管道（FIFO），不是普通文件"},
    };
    for (const auto& c : cases) {
        const bool own = c.where == Where::OwnSettings;
        SCOPED_TRACE(std::string(c.what) + " at case " + std::to_string(static_cast<int>(c.where)));
        cli_test::Sandbox box;
        const fs::path path = own                                ? box.config() / "settings.json"
                              : c.where == Where::ClaudeSettings ? box.home() / ".claude" / "settings.json"
                                                                 : box.home() / ".claude" / "CLAUDE.md";
        fs::create_directories(path.parent_path());
        if (std::string(c.what) == "pipe") ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else if (std::string(c.what) == "folder") fs::create_directories(path);
        else fs::create_symlink("/dev/null", path);
        const auto type = fs::symlink_status(path).type();

        // The run limit is the test's: a command waiting on the pipe would be killed there.
        auto r = own                                ? box.run({"settings", "language", "zh"})
                 : c.where == Where::ClaudeSettings ? box.run({"-a", "claude", "use", "claude-official"})
                                                    : box.run({"-a", "claude", "prompts", "live"});
        EXPECT_NE(r.status.code, 0) << r.out;
        EXPECT_NE(r.err.find(path.string() + " " + c.en), std::string::npos) << r.err;
        EXPECT_EQ(fs::symlink_status(path).type(), type) << "left as it was";
        if (own) {
            // Reading the settings goes on with the defaults, and says why.
            auto show = box.run({"settings", "show"});
            EXPECT_EQ(show.status.code, 0) << show.err;
            EXPECT_NE(show.err.find("The settings file " + path.string() + " " + c.en), std::string::npos) << show.err;
        }
    }
}

} // namespace
