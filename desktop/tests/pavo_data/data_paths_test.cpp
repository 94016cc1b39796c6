/*
 * Checks where the application keeps its data, how private those folders are, and how the device
 * id is made, kept and replaced. The tests build a path set under a temporary folder, put files or
 * permissions in the way, call ensure() or get_or_create_device_id(), then read the disk back byte
 * by byte. Asking for an id also builds the folder tree, so a fault in the tree shows up as a
 * failed id call. Cases that depend on file permissions run in a forked child under another user,
 * because root is not stopped by them.
 */
#include "pavo_data/data_paths.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pavo_base/file_error.h"

#include <gtest/gtest.h>

#include "pavo_base/json.h"
#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace pd = pavo_data;

namespace {

// Listed in an order that the test with a file in the way relies on: the six names before
// "settings" are the folders already made when creation stops there. Comparisons with a listing
// sort a copy first.
const std::vector<std::string> kFolderNames = {"projects", "documents", "artifacts",      "secrets",    "runtimes",
                                               "backups",  "settings",  "agent-sessions", "data",       "skills",
                                               "auth",     "updates",   "logs",           "codex-home", "skill-repos"};

// Sorted because a directory iterator promises no order. Only the top level is listed, folders and
// files alike.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The exact bytes of a freshly written device.json for `id`, with the time read back.
void expect_fresh_device_file(const fs::path& file, const std::string& id, unsigned mode = 0600) {
    // The ASSERT checks below end this helper only, not the test that called it; the slicing
    // further down relies on the head and tail they have confirmed.
    const std::string bytes = read_file(file);
    const std::string head = "{\r\n  \"device_id\": \"" + id + "\",\r\n  \"created_at\": ";
    ASSERT_TRUE(bytes.starts_with(head)) << bytes;
    ASSERT_TRUE(bytes.ends_with("\r\n}")) << bytes;
    // What lies between the head and the closing "\r\n}", which is 3 bytes long. For a file ending
    // in 1700000000\r\n} this leaves the ten digits.
    const std::string number = bytes.substr(head.size(), bytes.size() - head.size() - 3);
    ASSERT_FALSE(number.empty());
    // Digits only, so the time is a whole number with no sign, fraction or quotes, and stoll below
    // can read it.
    EXPECT_TRUE(std::all_of(number.begin(), number.end(), ::isdigit)) << number;
    const long long created = std::stoll(number);
    // Five seconds either way leaves room for a slow run while still ruling out a fixed or zero
    // time.
    EXPECT_LE(std::llabs(created - static_cast<long long>(std::time(nullptr))), 5);
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, mode);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

bool is_canonical_v4(const std::string& id) {
    // The length is tested first so that the fixed positions below exist. An id that
    // canonical_uuid gives back unchanged is already in lower case with its dashes in place.
    if (id.size() != 36 || pd::canonical_uuid(id) != id) return false;
    // In 0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9 position 14 is the 4 that marks the version and
    // position 19 is the 8 that marks the variant, for which 8, 9, a and b are valid.
    return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

} // namespace

TEST(DataPaths, RootFollowsLocalAppDataTrimmedElseThePlatformFolder) {
    TempHome home;
    ScopedEnv env;
    // The blanks around the value must not reach the path: "  /tmp/lad \t" gives /tmp/lad/Pavo.
    env.set("LOCALAPPDATA", "  /tmp/lad \t");
    const pd::PavoDataPaths a = pd::PavoDataPaths::defaults();
    EXPECT_EQ(a.root, fs::path("/tmp/lad/Pavo"));
    EXPECT_EQ(a.agent_sessions, fs::path("/tmp/lad/Pavo/agent-sessions"));
    EXPECT_EQ(a.device_id_file(), fs::path("/tmp/lad/Pavo/settings/device.json"));
    EXPECT_EQ(a.migration_file(), fs::path("/tmp/lad/Pavo/settings/migration-v1.json"));
    // A value of nothing but blanks counts the same as no value at all; both fall back to the
    // folder under the home directory.
    for (const std::optional<std::string>& blank : {std::optional<std::string>(" \t "), std::optional<std::string>()}) {
        env.set("LOCALAPPDATA", blank);
        const pd::PavoDataPaths b = pd::PavoDataPaths::defaults();
        EXPECT_EQ(b.root, home.home() / ".local" / "share" / "Pavo");
        EXPECT_NE(a, b);
    }
    EXPECT_FALSE(fs::exists(home.home() / ".local" / "share" / "Pavo")); // defaults creates nothing
}

TEST(DataPaths, EnsureMakesTheTreeAndKeepsSecretsPrivate) {
    TempDir dir;
    const auto p = pd::PavoDataPaths::at(dir / "Pavo");
    p.ensure();
    // The second call meets a complete tree and must accept it, since ensure() runs again over
    // existing folders on later starts.
    p.ensure();
    EXPECT_EQ(names_in(p.root), [] {
        auto v = kFolderNames;
        std::sort(v.begin(), v.end());
        return v;
    }());
    struct stat st {};
    ::stat(p.secrets.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// What the conversations said is the user's alone whatever the umask: the
// folders that hold the agents' stores, logs and rollouts are 0700, an older
// wide one is narrowed, and a file an agent writes 0644 deep inside one is
// out of another user's reach.
TEST(DataPaths, TheConversationsFoldersArePrivateWhateverTheUmask) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto p = pd::PavoDataPaths::at(dir / "Pavo");
    // With no umask to take bits away, a 0700 found below comes from ensure() itself. The umask
    // belongs to the whole process, so it is put back right after the call.
    const mode_t previous = ::umask(0);
    fs::create_directories(p.runtimes);
    ::chmod(p.runtimes.c_str(), 0777); // left wide by an older version
    p.ensure();
    ::umask(previous);
    for (const fs::path& folder :
         {p.secrets, p.runtimes, p.agent_sessions, p.codex_home, p.data, p.documents, p.auth, p.logs, p.backups}) {
        struct stat st {};
        ::stat(folder.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // The file itself is readable by everyone, so only the closed folder above it can keep the
    // other user out.
    const fs::path rollout = p.runtimes / "conversations" / "c1" / "codex-home" / "sessions" / "rollout-1.jsonl";
    fs::create_directories(rollout.parent_path());
    write_file(rollout, "{\"prompt\": \"my secret question\"}");
    ::chmod(rollout.c_str(), 0644);
    if (::getuid() != 0) return; // another user is had only as root
    // The change of user happens in a child, so the test process keeps its own rights. The child
    // leaves through _exit, which skips the exit handlers and buffers it inherited.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, changing the group would be
        // refused. Status 2 means the switch failed, 1 that the file opened or failed for another
        // reason, 0 that access was denied.
        if (::setegid(65534) != 0 || ::seteuid(65534) != 0) ::_exit(2);
        const int fd = ::open(rollout.c_str(), O_RDONLY);
        ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user read the conversation";
}

TEST(DataPaths, AFileInTheWayStopsEnsureAndTheIdIsNeitherReadNorWritten) {
    TempDir dir;
    const auto p = pd::PavoDataPaths::at(dir / "Pavo");
    // A plain file takes the place of the settings folder, so creation fails at that name.
    write_file(p.settings, "not a folder");
    EXPECT_THROW(pd::get_or_create_device_id(p), fs::filesystem_error);
    // Six folders made before the failure, plus the file in the way. Nothing after "settings" in
    // the creation order, such as agent-sessions, is there.
    EXPECT_EQ(names_in(p.root), (std::vector<std::string>{"artifacts", "backups", "documents", "projects", "runtimes",
                                                          "secrets", "settings"}));
    EXPECT_EQ(read_file(p.settings), "not a folder");
}

TEST(DeviceId, FirstCallWritesANewV4IdThatLaterCallsReturn) {
    TempDir dir;
    const auto p = pd::PavoDataPaths::at(dir / "Pavo");
    const std::string id = pd::get_or_create_device_id(p);
    EXPECT_TRUE(is_canonical_v4(id)) << id;
    expect_fresh_device_file(p.device_id_file(), id);
    const std::string bytes = read_file(p.device_id_file());
    EXPECT_EQ(pd::get_or_create_device_id(p), id);
    // The bytes are compared as well as the id, so a later call may not rewrite the file, not even
    // to renew its time.
    EXPECT_EQ(read_file(p.device_id_file()), bytes);
    EXPECT_NE(pd::get_or_create_device_id(pd::PavoDataPaths::at(dir / "Other")), id);
}

TEST(DeviceId, DefaultRecordLivesUnderLocalAppData) {
    TempHome home;
    // Called without paths it works from the defaults, so the record is looked for under the
    // application data folder of the temporary home.
    const std::string id = pd::get_or_create_device_id();
    expect_fresh_device_file(home.local_app_data() / "Pavo" / "settings" / "device.json", id);
}

TEST(DeviceId, StoredIdsInEveryAcceptedFormAreReturnedCanonicalAndLeftAsStored) {
    const std::string canon = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    // Each pair is the id as stored and the id expected back. Capitals, braces, the urn prefix,
    // missing dashes and surrounding blanks are all accepted on reading.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {canon, canon},
        {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", canon},
        {"{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9}", canon},
        {"urn:uuid:0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", canon},
        {"0f1e2d3c4b5a49788695a4b3c2d1e0f9", canon},
        {"  {0f1e2d3c4b5a49788695a4b3c2d1e0f9}  ", canon},
        {"00000000000000000000000000000000", "00000000-0000-0000-0000-000000000000"},
    };
    for (const auto& [stored, expected] : cases) {
        TempDir dir;
        const auto p = pd::PavoDataPaths::at(dir / "Pavo");
        // The additional key and the old time would be lost if the file were written anew, so
        // equal bytes afterwards show that the canonical form is returned but not saved.
        const std::string bytes = pavo_base::to_json(
            pavo_base::Dict{{"created_at", 1}, {"device_id", stored}, {"extra", "kept"}}, pavo_base::kJsonIndent2);
        write_file(p.device_id_file(), bytes);
        EXPECT_EQ(pd::get_or_create_device_id(p), expected) << stored;
        EXPECT_EQ(read_file(p.device_id_file()), bytes) << stored;
    }
}

TEST(DeviceId, DamagedFilesAreReplacedByANewId) {
    // The cases cover valid JSON of the wrong shape, an unusable id, and text that does not parse.
    // Several still contain a well-formed id, which must not be salvaged from a damaged file.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"array", "[\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\"]"},
        {"string", "\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\""},
        {"empty object", "{}"},
        {"empty id", "{\"device_id\": \"\"}"},
        {"null id", "{\"device_id\": null}"},
        {"31 digits", "{\"device_id\": \"0f1e2d3c4b5a49788695a4b3c2d1e0f\"}"},
        {"not hex", "{\"device_id\": \"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0fg\"}"},
        {"byte-order mark", "\xEF\xBB\xBF{\"device_id\": \"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\"}"},
        {"cut off", "{\"device_id\": \"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\""},
        {"invalid UTF-8", "{\"device_id\": \"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\", \"x\": \"\xff\"}"},
        {"empty file", ""},
    };
    for (const auto& [name, content] : cases) {
        TempDir dir;
        const auto p = pd::PavoDataPaths::at(dir / "Pavo");
        write_file(p.device_id_file(), content);
        ::chmod(p.device_id_file().c_str(), 0640);
        std::optional<fs::path> aside;
        // The second argument receives the place where the damaged file was put; it starts empty,
        // so a value afterwards can only come from this call.
        const std::string id = pd::get_or_create_device_id(p, &aside);
        EXPECT_TRUE(is_canonical_v4(id)) << name;
        EXPECT_NE(id, "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9") << name;
        // The file keeps its mode; what it held is kept whole beside it.
        expect_fresh_device_file(p.device_id_file(), id, 0640);
        ASSERT_TRUE(aside) << name;
        EXPECT_EQ(aside->parent_path(), p.settings) << name;
        EXPECT_EQ(read_file(*aside), content) << name;
    }
}

// A file that cannot be read is not replaced by a new id unseen: it is moved
// aside as it stands (its id can be taken back by hand) and the new id says
// where; one that can be neither read nor moved is left alone and the start
// is told why, naming the file.
TEST(DeviceId, AFileThatCannotBeReadIsKeptAsideOrLeftAlone) {
    TempDir dir;
    const auto p = pd::PavoDataPaths::at(dir / "Pavo");
    p.ensure();
    const std::string stored = R"({"device_id": "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"})";
    write_file(p.device_id_file(), stored);
    ::chmod(p.device_id_file().c_str(), 0);
    ::chmod(dir.path().c_str(), 0755);
    // Root reads any file: the reader is a user who is not root, in a child.
    auto as_user = [&](auto body) {
        // The body runs in the child and its answer comes back as the exit status: 0 for true, 1
        // for false, 2 when the user could not be changed.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::getuid() == 0 && (::setegid(65534) != 0 || ::seteuid(65534) != 0)) ::_exit(2);
            ::_exit(body() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal gives -1, which cannot be taken for the expected 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Its folder read-only to that user: nothing can be moved, nothing is written.
    if (::getuid() == 0) {
        ::chown(p.device_id_file().c_str(), 65534, 65534);
        ::chmod(p.settings.c_str(), 0755);
    } else {
        ::chmod(p.settings.c_str(), 0555);
    }
    EXPECT_EQ(as_user([&] {
                  try {
                      pd::get_or_create_device_id(p);
                      return false;
                  } catch (const pavo_base::FileError& e) {
                      // The call has to throw, and the message has to name the file; returning
                      // normally with some id counts as a failure.
                      return std::string(e.what()).find("device.json") != std::string::npos;
                  }
              }),
              0);
    ::chmod(p.settings.c_str(), 0755);
    // Moving a file takes write permission on its folder, not on the file. Owning the folder is
    // what lets the second attempt set the unreadable file aside.
    if (::getuid() == 0) ::chown(p.settings.c_str(), 65534, 65534);
    EXPECT_EQ(as_user([&] {
                  std::optional<fs::path> aside;
                  const std::string id = pd::get_or_create_device_id(p, &aside);
                  return aside && id != "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9" && is_canonical_v4(id);
              }),
              0);
    // The unreadable file stands whole under its aside name.
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(p.settings))
        if (e.path().filename().string().starts_with("device.json.broken-")) kept.push_back(e.path());
    // One and no more: the first attempt, which could not move the file, must have left nothing
    // under such a name.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept.front()), stored);
}

// The failed write's temporary goes with it: a temporary is the write's own
// (two programs writing the file never share one), so one left behind would
// stay for good.
TEST(DeviceId, AFolderNamedDeviceJsonFailsTheWriteAndLeavesNoTemporary) {
    TempDir dir;
    const auto p = pd::PavoDataPaths::at(dir / "Pavo");
    // A folder with something in it stands where the file belongs, and a rename cannot put a file
    // over a folder, so the write fails at its last step.
    fs::create_directories(p.device_id_file() / "x");
    EXPECT_THROW(pd::get_or_create_device_id(p), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(p.device_id_file()));
    for (const auto& e : fs::directory_iterator(p.settings))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST(AtomicJson, WritesTheSmallStateFileForm) {
    TempDir dir;
    const fs::path target = dir / "a" / "migration-v1.json";
    // The folder "a" does not exist yet and is made by the call. The expected bytes fix the form:
    // keys in the order given, two-space indent, CRLF line ends with none after the last brace,
    // Chinese text unescaped, and 1.0 keeping its decimal.
    pd::atomic_json(target, pavo_base::Dict{{"version", 1}, {"名前", "值"}, {"items", pavo_base::List{1.0}}});
    EXPECT_EQ(read_file(target),
              "{\r\n  \"version\": 1,\r\n  \"名前\": \"值\",\r\n  \"items\": [\r\n    1.0\r\n  ]\r\n}");
    // The target stands alone in its folder, so a successful write leaves no temporary either.
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"migration-v1.json"});
}
