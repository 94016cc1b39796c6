// The Hermes home's files: config.yaml edited as lines, the .env key line and
// the gateway child's environment.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include "pavo_base/text.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "tests/pavo_runtime/hermes/hermes_fixture.h"

namespace fs = std::filesystem;
using pavo_runtime::core::ModelCredentials;
using pavo_runtime::hermes::ConfigLines;
using pavo_runtime::hermes::HermesAgentAdapter;
using pavo_runtime::hermes::yaml_scalar;

namespace {

// The search resumes after the inserted text, so a replacement that itself contains the pattern is
// not matched again. Turning "\n" into "\r\n" depends on this: resuming at the same position would
// find the new "\n" forever. The pattern must not be empty, because an empty one matches at every
// position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Fills the golden file's placeholders with values that differ from machine to machine. They come
// from the runtime's own launch and path functions, so the comparison checks the layout and the
// text around them. yaml_scalar adds the quotes itself, which means the placeholders stand bare in
// the golden file.
std::string expected_golden() {
    const pavo_runtime::agent_tools::MediaMcpLaunch media =
        pavo_runtime::agent_tools::media_mcp_launch(*pavo_runtime::core::process_wide_state(), FAKE_MEDIA_MCP_SERVER);
    std::string text = hermes_test::golden("user_config.expected.yaml");
    text = replace_all(text, "@OFFICECLI@", yaml_scalar(pavo_runtime::agent_tools::officecli_binary().string()));
    text = replace_all(text, "@OFFICE_HOME@", yaml_scalar(pavo_runtime::agent_tools::officecli_home().string()));
    text = replace_all(text, "@MEDIA_COMMAND@", yaml_scalar(media.command.at(0)));
    text = replace_all(text, "@MEDIA_CWD@", yaml_scalar(media.cwd.string()));
    // The variables are taken by position: 0 is the context file, 1 the task database and 4 the
    // local app data. Changing the order of the launch's env list shifts these values into the
    // wrong placeholders; a list that is too short throws from at().
    text = replace_all(text, "@CONTEXT_FILE@", yaml_scalar(media.env.at(0).second));
    text = replace_all(text, "@TASK_DB@", yaml_scalar(media.env.at(1).second));
    text = replace_all(text, "@LOCAL_APP_DATA@", yaml_scalar(media.env.at(4).second));
    return text;
}

// Reads the file from disk on every call, so a text taken before a second set_model can be
// compared with the one after it.
std::string config_text(const hermes_test::Fixture& f) {
    return testing_support::read_file(f.adapter->hermes_home() / "config.yaml");
}

ConfigLines lines_of(std::initializer_list<const char*> l) {
    return ConfigLines(l.begin(), l.end());
}

} // namespace

TEST(HermesConfig, AUsersFileKeepsEveryLineOutsideTheOwnedBlocksAndASecondWriteIsIdentical) {
    hermes_test::Fixture f;
    // The expected text names this binary's path, so a build without it stops here with a clear
    // message and not later with a long text mismatch.
    ASSERT_TRUE(fs::exists(pavo_runtime::agent_tools::officecli_binary())) << "the build's officecli is registered too";
    // CR LF ends and trailing blank lines become LF and nothing.
    const std::string user = replace_all(hermes_test::golden("user_config.yaml"), "\n", "\r\n");
    testing_support::write_file(f.adapter->hermes_home() / "config.yaml", user);
    ASSERT_EQ(f.adapter->set_model("glm-5.3", *pavo_runtime::core::turn_context_of(*f.app, "")),
              (std::pair<bool, std::string>{true, ""}));
    const std::string first = config_text(f);
    EXPECT_EQ(first, expected_golden());
    EXPECT_EQ(first.find("sk-test-secret-key-123"), std::string::npos) << "the model key never enters config.yaml";
    // The file is written through a temporary of the write's own beside it:
    // one left by an interrupted write of an older edition ("config.yaml.tmp")
    // is no writer's of ours and stays as it is; none of ours is left.
    testing_support::write_file(f.adapter->hermes_home() / "config.yaml.tmp", "stale");
    ASSERT_EQ(f.adapter->set_model("glm-5.3", *pavo_runtime::core::turn_context_of(*f.app, "")),
              (std::pair<bool, std::string>{true, ""}));
    EXPECT_EQ(config_text(f), first);
    EXPECT_EQ(testing_support::read_file(f.adapter->hermes_home() / "config.yaml.tmp"), "stale");
    // Looks through the whole home folder, because the name of a write's temporary is not fixed
    // here. The planted config.yaml.tmp is the one name ending in .tmp that may be present.
    for (const auto& e : fs::directory_iterator(f.adapter->hermes_home())) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name.ends_with(".tmp") && name != "config.yaml.tmp") << name << " was left";
    }
}

