/*
 * Runs brindle as a child process in Sandbox homes and judges it from outside: by exit status,
 * printed text and what it leaves under `.hermes`. The memory tests compare output word for word,
 * and one puts its own `xdg-open` on PATH to see how the folder is opened. The config tests write
 * a `config.yaml`, let commands rewrite it and compare what PyYAML reads, so that spelling alone
 * makes no difference unless the raw text is searched too. Commands share state through the
 * Sandbox's files, so their order within a test matters.
 */
#include <gtest/gtest.h>

#include "run_brindle.h"
#include "../common/pyyaml.h"

namespace {

using cli_test::Sandbox;
using test_common::pyyaml_read;
using testing_support::read_file;
using testing_support::write_file;

// The count includes the newline: `likes tea` is 9 bytes and the line end makes 10. `show` gives
// the text back without adding a second newline.
TEST(HermesMemory, SetFromStandardInputShowAndClearOnlyWithYes) {
    Sandbox box;
    auto set = box.run({"hermes", "memory", "set", "user"}, "likes tea\n");
    ASSERT_EQ(set.status.code, 0) << set.err;
    EXPECT_EQ(set.out, "✓ Wrote 10 bytes to Hermes user memory\n");
    EXPECT_EQ(box.run({"hermes", "memory", "show", "user"}).out, "likes tea\n");
    // The default kind is the agent memory, which is still empty.
    EXPECT_EQ(box.run({"hermes", "memory", "show"}).out, "Hermes memory memory is empty (file not created yet)\n");

    // The refusal exits with 0 and goes to standard output, so the status can't tell it from a
    // clear that was done. The `show` after it is what proves that the memory is still there.
    auto refused = box.run({"hermes", "memory", "clear", "user"});
    EXPECT_EQ(refused.status.code, 0);
    EXPECT_EQ(refused.out, "Refusing to clear Hermes user memory without --yes\n");
    EXPECT_EQ(box.run({"hermes", "memory", "show", "user"}).out, "likes tea\n");
    EXPECT_EQ(box.run({"hermes", "memory", "clear", "user", "--yes"}).out, "✓ Cleared Hermes user memory\n");
    EXPECT_EQ(box.run({"hermes", "memory", "show", "user"}).out,
              "Hermes user memory is empty (file not created yet)\n");
}

// The steps run in order in one Sandbox and build on each other: the second `limits` prints
// `enabled: false` and 10 bytes for the user only because of the `disable` and `set` rows before
// it. Moving a row changes what later rows must print.
TEST(HermesMemory, SwitchesLimitsAndFolder) {
    Sandbox box;
    struct Step {
        // At least three words in each row, as the failure messages below print `args[2]`, the
        // subcommand.
        std::vector<std::string> args;
        // The whole standard output expected, compared exactly. `no newline` is stored as 10
        // bytes, yet `show` prints 11, because it ends a text that has no line end of its own with
        // one.
        std::string out;
    } steps[] = {
        {{"hermes", "memory", "limits"},
         "Hermes memory limits:\n  memory:  2200 chars  (enabled: true)\n  user:    1375 chars  (enabled: true)\n\n"
         "Current usage (file size in bytes; Hermes truncates at character budget on load):\n"
         "  memory:  0 bytes\n  user:    0 bytes\n"},
        {{"hermes", "memory", "disable", "memory"}, "✓ Disabled Hermes memory memory\n"},
        {{"hermes", "memory", "set", "user", "--content", "no newline"}, "✓ Wrote 10 bytes to Hermes user memory\n"},
        {{"hermes", "memory", "show", "user"}, "no newline\n"},
        {{"hermes", "memory", "set", "memory", "--content", ""}, "✓ Wrote 0 bytes to Hermes memory memory\n"},
        {{"hermes", "memory", "limits"},
         "Hermes memory limits:\n  memory:  2200 chars  (enabled: false)\n  user:    1375 chars  (enabled: true)\n\n"
         "Current usage (file size in bytes; Hermes truncates at character budget on load):\n"
         "  memory:  0 bytes\n  user:    10 bytes\n"},
        {{"hermes", "memory", "enable", "user"}, "✓ Enabled Hermes user memory\n"},
    };
    for (const auto& s : steps) {
        auto r = box.run(s.args);
        EXPECT_EQ(r.status.code, 0) << s.args[2] << r.err;
        EXPECT_EQ(r.out, s.out) << s.args[2];
    }
    // With this variable set the command still reports success, and the folder must exist
    // afterwards. What is handed to the opener is tested at the end of the file.
    auto opened = box.run({"hermes", "memory", "open-dir"}, "", {{"BRINDLE_TEST_DISABLE_OPEN", "1"}});
    EXPECT_EQ(opened.status.code, 0) << opened.err;
    EXPECT_EQ(opened.out, "Opened Hermes memories directory.\n");
    EXPECT_TRUE(std::filesystem::is_directory(box.home() / ".hermes" / "memories"));
}

// What Hermes reads in its config.yaml stays as it read it through brindle's
// writes: a switch, a memory switch and an MCP server written into the file
// leave every entry, key and value they do not change (YAML 1.1 booleans and
// octal numbers, texts YAML 1.1 would take for something else, characters
// that must stay escaped, a long key, a list of plain model ids).
TEST(HermesConfig, WritesLeaveWhatTheyDoNotChangeAsHermesReadIt) {
    Sandbox box;
    std::string zh;
    // Each of these characters takes 3 bytes in UTF-8, so the key is 400 characters but 1200 bytes
    // long. YAML allows a key on one line up to 1024 characters: this one fits when counted in
    // characters and not when counted in bytes.
    for (int i = 0; i < 400; ++i) zh += "中";
    const auto file = box.home() / ".hermes" / "config.yaml";
    // Each odd value breaks in its own way if written back carelessly. Without their quotes, `=`
    // and `<<` are special tokens to YAML 1.1 and no longer texts. U+2028 and U+0085 are line
    // breaks to it, so unescaped they would be folded, and PyYAML refuses a raw U+0080 outright.
    // `017` is octal, 1 * 8 + 7 = 15, and must not come back as 17.
    write_file(file, "# Hermes\n"
                     "model:\n"
                     "  provider: beta\n"
                     "  default: b1\n"
                     "custom_providers:\n"
                     "- name: alpha\n"
                     "  base_url: http://alpha/v1\n"
                     "  model: m1\n"
                     "  models: [m1]\n"
                     "- name: beta\n"
                     "  base_url: http://beta/v1\n"
                     "  stream: yes\n"
                     "  verify: on\n"
                     "  mode: 017\n"
                     "  eq: \"=\"\n"
                     "  merge: \"<<\"\n"
                     "  ls: \"a\\u2028b\"\n"
                     "  nel: \"a\\x85b\"\n"
                     "  c1: \"a\\x80b\"\n"
                     "  " +
                         zh +
                         ": long\n"
                         "  models: [b1, b2]\n"
                         "memory:\n"
                         "  memory_char_limit: 0x800\n"
                         "  memory_enabled: yes\n"
                         "  note: off\n"
                         "mcp_servers:\n"
                         "  keep:\n"
                         "    command: x\n"
                         "    enabled: no\n"
                         "    timeout: 017\n");
    // The source of the server `fs`, which `mcp import` has to bring in before `mcp enable fs` can
    // find it.
    write_file(box.home() / ".claude.json", R"({"mcpServers":{"fs":{"command":"npx"}}})");
    // The entries are taken by position, so a write that swapped them would fail the comparison
    // too.
    const std::string alpha = "d['custom_providers'][0]", beta = "d['custom_providers'][1]";
    // `memory disable user` sets `user_profile_enabled`, so this key is left out here and checked
    // by itself after the commands.
    const std::string memory = "{k: v for k, v in d['memory'].items() if k != 'user_profile_enabled'}";
    const std::string keep = "d['mcp_servers']['keep']";
    // These readings must come before the first command, or they would already include its
    // changes.
    const std::string alpha_before = pyyaml_read(file, alpha), beta_before = pyyaml_read(file, beta);
    const std::string memory_before = pyyaml_read(file, memory), keep_before = pyyaml_read(file, keep);
    // Fixed values for the delicate keys: comparing before with after alone would also pass if
    // both readings failed with the same error.
    ASSERT_EQ(pyyaml_read(file, "[" + beta +
                                    "[k] for k in ('stream', 'verify', 'mode', 'eq', 'merge', 'ls', "
                                    "'nel', 'c1')]"),
              "[True, True, 15, '=', '<<', 'a\\u2028b', 'a\\x85b', 'a\\x80b']\n");
    ASSERT_EQ(keep_before, "{'command': 'x', 'enabled': False, 'timeout': 15}\n");

    auto listed = box.run({"-a", "hermes", "provider", "list"});
    ASSERT_EQ(listed.status.code, 0) << listed.err;
    EXPECT_NE(listed.out.find("alpha"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("beta"), std::string::npos) << listed.out;
    auto used = box.run({"-a", "hermes", "use", "alpha"});
    ASSERT_EQ(used.status.code, 0) << used.out << used.err;
    // Checked apart from the status, so that a conflict reported by a switch that still exits with
    // 0 is noticed.
    EXPECT_EQ(used.err.find("Live conflict"), std::string::npos) << used.err;
    // The limit is given in hexadecimal: 0x800 is 8 * 256 = 2048. The command has to understand
    // the number here, not just carry it through a write.
    auto limits = box.run({"hermes", "memory", "limits"});
    ASSERT_EQ(limits.status.code, 0) << limits.err;
    EXPECT_NE(limits.out.find("memory:  2048 chars"), std::string::npos) << limits.out;
    ASSERT_EQ(box.run({"hermes", "memory", "disable", "user"}).status.code, 0);
    ASSERT_EQ(box.run({"mcp", "import"}).status.code, 0);
    auto enabled = box.run({"--app", "hermes", "mcp", "enable", "fs"});
    ASSERT_EQ(enabled.status.code, 0) << enabled.err;

    const std::string text = read_file(file);
    // `alpha` becomes the current provider, yet its entry must read the same in full: the switch
    // belongs in the `model` section, checked below.
    EXPECT_EQ(pyyaml_read(file, alpha), alpha_before) << text;
    EXPECT_EQ(pyyaml_read(file, beta), beta_before) << text;
    EXPECT_EQ(pyyaml_read(file, memory), memory_before) << text;
    EXPECT_EQ(pyyaml_read(file, keep), keep_before) << text;
    EXPECT_EQ(pyyaml_read(file, "d['memory']['user_profile_enabled']"), "False\n") << text;
    EXPECT_EQ(pyyaml_read(file, "d['mcp_servers']['fs']"), "{'command': 'npx', 'enabled': True}\n") << text;
    EXPECT_EQ(pyyaml_read(file, "(d['model']['provider'], d['model']['default'])"), "('alpha', 'm1')\n") << text;
    // PyYAML drops comments, so only the raw text can show that the heading survived.
    EXPECT_TRUE(text.starts_with("# Hermes\n")) << text;
}

// Anchors and their aliases, collection tags, merge keys and numbers Hermes
// reads as infinities or NaN stay as Hermes reads them through every write:
// in the entries a command does not touch and in the keys of the entry it
// changes but does not set. Each case runs its commands on its own file and
// compares what PyYAML reads of the whole file but the keys the commands set.
TEST(HermesConfig, AnchorsTagsMergesAndInfinitiesReadBackAsHermesReadThem) {
    // `&hdr` sits inside `alpha`, while its aliases are in `gamma`, at the top level and in
    // `mcp_servers`. If a write of `custom_providers` lost the anchor, the aliases elsewhere would
    // point at nothing and PyYAML would refuse the whole file. `gamma` has no address of its own
    // and gets it from `&b`.
    const std::string providers = "base: &b\n"
                                  "  base_url: http://gamma/v1\n"
                                  "  api_key: k\n"
                                  "custom_providers:\n"
                                  "- name: alpha\n"
                                  "  base_url: http://alpha/v1\n"
                                  "  models: [m-alpha]\n"
                                  "  headers: &hdr {X-A: '1'}\n"
                                  "  flags: !!set {a, b}\n"
                                  "  order: !!omap [{x: 1}, {y: 2}]\n"
                                  "  pairs: !!pairs [{p: 1}, {p: 2}]\n"
                                  "  pinf: .inf\n"
                                  "  ninf: -.inf\n"
                                  "  nan: .nan\n"
                                  "- name: gamma\n"
                                  "  <<: *b\n"
                                  "  model: m-g\n"
                                  "  extra: *hdr\n"
                                  "- name: delta\n"
                                  "  base_url: http://delta/v1\n"
                                  "  model: m-d\n"
                                  "other_headers: *hdr\n"
                                  "mcp_servers:\n"
                                  "  keep:\n"
                                  "    command: x\n"
                                  "    args: !!set {a, b}\n"
                                  "    env: *hdr\n";
    // `set` is compared with provider names and MCP server names alike. `delta` drops one provider
    // and no server, `fs` one server and no provider, and `model` matches neither, as the `model`
    // keys are dropped in every case.
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> commands;
        // What the commands set, left out of the comparison.
        const char* set;
    } cases[] = {
        {"switch to the merged entry and back",
         {{"-a", "hermes", "use", "gamma"}, {"-a", "hermes", "use", "alpha"}},
         "model"},
        {"switch to the entry with the infinities",
         {{"-a", "hermes", "use", "delta"}, {"-a", "hermes", "use", "alpha"}},
         "model"},
        {"remove an entry next to the anchored one",
         {{"-a", "hermes", "provider", "remove-from-config", "delta"}},
         "delta"},
        {"enable an MCP server", {{"mcp", "import"}, {"--app", "hermes", "mcp", "enable", "fs"}}, "fs"},
    };
    // Sets are shown sorted: their repr follows the hash seed.
    const std::string drop = "def norm(v):\n"
                             "    if isinstance(v, set): return ('set', sorted(v))\n"
                             "    if isinstance(v, dict): return dict((k, norm(x)) for k, x in v.items())\n"
                             "    if isinstance(v, list): return [norm(x) for x in v]\n"
                             "    return v\n"
                             "def drop(d, set):\n"
                             "    d = dict(d)\n"
                             "    d.pop('model', None)\n"
                             "    d['custom_providers'] = [dict((k, v) for k, v in e.items() if k != 'model')\n"
                             "        for e in d['custom_providers'] if e['name'] != set]\n"
                             "    d['mcp_servers'] = dict((k, v) for k, v in d['mcp_servers'].items() if k != set)\n"
                             "    return norm(d)\n";
    // A new Sandbox for each case, so no case starts from a file another one has rewritten.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const auto file = box.home() / ".hermes" / "config.yaml";
        // `alpha` is current from the start, so the case that removes `delta` removes an entry
        // that is not in use.
        write_file(file, "model:\n  provider: alpha\n  default: m-alpha\n" + providers);
        write_file(box.home() / ".claude.json", R"({"mcpServers":{"fs":{"command":"npx"}}})");
        // The readings are compared as `repr` text because NaN is not equal to itself, while the
        // text `nan` is. The text also keeps the order of keys, so a reordered mapping counts as a
        // change.
        const std::string expr = "repr(drop(d, '" + std::string(c.set) + "'))";
        // Runs Python itself because the expression calls `drop`, which has to be defined in the
        // same script. Standard error is added to the result, so a file that PyYAML refuses shows
        // its error in the comparison.
        auto read = [&] {
            testing_support::ChildOptions o;
            o.argv = {"/usr/bin/python3", "-c",
                      "import sys, yaml\n" + drop +
                          "d = yaml.safe_load(open(sys.argv[1], encoding='utf-8'))\n"
                          "print(eval(sys.argv[2]))\n",
                      file.string(), expr};
            auto r = testing_support::run_process(std::move(o), "");
            return r.out + r.err;
        };
        const std::string before = read();
        // These two checks make sure that the first reading worked and holds the set and the
        // infinities. Otherwise two equal error texts would pass as an unchanged file.
        ASSERT_NE(before.find("'flags': ('set', ['a', 'b'])"), std::string::npos) << before;
        ASSERT_NE(before.find("'pinf': inf, 'ninf': -inf, 'nan': nan"), std::string::npos) << before;
        for (const auto& args : c.commands) {
            auto r = box.run(args);
            ASSERT_EQ(r.status.code, 0) << r.out << r.err;
            EXPECT_EQ(r.err.find("Live conflict"), std::string::npos) << r.err;
        }
        // Aliases written out in full would read the same in PyYAML, so the anchors, tags and
        // merge key are looked for in the raw text.
        const std::string text = read_file(file);
        EXPECT_EQ(read(), before) << text;
        // What Hermes reads is written the way the file wrote it.
        for (const char* kept : {"&hdr", "*hdr", "!!set", "!!omap", "!!pairs", "<<: *b", ".inf", ".nan"})
            EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    }
}

