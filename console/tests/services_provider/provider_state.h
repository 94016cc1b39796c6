// A state whose database (under the temporary home) and memory hold one tool's
// providers, for the provider service tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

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
    brindle::core::MultiAppConfig config;
    auto& m = config.ensure_manager(app);
    for (const auto& p : providers) m.providers.insert_or_assign(p.id, p);
    m.current = current;
    EXPECT_TRUE(brindle::app_state::save_config_to_database(**db, config, {}));
    return no_proxy_state(*db, config);
}
