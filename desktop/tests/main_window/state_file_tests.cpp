// The per-account state document on disk: account keys, adoption of the
// single-user files, repair of interrupted replies, unusable and unreadable
// files kept aside (or, failing that, held) and the exact bytes of a save.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pavo_app/window_state/app_state.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "testing/temp_env.h"
#include "tests/support/temp_names.h"
#include "tests/support/json_text.h"

using namespace pavo_app;
using pavo_app::window_state::account_key, pavo_app::window_state::account_state_file,
    pavo_app::window_state::clean_selected_skills, pavo_app::window_state::default_state,
    pavo_app::window_state::ensure_demo_sessions, pavo_app::window_state::load_state,
    pavo_app::window_state::serialize_state, pavo_app::window_state::StatePaths, pavo_app::window_state::StateWriter,
    pavo_app::window_state::UnusedStateFile, pavo_app::window_state::write_state_text;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;

namespace {

// A fresh set of paths for each test. `dir` has to stay declared before `paths`, whose initializer
// uses it. The folders below it are not created here; a test or the code under test does that.
struct Folders {
    TempDir dir;
    StatePaths paths{dir / "data", dir / "settings", dir / "app", dir / "projects" / "Pavo"};
};

// Two made-up accounts, with keys of 32 hex digits like those account_key gives.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kOtherKey = "fedcba9876543210fedcba9876543210";

// A smallest usable document: one session with one message. The title is pasted in without
// escaping, so it must hold no quote or backslash.
std::string stored(const std::string& first_title) {
    return R"({"workspace_name": "W", "sessions": [{"id": "s1", "title": ")" + first_title +
           R"(", "messages": [{"role": "user", "content": "你好"}]}]})";
}

// A save's text of a whole tree, as the writer takes it.
pavo_state::StateText text_of(const Dict& tree) {
    // The text is handed over as one piece that spans all of it. The shared pointer keeps it alive
    // for the writer, which may still need it after the caller's tree is gone.
    auto text = std::make_shared<const std::string>(serialize_state(Value(tree)));
    return pavo_state::StateText{{{text, 0, text->size()}}};
}

// Returns a copy, so it can be called on the temporary tree of a load_state result.
std::string title_of(const Dict& state) {
    return state.at("sessions").as_list()[0].get("title").as_string();
}

