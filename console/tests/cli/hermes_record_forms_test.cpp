// A Hermes entry written in forms only YAML's own readers tell apart (plain
// scalars YAML 1.1 reads otherwise than the core schema, dates, tags) keeps
// them through its stored record: every command that writes the entry again
// from the record alone makes Hermes's reader, PyYAML, read it as before.
#include <gtest/gtest.h>

#include "../common/pyyaml.h"
#include "form_session.h"

namespace fs = std::filesystem;
using namespace cli_test::keys;
using test_common::pyyaml_read;
using testing_support::read_file;
using testing_support::write_file;

namespace {

constexpr const char* kEntry = "- name: h\n"
                               "  base_url: http://h/v1\n"
                               "  models: [m1]\n"
                               "  stream: on\n"
                               "  flag: yes\n"
                               "  octal: 017\n"
                               "  grouped: 1_000\n"
                               "  sexagesimal: 12:30\n"
                               "  exponent: 1e3\n"
                               "  oh: 0o17\n"
                               "  hex: 0x1F\n"
                               "  nothing: ~\n"
                               "  day: 2024-01-01\n"
                               "  stamp: 2024-01-01 10:00:00\n"
                               "  members: !!set {a, b}\n"
                               "  ordered: !!omap [{x: 1}, {y: 2}]\n"
                               "  pairs: !!pairs [{p: 1}, {p: 2}]\n"
                               "  text: !!str 017\n"
                               "  deep: {on: off, list: [017, 2024-01-01]}\n";

// The entry named `name` as PyYAML reads it, without the keys a command sets.
std::string entry_read(const fs::path& file, const std::string& name) {
    return pyyaml_read(file, "[{k: v for k, v in e.items() if k not in ('name', 'model')} for e in "
                             "d['custom_providers'] if e['name'] == '" +
                                 name + "']");
}

} // namespace

// Duplicate and a switch to the copy, the copy edited on another field first,
// a switch back, and the entry removed from the file then written again from
// its record: each time the entry reads in PyYAML as the file's own did.
TEST(HermesRecordForms, EveryWriteFromTheRecordWritesTheEntryAsPyyamlReadIt) {
    cli_test::Sandbox box;
    // A set's members print in the order of their hashes: the same in every reader run.
    testing_support::ScopedEnv env;
    env.set("PYTHONHASHSEED", "0");
    const fs::path file = box.home() / ".hermes" / "config.yaml";
    write_file(file, std::string("model:\n  provider: g\n  default: mg\ncustom_providers:\n") + kEntry +
                         "- name: g\n  base_url: http://g/v1\n  models: [mg]\n");
    const std::string original = entry_read(file, "h");
    ASSERT_EQ(original.find("refused"), std::string::npos) << original;
    ASSERT_NE(original.find("datetime.date(2024, 1, 1)"), std::string::npos) << original;

    ASSERT_EQ(box.run({"-a", "hermes", "provider", "list"}).status.code, 0);
    auto copied = box.run({"-a", "hermes", "provider", "duplicate", "h"});
    ASSERT_EQ(copied.status.code, 0) << copied.err << copied.out;
    {
        // Another field of the copy changes before it is first written.
        auto p = cli_test::start_on_terminal(box, {"-a", "hermes", "provider", "edit", "h-copy"});
        ANSWER(p, "Provider Name:", kEnter);
        ANSWER(p, "Website URL (opt.):", kEnter);
        ANSWER(p, "Modify provider configuration", std::string("y") + kEnter);
        ANSWER(p, "API Mode", kEnter);
        ANSWER(p, "API Endpoint", std::string(kCtrlU) + "http://copy/v1" + kEnter);
        ANSWER(p, "API Key:", kEnter);
        ANSWER(p, "Models", kEnter);
        ANSWER(p, "Rate limit delay (seconds)", kEnter);
        ANSWER(p, "Modify optional fields", kEnter);
        ANSWER(p, "Confirm update this provider?", std::string("y") + kEnter);
        ASSERT_TRUE(p->expect("✓ Successfully updated provider 'h-copy'")) << p->screen();
        EXPECT_EQ(p->wait(), 0);
    }
    auto used = box.run({"-a", "hermes", "use", "h-copy"});
    ASSERT_EQ(used.status.code, 0) << used.err << used.out;
    // The form sets the address typed and the API mode it shows.
    std::string expected = original;
    expected.replace(expected.find("'http://h/v1'"), 13, "'http://copy/v1'");
    expected.replace(expected.rfind("}]"), 2, ", 'api_mode': 'chat_completions'}]");
    EXPECT_EQ(entry_read(file, "h-copy"), expected) << read_file(file);
    EXPECT_EQ(entry_read(file, "h"), original) << read_file(file);

    ASSERT_EQ(box.run({"-a", "hermes", "use", "h"}).status.code, 0);
    EXPECT_EQ(entry_read(file, "h"), original) << read_file(file);
    // The current provider stays in the file: the entry leaves once another is current.
    ASSERT_EQ(box.run({"-a", "hermes", "use", "g"}).status.code, 0);
    auto removed = box.run({"-a", "hermes", "provider", "remove-from-config", "h"});
    ASSERT_EQ(removed.status.code, 0) << removed.err << removed.out;
    EXPECT_EQ(entry_read(file, "h"), "[]\n") << read_file(file);
    auto again = box.run({"-a", "hermes", "use", "h"});
    ASSERT_EQ(again.status.code, 0) << again.err << again.out;
    EXPECT_EQ(entry_read(file, "h"), original) << read_file(file);
    EXPECT_EQ(entry_read(file, "h-copy"), expected) << read_file(file);
}