// A switch to an entry whose keys come through a merge key, or that names its
// model by `model` alone, sends Hermes to that entry's address and model.
TEST(HermesConfig, AnEntryOfMergedKeysOrOneModelIsListedAndSwitchedToAsHermesReadsIt) {
    Sandbox box;
    const auto file = box.home() / ".hermes" / "config.yaml";
    // The `model` section starts with the address of `alpha`, so a switch that changed only the
    // names would leave Hermes calling the old address.
    write_file(file, "model:\n  provider: alpha\n  default: m-alpha\n  base_url: http://alpha/v1\n"
                     "base: &b\n  base_url: http://gamma/v1\n  api_key: k\n"
                     "custom_providers:\n"
                     "- name: alpha\n  base_url: http://alpha/v1\n  models: [m-alpha]\n"
                     "- name: gamma\n  <<: *b\n  model: m-g\n");
    auto listed = box.run({"-a", "hermes", "provider", "list"});
    ASSERT_EQ(listed.status.code, 0) << listed.err;
    EXPECT_NE(listed.out.find("http://gamma/v1"), std::string::npos) << listed.out;
    auto used = box.run({"-a", "hermes", "use", "gamma"});
    ASSERT_EQ(used.status.code, 0) << used.out << used.err;
    // The exact text also shows that the merged `api_key` is not copied into `model`, and that
    // `default` now comes before `provider`, the reverse of the file's first order.
    EXPECT_EQ(pyyaml_read(file, "d['model']"),
              "{'default': 'm-g', 'provider': 'gamma', 'base_url': 'http://gamma/v1'}\n")
        << read_file(file);
}