// The copies and moved files kept beside an account's file, by name.
std::vector<fs::path> kept_beside(const fs::path& target) {
    std::vector<fs::path> found;
    // Matches names such as "pavo_shell_state.json.broken-…", whether they belong to a file, a
    // folder, a pipe or a link. The parent folder must exist, or the iterator throws.
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        if (e.path().filename().string().starts_with(target.filename().string() + ".broken-"))
            found.push_back(e.path());
    // A directory is listed in no fixed order; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

// A forked child and the read end of the pipe that carries what it says.
struct Forked {
    // The -1 values mean that no child was started. A started one is to be passed to finish_child
    // once, which closes the pipe and reaps the process.
    pid_t pid = -1;
    int said = -1;
};

// Runs `body` in a forked child (after `prepare`); the child gives the text
// `body` returns, or what went wrong.
Forked start_child(const std::function<bool()>& prepare, const std::function<std::string()>& body) {
    // The pipe has to exist before the fork so that both processes share it. Each side then closes
    // the end it does not use; were the parent to keep its write end open, its read would never
    // see the end of the text.
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string text;
        try {
            // `prepare` runs in the child, so a dropped user id or a memory limit ends with that
            // process and does not touch the test program.
            text = prepare() ? body() : "could not prepare the child";
        } catch (const std::exception& e) {
            // An exception becomes text for the parent to compare; left to rise, it would carry
            // the child back into the test framework as a second copy of the run.
            text = std::string("threw: ") + e.what();
        }
        // The child leaves through _exit, which runs no destructors and no exit handlers: its copy
        // of the TempDir must not remove the folder that the parent still uses.
        const ssize_t written = ::write(fds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// What the child said; it is waited for.
std::string finish_child(const Forked& child) {
    if (child.pid < 0) return "no child";
    std::string text;
    char buf[4096];
    // Reads until the child's end of the pipe closes, and waits for the process after that.
    // Waiting first could hang both sides if the text were larger than the pipe holds.
    for (ssize_t n; (n = ::read(child.said, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(child.said);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    return text;
}

// Start and wait in one call, for tests with a single child. The test with two programs uses the
// two halves separately so that its children overlap.
std::string in_child(const std::function<bool()>& prepare, const std::function<std::string()>& body) {
    return finish_child(start_child(prepare, body));
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    // Folders, links and hidden names are listed too, so a comparison with the full expected list
    // also catches a leftover of an unexpected kind.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// In a child that runs as an unprivileged user (nobody, when started as root).
std::string in_child_as_user(const std::function<std::string()>& body) {
    // The group is changed before the user, because after setuid the process no longer has the
    // right to change its group. A run that did not start as root goes on as the user it has.
    return in_child([] { return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0); }, body);
}

// In a child whose address space has 64 MB to spare.
std::string in_child_with_little_memory(const std::function<std::string()>& body) {
    return in_child(
        [] {
            // The limit covers the whole address space, including what the test program has mapped
            // already. So the current size is read first (the first field of statm, in pages) and
            // 64 << 20 = 67,108,864 bytes are added.
            std::ifstream statm("/proc/self/statm");
            std::uint64_t pages = 0;
            statm >> pages;
            const rlim_t most = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{64} << 20);
            const rlimit limit{most, most};
            return ::setrlimit(RLIMIT_AS, &limit) == 0;
        },
        body);
}

} // namespace

// The same id must give the same key whether it is a number, a text or padded with blanks;
// otherwise one account would end up with two folders of state.
TEST(AccountKey, IdentityFieldsDecideInOrderAndAreCaseFoldedAndTrimmed) {
    struct Case {
        const char* auth;
        const char* me;
        std::string expect_same_as; // another auth giving the same key, or "" for empty key
    };
    // Key of id 42: sha256("id:42")[:32].
    std::string key42 = account_key(json(R"({"access_token": "t", "id": 42})"));
    EXPECT_EQ(key42, "bbb3660007f68b86e00e9ea8af5f57b7");
    // Case folding goes beyond lower case in the e-mail pair further down: "ß" folds to "ss", so
    // "Straße" and "strasse" meet.
    EXPECT_EQ(account_key(json(R"({"access_token": "t", "id": "42"})")), key42);
    EXPECT_EQ(account_key(json(R"({"access_token": " t ", "user": {"id": " 42 "}})")), key42);
    EXPECT_EQ(account_key(json(R"({"access_token": "t", "email": " Straße@X.org "})")),
              account_key(json(R"({"access_token": "t", "email": "strasse@x.org"})")));
    // The profile's "user" member comes before the profile itself and the login.
    EXPECT_EQ(account_key(json(R"({"access_token": "t", "id": 7})"), json(R"({"user": {"id": 42}, "id": 9})")), key42);
    // An empty "user" map is ignored.
    EXPECT_EQ(account_key(json(R"({"access_token": "t", "user": {}, "id": 42})")), key42);
    // No key without a token, with a blank token, without an identity field (a name alone is not
    // one), or for a document that is not a map.
    for (const char* empty :
         {R"({"id": 42})", R"({"access_token": "  ", "id": 42})", R"({"access_token": "t", "name": "x"})", R"([1, 2])"})
        EXPECT_EQ(account_key(json(empty)), "") << empty;
}

// A key of blanks counts as empty. No path is returned then, so no folder named after blanks can
// appear under "accounts".
TEST(AccountStateFile, LivesUnderAccountsAndIsNoneForAnEmptyKey) {
    Folders f;
    EXPECT_EQ(account_state_file(f.paths, kKey), f.paths.data / "accounts" / kKey / "pavo_shell_state.json");
    EXPECT_FALSE(account_state_file(f.paths, "  ").has_value());
}

TEST(LoadState, SignedOutGivesTheLoggedOutDocumentAndTouchesNothing) {
    Folders f;
    // Neither a file nor a key is passed, which is how a signed-out start looks. The result still
    // has one session, without messages.
    Dict state = load_state(f.paths, std::nullopt, "").tree();
    EXPECT_TRUE(state.at("sessions").as_list()[0].get("messages").as_list().empty());
    EXPECT_TRUE(state.at("files").as_list().empty());
    EXPECT_FALSE(fs::exists(f.paths.settings));
    EXPECT_FALSE(fs::exists(f.paths.data));
}

// The one session is also the active one: the active id must name an entry of the list from the
// start.
TEST(LoadState, DefaultStateHasNoPlaceholderFilesAndAWorkspaceUnderTheUsersData) {
    Folders f;
    Dict state = default_state(f.paths).tree();
    EXPECT_TRUE(state.at("files").as_list().empty());
    EXPECT_EQ(state.at("workspace_path").as_string(), (f.dir / "projects" / "Pavo").string());
    EXPECT_EQ(state.at("sessions").as_list().size(), 1u);
    EXPECT_EQ(state.at("active_session_id"), state.at("sessions").as_list()[0].get("id"));
}

// A program folder without the media samples: the start-up line names the
// error's kind and quotes its message.
TEST(DemoSessions, AFailedSetUpPrintsTheErrorsKindAndQuotedMessage) {
    Folders f;
    std::vector<std::string> lines;
    // A failed set-up does not throw: it returns false and reports a single line through the
    // callback.
    EXPECT_FALSE(ensure_demo_sessions(default_state(f.paths), f.dir / "no-program",
                                      [&](const std::string& line) { lines.push_back(line); }));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[pavo-media-demo] setup failed: MediaDemoError('测试素材缺失：")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("')")) << lines[0];
}

// Both old files are present, which shows the order: the settings file comes before the one in the
// program folder.
TEST(LoadState, FirstAccountWithoutOwnFileAdoptsTheSingleUserFile) {
    Folders f;
    write_file(f.paths.state_file(), stored("from settings"));
    write_file(f.paths.legacy_state_file(), stored("from program folder"));
    auto target = account_state_file(f.paths, kKey);
    Dict state = load_state(f.paths, target, kKey).tree();
    EXPECT_EQ(title_of(state), "from settings");
    // Copied at once, owner recorded, source left in place.
    EXPECT_TRUE(fs::exists(*target));
    // The owner record is what keeps a second account from adopting the same sessions, since the
    // source file itself stays where it was.
    EXPECT_EQ(json(read_file(f.paths.legacy_owner_file())).get("account_key").as_string(), kKey);
    EXPECT_EQ(read_file(f.paths.state_file()), stored("from settings"));
    // Another account starts fresh.
    Dict other = load_state(f.paths, account_state_file(f.paths, kOtherKey), kOtherKey).tree();
    // kOtherKey has no file of its own and the owner record names kKey, so it gets the default
    // document with its default title.
    EXPECT_EQ(title_of(other), "新建任务");
}

TEST(LoadState, ProgramFolderFileIsAdoptedWhenTheSettingsFileIsUnusable) {
    Folders f;
    // Valid JSON, but an empty list of sessions makes it unusable, and the search goes on to the
    // next candidate.
    write_file(f.paths.state_file(), R"({"sessions": []})");
    write_file(f.paths.legacy_state_file(), stored("legacy"));
    EXPECT_EQ(title_of(load_state(f.paths, account_state_file(f.paths, kKey), kKey).tree()), "legacy");
}

// Covers text that does not parse, a wrong type at the top, sessions that are missing, empty or no
// list, bytes that are not UTF-8, and a byte order mark before an otherwise good document.
TEST(LoadState, AccountsFileWinsEvenWhenUnusableAndIsKeptAsideByteForByte) {
    for (const std::string& content :
         {std::string("{not json"), std::string("[1, 2]"), std::string(R"({"sessions": [], "workspace_name": "mine"})"),
          std::string(R"({"sessions": {"a": {"messages": []}}})"), std::string(R"({"sessions": "a"})"),
          std::string("{}"), std::string("{\"sessions\": [{\"title\": \"\xff\xfe\"}]}"),
          std::string("\x00\x01garbage\x80"), std::string("\xef\xbb\xbf") + stored("after a BOM"), std::string()}) {
        Folders f;
        auto target = account_state_file(f.paths, kKey);
        write_file(*target, content);
        // The owner record names this very account, so nothing but its own file stands in the way
        // of adoption. A title of "never read" would show that the loader went past it.
        write_file(f.paths.legacy_owner_file(), R"({"account_key": ")" + kKey + "\"}");
        write_file(f.paths.state_file(), stored("never read"));
        UnusedStateFile unused;
        Dict state = load_state(f.paths, target, kKey, &unused).tree();
        EXPECT_EQ(title_of(state), "新建任务") << content;
        EXPECT_TRUE(unused.held.empty()) << content;
        std::vector<fs::path> aside = kept_beside(*target);
        // Exactly one copy is made. The original stays in place, unlike a file that cannot be
        // read, which is moved in the test below.
        ASSERT_EQ(aside.size(), 1u) << content;
        EXPECT_EQ(unused.kept_aside, aside[0]);
        EXPECT_EQ(read_file(aside[0]), content);
        EXPECT_EQ(read_file(*target), content) << "loading changes no file";
    }
}

// An account's file that cannot be read is moved aside as it is, before the
// next save could take its place, and the window is told where it went.
TEST(LoadState, AnUnreadableAccountsFileIsMovedAsideAsItIs) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::function<void(const fs::path&)> check; // on what was moved aside
    };
    // Four things that fail in different ways: a folder cannot be read as a file, reading
    // /proc/self/mem from its start gives EIO, opening a pipe without a writer could block for
    // good, and a link to nothing looks like a missing file.
    const std::vector<Case> cases{
        {"a folder in its place", [](const fs::path& p) { write_file(p / "inside.json", stored("in a folder")); },
         [](const fs::path& aside) { EXPECT_EQ(read_file(aside / "inside.json"), stored("in a folder")); }},
        {"a read that fails (EIO)", [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); },
         [](const fs::path& aside) { EXPECT_EQ(fs::read_symlink(aside), "/proc/self/mem"); }},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& aside) { EXPECT_TRUE(fs::is_fifo(aside)); }},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink("gone.json", p); },
         [](const fs::path& aside) { EXPECT_EQ(fs::read_symlink(aside), "gone.json"); }},
    };
    for (const Case& c : cases) {
        Folders f;
        auto target = account_state_file(f.paths, kKey);
        // Made up front because creating a link or a pipe does not create the folders above it.
        fs::create_directories(target->parent_path());
        c.make(*target);
        write_file(f.paths.state_file(), stored("never read"));
        UnusedStateFile unused;
        Dict state = load_state(f.paths, target, kKey, &unused).tree();
        EXPECT_EQ(title_of(state), "新建任务") << c.name;
        std::vector<fs::path> aside = kept_beside(*target);
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_EQ(unused.kept_aside, aside[0]) << c.name;
        EXPECT_TRUE(unused.held.empty()) << c.name;
        c.check(aside[0]);
        // Asks about the name itself. A plain exists follows links and would report the dangling
        // one as absent even if it had not been moved.
        EXPECT_FALSE(fs::exists(fs::symlink_status(*target))) << c.name << ": the place is free for the next save";
        // Whatever stands at the account's path counts as its own file, so the waiting settings
        // file is not adopted and no owner is recorded.
        EXPECT_FALSE(fs::exists(f.paths.legacy_owner_file())) << c.name << ": no adoption";
    }
}

