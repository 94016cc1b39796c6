/*
 * Checks where a login is kept and which copy wins: the session in memory, auth.json with a
 * reference to the secret store, the legacy file, and the marker a sign-out leaves. Tests put
 * files in place or save a login, then compare what `load_auth` returns with what is on disk.
 * Setting an empty session stands in for a new process, since a live session would hide the stored
 * state. The rest covers sign-out, which also wipes managed Codex homes, the choice of the Codex
 * home, and recovery from a damaged key or record.
 */
#include "billing_fixture.h"

#include "billing_client/codex_home.h"
#include "platform/secret_protection.h"

#include <sys/stat.h>
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/bridge/sign_out.h"
#include "pavo_runtime/core/conversation_state.h"
#include "tests/support/temp_names.h"

using namespace billing_client;
using namespace billing_test;

namespace {

class StoredLogin : public BillingTest {
protected:
    // Comparing the JSON text checks keys, values and key order in one go.
    std::string compact(const Dict& d) { return pavo_base::to_json(Value(d)); }
};

} // namespace

TEST_F(StoredLogin, NothingStoredMeansSignedOut) {
    EXPECT_TRUE(load_auth().empty());
}

TEST_F(StoredLogin, RememberedLoginKeepsTheTokenInTheSecretStoreAndMetadataInAuthJson) {
    // Left over from an earlier sign-out. Saving a login has to remove it, or the marker would
    // outrank the login at the next start.
    write_file(logged_out_marker(), "1");
    save_auth(Dict{{"access_token", "  tok-1  "}, {"user", Dict{{"name", "小明"}}}});
    EXPECT_FALSE(fs::exists(logged_out_marker()));
    // The file holds a reference in place of the token, with CRLF line ends, two-space indents and
    // the name as plain UTF-8.
    EXPECT_EQ(read_file(auth_file()), "{\r\n  \"user\": {\r\n    \"name\": \"小明\"\r\n  },\r\n  \"access_token_ref\": "
                                      "\"pavo.account.access_token\"\r\n}");
    // The stored token is trimmed, unlike the session's copy checked next.
    EXPECT_EQ(local_data::load_secret(AUTH_TOKEN_REFERENCE), "tok-1");
    // The session keeps the token as given.
    EXPECT_EQ(load_auth().get("access_token").as_string(), "  tok-1  ");
    // A fresh process (no session) reads it back from disk.
    detail::set_session_auth(Dict());
    // The token read from the store is added after the reference, which stays in the record.
    EXPECT_EQ(
        compact(load_auth()),
        R"({"user": {"name": "小明"}, "access_token_ref": "pavo.account.access_token", "access_token": "tok-1"})");
}

TEST_F(StoredLogin, LoadAuthHandsOutCopies) {
    sign_in("tok");
    Dict copy = load_auth();
    // Changing the returned record must not reach the session, or a caller could alter the login
    // by accident.
    copy.set("access_token", "changed");
    EXPECT_EQ(load_auth().get("access_token").as_string(), "tok");
}

TEST_F(StoredLogin, MovesAPlainStoredTokenIntoTheSecretStore) {
    // The token sits in the file itself and no session is set, so the load has to read this
    // record.
    write_file(auth_file(), R"({"user": {"id": 1}, "access_token": "  plain  "})");
    EXPECT_EQ(compact(load_auth()),
              R"({"user": {"id": 1}, "access_token_ref": "pavo.account.access_token", "access_token": "plain"})");
    // Loading also writes: the file now has the reference in place of the plain token.
    EXPECT_EQ(
        read_file(auth_file()),
        "{\r\n  \"user\": {\r\n    \"id\": 1\r\n  },\r\n  \"access_token_ref\": \"pavo.account.access_token\"\r\n}");
}

