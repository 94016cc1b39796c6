// The reasoning bridge on fixture API server sources, with the real compile
// check (the install's venv python is a link to Debian's python3).
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "pavo_runtime/hermes/hermes_runtime_compat.h"
#include "tests/pavo_runtime/hermes/hermes_fixture.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;
using pavo_runtime::hermes::HermesCompatibilityError;
namespace compat = pavo_runtime::hermes::hermes_runtime_compat;

namespace {

// Checks the bridge at two levels against a golden API server source. The text tests change one
// anchor with replaced() and compare what bridge_source() returns or throws. The file tests run
// ensure_hermes_reasoning_bridge() on an install folder and then read back the target, its backup
// and the names beside it. Those tests call data_home() before they make an install or ask for
// agents_root(). upstream() supplies both the input and the reference for "unchanged".
std::string upstream() {
    return hermes_test::golden("api_server.py");
}

// Changes the first occurrence only; later ones stay, which some cases rely on. A missing anchor
// is reported as a failure and the text comes back unaltered, since std::string::replace() would
// throw on npos.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Success returns a text that equals no expected error, so a source that is bridged by mistake
// shows up as a plain mismatch. Other exception types pass through and fail the test.
std::string bridge_error(const std::string& source) {
    try {
        compat::bridge_source(source);
    } catch (const HermesCompatibilityError& e) {
        return e.what();
    }
    return "(bridged)";
}

Dict manifest_for(const fs::path& install) {
    return Dict{{"install_dir", install.string()}, {"executable", "/bin/true"}};
}

// Matches the tag anywhere in the name, so a temporary file with a further suffix is found as
// well, while api_server.py.pavo-upstream-backup is not counted.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".pavo-tmp") != std::string::npos) out.push_back(e.path().string());
    return out;
}

} // namespace

TEST(HermesBridge, AnUpstreamSourceIsBridgedOnceBackedUpAndStillCompiles) {
    hermes_test::data_home();
    const fs::path install = hermes_test::make_install("bridge-once", upstream());
    const fs::path target = install / "gateway" / "platforms" / "api_server.py";
    const Dict result = pavo_runtime::hermes::ensure_hermes_reasoning_bridge(manifest_for(install));
    EXPECT_EQ(result.get("changed"), Value(true));
    EXPECT_EQ(result.get("path"), Value(target.string()));
    EXPECT_EQ(result.get("marker"), Value("# PAVO_HERMES_REASONING_BRIDGE_V1"));
    const std::string bridged = testing_support::read_file(target);
    // The backup must hold the bytes from before the edit, not the bridged text.
    EXPECT_EQ(testing_support::read_file(result.get("backup").as_string()), upstream());
    // The marker goes below the documentation string and above the first import. Python takes a
    // string as the module's documentation only when it is the first statement, and a comment line
    // does not disturb that.
    EXPECT_TRUE(bridged.starts_with("\"\"\"Hermes API server: the Runs endpoint (a fixture with the upstream "
                                    "anchors).\"\"\"\n# PAVO_HERMES_REASONING_BRIDGE_V1\nimport time\n"));
    // The new parameter has a default, so calls to _create_agent() that do not pass it keep
    // working.
    EXPECT_NE(bridged.find("        stream_delta_callback=None,\n        reasoning_callback=None,\n"),
              std::string::npos);
    EXPECT_NE(bridged.find("            reasoning_callback=reasoning_callback,\n"), std::string::npos);
    EXPECT_NE(bridged.find("                    stream_delta_callback=_text_cb,\n"
                           "                    reasoning_callback=_reasoning_cb,\n"
                           "                    tool_progress_callback=event_cb,"),
              std::string::npos);
    // The status write stays at eight spaces, one level outside the body that ends in pass; at
    // twelve it would become part of that body.
    EXPECT_NE(bridged.find("            pass\n\n        self._set_run_status(run_id, \"queued\")"), std::string::npos);
    EXPECT_EQ(compat::compile_error(compat::install_python(install), target), "");
    // Lists the whole folder instead of looking for known names, so an unexpected file fails too.
    // A set is used because directory_iterator gives no fixed order.
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(target.parent_path())) beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"api_server.py", "api_server.py.pavo-upstream-backup"}))
        << "no temporary or lock file stays";

    // Its own output is recognised by the marker: nothing is written again.
    const auto stamp = fs::last_write_time(target);
    const Dict again = pavo_runtime::hermes::ensure_hermes_reasoning_bridge(manifest_for(install));
    EXPECT_EQ(again.get("changed"), Value(false));
    EXPECT_FALSE(again.contains("backup"));
    EXPECT_EQ(fs::last_write_time(target), stamp);
    // The same input must give the same text each time; the concurrent test below compares the
    // installed file with a freshly computed result.
    EXPECT_EQ(compat::bridge_source(upstream()).first, compat::bridge_source(upstream()).first);

    // A source that carries the marker from the start gets no backup, temporary or lock file beside it.
    const fs::path marked = hermes_test::make_install("bridge-marked", "# PAVO_HERMES_REASONING_BRIDGE_V1\nx = 1\n");
    const fs::path marked_folder = marked / "gateway" / "platforms";
    EXPECT_EQ(pavo_runtime::hermes::ensure_hermes_reasoning_bridge(manifest_for(marked)).get("changed"), Value(false));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(marked_folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"api_server.py"});
}