// A file that the user may not read: moved aside where the folder allows it,
// else held (nothing written over it). Run as an unprivileged user, in a
// child, since root reads every file.
TEST(LoadState, AFileTheUserMayNotReadIsMovedAsideOrHeld) {
    for (const bool folder_writable : {true, false}) {
        Folders f;
        // When the tests run as root, the child is another user and has to be able to pass through
        // this folder.
        fs::permissions(f.dir.path(), fs::perms::all);
        auto target = account_state_file(f.paths, kKey);
        const std::string content = stored("not for you");
        write_file(*target, content);
        fs::permissions(*target, fs::perms::none);
        const fs::path folder = target->parent_path();
        // Renaming needs write permission on the folder, not on the file. Mode 0555 still lets the
        // child look up the file but not move it, which leads to the held case.
        fs::permissions(folder, folder_writable ? fs::perms::all : fs::perms(0555));
        // What the child sets in memory is lost to the parent, so the result comes back as one
        // line: title, path kept aside, path held, with "|" between them.
        const std::string reported = in_child_as_user([&] {
            UnusedStateFile unused;
            const Dict state = load_state(f.paths, target, kKey, &unused).tree();
            return title_of(state) + "|" + unused.kept_aside.string() + "|" + unused.held.string();
        });
        // Opened again before the parent looks inside, and so that the temporary folder can be
        // removed at the end.
        fs::permissions(folder, fs::perms::all);
        const std::vector<fs::path> aside = kept_beside(*target);
        if (folder_writable) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(reported, "新建任务|" + aside[0].string() + "|");
            EXPECT_EQ(read_file(aside[0]), content);
            EXPECT_FALSE(fs::exists(*target));
        } else {
            EXPECT_TRUE(aside.empty());
            // The middle field is empty and the last names the account's file: nothing was moved,
            // and the path is reported as one not to be written over.
            EXPECT_EQ(reported, "新建任务||" + target->string());
            EXPECT_EQ(read_file(*target), content);
        }
    }
}

