/*
 * Checks reading and changing of the Hermes YAML configuration and its memory file, on real files
 * below the LiveHome fixture's home. A test puts a text on disk, calls a read or a change, and
 * compares the bytes left on disk or the error text. A section write answers on two levels: the
 * outer result says whether it succeeded, the inner optional holds the backup's path and is empty
 * when none was made. The later tests feed files that are too deep, too large or too expansive,
 * and require the error to name the file and the true reason.
 */
#include "console/tests/common/live_home.h"
#include "hermes_config/hermes_config.h"
#include "json/reader.h"
#include "json/writer.h"

namespace hc = brindle::hermes_config;
using brindle::json::Value;
using testing_support::read_file;
using testing_support::write_file;

TEST_F(LiveHome, HermesSectionWriteKeepsOtherSectionsAndBacksUp) {
    const std::string original =
        "# Hermes\nmodel:\n  default: old\n  provider: x\n\n# providers below\ncustom_providers:\n- name: a  # mine\n";
    write_file(hc::get_hermes_config_path(), original);
    // Only the top-level key named here is replaced; the value given is the whole new section, not
    // a patch to merge into the old one.
    auto backup = hc::write_section_locked("model", Value::object({{"default", "new"}, {"provider", "custom"}}));
    ASSERT_TRUE(backup) << backup.error().to_string();
    ASSERT_TRUE(*backup);
    // The backup holds the bytes from before the write, comments included.
    EXPECT_EQ(read_file(**backup), original);
    // A section's text runs up to the next top-level key. The blank line and `# providers below`
    // therefore go with the old model section, while `# Hermes` above it and `# mine` inside the
    // next one stay.
    EXPECT_EQ(read_file(hc::get_hermes_config_path()),
              "# Hermes\nmodel:\n  default: new\n  provider: custom\ncustom_providers:\n- name: a  # mine\n");

    // Same value again: nothing written, no backup.
    auto again = hc::write_section_locked("model", Value::object({{"default", "new"}, {"provider", "custom"}}));
    // Success with an empty inner value: the call did not fail, it had nothing to do. The count
    // below still finds the one backup of the first write.
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(count_files(backups("hermes")), 1u);
}

// With no file there are no old bytes to keep, so the inner optional is empty although something
// was written.
TEST_F(LiveHome, HermesFirstWriteCreatesTheFileWithoutBackup) {
    auto r = hc::write_section_locked("memory", Value::object({{"memory_enabled", false}}));
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(read_file(hc::get_hermes_config_path()), "memory:\n  memory_enabled: false\n");
}

TEST_F(LiveHome, HermesBackupsGetCountersAndArePruned) {
    write_file(home() / ".brindle" / "settings.json", R"({"backupRetainCount":3})");
    // Reset after the settings file is written, so that the retain count of 3 is taken from it and
    // not from settings loaded earlier.
    brindle::device_settings::reset_for_tests();
    std::filesystem::create_directories(backups("hermes"));
    // A file in the backup directory that is no backup: pruning must neither delete it nor count
    // it among the three.
    write_file(backups("hermes") / "note.txt", "not a backup");
    for (int i = 0; i < 5; ++i) {
        // Each round puts back a file without section x, so each write is a real change and makes
        // a backup. The five follow quickly on one another and need distinct names; if they
        // overwrote each other, fewer than three would be left.
        write_file(hc::get_hermes_config_path(), "n: " + std::to_string(i) + "\n");
        ASSERT_TRUE(hc::write_section_locked("x", Value(i)));
    }
    EXPECT_EQ(count_files(backups("hermes")), 4u); // three backups and the note
    EXPECT_TRUE(std::filesystem::exists(backups("hermes") / "note.txt"));
}

