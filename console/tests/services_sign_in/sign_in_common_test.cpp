// What both account managers share: where a token may be sent, the form
// encoding of token requests, and the store file writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/sign_in/http.h"
#include "services/sign_in/store_file.h"
#include "testing/temp_env.h"

namespace {

using namespace brindle::services::sign_in;

TEST(SignInHttp, TokensGoOnlyToHttpsOrLoopbackAddresses) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://api.github.com/user", true},
        {"HTTPS://Example.com", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.3.4.5/x", true},
        {"http://localhost/x", true},
        {"http://[::1]:9/x", true},
        {"http://example.com/x", false},
        {"http://127.0.0.1.example.com/x", false},
        {"http://user@127.0.0.1/x", false},
        {"ftp://127.0.0.1/x", false},
        {"https://", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(may_carry_credentials(url), allowed) << url;
    auto refused = send(Request{"GET", "http://example.com/", {{"Authorization", "token secret"}}, {}, {}});
    EXPECT_FALSE(refused.sent);
    EXPECT_EQ(refused.error.find("secret"), std::string::npos);
}

TEST(SignInHttp, FormFieldsAreEncodedInOrder) {
    EXPECT_EQ(form_encode({{"grant_type", "refresh_token"}, {"scope", "openid profile"}, {"x", "a&b=c/é"}}),
              "grant_type=refresh_token&scope=openid+profile&x=a%26b%3Dc%2F%C3%A9");
    EXPECT_EQ(lossy_utf8("ok\xFF\xC3"), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(SignInStore, WritesReplaceTheStoreWholeAndOwnerOnly) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "nested" / "store.json";
    ASSERT_TRUE(write_store_atomic(path, "first"));
    ASSERT_TRUE(write_store_atomic(path, "second"));
    EXPECT_EQ(testing_support::read_file(path), "second");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
    EXPECT_FALSE(write_store_atomic("store.json", "x"));
    EXPECT_EQ(read_store(dir.path() / "missing.json").outcome, ReadOutcome::Missing);
    // A folder where the store should be cannot be replaced: the error says why, the folder stays.
    std::filesystem::create_directories(dir.path() / "taken" / "store.json" / "inside");
    auto blocked = write_store_atomic(dir.path() / "taken" / "store.json", "x");
    EXPECT_FALSE(blocked);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "taken" / "store.json"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "taken"), {}), 1);
}

// The store as a link into a dotfiles folder is written through, the link kept;
// a pipe where it belongs is refused at once, naming it, and left as it was.
TEST(SignInStore, ALinkIsWrittenThroughAndAPipeIsRefusedAtOnce) {
    testing_support::TempDir dir;
    const auto dotfiles = dir.path() / "dotfiles" / "store.json";
    const auto path = dir.path() / "cfg" / "store.json";
    std::filesystem::create_directories(dotfiles.parent_path());
    std::filesystem::create_directories(path.parent_path());
    testing_support::write_file(dotfiles, "old");
    std::filesystem::create_symlink(dotfiles, path);
    ASSERT_TRUE(write_store_atomic(path, "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(testing_support::read_file(dotfiles), "new");
    EXPECT_EQ(read_store(path).text, "new");

    const auto pipe = dir.path() / "cfg" / "piped.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto read = read_store(pipe); // never waits for a writer
    EXPECT_EQ(read.outcome, ReadOutcome::Failed);
    EXPECT_NE(read.error.find(pipe.string()), std::string::npos) << read.error;
    EXPECT_FALSE(write_store_atomic(pipe, "x"));
    EXPECT_EQ(std::filesystem::symlink_status(pipe).type(), std::filesystem::file_type::fifo);
    EXPECT_TRUE(keep_unreadable_copy(pipe, "")) << "a pipe is left for the save to refuse";
    EXPECT_EQ(std::filesystem::symlink_status(pipe).type(), std::filesystem::file_type::fifo);
}

// A store whose bytes cannot be read goes aside whole before a save replaces
// it, never after another kept copy; one that parses badly is copied aside.
TEST(SignInStore, AStoreThatCannotBeReadIsKeptAsideBeforeASave) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "store.json";
    testing_support::write_file(dir.path() / "store.json.corrupt", "an earlier copy");
    std::filesystem::create_symlink(dir.path() / "other", path);
    std::filesystem::create_symlink(path, dir.path() / "other");
    ASSERT_EQ(read_store(path).outcome, ReadOutcome::Failed);
    ASSERT_TRUE(keep_unreadable_copy(path, ""));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "store.json.corrupt.1")) << "the loop itself, moved";
    EXPECT_EQ(testing_support::read_file(dir.path() / "store.json.corrupt"), "an earlier copy");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    ASSERT_TRUE(write_store_atomic(path, "{}"));
    EXPECT_EQ(read_store(path).text, "{}");
}

} // namespace
