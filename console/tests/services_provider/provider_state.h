// A state whose database (under the temporary home) and memory hold one tool's
// providers, for the provider service tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "database/dao/provider_store.h"
#include "database/database.h"
#include "json/reader.h"
#include "app_state/app_state.h"
#include "console/tests/common/no_proxy.h"

inline brindle::core::Provider make_provider(const char* id, const char* settings) {
    brindle::core::Provider p;
    p.id = id;
    p.name = id;
    p.settings_config = *brindle::json::parse(settings);
    return p;
}

inline brindle::app_state::AppStatePtr state_in(const std::filesystem::path& home, brindle::core::AppType app,
                                                const std::vector<brindle::core::Provider>& providers,
                                                const char* current = "") {
    auto db = brindle::database::Database::init_at(home / ".brindle" / "brindle.db");
    EXPECT_TRUE(db) << db.error().to_string();
    // The tool's rows become `providers`; the state then reads the database,
    // as the program does.
    auto stored = brindle::app_state::load_config_from_database(**db);
    EXPECT_TRUE(stored);
    brindle::core::MultiAppConfig config = *stored;
    auto& m = config.ensure_manager(app);
    m.providers = {};
    for (const auto& p : providers) m.providers.insert_or_assign(p.id, p);
    m.current = current;
    EXPECT_TRUE(brindle::database::dao::provider_store::write_changes(**db, *stored, config));
    auto state = no_proxy_state(*db, config);
    EXPECT_TRUE(state->reload_from_db());
    return state;
}