TEST_F(LiveHome, HermesUnparseableFileIsReportedAndMemoryDefaultsApply) {
    // Valid YAML with unusable values: the limit is negative, and the quotes make 'yes' a string
    // instead of a boolean. Each falls back to its default, so the result equals a
    // default-constructed settings object.
    write_file(hc::get_hermes_config_path(), "memory:\n  memory_char_limit: -5\n  memory_enabled: 'yes'\n");
    auto s = hc::read_memory_settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, hc::HermesMemorySettings{});
    // An unclosed list is not YAML at all. That is an error, not a case for defaults.
    write_file(hc::get_hermes_config_path(), "a: [1\n");
    auto bad = hc::read_config_mapping();
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("无法将 Hermes 配置解析为 YAML: "), std::string::npos);
}

TEST_F(LiveHome, HermesMemorySwitchAppendsTheSection) {
    write_file(hc::get_hermes_config_path(), "model:\n  default: m\n");
    ASSERT_TRUE(hc::set_memory_enabled(hc::HermesMemoryKind::User, false));
    // Just the switched flag is written, behind the existing sections; settings absent from the
    // file are left to their defaults on reading.
    EXPECT_EQ(read_file(hc::get_hermes_config_path()),
              "model:\n  default: m\nmemory:\n  user_profile_enabled: false\n");
    EXPECT_FALSE(hc::read_memory_settings()->user_profile_enabled);
    // No memory file has been written yet: that reads as empty text, not as a failure.
    EXPECT_EQ(*hc::read_memory_file(hc::HermesMemoryKind::Memory), "");
    ASSERT_TRUE(hc::write_memory_file(hc::HermesMemoryKind::Memory, "remember"));
    EXPECT_EQ(*hc::read_memory_file(hc::HermesMemoryKind::Memory), "remember");
}

TEST_F(LiveHome, HermesFailedWriteLeavesTheFile) {
    const std::string original = "model:\n  default: m\n";
    write_file(hc::get_hermes_config_path(), original);
    // The hook picks by file name, so it is the write of config.yaml itself that fails, after
    // which the old content must still be in place.
    brindle::live_common::set_write_failure_for_tests([](const auto& p) { return p.filename() == "config.yaml"; });
    EXPECT_FALSE(hc::write_section_locked("model", Value::object({{"default", "n"}})));
    EXPECT_EQ(read_file(hc::get_hermes_config_path()), original);
}