// Reading the file throws (here: no memory for it): the file is kept all the same.
TEST(LoadState, AFileWhoseReadingThrowsIsMovedAside) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory takes no address-space limit";
#else
    Folders f;
    auto target = account_state_file(f.paths, kKey);
    const std::string head = stored("too big to read");
    write_file(*target, head);
    // 256 MB against the 64 MB the child has to spare, so memory for the whole content cannot be
    // had. The text at the head stays, followed by zeros.
    fs::resize_file(*target, std::uintmax_t{256} << 20); // sparse: no disk taken
    const std::string reported = in_child_with_little_memory([&] {
        UnusedStateFile unused;
        const Dict state = load_state(f.paths, target, kKey, &unused).tree();
        return title_of(state) + "|" + unused.kept_aside.string();
    });
    const std::vector<fs::path> aside = kept_beside(*target);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(reported, "新建任务|" + aside[0].string());
    // Size and head are checked here in the parent, which has no such limit; a shortened copy
    // would fail the first check.
    EXPECT_EQ(fs::file_size(aside[0]), std::uintmax_t{256} << 20);
    EXPECT_EQ(read_file(aside[0]).substr(0, head.size()), head);
#endif
}

// The single-user file belongs to one account. Any other starts with the default document, and
// loading writes no file for it.
TEST(LoadState, OwnerFileNamingAnotherAccountMeansNoAdoption) {
    Folders f;
    write_file(f.paths.legacy_owner_file(), R"({"account_key": ")" + kOtherKey + "\"}");
    write_file(f.paths.state_file(), stored("theirs"));
    Dict state = load_state(f.paths, account_state_file(f.paths, kKey), kKey).tree();
    EXPECT_EQ(title_of(state), "新建任务");
    EXPECT_FALSE(fs::exists(*account_state_file(f.paths, kKey)));
}