TEST(HermesConfig, AMissingFileGetsTheProviderServersModelAndDisplayBlocksInOrder) {
    hermes_test::Fixture f;
    // Neither the file nor its folder exists yet, so set_model has to create both.
    ASSERT_FALSE(fs::exists(f.adapter->hermes_home()));
    ASSERT_TRUE(f.adapter->set_model("glm-5.3", *pavo_runtime::core::turn_context_of(*f.app, "")).first);
    const std::string text = config_text(f);
    const std::size_t providers = text.find("providers:\n  pavo:\n");
    // Each pattern from here on starts with "\n\n", so a match also proves the blank line between
    // blocks. The media entry is searched with its two-space indent since it belongs to
    // mcp_servers and is no block of its own.
    const std::size_t servers = text.find("\n\nmcp_servers:\n  pavo_office:\n");
    const std::size_t media = text.find("\n\n  pavo_media:\n");
    const std::size_t model = text.find("\n\nmodel:\n  provider: pavo\n");
    const std::size_t multiplex = text.find("\n\nmultiplex_profiles: false\n");
    const std::size_t display = text.find("\n\ndisplay:\n  streaming: true\n  show_reasoning: true\n  language: zh\n");
    EXPECT_EQ(providers, 0u) << text;
    // A block that was not found has the position npos, the largest size_t. If, say, the media
    // block is missing, the next comparison asks whether npos is less than the model's position
    // and fails.
    EXPECT_LT(providers, servers);
    EXPECT_LT(servers, media);
    EXPECT_LT(media, model);
    EXPECT_LT(model, multiplex);
    EXPECT_LT(multiplex, display);
    EXPECT_TRUE(text.ends_with("  language: zh\n"));
}