// An alias outside the section a command rewrites that names a value the
// command changes is written out as the values it named: the command goes
// through, and PyYAML reads the entry that held the alias as it read it.
TEST(HermesConfig, AnAliasOfARewrittenAnchorIsWrittenOutAsItsValues) {
    // The anchors stand on a whole section, on one value in it and on a list entry that is
    // removed. In the first case `use gamma` changes `model`, while `fallback_model` must go on
    // naming `alpha`: an alias left in place would either follow the change or lose its anchor.
    struct Case {
        const char* text;
        std::vector<std::string> command;
        // The Python expression for the part of the file that held the alias.
        const char* entry;
        const char* read;
    } cases[] = {
        {"model: &main {provider: alpha, default: m-alpha}\n"
         "fallback_model: *main\n"
         "custom_providers:\n- name: alpha\n  models: [m-alpha]\n- name: gamma\n  model: m-g\n",
         {"-a", "hermes", "use", "gamma"},
         "d['fallback_model']",
         "{'provider': 'alpha', 'default': 'm-alpha'}\n"},
        {"model:\n  provider: alpha\n  default: m-alpha\n  base_url: &u http://alpha/v1\n"
         "custom_providers:\n- name: alpha\n  models: [m-alpha]\n- name: gamma\n  model: m-g\n"
         "mirror:\n  url: *u\n",
         {"-a", "hermes", "use", "gamma"},
         "d['mirror']",
         "{'url': 'http://alpha/v1'}\n"},
        {"model: {provider: alpha, default: m-alpha}\n"
         "custom_providers:\n- name: alpha\n  models: [m-alpha]\n- &g\n  name: gamma\n  model: m-g\n"
         "spare: *g\n",
         {"-a", "hermes", "provider", "remove-from-config", "gamma"},
         "d['spare']",
         "{'name': 'gamma', 'model': 'm-g'}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Sandbox box;
        const auto file = box.home() / ".hermes" / "config.yaml";
        write_file(file, c.text);
        // Listing comes first and must succeed, so a file refused for its aliases fails here and
        // not at the command under test.
        ASSERT_EQ(box.run({"-a", "hermes", "provider", "list"}).status.code, 0);
        auto r = box.run(c.command);
        EXPECT_EQ(r.status.code, 0) << r.out << r.err;
        // Status 0 is not enough, since a command may refuse and still exit with 0, as `memory
        // clear` does without `--yes`. The check mark shows that it went through.
        EXPECT_NE(r.out.find("✓"), std::string::npos) << r.out;
        EXPECT_EQ(pyyaml_read(file, c.entry), c.read) << read_file(file);
    }
}

} // namespace