TEST(LoadState, InterruptedRepliesAreSettledInMemoryOnly) {
    Folders f;
    auto target = account_state_file(f.paths, kKey);
    // Three cases: a running reply with text, a running reply of blanks, and a running reply in
    // the demo session, which is recognised by its id.
    std::string text = R"({"sessions": [
      {"id": "a", "messages": [
         {"role": "user", "content": "q"},
         {"role": "assistant", "content": "half an answer", "_running": true, "agent_event_open": true},
         {"role": "assistant", "content": "  ", "_running": true}]},
      {"id": "pavo-event-stream-demo-v1", "messages": [{"role": "assistant", "content": "", "_running": true}]}]})";
    write_file(*target, text);
    Dict state = load_state(f.paths, target, kKey).tree();
    List a = state.at("sessions").as_list()[0].get("messages").as_list();
    // Three messages become two: the blank reply is dropped, while the half answer stays and loses
    // its running mark, with its events closed and collapsed.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_FALSE(a[1].as_dict().contains("_running"));
    EXPECT_EQ(a[1].get("agent_event_open"), Value(false));
    EXPECT_EQ(a[1].get("event_collapsed"), Value(true));
    EXPECT_EQ(state.at("sessions").as_list()[1].get("messages").as_list().size(), 1u) << "demo left alone";
    // The repair is not written back by loading; it reaches the disk with a later save.
    EXPECT_EQ(read_file(*target), text);
}