// Each case spoils one anchor and leaves the others whole, so the message has to name that very
// anchor. Messages are compared in full, including the count found.
TEST(HermesBridge, EverySourceShapeItDoesNotKnowIsRefusedWithItsCause) {
    const std::string source = upstream();
    // The same two keywords occur in three places. The fragments differ in indentation (8, 12 and
    // 20 spaces) and in the values passed, so each one picks out a single place.
    const std::string signature = "        stream_delta_callback=None,\n        tool_progress_callback=None,\n";
    const std::string wiring = "            stream_delta_callback=stream_delta_callback,\n            "
                               "tool_progress_callback=tool_progress_callback,\n";
    const std::string token_lines =
        "                    stream_delta_callback=_text_cb,\n                    tool_progress_callback=event_cb,\n";
    // The search is textual, so a token inside an appended Python comment counts as a second
    // match. The last case removes only the first status write: one that follows the creation call
    // must not be accepted in its place.
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"the signature pair twice", replaced(source, signature, signature + signature),
         "Hermes reasoning bridge could not find one stable callback signature marker in _create_agent() (found 2)."},
        {"no signature pair", replaced(source, signature, "        callbacks=None,\n"),
         "Hermes reasoning bridge could not find one stable callback signature marker in _create_agent() (found 0)."},
        {"no _create_agent", replaced(source, "    def _create_agent(", "    def _make_agent("),
         "Hermes source is missing _create_agent()."},
        {"no AIAgent wiring", replaced(source, wiring, "            callbacks=None,\n"),
         "Hermes reasoning bridge could not find stable AIAgent callback wiring in _create_agent()."},
        {"the Runs token twice", source + "\n# stream_delta_callback=_text_cb,\n",
         "Hermes reasoning bridge could not find one Runs callback wiring marker."},
        {"token lines not adjacent",
         replaced(source, token_lines,
                  "                    stream_delta_callback=_text_cb,\n\n                    "
                  "tool_progress_callback=event_cb,\n"),
         "Hermes Runs callback lines no longer have the expected adjacency."},
        {"no creation call",
         replaced(source, "                agent = self._create_agent(", "                agent = make("),
         "Hermes Runs endpoint is missing its AIAgent creation call."},
        {"no _text_cb",
         replaced(source, "        def _text_cb(delta: Optional[str]) -> None:", "        def _text(delta):"),
         "Hermes Runs endpoint is missing _text_cb()."},
        {"the status write only after the creation call",
         replaced(source, "        self._set_run_status(run_id, \"queued\")\n", ""),
         "Hermes Runs endpoint is missing its initial status write."},
    };
    for (const Case& c : cases) EXPECT_EQ(bridge_error(c.text), c.error) << c.name;
}

TEST(HermesBridge, EquivalentUpstreamsAndMarkersAreLeftAsTheyAre) {
    const std::string source = upstream();
    // Both strings together mark a source that already reports reasoning by itself. They count
    // even inside comments, because the text is searched and not parsed.
    const std::string equivalent = source + "\n# \"event\": \"reasoning.delta\"\n# reasoning_callback=_reasoning_cb\n";
    EXPECT_EQ(compat::bridge_source(equivalent), (std::pair<std::string, bool>{equivalent, false}));
    EXPECT_TRUE(compat::bridge_source(source + "\n# \"event\": \"reasoning.delta\"\n").second)
        << "one of the two alone does not stop the bridge";
    // The marker is recognised on any line; here it is the second. The pair returned is the text
    // and whether it was changed.
    const std::string marked = "x = 1\n# PAVO_HERMES_REASONING_BRIDGE_V1\n";
    EXPECT_EQ(compat::bridge_source(marked), (std::pair<std::string, bool>{marked, false}));

    // The direct wiring wins over the mapping form when both stand there.
    const std::string both = replaced(
        source, "        return AIAgent(\n",
        "        extra = {\n            \"stream_delta_callback\": stream_delta_callback,\n"
        "            \"tool_progress_callback\": tool_progress_callback,\n        }\n        return AIAgent(\n");
    const std::string out = compat::bridge_source(both).first;
    // The first check shows that the keyword form was extended, the second that the mapping was
    // left alone; either one by itself would also pass if both had been edited.
    EXPECT_NE(out.find("            reasoning_callback=reasoning_callback,\n"), std::string::npos);
    EXPECT_EQ(out.find("\"reasoning_callback\": reasoning_callback"), std::string::npos);

    // Without a leading documentation string, or with one never closed, the marker is the first line.
    const std::string plain = source.substr(source.find('\n') + 1);
    EXPECT_TRUE(compat::bridge_source(plain).first.starts_with("# PAVO_HERMES_REASONING_BRIDGE_V1\nimport time\n"));
    // bridge_source() only edits text and accepts this input, although Python would not; rejecting
    // bad syntax is left to the compile check.
    EXPECT_TRUE(compat::bridge_source("\"\"\"open\n" + plain).first.starts_with("# PAVO_HERMES_REASONING_BRIDGE_V1\n"));
}

