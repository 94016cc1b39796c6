// Claude providers "p0".."p<n-1>" named "Relay <i>" in a brindle.db, as the
// terminal UI benchmarks load them.
#pragma once

#include <string>

#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"

inline void seed_relay_providers(brindle::database::Database& db, int n) {
    for (int i = 0; i < n; ++i) {
        brindle::core::Provider p;
        p.id = "p" + std::to_string(i);
        p.name = "Relay " + std::to_string(i);
        p.settings_config = *brindle::json::parse(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-0123456789abcdef",)"
                                                  R"("ANTHROPIC_BASE_URL":"https://relay.example"}})");
        (void)brindle::database::dao::providers::save_provider(db, "claude", p);
    }
}