TEST_F(StoredLogin, MigratesTheLegacyTokenAndLeavesTheLegacyFileAlone) {
    const std::string legacy = R"({"user": {"id": 2}, "access_token": "legacy-token"})";
    write_file(legacy_auth_file(), legacy);
    EXPECT_EQ(load_auth().get("access_token").as_string(), "legacy-token");
    // The old file stays byte for byte as it was, token included; the migrated record goes to the
    // new auth.json.
    EXPECT_EQ(read_file(legacy_auth_file()), legacy);
    EXPECT_NE(read_file(auth_file()).find("access_token_ref"), std::string::npos);
    EXPECT_EQ(read_file(auth_file()).find("legacy-token"), std::string::npos);
}

TEST_F(StoredLogin, UnreadableOrMissingStoredDataCountsAsSignedOut) {
    // Valid JSON that is not an object, text that is not JSON, and an empty file.
    for (const char* content : {"[1, 2]", "not json", ""}) {
        write_file(auth_file(), content);
        EXPECT_TRUE(load_auth().empty()) << content;
        // A load that fails leaves the file as it found it.
        EXPECT_EQ(read_file(auth_file()), content);
    }
    write_file(auth_file(), R"({"user": {"id": 3}, "access_token_ref": "pavo.account.access_token"})");
    // The reference has no secret behind it, so the record comes back without an access_token. A
    // record that is not empty is therefore no proof of a login; look for the token.
    EXPECT_EQ(compact(load_auth()), R"({"user": {"id": 3}, "access_token_ref": "pavo.account.access_token"})");
}

TEST_F(StoredLogin, TheMarkerOutranksStoredAndLegacyLogins) {
    save_auth(Dict{{"access_token", "tok"}, {"user", Dict()}});
    write_file(legacy_auth_file(), R"({"access_token": "legacy"})");
    detail::set_session_auth(Dict());
    // Written after save_auth, which would have removed it.
    write_file(logged_out_marker(), "1");
    EXPECT_TRUE(load_auth().empty());
    sign_in("session");
    EXPECT_EQ(load_auth().get("access_token").as_string(), "session");
}

TEST_F(StoredLogin, SavingWithoutATokenStoresTheRecordAsItIs) {
    // Put straight into the store, to show below that saving a record without a token does not
    // delete an existing secret.
    local_data::save_secret(AUTH_TOKEN_REFERENCE, "earlier");
    save_auth(Dict{{"user", Dict{{"id", 4}}}});
    EXPECT_EQ(read_file(auth_file()), "{\r\n  \"user\": {\r\n    \"id\": 4\r\n  }\r\n}");
    EXPECT_TRUE(local_data::has_secret(AUTH_TOKEN_REFERENCE));
    save_auth(Dict());
    // An empty record is written as bare braces, without line breaks.
    EXPECT_EQ(read_file(auth_file()), "{}");
}

TEST_F(StoredLogin, ClearAuthSignsOutAndWipesTheGatewayKeyFromEveryManagedCodexHome) {
    save_auth(Dict{{"access_token", "tok"}, {"user", Dict()}});
    testing_support::ScopedEnv env;
    // With both overrides unset, the data folder and the Codex home fall back to their default
    // places, whatever the environment of the test run says.
    env.set("PAVO_DATA_DIR", std::nullopt);
    env.set("PAVO_CODEX_HOME", std::nullopt);
    fs::path main_home = get_pavo_data_dir() / "codex-home";
    // A conversation has its own Codex home below the runtimes folder, so the wipe has to reach
    // further than the main one.
    fs::path conversation_home = data_paths().runtimes / "conversations" / "0123456789abcdef01234567" / "codex-home";
    fs::path own = home.home() / ".codex";
    // All three folders get the same files, so what differs afterwards comes from the location
    // alone.
    for (const auto& dir : {main_home, conversation_home, own}) {
        write_file(dir / "auth.json", "{\"OPENAI_API_KEY\": \"sk-user\"}");
        write_file(dir / "config.toml", "model = \"x\"");
        write_file(dir / "other.txt", "kept");
    }
    clear_auth();
    EXPECT_TRUE(load_auth().empty());
    EXPECT_FALSE(fs::exists(auth_file()));
    EXPECT_EQ(read_file(logged_out_marker()), "1");
    EXPECT_FALSE(local_data::has_secret(AUTH_TOKEN_REFERENCE));
    // Just the two files that can hold the key or its settings go; other content of a managed home
    // stays.
    for (const auto& dir : {main_home, conversation_home}) {
        EXPECT_FALSE(fs::exists(dir / "auth.json")) << dir;
        EXPECT_FALSE(fs::exists(dir / "config.toml")) << dir;
        EXPECT_TRUE(fs::exists(dir / "other.txt")) << dir;
    }
    // The user's own Codex folder is never touched.
    EXPECT_TRUE(fs::exists(own / "auth.json"));
    EXPECT_TRUE(fs::exists(own / "config.toml"));
}