TEST(HermesMemory, OpenDirRunsTheFolderOpenerWithTheFolderAsItsOnlyArgument) {
    Sandbox box;
    const auto bin = box.dir.path() / "bin";
    const auto seen = box.dir.path() / "seen.txt";
    testing_support::write_file(bin / "xdg-open",
                                "#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen.string() + "'\nexit ${OPENER_STATUS:-0}\n");
    // Without the execute permission the script could not be started as a program.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string dir = (box.home() / ".hermes" / "memories").string();

    // PATH is replaced, not extended, so an `xdg-open` installed on the machine can't be picked up
    // instead.
    auto ok = box.run({"hermes", "memory", "open-dir"}, "", {{"PATH", bin.string()}});
    EXPECT_EQ(ok.status.code, 0) << ok.err;
    EXPECT_EQ(testing_support::read_file(seen), dir + "|");

    // The opener's own status, 3, appears only in the message; brindle itself exits with 1.
    auto failing = box.run({"hermes", "memory", "open-dir"}, "", {{"PATH", bin.string()}, {"OPENER_STATUS", "3"}});
    EXPECT_EQ(failing.status.code, 1);
    EXPECT_EQ(failing.err, "Error: Failed to open directory " + dir + ": opener exited with status exit code: 3\n");

    // This folder is never created, so no opener is found. Only the start of the message is
    // compared: `rfind` with position 0 matches at the very beginning or not at all, and leaves
    // the reason after it open.
    auto missing = box.run({"hermes", "memory", "open-dir"}, "", {{"PATH", (box.dir.path() / "none").string()}});
    EXPECT_EQ(missing.status.code, 1);
    EXPECT_EQ(missing.err.rfind("Error: Failed to open directory " + dir + ": ", 0), 0u) << missing.err;
}
