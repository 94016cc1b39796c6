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
    auto backup = hc::write_section_locked("model", Value::object({{"default", "new"}, {"provider", "custom"}}));
    ASSERT_TRUE(backup) << backup.error().to_string();
    ASSERT_TRUE(*backup);
    EXPECT_EQ(read_file(**backup), original);
    EXPECT_EQ(read_file(hc::get_hermes_config_path()),
              "# Hermes\nmodel:\n  default: new\n  provider: custom\ncustom_providers:\n- name: a  # mine\n");

    // Same value again: nothing written, no backup.
    auto again = hc::write_section_locked("model", Value::object({{"default", "new"}, {"provider", "custom"}}));
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(count_files(backups("hermes")), 1u);
}

TEST_F(LiveHome, HermesFirstWriteCreatesTheFileWithoutBackup) {
    auto r = hc::write_section_locked("memory", Value::object({{"memory_enabled", false}}));
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(read_file(hc::get_hermes_config_path()), "memory:\n  memory_enabled: false\n");
}

TEST_F(LiveHome, HermesBackupsGetCountersAndArePruned) {
    write_file(home() / ".brindle" / "settings.json", R"({"backupRetainCount":3})");
    brindle::device_settings::reset_for_tests();
    std::filesystem::create_directories(backups("hermes"));
    write_file(backups("hermes") / "note.txt", "not a backup");
    for (int i = 0; i < 5; ++i) {
        write_file(hc::get_hermes_config_path(), "n: " + std::to_string(i) + "\n");
        ASSERT_TRUE(hc::write_section_locked("x", Value(i)));
    }
    EXPECT_EQ(count_files(backups("hermes")), 4u); // three backups and the note
    EXPECT_TRUE(std::filesystem::exists(backups("hermes") / "note.txt"));
}

TEST_F(LiveHome, HermesUnparseableFileIsReportedAndMemoryDefaultsApply) {
    write_file(hc::get_hermes_config_path(), "memory:\n  memory_char_limit: -5\n  memory_enabled: 'yes'\n");
    auto s = hc::read_memory_settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, hc::HermesMemorySettings{});
    write_file(hc::get_hermes_config_path(), "a: [1\n");
    auto bad = hc::read_config_mapping();
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("Failed to parse Hermes config as YAML: "), std::string::npos);
}

TEST_F(LiveHome, HermesMemorySwitchAppendsTheSection) {
    write_file(hc::get_hermes_config_path(), "model:\n  default: m\n");
    ASSERT_TRUE(hc::set_memory_enabled(hc::HermesMemoryKind::User, false));
    EXPECT_EQ(read_file(hc::get_hermes_config_path()),
              "model:\n  default: m\nmemory:\n  user_profile_enabled: false\n");
    EXPECT_FALSE(hc::read_memory_settings()->user_profile_enabled);
    EXPECT_EQ(*hc::read_memory_file(hc::HermesMemoryKind::Memory), "");
    ASSERT_TRUE(hc::write_memory_file(hc::HermesMemoryKind::Memory, "remember"));
    EXPECT_EQ(*hc::read_memory_file(hc::HermesMemoryKind::Memory), "remember");
}

TEST_F(LiveHome, HermesFailedWriteLeavesTheFile) {
    const std::string original = "model:\n  default: m\n";
    write_file(hc::get_hermes_config_path(), original);
    brindle::live_common::set_write_failure_for_tests([](const auto& p) { return p.filename() == "config.yaml"; });
    EXPECT_FALSE(hc::write_section_locked("model", Value::object({{"default", "n"}})));
    EXPECT_EQ(read_file(hc::get_hermes_config_path()), original);
}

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
    EXPECT_EQ(text.rfind("配置错误: Failed to parse Hermes config as YAML: the document expands to more than ", 0), 0u)
        << text;
    EXPECT_NE(text.find("aliases"), std::string::npos) << text;
}