TEST_F(StoredLogin, ClearAuthWithNothingStoredOnlyWritesTheMarker) {
    clear_auth();
    EXPECT_EQ(read_file(logged_out_marker()), "1");
    // Signing out twice must not throw, although nothing is left to delete.
    clear_auth();
}

TEST_F(StoredLogin, ClearAuthWipesCodexKeysEvenWhenAuthJsonCannotBeDeleted) {
    fs::path main_home = get_pavo_data_dir() / "codex-home";
    write_file(main_home / "config.toml", "key");
    // A non-empty folder named auth.json cannot be removed.
    write_file(auth_file() / "inside", "x");
    // The failed delete is still reported to the caller, but the Codex wipe and the marker must
    // not be lost to it, as the next two checks show.
    EXPECT_THROW(clear_auth(), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(main_home / "config.toml"));
    EXPECT_TRUE(fs::exists(logged_out_marker()));
}

TEST_F(StoredLogin, ASignOutWhoseMarkerCannotBeWrittenStillSignsOutAndSaysNothing) {
    save_auth(Dict{{"access_token", "tok"}, {"user", Dict()}});
    // The folder has a file in it, so the marker can neither be written over it nor take its place
    // by a simple delete.
    write_file(logged_out_marker() / "inside", "x"); // a folder where the marker goes
    testing::internal::CaptureStderr();
    clear_auth();
    // Unlike a login file that cannot be deleted, a failed marker neither throws nor prints.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(auth_file()));
    EXPECT_FALSE(local_data::has_secret(AUTH_TOKEN_REFERENCE));
    // The session has to be emptied too, or the old token would still be handed out here.
    EXPECT_TRUE(load_auth().empty());
}

TEST(CodexHome, PrefersTheOverrideThenTheDataFolder) {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    env.set("PAVO_DATA_DIR", std::nullopt);
    // CODEX_HOME counts as well: it names the user's own Codex folder, which the override below is
    // compared with.
    env.set("CODEX_HOME", std::nullopt);
    env.set("PAVO_CODEX_HOME", std::nullopt);
    EXPECT_EQ(get_pavo_codex_home(), home.local_app_data() / "Pavo" / "codex-home");
    // Outer spaces are trimmed and ~ stands for the home folder.
    env.set("PAVO_DATA_DIR", "  ~/pavo-data ");
    EXPECT_EQ(get_pavo_codex_home(), home.home() / "pavo-data" / "codex-home");
    env.set("PAVO_CODEX_HOME", " ~/managed ");
    EXPECT_EQ(get_pavo_codex_home(), home.home() / "managed");
    // An override naming the user's own Codex folder is refused.
    env.set("PAVO_CODEX_HOME", "~/.codex");
    EXPECT_EQ(get_pavo_codex_home(), home.home() / "pavo-data" / "codex-home");
    env.set("CODEX_HOME", (home.home() / "my-codex").string());
    // The trailing slash makes the two strings differ while the folder is the same, so comparing
    // plain text would let the override through.
    env.set("PAVO_CODEX_HOME", (home.home() / "my-codex/").string());
    EXPECT_EQ(get_pavo_codex_home(), home.home() / "pavo-data" / "codex-home");

    // With the program's lookup set (its start-up does it), a conversation's
    // own home is no answer of this program-wide lookup.
    set_codex_home_source(pavo_runtime::bridge::codex_home_source());
    // Held in a variable so that the conversation's state exists while the lookup runs.
    auto state = pavo_runtime::core::make_state(home.home() / "conv");
    EXPECT_EQ(get_pavo_codex_home(), home.home() / "pavo-data" / "codex-home");
}