// Each line is a list of ten references to the line before: a holds 10 values, b 100, and so on to
// i with 10^9, from a text of under 400 bytes. The reader has to refuse by the expanded size,
// since the file's own size gives no hint.
TEST_F(LiveHome, HermesAliasBombIsRefusedNamingTheFile) {
    std::string bomb = "a: &a [x,x,x,x,x,x,x,x,x,x]\n";
    for (char c = 'b'; c <= 'i'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        bomb += std::string(1, c) + ": &" + std::string(1, c) + " [";
        for (int k = 0; k < 10; ++k) bomb += (k ? ",*" : "*") + prev;
        bomb += "]\n";
    }
    write_file(hc::get_hermes_config_path(), bomb);
    auto servers = hc::read_mcp_servers();
    ASSERT_FALSE(servers);
    std::string text = servers.error().to_string();
    // rfind with position 0 finds a match at the very start or not at all, so this checks what the
    // message begins with.
    EXPECT_EQ(text.rfind("配置错误: 无法将 Hermes 配置解析为 YAML: " + hc::get_hermes_config_path().string() +
                             ": the document expands to more than ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("aliases"), std::string::npos) << text;
}

// A name written on two `custom_providers` entries: the one entry brindle reads
// is the one a write changes and a removal takes away, and the rest stay.
TEST_F(LiveHome, HermesRepeatedEntryNameIsReadWrittenAndRemovedAsOneEntry) {
    write_file(hc::get_hermes_config_path(), "custom_providers:\n"
                                             "- name: a\n  base_url: http://first\n"
                                             "- name: b\n  base_url: http://b\n"
                                             "- name: a\n  base_url: http://second\n");
    auto doc = hc::read_config_mapping();
    ASSERT_TRUE(doc);
    // The name is listed once, not once for each entry that carries it.
    EXPECT_EQ(hc::repeated_custom_provider_names(*doc), std::vector<std::string>{"a"});
    auto read = hc::read_custom_providers();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read->find("a")->find("base_url")->if_string(), "http://first");

    // The merge step gets the existing entry and the desired one. This one drops the existing
    // entry, so whatever the first `a` held is replaced as a whole.
    auto take_desired = [](Value, const Value& desired) -> hc::Result<Value> { return desired; };
    auto list = hc::upsert_custom_provider("a", Value::object({{"base_url", "http://changed"}}), take_desired);
    ASSERT_TRUE(list);
    ASSERT_TRUE(hc::write_section_locked("custom_providers", *list));
    read = hc::read_custom_providers();
    EXPECT_EQ(*read->find("a")->find("base_url")->if_string(), "http://changed");
    // The second `a` must survive the write: a list rebuilt from a map keyed by name would have
    // lost it.
    EXPECT_NE(read_file(hc::get_hermes_config_path()).find("http://second"), std::string::npos);

    ASSERT_TRUE(hc::remove_custom_provider("a"));
    const std::string left = read_file(hc::get_hermes_config_path());
    EXPECT_EQ(left.find("http://changed"), std::string::npos) << left;
    EXPECT_NE(left.find("http://b"), std::string::npos) << left;
    read = hc::read_custom_providers();
    // Removing a name that occurs twice uncovers the next entry, so `a` is still found, now with
    // the second address. A caller cannot take a successful removal to mean that the name is gone.
    ASSERT_TRUE(read->find("a"));
    EXPECT_EQ(*read->find("a")->find("base_url")->if_string(), "http://second");
    EXPECT_TRUE(hc::repeated_custom_provider_names(*hc::read_config_mapping()).empty());
}

// `model: name` is Hermes's short form of the default model: read as that, and
// a switch writes the mapping in its place.
TEST_F(LiveHome, HermesPlainModelNameIsTheDefaultModel) {
    write_file(hc::get_hermes_config_path(), "model: m-old\ncustom_providers:\n- name: a\n  model: m-a\n");
    auto section = hc::read_model_section();
    ASSERT_TRUE(section) << section.error().to_string();
    ASSERT_TRUE(*section);
    EXPECT_EQ((*section)->default_model, "m-old");
    // The default model comes from the provider entry's `model`, and `provider` becomes the id
    // passed in.
    ASSERT_TRUE(hc::apply_provider_to_model_section("a", Value::object({{"name", "a"}, {"model", "m-a"}})));
    section = hc::read_model_section();
    EXPECT_EQ((*section)->default_model, "m-a");
    EXPECT_EQ((*section)->provider, "a");
}

// What cannot be read is said with the file, the line and the reason.
TEST_F(LiveHome, HermesUnreadableFilesAreSaidWithTheFileAndWhy) {
    const std::string path = hc::get_hermes_config_path().string();
    struct Case {
        std::string text;
        std::vector<std::string> said;
        std::vector<std::string> not_said;
    };
    const std::string deep_flow = "model:\n  default: m\nx: " + std::string(1000, '[') + std::string(1000, ']') + "\n";
    std::string deep_block = "model:\n  default: m\nx:\n";
    for (int i = 0; i < 300; ++i) deep_block += std::string(2 * i + 2, ' ') + "k" + std::to_string(i) + ":\n";
    const Case cases[] = {
        {deep_flow, {path + ": ", "nested more than 256 levels deep (line 3)"}, {"bad file", "yaml-cpp"}},
        {deep_block, {path + ": ", "nested more than 256 levels deep (line "}, {"bad file"}},
        {"model:\n- a\n- b\n", {"无法解析 Hermes 模型配置: " + path + " line 1: "}, {}},
        {"# head\n\nmodel: [1, 2]\n", {path + " line 3: "}, {}},
    };
    for (const auto& c : cases) {
        write_file(hc::get_hermes_config_path(), c.text);
        auto section = hc::read_model_section();
        ASSERT_FALSE(section) << c.text.substr(0, 40);
        const std::string text = section.error().to_string();
        for (const auto& s : c.said) EXPECT_NE(text.find(s), std::string::npos) << text;
        for (const auto& s : c.not_said) EXPECT_EQ(text.find(s), std::string::npos) << text;
    }
}

// A file past the size brindle reads is said as too large, whatever it holds;
// only a document that grows through its aliases is said as that.
TEST_F(LiveHome, HermesOversizedFileIsSaidAsTooLarge) {
    std::string big = "model:\n  default: m\nnotes:\n";
    const std::string line = "- " + std::string(1000, 'n') + "\n";
    while (big.size() < (40u << 20)) big += line;
    // The loop passes 40 MiB by at most one line of 1003 bytes, so the size still reads as 40 in
    // the message.
    write_file(hc::get_hermes_config_path(), big);
    auto doc = hc::read_config_mapping();
    ASSERT_FALSE(doc);
    const std::string text = doc.error().to_string();
    EXPECT_NE(text.find(hc::get_hermes_config_path().string() + ": the file holds 40 MiB, more than the 32 MiB"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("alias"), std::string::npos) << text;

    // Many small values without an alias: too many values, not an expansion.
    std::string many = "notes:\n";
    while (many.size() < (6u << 20)) many += "- 1\n";
    // At four bytes an entry, 6 MiB make about 1.57 million values: over the bound of one million,
    // yet far below 32 MiB, so the size check cannot answer first.
    write_file(hc::get_hermes_config_path(), many);
    doc = hc::read_config_mapping();
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error().to_string().find("holds more than 1000000 values"), std::string::npos)
        << doc.error().to_string();
    EXPECT_EQ(doc.error().to_string().find("alias"), std::string::npos);
}

// A 100 MB file of plain entries, no alias in it: every read of it, and every
// change that reads it first (a switch, a removal), is said as too large,
// naming the file and the bound, never as an alias expansion, and the refused
// change leaves the file as it was.
TEST_F(LiveHome, HermesHundredMegabyteFileIsSaidAsTooLargeByEveryReadAndChange) {
    std::string big = "model:\n  default: m\n  provider: custom\ncustom_providers:\n";
    for (int i = 0; big.size() < 100'000'000; ++i) {
        const std::string n = std::to_string(i);
        big += "- name: p" + n + "\n  base_url: http://127.0.0.1:9/v" + n + "\n  api_key: key-" + n + "\n";
    }
    const auto path = hc::get_hermes_config_path();
    write_file(path, big);
    // 100,000,000 bytes are 95.4 MiB, shown without the fraction; the last entry's overshoot is
    // too small to change that.
    const std::string said = path.string() + ": the file holds 95 MiB, more than the 32 MiB brindle reads";
    auto check = [&](const std::string& what, const std::string& error) {
        EXPECT_NE(error.find(said), std::string::npos) << what << ": " << error;
        EXPECT_EQ(error.find("alias"), std::string::npos) << what << ": " << error;
    };
    check("read_config_mapping", hc::read_config_mapping().error().to_string());
    check("read_model_section", hc::read_model_section().error().to_string());
    check("read_custom_providers", hc::read_custom_providers().error().to_string());
    // p1 is an entry of the file, so neither this call nor the removal below can be refused for an
    // unknown name.
    auto switched = hc::apply_provider_to_model_section("p1", *brindle::json::parse(R"({"model": "m1"})"));
    ASSERT_FALSE(switched);
    check("apply_provider_to_model_section", switched.error().to_string());
    auto removed = hc::remove_custom_provider("p1");
    ASSERT_FALSE(removed);
    check("remove_custom_provider", removed.error().to_string());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 100 MB texts on a mismatch.
    EXPECT_TRUE(read_file(path) == big);
}