TEST(HermesConfig, BlockReplacementFindsOnlyTheFirstTrueKeyLine) {
    const ConfigLines replacement = {"model:", "  new: 1"};
    struct Case {
        const char* name;
        ConfigLines input;
        ConfigLines expected;
    } cases[] = {
        {"spaces before the colon and a value after it", lines_of({"a: 1", "model  : x", "  old: 1", "", "b: 2"}),
         lines_of({"a: 1", "model:", "  new: 1", "b: 2"})},
        {"only the first block", lines_of({"model:", "  old: 1", "model:", "  second: 1"}),
         lines_of({"model:", "  new: 1", "model:", "  second: 1"})},
        {"longer keys, indented and commented keys are no key lines",
         lines_of({"models: 1", "  model: 2", "#model: 3"}),
         lines_of({"models: 1", "  model: 2", "#model: 3", "", "model:", "  new: 1"})},
        {"a first-column comment ends the block and stays", lines_of({"model:", "  old: 1", "# note", "x: 1"}),
         lines_of({"model:", "  new: 1", "# note", "x: 1"})},
        {"an appended block after a blank last line gets no second blank", lines_of({"x: 1", "  "}),
         lines_of({"x: 1", "  ", "model:", "  new: 1"})},
        {"an empty file", {}, lines_of({"model:", "  new: 1"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HermesAgentAdapter::replace_top_level_block(c.input, "model", replacement), c.expected) << c.name;
    // The second argument is the index of the block's own key line, not of the first line after
    // it. Here it points at "c:", the last line, so the end is the number of lines, 3; a scan that
    // began at the index itself would stop at 2.
    EXPECT_EQ(HermesAgentAdapter::top_level_block_end(lines_of({"a:", "  b", "c:"}), 2), 3u);
}

TEST(HermesConfig, TheProviderMergeKeepsOtherEntriesAndPutsItsOwnLast) {
    hermes_test::Fixture f;
    const ModelCredentials credentials{.api_key = "k", .base_url = "http://gw/v1", .model = "glm-5.3"};
    // The model is assigned before the entry is built, so that the expected entry and the merges
    // below come from the same adapter state.
    f.adapter->assign_model("glm-5.3");
    // The expected entry comes from provider_entry itself, so this test covers only where the
    // entry is placed and what happens to the lines around it. The entry's content is compared in
    // the golden and reasoning tests.
    const ConfigLines entry = f.adapter->provider_entry(credentials);
    auto with_entry = [&](ConfigLines head) {
        head.insert(head.end(), entry.begin(), entry.end());
        return head;
    };
    // In the row with a, pavo and b, the two old pavo lines are cut from the middle and the new
    // entry follows b after one blank line. If nothing but the header is left, no blank is put
    // between header and entry. The own entry is recognised in quotes and in any mix of case tried
    // here, so 'Pavo' is replaced and not kept beside the new one.
    struct Case {
        const char* name;
        ConfigLines input;
        ConfigLines expected;
    } cases[] = {
        {"an empty file", {}, with_entry(lines_of({"providers:"}))},
        {"a, pavo and b", lines_of({"providers:", "  a:", "    x: 1", "  pavo:", "    old: 1", "  b:", "    y: 2"}),
         with_entry(lines_of({"providers:", "  a:", "    x: 1", "  b:", "    y: 2", ""}))},
        {"the own entry quoted and in capitals", lines_of({"providers:", "  'Pavo':", "    old: 1"}),
         with_entry(lines_of({"providers:"}))},
        {"a header with an inline value is no header", lines_of({"providers:", "  pavo: {}", "next: 1"}),
         [&] {
             // The entry goes to the end of the providers block and not to the end of the file, so
             // "next: 1" has to come after it. with_entry can only append, which is why this row
             // adds the last line by hand.
             ConfigLines l = with_entry(lines_of({"providers:", "  pavo: {}", ""}));
             l.push_back("next: 1");
             return l;
         }()},
        {"a block header with an inline value is rewritten bare", lines_of({"providers: {}  # none"}),
         with_entry(lines_of({"providers:"}))},
        {"a three-space line is kept as a leading line", lines_of({"providers:", "   odd: 1"}),
         with_entry(lines_of({"providers:", "   odd: 1", ""}))},
    };
    for (const Case& c : cases) {
        const ConfigLines once = f.adapter->merge_pavo_provider(c.input, credentials);
        EXPECT_EQ(once, c.expected) << c.name;
        // The second merge takes out the entry the first one wrote and puts it back. The
        // separating blank must be used again and not added anew, or the file would grow by a line
        // with every write.
        EXPECT_EQ(f.adapter->merge_pavo_provider(once, credentials), once)
            << c.name << ": a second merge changes nothing";
    }
}

TEST(HermesConfig, TheLegacyItemGoesAndAnEmptyLegacyBlockGoesWithIt) {
    // The removed item was the only one in the list, so the header goes too and "b: 2" moves up
    // behind "a: 1".
    EXPECT_EQ(HermesAgentAdapter::remove_legacy_pavo_custom_provider(
                  lines_of({"a: 1", "custom_providers:", "  - name: pavo", "    base_url: x", "b: 2"})),
              lines_of({"a: 1", "b: 2"}));
    // Only a dash line that reads exactly as the program's own counts as its item. Both items here
    // therefore stay, while the header still loses its inline "[]", since items follow beneath it.
    EXPECT_EQ(HermesAgentAdapter::remove_legacy_pavo_custom_provider(
                  lines_of({"custom_providers: []", "  - name: pavo  # mine", "  - base_url: y", "    name: pavo"})),
              lines_of({"custom_providers:", "  - name: pavo  # mine", "  - base_url: y", "    name: pavo"}))
        << "an item whose name carries a comment, or stands off the dash line, is not the program's";
    // Without a custom_providers block the lines come back as they were.
    EXPECT_EQ(HermesAgentAdapter::remove_legacy_pavo_custom_provider(lines_of({"x: 1"})), lines_of({"x: 1"}));
}

// What stands before the block's first two-space entry stays the user's:
// comments and blank lines as they are, entries written four spaces in
// shifted to where Hermes reads them beside ours, a comment or a value on the
// header line kept. The result is YAML in which every server is a peer.
TEST(HermesConfig, TheMcpMergesKeepEveryUserLineBeforeTheFirstServer) {
    // An entry and the lines nested in it move left by the same amount: "    files:" goes from
    // four spaces to two, and its "      command: fs" from six to four. The three-space "   stray:
    // 1" moves by one. The comment one space in is not shifted. An inline mapping that holds
    // something is kept as a comment line under a bare header, while an empty "{}" is dropped.
    struct Case {
        const char* name;
        ConfigLines input;
        ConfigLines head; // the merged block up to the program's entry
        // The server names in the order the parsed YAML gives them, the program's own last.
        std::vector<std::string> servers;
    } cases[] = {
        {"blank lines and comments",
         lines_of({"mcp_servers:", "", "  # mine", " # one space in", "  github:", "    command: gh"}),
         lines_of({"mcp_servers:", "", "  # mine", " # one space in", "  github:", "    command: gh", ""}),
         {"github", "pavo_media"}},
        {"entries four spaces in before a two-space one",
         lines_of(
             {"mcp_servers:", "    files:", "      command: fs", "      # its note", "  github:", "    command: gh"}),
         lines_of(
             {"mcp_servers:", "  files:", "    command: fs", "    # its note", "  github:", "    command: gh", ""}),
         {"files", "github", "pavo_media"}},
        {"only entries four spaces in",
         lines_of({"mcp_servers:", "    files:", "      command: fs"}),
         lines_of({"mcp_servers:", "  files:", "    command: fs", ""}),
         {"files", "pavo_media"}},
        {"a three-space entry with its value",
         lines_of({"mcp_servers:", "   stray: 1", "  github:", "    command: gh"}),
         lines_of({"mcp_servers:", "  stray: 1", "  github:", "    command: gh", ""}),
         {"stray", "github", "pavo_media"}},
        {"a comment on the header line",
         lines_of({"mcp_servers:  # my servers", "  github:", "    command: gh"}),
         lines_of({"mcp_servers: # my servers", "  github:", "    command: gh", ""}),
         {"github", "pavo_media"}},
        {"an empty inline mapping with a comment",
         lines_of({"mcp_servers: {}  # none yet"}),
         lines_of({"mcp_servers: # none yet"}),
         {"pavo_media"}},
        {"an inline mapping that holds a server",
         lines_of({"mcp_servers: {files: {command: fs}}"}),
         lines_of({"mcp_servers:", "  # {files: {command: fs}}", ""}),
         {"pavo_media"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigLines out =
            HermesAgentAdapter::merge_pavo_media_mcp(c.input, *pavo_runtime::core::process_wide_state());
        // The result must be longer than the head, otherwise the range and the index in the next
        // two checks would reach past its end. ASSERT leaves the test before that can happen.
        ASSERT_GT(out.size(), c.head.size());
        EXPECT_EQ(ConfigLines(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.head.size())), c.head);
        EXPECT_EQ(out[c.head.size()], "  pavo_media:");
        EXPECT_EQ(HermesAgentAdapter::merge_pavo_media_mcp(out, *pavo_runtime::core::process_wide_state()), out)
            << "a second merge changes nothing";
        std::string text;
        for (const std::string& line : out) text += line + "\n";
        // Comparing lines cannot show how they nest, so the result is also parsed. A server left
        // at the wrong depth would be missing from the names or make the parser throw.
        const YAML::Node servers = YAML::Load(text)["mcp_servers"];
        ASSERT_TRUE(servers.IsMap()) << text;
        std::vector<std::string> names;
        for (const auto& entry : servers) names.push_back(entry.first.as<std::string>());
        EXPECT_EQ(names, c.servers) << text;
    }
}

TEST(HermesConfig, ReasoningParametersGoUnderExtraBodyOnlyWhenSupported) {
    hermes_test::Fixture f;
    const ModelCredentials credentials{.api_key = "k", .base_url = "http://gw/v1"};
    f.adapter->assign_model("glm-5.3");
    // Without a reasoning configuration the entry has six lines, and the transport line is the
    // last of them at index 5. The checks below rely on both numbers.
    EXPECT_EQ(f.adapter->provider_entry(credentials).size(), 6u);
    auto config = std::make_shared<pavo_runtime::core::EffectiveReasoningConfig>();
    config->supported = true;
    // One boolean, one number and one string, because only the string may be quoted in the output.
    // The names are not in alphabetical order, so the check also shows that the given order is
    // kept.
    config->actual_parameters = {{"enable_thinking", true}, {"thinking_budget", 4096}, {"reasoning_effort", "high"}};
    f.adapter->apply_reasoning(config);
    const ConfigLines entry = f.adapter->provider_entry(credentials);
    EXPECT_EQ(ConfigLines(entry.begin() + 6, entry.end()),
              lines_of({"    extra_body:", "      enable_thinking: true", "      thinking_budget: 4096",
                        "      reasoning_effort: \"high\""}));
    // The variable is read when the entry is built, so a change takes effect without a new
    // adapter. Spaces around the value are trimmed.
    f.env.set("PAVO_HERMES_API_MODE", "  responses ");
    EXPECT_EQ(f.adapter->provider_entry(credentials)[5], "    transport: \"responses\"");
    // A value of only spaces is trimmed to an empty transport and is not treated as if the
    // variable were unset.
    f.env.set("PAVO_HERMES_API_MODE", "   ");
    EXPECT_EQ(f.adapter->provider_entry(credentials)[5], "    transport: \"\"");
}

TEST(HermesConfig, ScalarsAreJsonStringsWithNonAsciiKept) {
    EXPECT_EQ(yaml_scalar(""), "\"\"");
    EXPECT_EQ(yaml_scalar("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
    EXPECT_EQ(yaml_scalar("模型"), "\"模型\"");
}

TEST(HermesSecretEnv, TheKeyLineIsReplacedAtTheEndAndOtherLinesStay) {
    hermes_test::Fixture f;
    const fs::path env_file = f.adapter->secret_env_path();
    struct Case {
        const char* name;
        // nullopt means that there is no file before the write, which differs from a file that is
        // empty.
        std::optional<std::string> before;
        std::string key;
        std::string after;
    } cases[] = {
        {"no file yet", std::nullopt, "k1", "PAVO_HERMES_UPSTREAM_API_KEY=\"k1\"\n"},
        {"an indented key line is a key line", "A=1\n  PAVO_HERMES_UPSTREAM_API_KEY=\"old\"\nB=2\n", "k2",
         "A=1\nB=2\nPAVO_HERMES_UPSTREAM_API_KEY=\"k2\"\n"},
        {"two key lines, export and lower case stay",
         "PAVO_HERMES_UPSTREAM_API_KEY=1\nexport PAVO_HERMES_UPSTREAM_API_KEY=2\npavo_hermes_upstream_api_key=3\n"
         "PAVO_HERMES_UPSTREAM_API_KEY=4\n",
         "k",
         "export PAVO_HERMES_UPSTREAM_API_KEY=2\npavo_hermes_upstream_api_key=3\nPAVO_HERMES_UPSTREAM_API_KEY=\"k\"\n"},
        {"backslash and quote escapes", std::nullopt, "a\\\"b", "PAVO_HERMES_UPSTREAM_API_KEY=\"a\\\\\\\"b\"\n"},
        {"an empty key", std::nullopt, "", "PAVO_HERMES_UPSTREAM_API_KEY=\"\"\n"},
        {"blank lines at the end stay before the key", "A=1\n\n\n", "k",
         "A=1\n\n\nPAVO_HERMES_UPSTREAM_API_KEY=\"k\"\n"},
    };
    for (const Case& c : cases) {
        // The error code overload does not throw, and a file that is not there yet is no error.
        // Each row thus starts from its own state and not from what the row before it wrote.
        std::error_code ec;
        fs::remove(env_file, ec);
        if (c.before) testing_support::write_file(env_file, *c.before);
        f.adapter->write_secret_env({.api_key = c.key});
        // In the escape row the key is the four characters a, backslash, quote, b. Backslash and
        // quote each get a backslash in front, so a\"b is stored as a\\\"b between the outer
        // quotes.
        EXPECT_EQ(testing_support::read_file(env_file), c.after) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(env_file.c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others. This is checked for a new file and for one that existed
        // before the write.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    }
    // A second write keeps blank lines where they are without adding more.
    f.adapter->write_secret_env({.api_key = "k"});
    // Builds on the file the last row of the table left behind, so the row with the blank lines
    // has to stay last.
    EXPECT_EQ(testing_support::read_file(env_file), "A=1\n\n\nPAVO_HERMES_UPSTREAM_API_KEY=\"k\"\n");
}

// A line break inside the key would end its line in the .env file and turn the rest into a line of
// its own. Both "\n" and "\r" are refused.
TEST(HermesSecretEnv, AKeyWithALineBreakIsRefusedAndTheFileStays) {
    hermes_test::Fixture f;
    // A good key is stored first, so there is a known content that a refused write could damage.
    f.adapter->write_secret_env({.api_key = "good"});
    for (const char* bad : {"a\nb", "a\rb"}) {
        try {
            f.adapter->write_secret_env({.api_key = bad});
            // ADD_FAILURE does not leave the loop, so the file is still compared and the second
            // bad key is still tried.
            ADD_FAILURE() << "accepted a key with a line break";
        } catch (const pavo_runtime::core::AgentRuntimeError& e) {
            EXPECT_STREQ(e.what(), "Hermes model API key contains an invalid newline.");
        }
        // The refusal has to come before the file is opened for writing, otherwise the old key
        // would be lost along with the bad one.
        EXPECT_EQ(testing_support::read_file(f.adapter->secret_env_path()), "PAVO_HERMES_UPSTREAM_API_KEY=\"good\"\n");
    }
}

TEST(HermesSecretEnv, RemovalRewritesOrDeletesTheFile) {
    hermes_test::Fixture f;
    const fs::path env_file = f.adapter->secret_env_path();
    struct Case {
        const char* name;
        std::string before;
        // nullopt means that the file must be gone: once the key line is out and only blank lines
        // are left, it is deleted and not kept empty.
        std::optional<std::string> after;
    } cases[] = {
        {"only the key line", "PAVO_HERMES_UPSTREAM_API_KEY=\"k\"\n", std::nullopt},
        {"the key line and blanks", "\nPAVO_HERMES_UPSTREAM_API_KEY=\"k\"\n  \n", std::nullopt},
        {"other lines stay, trailing blanks go", "A=1\n\nB=2\t \nPAVO_HERMES_UPSTREAM_API_KEY=\"k\"\n\n",
         "A=1\n\nB=2\n"},
    };
    // In the last row the blank line between A=1 and B=2 stays. All white space at the end goes,
    // including the tab and space behind B=2, and a single line end is put back.
    for (const Case& c : cases) {
        testing_support::write_file(env_file, c.before);
        f.adapter->remove_secret_env();
        if (c.after) {
            EXPECT_EQ(testing_support::read_file(env_file), *c.after) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(env_file)) << c.name;
        }
    }
    // The last row leaves a file with A=1 and B=2, so it has to be deleted before the case without
    // a file can be tried.
    fs::remove(env_file);
    f.adapter->remove_secret_env(); // no file: nothing happens, nothing is created
    EXPECT_FALSE(fs::exists(env_file));
}

TEST(HermesChildEnv, TheEnvironmentIsolatesTheGatewayAndNamesItsServer) {
    hermes_test::Fixture f;
    for (const char* name : {"CODEX_HOME", "BRINDLE_CONFIG_DIR", "PYTHONPATH", "VIRTUAL_ENV", "CONDA_PREFIX"})
        f.env.set(name, "/leak");
    // Set to a value other than the credentials' key, so the check below can tell whether the
    // child gets the program's key or inherits the user's.
    f.env.set("OPENAI_API_KEY", "user-key");
    f.env.set("UV_OFFLINE", "1"); // the install's children leave it out, the gateway's list does not
    f.env.set("HTTPS_PROXY", "http://proxy.example:3128");
    f.env.set("NO_PROXY", "example.org");
    const auto env = f.adapter->child_env({.api_key = "sk-1", .base_url = "http://gw/v1"});
    // A map built from a range keeps the first of two pairs with the same name, so these checks
    // see the first value if the list held a name twice.
    std::map<std::string, std::string> m(env.begin(), env.end());
    // contains is asked before any m[name] of the same name, because operator[] adds a missing
    // name with an empty value. In the comparisons below that same behaviour makes a missing
    // variable read as "" and fail.
    for (const char* gone : {"CODEX_HOME", "BRINDLE_CONFIG_DIR", "PYTHONPATH", "VIRTUAL_ENV", "CONDA_PREFIX"})
        EXPECT_FALSE(m.contains(gone)) << gone;
    EXPECT_EQ(m["OPENAI_API_KEY"], "sk-1");
    EXPECT_EQ(m["UV_OFFLINE"], "1");
    EXPECT_EQ(m["PAVO_HERMES_UPSTREAM_API_KEY"], "sk-1");
    EXPECT_EQ(m["HTTPS_PROXY"], "http://proxy.example:3128");
    // The user's list is replaced and not extended: example.org is gone and only the loopback
    // names bypass the proxy, while HTTPS_PROXY is passed on unchanged. Both spellings are set
    // because some programs read only the lower-case one.
    EXPECT_EQ(m["NO_PROXY"], "127.0.0.1,localhost");
    EXPECT_EQ(m["no_proxy"], "127.0.0.1,localhost");
    EXPECT_EQ(m["HERMES_HOME"], f.adapter->hermes_home().string());
    EXPECT_EQ(m["HOME"], f.adapter->home_root().string());
    // The isolated temporary folder under each name a child may read it by.
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) EXPECT_EQ(m[name], f.adapter->temp_root().string()) << name;
    EXPECT_EQ(m["HERMES_INFERENCE_PROVIDER"], "pavo");
    EXPECT_EQ(m["API_SERVER_HOST"], "127.0.0.1");
    EXPECT_EQ(m["API_SERVER_MODEL_NAME"], "hermes-agent");
    EXPECT_FALSE(m.contains("HERMES_GIT_BASH_PATH"));
    EXPECT_EQ(f.adapter->hermes_home(), f.dir.path() / "conversation" / "hermes");
}