TEST(HermesBridge, FilesOutsideTheProgramsAgentsFolderOrMissingAreRefused) {
    hermes_test::data_home();
    testing_support::TempDir elsewhere;
    fs::create_directories(elsewhere.path() / "gateway" / "platforms");
    // A complete, bridgeable source, so only its location can be the reason for the refusal.
    testing_support::write_file(elsewhere.path() / "gateway" / "platforms" / "api_server.py", upstream());
    struct Case {
        const char* name;
        Dict manifest;
        std::string error;
    } cases[] = {
        {"no install folder", manifest_for(elsewhere.path() / "missing"),
         "Hermes install directory is missing: " + (elsewhere.path() / "missing").string()},
        {"a user's own Hermes", manifest_for(elsewhere.path()),
         "Refusing to modify a Hermes runtime outside Pavo's isolated agents directory."},
        {"a sibling whose name only starts like the agents folder",
         manifest_for(pavo_runtime::installs::agents::agents_root() / "hermes-other"),
         "Refusing to modify a Hermes runtime outside Pavo's isolated agents directory."},
    };
    // The folder has to exist before the loop, or the missing-directory error would hide the one
    // about the location. A plain prefix comparison would accept it, since ".../hermes-other"
    // starts with ".../hermes".
    fs::create_directories(pavo_runtime::installs::agents::agents_root() / "hermes-other");
    for (const Case& c : cases) {
        try {
            pavo_runtime::hermes::ensure_hermes_reasoning_bridge(c.manifest);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": bridged";
        } catch (const HermesCompatibilityError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.name;
        }
    }
    EXPECT_EQ(testing_support::read_file(elsewhere.path() / "gateway" / "platforms" / "api_server.py"), upstream());
    // Lies inside the permitted folder, so the location check passes and the missing source is
    // what gets reported.
    const fs::path empty = pavo_runtime::installs::agents::agents_root() / "hermes" / "no-source";
    fs::create_directories(empty);
    try {
        pavo_runtime::hermes::ensure_hermes_reasoning_bridge(manifest_for(empty));
        ADD_FAILURE() << "bridged a missing source";
    } catch (const HermesCompatibilityError& e) {
        // The message carries the resolved path, so the expected text is resolved as well;
        // otherwise a link in the data folder's path would make them differ.
        EXPECT_EQ(std::string(e.what()), "Hermes API server source is missing: " + fs::canonical(empty).string() +
                                             "/gateway/platforms/api_server.py");
    }
}

TEST(HermesBridge, AnEditThatDoesNotCompileLeavesTheTargetUntouchedAndNoTemporaryFile) {
    hermes_test::data_home();
    // A status write indented deeper still matches; the block then lands inside
    // that line's indentation and the compile check rejects the result.
    const std::string source = replaced(upstream(), "        self._set_run_status(run_id, \"queued\")\n",
                                        "        if run_id:\n            self._set_run_status(run_id, \"queued\")\n");
    const fs::path install = hermes_test::make_install("bridge-bad", source);
    const fs::path target = install / "gateway" / "platforms" / "api_server.py";
    try {
        pavo_runtime::hermes::ensure_hermes_reasoning_bridge(manifest_for(install));
        ADD_FAILURE() << "bridged a source that does not compile";
    } catch (const HermesCompatibilityError& e) {
        // Only the prefix is fixed, as the rest is the interpreter's own wording and varies
        // between Python versions.
        EXPECT_TRUE(std::string(e.what()).starts_with("Hermes reasoning bridge failed syntax validation: "))
            << e.what();
        EXPECT_NE(std::string(e.what()).find("Error"), std::string::npos) << "carries the compiler's text";
    }
    // The check runs on the temporary file before the target is replaced, so a rejected edit needs
    // no roll-back.
    EXPECT_EQ(testing_support::read_file(target), source);
    EXPECT_TRUE(leftovers(target.parent_path()).empty());
}