// A long document's first save writes its unchanged messages as the text read
// at start: what the loader settled must reach that save all the same.
TEST(LoadState, ALongDocumentsFirstSaveWritesWhatTheLoaderSettled) {
    // The text is 9000 messages of 1000 characters plus one of 3,145,728, about 12 MB and so above
    // the 8,388,608 bytes asserted below. The interrupted reply comes last, after all the
    // unchanged ones.
    Folders f;
    auto target = account_state_file(f.paths, kKey);
    List messages;
    const std::string body(1000, 'x');
    for (int i = 0; i < 9000; ++i) messages.push_back(Dict{{"role", i % 2 ? "assistant" : "user"}, {"content", body}});
    messages.push_back(Dict{{"role", "assistant"}, {"content", std::string(3u << 20, 'y')}}); // one long answer
    messages.push_back(Dict{{"role", "assistant"}, {"content", "half an answer"}, {"_running", true}});
    write_file(*target, serialize_state(Dict{{"sessions", List{Dict{{"id", "a"}, {"messages", messages}}}}}));
    ASSERT_GE(fs::file_size(*target), 8u << 20);

    // The state itself is kept here rather than its tree, because save_text works on the record
    // that load_state filled.
    const pavo_state::StateRef state = load_state(f.paths, target, kKey);
    const std::string first_save = pavo_state::save_text(*state.record()).joined();
    // save_text may reuse text that was read, while write_text gives the full document. Equal
    // results mean that no outdated piece slipped in.
    EXPECT_EQ(first_save, pavo_state::write_text(*state.record()));
    {
        // Written by the writer piece by piece: the same bytes.
        StateWriter writer;
        writer.submit(*target, pavo_state::save_text(*state.record()));
        ASSERT_TRUE(writer.flush()) << writer.last_error();
    }
    EXPECT_EQ(read_file(*target), first_save);
    const List saved = json(first_save).get("sessions").as_list()[0].get("messages").as_list();
    EXPECT_FALSE(saved.items().back().as_dict().contains("_running"));
    // 9000 short messages, the long answer and the half answer, which has text and is therefore
    // settled rather than dropped.
    EXPECT_EQ(saved.size(), 9002u);
}

// Two entries go although they are written with capitals or blanks around them; the others keep
// their text and order.
TEST(CleanSelectedSkills, DropsRetiredIdsAndKeepsOtherEntriesUnchanged) {
    const auto state = pavo_state::StateRef::adopt(
        Dict{{"selected_skills", List{"docx", "OfficeCLI-word", " Skill-Installer ", "pdf"}}});
    clean_selected_skills(state);
    EXPECT_EQ(state.tree().get("selected_skills"), Value(List{"docx", "pdf"}));
    // A value that is not a list is left exactly as it was, not turned into a list or removed.
    const auto text_state = pavo_state::StateRef::adopt(Dict{{"selected_skills", "docx"}});
    clean_selected_skills(text_state);
    EXPECT_EQ(text_state.tree().get("selected_skills"), Value("docx"));
}

TEST(SaveState, WritesIndentedUtf8InInsertionOrderAndLeavesNoTemporary) {
    Folders f;
    // The "acct" folder does not exist yet, so the save has to create it as well.
    fs::path target = f.dir / "acct" / "pavo_shell_state.json";
    Dict state{{"z", 1}, {"a", List{"中文", 1.5}}, {"sessions", List()}};
    {
        StateWriter writer;
        writer.submit(target, text_of(state));
        ASSERT_TRUE(writer.flush()) << writer.last_error();
    }
    EXPECT_EQ(read_file(target), "{\n  \"z\": 1,\n  \"a\": [\n    \"中文\",\n    1.5\n  ],\n  \"sessions\": []\n}");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"pavo_shell_state.json"});
}

