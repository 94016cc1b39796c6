/*
 * Runs the secret store against real files in temporary folders and checks both what it returns
 * and what lies on disk: names, modes, Base64 text and leftovers. A save passes the value through
 * a protection function, encodes the result as Base64 and puts it in one file per trimmed id; a
 * load goes the other way. Tests of storage rules use a pass-through protection, so the file's
 * text can be predicted, while tests of encryption use the default one, whose key lives in a file
 * under the user's config folder. That key file is shared by the stores of one user, so tests that
 * damage or move it do so under a temporary home. Failures are compared by exact type and text,
 * since callers see both.
 */
#include "pavo_security/secret_store.h"

#include "pavo_base/file_error.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "pavo_base/errors.h"
#include "platform/secret_protection.h"
#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace ps = pavo_security;

namespace {

// The message of what `f` throws as E, or "" when it throws nothing.
template <class E, class F>
std::string error_of(F&& f) {
    // Only E is caught. An exception of another type leaves the helper and fails the running test,
    // so a comparison with the expected text checks the type as well.
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

// The mask drops the file type bits, so a regular file whose st_mode is 0100600 gives 0600. stat
// follows links, so for a link the result is the target's mode.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // A directory iterator gives names in no fixed order, so they are sorted before being compared
    // with a list.
    std::sort(out.begin(), out.end());
    return out;
}

std::string b64(std::string_view s) {
    // Each started group of 3 bytes becomes 4 characters: for the 5 bytes of "value", (5 + 2) / 3
    // = 2 groups, so 8 characters. EVP_EncodeBlock also writes a closing NUL, which lands on the
    // string's own terminator.
    std::string out(4 * ((s.size() + 2) / 3), '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                        reinterpret_cast<const unsigned char*>(s.data()),
                                                        static_cast<int>(s.size()))));
    return out;
}