// A remembered login whose key was damaged (cut to 10 bytes) is signed out
// at the next start, and the user is told why in Chinese: the key's file,
// where it went, and to sign in again; signing in again makes a new key
// and the login holds again.
TEST_F(StoredLogin, ADamagedKeySaysWhyTheLoginIsGoneAndTheNextSignInMakesANewKey) {
    save_auth(Dict{{"access_token", "tok-kept"}, {"user", Dict{{"id", 3}}}});
    // Without this the session would answer, and the damaged key would never be needed.
    detail::set_session_auth(Dict());
    // Nothing is reported while the key is whole, so the text found later comes from the damage.
    EXPECT_EQ(stored_login_problem(), "");
    std::filesystem::resize_file(platform::secret_key_file(), 10);
    EXPECT_TRUE(load_auth().empty());
    const std::string said = stored_login_problem();
    EXPECT_NE(said.find(platform::secret_key_file().string()), std::string::npos) << said;
    EXPECT_NE(said.find("请重新登录"), std::string::npos) << said;
    // The message is meant for the user, so no English internal wording may show up in it.
    EXPECT_EQ(said.find("Secret"), std::string::npos) << said;
    save_auth(Dict{{"access_token", "tok-new"}, {"user", Dict{{"id", 3}}}});
    detail::set_session_auth(Dict());
    EXPECT_EQ(pavo_base::text_form(load_auth().get("access_token")), "tok-new");
    EXPECT_EQ(stored_login_problem(), "");
    // The whole key is 32 bytes, so the 10-byte remainder was replaced, not reused.
    EXPECT_EQ(std::filesystem::file_size(platform::secret_key_file()), 32u);
}

// A stored login record cut short, or one its user may not read, signs out
// and is said naming the file; the next sign-in keeps the old record aside
// whole instead of writing over it.
TEST_F(StoredLogin, ACutOrUnreadableRecordIsSaidAndKeptAsideByTheNextSignIn) {
    // Cut in the middle of a key, so the JSON never closes and cannot be parsed.
    const std::string cut = R"({"user": {"id": 3}, "access_token_r)";
    write_file(auth_file(), cut);
    EXPECT_TRUE(load_auth().empty());
    const std::string said = stored_login_problem();
    EXPECT_NE(said.find(auth_file().string()), std::string::npos) << said;
    EXPECT_NE(said.find("请重新登录"), std::string::npos) << said;
    save_auth(Dict{{"access_token", "tok-new"}});
    std::vector<std::filesystem::path> aside;
    // The name of the kept copy has a varying end, so the folder is searched by prefix.
    for (const auto& e : std::filesystem::directory_iterator(auth_file().parent_path()))
        if (e.path().filename().string().starts_with("auth.json.broken-")) aside.push_back(e.path());
    // Exactly one copy, and an ASSERT because front() on an empty vector is undefined.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside.front()), cut);
    // The new record is sound, so the earlier complaint is gone.
    EXPECT_EQ(stored_login_problem(), "");

    // The save above also filled the session, which would answer without touching the unreadable
    // file.
    detail::set_session_auth(Dict());
    ::chmod(auth_file().c_str(), 0);
    // Root reads a file whatever its mode bits say, so the check has to run without those
    // privileges for mode 0 to have an effect.
    const std::string unreadable = as_owner_without_privileges([] {
        // Both results travel in one string: the prefix says whether a login was found, the rest
        // is the reported problem.
        return (load_auth().empty() ? std::string("signed out: ") : std::string("signed in: ")) +
               stored_login_problem();
    });
    ::chmod(auth_file().c_str(), 0600);
    EXPECT_TRUE(unreadable.starts_with("signed out: ")) << unreadable;
    // The reason given is the missing permission, so the user can tell this case from a damaged
    // record.
    EXPECT_NE(unreadable.find("没有权限读取"), std::string::npos) << unreadable;
    EXPECT_NE(unreadable.find(auth_file().string()), std::string::npos) << unreadable;
}