// A rename onto the link's own name would put a file in place of the link and leave the real file
// old. The writer therefore has to find the end of the chain first and replace the file there.
TEST(SaveState, AFileReachedThroughALinkIsWrittenWhereTheLinkLeadsAndStaysALink) {
    struct Case {
        const char* name;
        // Makes the link at `place` and gives the file it finally leads to.
        std::function<fs::path(const fs::path& place, const fs::path& elsewhere)> link;
    };
    const std::vector<Case> cases{
        {"a link to a file in another folder",
         [](const fs::path& place, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere / "kept.json", place);
             return elsewhere / "kept.json";
         }},
        {"a relative link beside the file",
         [](const fs::path& place, const fs::path&) {
             // A relative link counts from the folder that holds it, not from the working
             // directory of the program.
             fs::create_symlink("real_state.json", place);
             return place.parent_path() / "real_state.json";
         }},
        {"a link to a link to a file",
         [](const fs::path& place, const fs::path& elsewhere) {
             // Two hops: resolving a single one would replace "hop.json", and the save would miss
             // the file it is meant for.
             fs::create_symlink(elsewhere / "kept.json", elsewhere / "hop.json");
             fs::create_symlink(elsewhere / "hop.json", place);
             return elsewhere / "kept.json";
         }},
    };
    for (const Case& c : cases) {
        Folders f;
        const fs::path elsewhere = f.dir / "synced";
        fs::create_directories(elsewhere);
        const fs::path target = *account_state_file(f.paths, kKey);
        fs::create_directories(target.parent_path());
        const fs::path real = c.link(target, elsewhere);
        write_file(real, stored("原来的"));
        // The account's file reads through the link as any other.
        EXPECT_EQ(title_of(load_state(f.paths, target, kKey).tree()), "原来的") << c.name;
        Dict next = json(stored("保存后")).as_dict();
        {
            StateWriter writer;
            writer.submit(target, text_of(next));
            ASSERT_TRUE(writer.flush()) << c.name << ": " << writer.last_error();
        }
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target))) << c.name << ": the link is still a link";
        EXPECT_EQ(title_of(json(read_file(real)).as_dict()), "保存后") << c.name;
        EXPECT_EQ(title_of(json(read_file(target)).as_dict()), "保存后") << c.name;
        // A temporary could have been left beside the real file or beside the link, so both
        // folders are searched.
        for (const fs::path& folder : {real.parent_path(), target.parent_path()})
            for (const std::string& name : names_in(folder))
                EXPECT_FALSE(name.ends_with(".tmp")) << c.name << ": " << name << " was left";
        EXPECT_TRUE(kept_beside(target).empty()) << c.name << ": nothing was kept aside";
    }
}

TEST(SaveState, ALinkThatLeadsNowhereIsKeptAsideAndTheSaveWritesAFileInItsPlace) {
    Folders f;
    const fs::path target = *account_state_file(f.paths, kKey);
    fs::create_directories(target.parent_path());
    fs::create_symlink(f.dir / "gone" / "state.json", target);
    UnusedStateFile unused;
    // Called for its effect: loading moves the dangling link aside and so frees the name. The save
    // below relies on this having happened first.
    load_state(f.paths, target, kKey, &unused);
    ASSERT_FALSE(unused.kept_aside.empty());
    EXPECT_EQ(fs::read_symlink(unused.kept_aside), f.dir / "gone" / "state.json");
    {
        StateWriter writer;
        writer.submit(target, text_of(json(stored("新的")).as_dict()));
        ASSERT_TRUE(writer.flush()) << writer.last_error();
    }
    // symlink_status does not follow links, so this holds just for a real file at the target and
    // not for a link to one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(title_of(json(read_file(target)).as_dict()), "新的");
    EXPECT_FALSE(fs::exists(f.dir / "gone")) << "nothing is made where the link led";
}

// The 200 saves of the threads arrive in no fixed order, and nothing is asserted about them. The
// last document is submitted after all threads have been joined, so it is the newest for certain
// and must be what flush leaves on disk.
TEST(SaveState, ManyThreadsSavingLeaveOneWholeDocumentTheLastOne) {
    Folders f;
    fs::path target = f.dir / "acct" / "pavo_shell_state.json";
    StateWriter writer;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) writer.submit(target, text_of(Dict{{"thread", t}, {"i", i}}));
        });
    for (auto& th : threads) th.join();
    writer.submit(target, text_of(Dict{{"final", true}}));
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(read_file(target), "{\n  \"final\": true\n}");
}