TEST(HermesBridge, AFailedCheckOfTheReplacedSourceRollsBackToTheBackup) {
    hermes_test::data_home();
    const fs::path install = hermes_test::make_install("bridge-rollback", upstream());
    const fs::path python = install / "venv" / "bin" / "python";
    // The fixture's python is a link. It is removed first because opening a link for writing
    // follows it, which would aim the script at the system interpreter.
    fs::remove(python);
    // An interpreter that accepts the temporary file but not the installed source.
    testing_support::write_file(python, "#!/bin/sh\n"
                                        "for last; do :; done\n"
                                        "case \"$last\" in *.pavo-tmp.*) exec /usr/bin/python3 \"$@\";; esac\n"
                                        "echo 'SyntaxError: refused for the test' >&2\nexit 1\n");
    // The script is run directly, so it needs the execute bit, which a newly written file normally
    // lacks.
    fs::permissions(python, fs::perms::owner_all);
    const fs::path target = install / "gateway" / "platforms" / "api_server.py";
    try {
        pavo_runtime::hermes::ensure_hermes_reasoning_bridge(manifest_for(install));
        ADD_FAILURE() << "no roll-back";
    } catch (const HermesCompatibilityError& e) {
        // The script's error output appears in the message without the line break that echo adds.
        EXPECT_EQ(std::string(e.what()), "Hermes reasoning bridge was rolled back: SyntaxError: refused for the test");
    }
    // By now the target had already been replaced, so matching the upstream text shows that it was
    // restored.
    EXPECT_EQ(testing_support::read_file(target), upstream());
}

TEST(HermesBridge, AnUpdatedUpstreamRefreshesTheBackupBeforeItIsBridged) {
    hermes_test::data_home();
    const fs::path install = hermes_test::make_install("bridge-update", upstream());
    const fs::path target = install / "gateway" / "platforms" / "api_server.py";
    // Leaves a bridged target and a backup of the older source, the state in which an update finds
    // an install.
    pavo_runtime::hermes::ensure_hermes_reasoning_bridge(manifest_for(install));
    // A Hermes update puts a newer upstream file in place (CR LF ends, too).
    std::string newer = upstream() + "\nVERSION = 2\n";
    std::string crlf;
    for (char c : newer) {
        if (c == '\n') crlf += "\r\n";
        else crlf.push_back(c);
    }
    // The new file carries no marker, so the next call has to bridge again despite the existing
    // backup.
    testing_support::write_file(target, crlf);
    const Dict result = pavo_runtime::hermes::ensure_hermes_reasoning_bridge(manifest_for(install));
    EXPECT_EQ(result.get("changed"), Value(true));
    // The backup keeps the CR LF ends byte for byte, while the bridged file is written with LF
    // only.
    EXPECT_EQ(testing_support::read_file(result.get("backup").as_string()), crlf);
    const std::string bridged = testing_support::read_file(target);
    EXPECT_EQ(bridged.find('\r'), std::string::npos);
    EXPECT_NE(bridged.find("VERSION = 2"), std::string::npos);
}

TEST(HermesBridge, TwoConcurrentStartsLeaveOneBridgedFileThatCompiles) {
    hermes_test::data_home();
    const fs::path install = hermes_test::make_install("bridge-race", upstream());
    const fs::path target = install / "gateway" / "platforms" / "api_server.py";
    std::vector<std::thread> starts;
    // Atomic because the threads count at the same time.
    std::atomic<int> changed{0}, failed{0};
    for (int i = 0; i < 4; ++i)
        starts.emplace_back([&] {
            // An exception that leaves a thread function ends the whole test program through
            // std::terminate, so each one is caught and counted.
            try {
                if (pavo_runtime::hermes::ensure_hermes_reasoning_bridge(manifest_for(install)).get("changed") ==
                    Value(true))
                    ++changed;
            } catch (...) {
                ++failed;
            }
        });
    // Joined before anything is read: the threads hold references to these locals and may still be
    // writing the files.
    for (auto& t : starts) t.join();
    // One start does the edit; the other three must find its marker and report no change, not
    // fail.
    EXPECT_EQ(changed.load(), 1);
    EXPECT_EQ(failed.load(), 0);
    const std::string bridged = testing_support::read_file(target);
    EXPECT_EQ(bridged, compat::bridge_source(upstream()).first);
    EXPECT_EQ(compat::compile_error(compat::install_python(install), target), "");
    // A start that took its backup after another had replaced the target would have saved the
    // bridged text here.
    EXPECT_EQ(testing_support::read_file(install / "gateway" / "platforms" / "api_server.py.pavo-upstream-backup"),
              upstream());
    EXPECT_TRUE(leftovers(target.parent_path()).empty());
}
