#include <gtest/gtest.h>

#include "codex_history_migration/codex_history_migration.h"
#include "console/tests/common/live_home.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "device_settings/settings.h"

namespace hm = brindle::codex_history_migration;
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

class StartUp : public LiveHome {};

brindle::core::Provider codex_provider(const char* id, const char* config) {
    brindle::core::Provider p;
    p.id = id;
    p.name = id;
    brindle::json::Object o;
    o.insert_or_assign("auth", brindle::json::Value(brindle::json::Object{}));
    o.insert_or_assign("config", brindle::json::Value(config));
    p.settings_config = brindle::json::Value(std::move(o));
    return p;
}

} // namespace

TEST_F(StartUp, ThirdPartyHistoryAndTemplatesMoveToTheSharedBucketOnce) {
    auto db = brindle::database::Database::init_at(home() / ".brindle" / "brindle.db");
    ASSERT_TRUE(db);
    const char* config = "model_provider = \"openrouter\"\nmodel = \"m\"\n\n[model_providers.openrouter]\nname = "
                         "\"OpenRouter\"\nbase_url = \"https://o\"\n";
    ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "codex", codex_provider("mine", config)));
    brindle::core::Provider official = codex_provider("codex-official", "model_provider = \"openai\"\n");
    official.category = "official";
    ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "codex", official));
    const std::string session =
        "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t\",\"model_provider\":\"openrouter\"}}\n";
    write_file(home() / ".codex" / "sessions" / "a.jsonl", session);

    hm::run_startup_migrations(**db);
    EXPECT_EQ(read_file(home() / ".codex" / "sessions" / "a.jsonl"),
              "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t\",\"model_provider\":\"custom\"}}\n");
    auto migrations = brindle::device_settings::get_settings().local_migrations;
    ASSERT_TRUE(migrations && migrations->codex_third_party_history_provider_bucket_v1);
    EXPECT_EQ(migrations->codex_third_party_history_provider_bucket_v1->source_provider_ids,
              std::vector<std::string>{"openrouter"});
    ASSERT_TRUE(migrations->codex_provider_template_v1);
    EXPECT_EQ(migrations->codex_provider_template_v1->migrated_provider_ids, std::vector<std::string>{"mine"});

    auto all = *brindle::database::dao::providers::get_all_providers(**db, "codex");
    const std::string stored = all.find("mine")->settings_config.find("config")->as_string();
    EXPECT_NE(stored.find("model_provider = \"custom\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("[model_providers.custom]\nname = \"OpenRouter\""), std::string::npos) << stored;
    EXPECT_EQ(stored.find("[model_providers.openrouter]"), std::string::npos) << stored;
    // The settings as they were are kept beside the run's other backups.
    std::size_t copies = 0;
    for (const auto& run : fs::directory_iterator(backups("codex-history-provider-migration-v1")))
        if (fs::exists(run.path() / "providers")) copies += count_files(run.path() / "providers");
    EXPECT_EQ(copies, 1u);

    // A second start leaves everything alone.
    write_file(home() / ".codex" / "sessions" / "b.jsonl", session);
    hm::run_startup_migrations(**db);
    EXPECT_EQ(read_file(home() / ".codex" / "sessions" / "b.jsonl"), session);
}