// Two programs of one user save the one state file at once, many times (two
// windows open side by side): the file holds one of their documents whole
// whenever it is read and at the end, every save replaces it, and no
// temporary is left beside it.
TEST(SaveState, TwoProgramsSavingOneStateFileAtOnceLeaveOneOfTheirTextsWhole) {
    Folders f;
    const fs::path target = *account_state_file(f.paths, kKey);
    fs::create_directories(target.parent_path());
    // Large enough that one save's write is still under way while the other's begins.
    const std::string first = serialize_state(Value(Dict{{"writer", "first"}, {"padding", std::string(300000, 'a')}}));
    // Shorter than the first text and with another letter, so a mixture of the two or a longer
    // tail left over would match neither.
    const std::string second =
        serialize_state(Value(Dict{{"writer", "second"}, {"padding", std::string(200000, 'b')}}));
    constexpr int kSaves = 150;
    // The returned function holds references: both texts and the target outlive it, and each child
    // works on its own copy of that memory after the fork. If a save throws, the child answers
    // with the error instead of "saved".
    auto saver = [&](const std::string& text) {
        return [&target, &text] {
            for (int i = 0; i < kSaves; ++i) write_state_text(target, text);
            return std::string("saved");
        };
    };
    // Both children are started before either is waited for; otherwise the saves would run one
    // after the other.
    const Forked one = start_child([] { return true; }, saver(first));
    const Forked two = start_child([] { return true; }, saver(second));
    ASSERT_GT(one.pid, 0);
    ASSERT_GT(two.pid, 0);
    // Read while they save, until both have ended.
    int reads = 0;
    int torn = 0;
    std::string seen_torn;
    // WNOWAIT leaves an ended child to be collected, so finish_child can still wait for it. With
    // WNOHANG the call also succeeds while the child runs; si_pid then stays 0, which is why it is
    // compared.
    auto ended = [](pid_t pid) {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    };
    while (!(ended(one.pid) && ended(two.pid))) {
        auto bytes = pavo_base::read_file_bytes(target);
        if (!bytes) continue; // not saved yet
        ++reads;
        if (*bytes != first && *bytes != second) {
            ++torn;
            // Keeps the start and the size of the first torn read for the failure message; later
            // ones are just counted.
            if (seen_torn.empty())
                seen_torn = bytes->substr(0, 80) + " … (" + std::to_string(bytes->size()) + " bytes)";
        }
    }
    EXPECT_EQ(finish_child(one), "saved");
    EXPECT_EQ(finish_child(two), "saved");
    // Without at least one read during the saves, the count of torn ones would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads; the first: " << seen_torn;
    const std::string last = read_file(target);
    EXPECT_TRUE(last == first || last == second) << last.substr(0, 80);
    EXPECT_TRUE(json(last).is_dict());
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{target.filename().string()});
}

TEST(SaveState, AFailedWriteIsReportedAndKeepsThePreviousFile) {
    Folders f;
    fs::path blocker = f.dir / "file";
    write_file(blocker, "x");
    // Before the writer: its thread may still report while it is being stopped.
    std::string reported;
    StateWriter writer;
    writer.set_error_sink([&](const std::string& e) { reported = e; });
    // The path goes through a regular file as if it were a folder, so neither the folder nor the
    // state file can be created, even by root.
    writer.submit(blocker / "pavo_shell_state.json", text_of(Dict{{"a", 1}}));
    EXPECT_FALSE(writer.flush());
    EXPECT_FALSE(reported.empty());
    EXPECT_EQ(read_file(blocker), "x");
}

TEST(SaveState, AFailedSnapshotIsTriedAgainUntilItIsWrittenAndTheStatusChangesAreReported) {
    Folders f;
    fs::path target = f.dir / "acct" / "pavo_shell_state.json";
    fs::create_directories(target / "inside"); // a folder where the file goes: the rename cannot replace it
    // Retries come 20 ms apart here, so the pause of 100 ms below leaves room for several
    // failures.
    StateWriter writer(std::chrono::milliseconds(20));
    std::mutex m;
    std::vector<std::string> statuses;
    // The sink can be called from the writer's thread while the test reads the list, hence the
    // mutex on both sides.
    writer.set_status_sink([&](const std::string& e) {
        std::lock_guard lock(m);
        statuses.push_back(e);
    });
    writer.submit(target, text_of(Dict{{"a", 1}}));
    // Reports the failure, but the snapshot is kept: nothing is submitted again in this test, and
    // yet the file is written in the end.
    EXPECT_FALSE(writer.flush());
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a few failed retries: reported once
    fs::remove_all(target);
    auto reported = [&] {
        std::lock_guard lock(m);
        return statuses.size();
    };
    // Waits for the second status for at most 500 * 10 ms = 5 seconds and goes on as soon as it
    // arrives.
    for (int i = 0; i < 500 && reported() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(target), "{\n  \"a\": 1\n}");
    std::lock_guard lock(m);
    // Two reports for many attempts: the error when saving began to fail, then an empty text when
    // it worked again. Repeated failures in between add nothing.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_FALSE(statuses[0].empty());
    EXPECT_TRUE(statuses[1].empty());
}