std::string unb64(std::string_view s) {
    std::string out(s.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    // EVP_DecodeBlock counts padding as zero bytes, so they are taken off by hand: "dmFsdWU="
    // decodes to n = 6, and its one '=' brings that to 5.
    while (!s.empty() && s.back() == '=') {
        s.remove_suffix(1);
        --n;
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Protection that changes nothing: the file then holds plain Base64 of the value, and a failure
// can only come from the store itself.
const ps::SecretStore::Functions kIdentity{[](std::string_view b) { return std::string(b); },
                                           [](std::string_view b) { return std::string(b); }};

// sha256("pavo.account.access_token")
constexpr const char* kAccessTokenFile = "65d87f64eaa427de1a22251d7b1f77c6bf916f5ae42b73d6d24f434d4dfb04f7.dpapi";

} // namespace

TEST(SecretStore, RoundTripKeepsTheSecretEncryptedInAPrivateFile) {
    TempHome home;
    const ps::SecretStore store; // default folder and protection
    const fs::path secrets = home.local_app_data() / "Pavo" / "secrets";
    EXPECT_EQ(store.root(), secrets);
    // The blanks and the tab around the id are dropped before the file name is made, so the path
    // asked for below without them is the same file.
    store.save_secret("  pavo.account.access_token\t", "tok-秘密-123");

    const fs::path file = store.path("pavo.account.access_token");
    // 64 hex digits of the SHA-256 plus the 6 characters of ".dpapi" make 70.
    EXPECT_EQ(file.filename().string().size(), 70u);
    EXPECT_EQ(names_in(secrets), std::vector<std::string>{file.filename().string()});
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(secrets), 0700u);
    const std::string text = read_file(file);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // The Base64 layer is removed first, since looking for "tok-" in the encoded text would prove
    // nothing. The description stays readable in the blob; the value must not.
    const std::string blob = unb64(text);
    EXPECT_EQ(blob.find("tok-"), std::string::npos);
    EXPECT_NE(blob.find("Pavo protected secret"), std::string::npos);
    EXPECT_EQ(store.load_secret("pavo.account.access_token"), "tok-秘密-123");

    const fs::path key = platform::secret_key_file();
    EXPECT_EQ(key, home.home() / ".config" / "pavo" / "secret-protection.key");
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(mode_of(key.parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(key), 32u);

    // A second save replaces the file under the same name. The folder listing afterwards also
    // shows that no temporary file stays behind.
    store.save_secret("pavo.account.access_token", "second");
    EXPECT_EQ(store.load_secret("pavo.account.access_token"), "second");
    EXPECT_EQ(names_in(secrets), std::vector<std::string>{file.filename().string()});
}

TEST(SecretStore, TamperedOrForeignBlobsDoNotOpen) {
    TempHome home;
    TempDir dir;
    const ps::SecretStore store(dir / "secrets");
    store.save_secret("agnes.china.api_key", "sk-live");
    const fs::path file = store.path("agnes.china.api_key");
    const std::string good = read_file(file);
    const std::string decrypt_error = "The secret store could not decrypt the secret.";

    std::string blob = unb64(good);
    // One flipped bit near the start, in the middle or in the last byte must be enough to refuse
    // the blob. The result is encoded again as valid Base64, so the refusal comes from the
    // protection and not from the decoding, which reports a different text.
    for (std::size_t at : {std::size_t{5}, std::size_t{10}, blob.size() / 2, blob.size() - 1}) {
        std::string bad = blob;
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        write_file(file, b64(bad));
        EXPECT_EQ(error_of<ps::SecretStoreError>([&] { store.load_secret("agnes.china.api_key"); }), decrypt_error)
            << at;
    }
    write_file(file, b64(blob.substr(0, 20)));
    EXPECT_EQ(error_of<ps::SecretStoreError>([&] { store.load_secret("agnes.china.api_key"); }), decrypt_error);

    // Another user: the same file read under another key.
    write_file(file, good);
    ScopedEnv env;
    // The key file is looked up under this folder, so moving it leaves the stored secret in place
    // but its key out of reach. The first load below finds no key here; after the save of "mine"
    // there is one, but the wrong one. Both cases give the same text.
    env.set("XDG_CONFIG_HOME", (dir / "other-user-config").string());
    EXPECT_EQ(error_of<ps::SecretStoreError>([&] { store.load_secret("agnes.china.api_key"); }), decrypt_error);
    store.save_secret("mine", "x"); // this user gets a key of its own
    EXPECT_EQ(error_of<ps::SecretStoreError>([&] { store.load_secret("agnes.china.api_key"); }), decrypt_error);
    EXPECT_EQ(read_file(file), good); // never rewritten or repaired
}

TEST(SecretStore, ReferenceIdsAreTrimmedCaseSensitiveAndBounded) {
    TempDir dir;
    const ps::SecretStore store(dir / "s", kIdentity);
    EXPECT_EQ(store.path(" pavo.account.access_token "), store.path("pavo.account.access_token"));
    EXPECT_NE(store.path("Pavo.account.access_token"), store.path("pavo.account.access_token"));
    EXPECT_EQ(store.path("pavo.account.access_token"), dir / "s" / kAccessTokenFile);

    // The limit counts characters, not bytes: 239 letters and one Chinese character are 240
    // characters but 242 bytes in UTF-8, and still pass. One more letter makes 241 and is refused.
    // The ideographic space at the end is trimmed before counting.
    const std::string id240 = std::string(239, 'a') + "中";
    EXPECT_EQ(ps::SecretStore::validate_reference("  " + id240 + "\u3000"), id240);
    const std::string invalid = "secret reference id is invalid";
    // The second id consists of a space, a tab and a no-break space, so it trims to nothing and is
    // refused like the empty one.
    for (const std::string& bad : {std::string(), std::string(" \t\u00a0"), id240 + "b"}) {
        EXPECT_EQ(error_of<pavo_base::ArgumentError>([&] { store.save_secret(bad, "v"); }), invalid);
        EXPECT_EQ(error_of<pavo_base::ArgumentError>([&] { store.load_secret(bad); }), invalid);
        EXPECT_EQ(error_of<pavo_base::ArgumentError>([&] { store.has_secret(bad); }), invalid);
        EXPECT_EQ(error_of<pavo_base::ArgumentError>([&] { store.delete_secret(bad); }), invalid);
    }
    // Neither asking for a path nor a refused call may create the folder: ids are checked before
    // the disk is touched.
    EXPECT_FALSE(fs::exists(dir / "s"));
}

TEST(SecretStore, ValuesAreStoredAsGivenAndEmptyOnesRefused) {
    TempDir dir;
    const ps::SecretStore store(dir / "s", kIdentity);
    // Unlike ids, values are not trimmed, so three spaces are a valid secret. The refused empty
    // save further down must leave them in place.
    store.save_secret("k", "   ");
    EXPECT_EQ(read_file(store.path("k")), "ICAg"); // Base64 of the UTF-8 bytes, no line break
    EXPECT_EQ(error_of<pavo_base::ArgumentError>([&] { store.save_secret("k", ""); }), "secret value cannot be empty");
    EXPECT_EQ(store.load_secret("k"), "   ");
    store.save_secret("k", "中文");
    EXPECT_EQ(read_file(store.path("k")), b64("中文"));
}

TEST(SecretStore, MissingSecretsAreNotFoundAndNothingIsCreated) {
    TempDir dir;
    const ps::SecretStore store(dir / "deep" / "secrets", kIdentity);
    try {
        store.load_secret("  never.saved ");
        FAIL() << "no error";
    } catch (const pavo_base::NotFoundError& e) {
        // The error carries the id as the caller wrote it, blanks included, though the lookup uses
        // the trimmed one.
        EXPECT_EQ(e.key(), "  never.saved ");
    }
    EXPECT_FALSE(store.has_secret("never.saved"));
    // Deleting what is not there is no error, and none of the three calls on a missing secret
    // creates even the parent folder.
    store.delete_secret("never.saved");
    EXPECT_FALSE(fs::exists(dir / "deep"));
    store.save_secret("x", "v");
    EXPECT_TRUE(store.has_secret("x"));
    store.delete_secret(" x ");
    EXPECT_FALSE(store.has_secret("x"));
}

TEST(SecretStore, UnreadableFilesFailWithDecryptionFailed) {
    TempDir dir;
    const ps::SecretStore store(dir / "s", kIdentity);
    store.save_secret("k", "value");
    const fs::path file = store.path("k");
    // Four ways to be unreadable: a trailing line break, missing padding (7 characters instead of
    // 8), a character outside the alphabet, and valid Base64 whose bytes are not UTF-8. The last
    // passes the decoding and fails only as text.
    for (const std::string& content :
         {b64("value") + "\n", std::string("dmFsdWU"), std::string("dm*sdWU="), b64("\xff\xfe")}) {
        write_file(file, content);
        EXPECT_EQ(error_of<ps::SecretStoreError>([&] { store.load_secret("k"); }), "Secret decryption failed.")
            << content;
    }
    fs::remove(file);
    fs::create_directories(file); // a folder is no secret file
    EXPECT_FALSE(store.has_secret("k"));
}

TEST(SecretStore, ProtectionFailuresAreReportedWithFixedTexts) {
    TempDir dir;
    const auto boom = [](std::string_view) -> std::string { throw std::runtime_error("sk-leaky detail"); };
    const ps::SecretStore failing(dir / "s", {boom, boom});
    try {
        failing.save_secret("k", "sk-secret");
        FAIL() << "no error";
    } catch (const ps::SecretStoreError& e) {
        EXPECT_STREQ(e.what(), "Secret encryption failed.");
        // rethrow_if_nested throws only when a cause is attached, so this fails if the store drops
        // it. The cause's detail stays out of the outer text, which is fixed.
        EXPECT_THROW(std::rethrow_if_nested(e), std::runtime_error); // the cause is kept
    }
    // Encryption runs before the folder is made, so a failed one leaves nothing on disk.
    EXPECT_FALSE(fs::exists(dir / "s"));

    // A SecretStoreError from the protection passes through with its own text instead of the fixed
    // one; other exceptions are wrapped, as above.
    const auto own = [](std::string_view) -> std::string { throw ps::SecretStoreError("own text"); };
    const ps::SecretStore passing(dir / "s", {own, own});
    EXPECT_EQ(error_of<ps::SecretStoreError>([&] { passing.save_secret("k", "v"); }), "own text");

    // A key that cannot be had stands for missing DPAPI (a file where its
    // folder should be): save and load fail, check and delete work.
    TempHome home;
    fs::create_directories(platform::secret_key_file().parent_path().parent_path());
    write_file(platform::secret_key_file().parent_path(), "a file where the key's folder should be");
    const ps::SecretStore store(dir / "t");
    // Written without the key, so that a file exists and the load below gets as far as needing it.
    // Without this file the load would end in a not-found error.
    ps::SecretStore(dir / "t", kIdentity).save_secret("k", "v");
    EXPECT_EQ(error_of<ps::SecretStoreError>([&] { store.save_secret("k", "v"); }), "Secret encryption failed.");
    EXPECT_EQ(error_of<ps::SecretStoreError>([&] { store.load_secret("k"); }), "Secret decryption failed.");
    EXPECT_TRUE(store.has_secret("k"));
    store.delete_secret("k");
    EXPECT_FALSE(store.has_secret("k"));
}

TEST(SecretStore, FolderAndPersistenceFailures) {
    TempDir dir;
    write_file(dir / "blocked", "a file where the folder should be");
    const ps::SecretStore blocked(dir / "blocked" / "secrets", kIdentity);
    // A folder that cannot be made surfaces as the filesystem error itself, not as a
    // SecretStoreError.
    EXPECT_THROW(blocked.save_secret("k", "v"), fs::filesystem_error);

    const ps::SecretStore store(dir / "s", kIdentity);
    store.save_secret("k", "old");
    const fs::path file = store.path("k");
    const ps::SecretStore other(dir / "s", kIdentity);
    // The target name is now a folder with something in it, so the temporary file can be written
    // but not renamed over it. The store must then remove that file and leave the other secret
    // alone.
    fs::create_directories(other.path("j") / "x"); // a folder in the way of the rename
    try {
        other.save_secret("j", "v");
        FAIL() << "no error";
    } catch (const ps::SecretStoreError& e) {
        EXPECT_STREQ(e.what(), "Secret persistence failed.");
    }
    for (const auto& name : names_in(dir / "s")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    EXPECT_EQ(store.load_secret("k"), "old");
}

TEST(SecretStore, ConcurrentSavesOfOneIdNeverShareATemporaryFile) {
    TempHome home;
    TempDir dir;
    const ps::SecretStore store(dir / "s");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // An exception that leaves a thread's function ends the whole process, so failures
                // are counted here and checked after the join. The counter is atomic because eight
                // threads may raise it.
                try {
                    store.save_secret("shared", "value-" + std::to_string(t));
                } catch (...) {
                    ++failures;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Which thread saves last is open, so only the common prefix is checked: the value must be one
    // whole save, not a mix.
    EXPECT_TRUE(store.load_secret("shared").starts_with("value-"));
    EXPECT_EQ(names_in(dir / "s").size(), 1u);
}

TEST(SecretStore, ModuleFunctionsUseOneDefaultStore) {
    TempHome home;
    ps::save_secret("pavo.account.access_token", "abc");
    EXPECT_TRUE(ps::has_secret("pavo.account.access_token"));
    EXPECT_EQ(ps::load_secret(" pavo.account.access_token"), "abc");
    EXPECT_TRUE(fs::is_regular_file(home.local_app_data() / "Pavo" / "secrets" / kAccessTokenFile));
    EXPECT_EQ(&ps::default_store(), &ps::default_store());
    ps::delete_secret("pavo.account.access_token");
    EXPECT_FALSE(ps::has_secret("pavo.account.access_token"));
}

TEST(SecretProtection, FirstUsesAtTheSameMomentAgreeOnOneKey) {
    TempHome home;
    // Sized before the threads start, so each writes its own element and the vector does not move
    // under them.
    std::vector<std::string> blobs(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < blobs.size(); ++i)
        threads.emplace_back([&, i] { blobs[i] = platform::protect_for_user("v" + std::to_string(i), "d"); });
    for (auto& t : threads) t.join();
    // No key exists when the threads start. If two of them had sealed with different keys, at
    // least one blob would fail to open with the key that stayed.
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        std::string description;
        EXPECT_EQ(platform::unprotect_for_user(blobs[i], &description), "v" + std::to_string(i));
        EXPECT_EQ(description, "d");
    }
    EXPECT_EQ(names_in(platform::secret_key_file().parent_path()), std::vector<std::string>{"secret-protection.key"});
}

// A damaged key (cut short, grown, a folder or a link in its place, a file
// its user may not read) never locks its user out: it is moved aside whole,
// a load says so in Chinese (naming the key, where it went and that signing
// in again helps), and the next save makes a new key that opens what it seals.
TEST(SecretStore, ADamagedKeyIsSetAsideAndTheNextSaveMakesANewOne) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*damage)(const fs::path& key);
    };
    const Case cases[] = {
        {"cut to 10 bytes", [](const fs::path& key) { fs::resize_file(key, 10); }},
        {"grown", [](const fs::path& key) { fs::resize_file(key, 33); }},
        {"a folder",
         [](const fs::path& key) {
             fs::remove(key);
             fs::create_directories(key / "x");
         }},
        {"a link",
         [](const fs::path& key) {
             // The link leads to the intact key, and its relative target is resolved in the key's
             // own folder. So it is the link itself that counts as damage, not the bytes behind
             // it.
             fs::rename(key, key.string() + ".real");
             fs::create_symlink(key.filename().string() + ".real", key);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        TempDir dir;
        const ps::SecretStore store(dir / "s");
        store.save_secret("k", "token-1");
        const fs::path key = platform::secret_key_file();
        c.damage(key);
        std::string said;
        try {
            store.load_secret("k");
            ADD_FAILURE() << "a damaged key opened the secret";
        } catch (const ps::SecretStoreError& e) {
            said = ps::secret_store_error_text(e);
        }
        EXPECT_NE(said.find(key.string()), std::string::npos) << said;
        EXPECT_NE(said.find("已损坏"), std::string::npos) << said;
        EXPECT_NE(said.find("请重新登录"), std::string::npos) << said;
        const std::optional<fs::path> aside = platform::damaged_key_kept_aside();
        // An assertion that ends the test, because the value is dereferenced next.
        ASSERT_TRUE(aside);
        EXPECT_NE(said.find(aside->string()), std::string::npos) << said;
        // symlink_status looks at the name itself without following it, so a link left behind
        // would be seen even if its target were gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(key)));
        // The old secret is not recovered: its key is set aside, so the value has to be saved
        // again under the new one.
        store.save_secret("k", "token-2");
        EXPECT_EQ(store.load_secret("k"), "token-2");
        EXPECT_EQ(fs::file_size(key), 32u);
        EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
}

// The store's English failures reach the user in Chinese: the cause's own
// sentence (a full disk) where there is one, else one naming the key file.
TEST(SecretStore, ItsFailuresAreSaidInChineseNamingTheFile) {
    TempDir dir;
    const auto full = [&](std::string_view) -> std::string {
        throw pavo_base::DiskFullError(pavo_base::FileAccess::write, dir / "secret-protection.key",
                                       std::make_error_code(std::errc::no_space_on_device));
    };
    const auto other = [](std::string_view) -> std::string { throw std::runtime_error("sk-leaky detail"); };
    // Save is enough to reach the failing function, and the store wraps what it throws. The text
    // is therefore built from the nested cause, not from the fixed English message.
    const auto text_of = [&](const ps::SecretTransform& fail) {
        try {
            ps::SecretStore(dir / "s", {fail, fail}).save_secret("k", "v");
        } catch (const std::exception& e) {
            return ps::secret_store_error_text(e);
        }
        return std::string("no error");
    };
    const std::string disk = text_of(full), generic = text_of(other);
    EXPECT_NE(disk.find("磁盘空间已满"), std::string::npos) << disk;
    EXPECT_NE(disk.find("secret-protection.key"), std::string::npos) << disk;
    // A cause without a sentence of its own gives a general text with the key's path. Neither the
    // cause's detail nor the English message may show up in it.
    EXPECT_NE(generic.find(platform::secret_key_file().string()), std::string::npos) << generic;
    EXPECT_EQ(generic.find("sk-leaky"), std::string::npos) << generic;
    EXPECT_EQ(generic.find("Secret"), std::string::npos) << generic;
}

// A key its user may not read (mode 000) is as damaged as a cut one: the
// load, by a user without root's right to read any file, moves it aside and
// says so, and the next save makes a key that works.
TEST(SecretStore, AKeyItsUserMayNotReadIsSetAsideLikeADamagedOne) {
    TempHome home;
    TempDir dir;
    const ps::SecretStore store(dir / "s");
    store.save_secret("k", "token-1");
    const fs::path key = platform::secret_key_file();
    ::chmod(key.c_str(), 0);
    // Capabilities given up cannot be taken back, so this happens in a child process and the
    // parent keeps its rights for the checks after it.
    const pid_t child = ::fork();
    if (child == 0) {
        // Root reads any file: the child gives up that right first.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the call takes two of these structures. Left at zero they clear the
        // effective, permitted and inheritable sets.
        __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
        if (::syscall(SYS_capset, &header, none) != 0) ::_exit(2);
        // The child leaves through _exit, which runs no destructors, so it does not clean up the
        // temporary folders the parent still uses. Its exit code tells the outcome: 0 for the
        // right text, 1 if the load succeeded, 2 if the rights could not be dropped, 3 for a wrong
        // text.
        try {
            store.load_secret("k");
            ::_exit(1);
        } catch (const ps::SecretStoreError& e) {
            const std::string said = ps::secret_store_error_text(e);
            ::_exit(said.find("已损坏") != std::string::npos && said.find(key.string()) != std::string::npos ? 0 : 3);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit code has a meaning only if the child ended by exiting and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child moved the key, and its memory is not shared with the parent, so the parent can
    // know of the move only from what is on disk.
    const std::optional<fs::path> aside = platform::damaged_key_kept_aside();
    ASSERT_TRUE(aside);
    EXPECT_EQ(fs::file_size(*aside), 32u); // the key's bytes kept whole
    store.save_secret("k", "token-2");
    EXPECT_EQ(store.load_secret("k"), "token-2");
}
