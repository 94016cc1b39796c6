// Adds N Claude providers to the database of a configuration folder
// (startup_seed <folder> <count>), the way a user who collected them would have
// them: a name, a base URL and a key each.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"

#include <spdlog/spdlog.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: startup_seed <config folder> <count>\n");
        return 2;
    }
    spdlog::set_level(spdlog::level::err);
    const std::filesystem::path folder = argv[1];
    const int count = std::atoi(argv[2]);
    auto db = brindle::database::Database::init_at(folder / "brindle.db");
    if (!db) {
        std::fprintf(stderr, "startup_seed: %s\n", db.error().to_string().c_str());
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        brindle::core::Provider p;
        p.id = "provider-" + n;
        p.name = "供应商 " + n;
        p.settings_config = *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"https://api)" + n +
                                                  R"(.example/v1","ANTHROPIC_AUTH_TOKEN":"sk-bench-)" + n + R"("}})");
        p.sort_index = static_cast<std::size_t>(i);
        if (auto st = brindle::database::dao::providers::save_provider(**db, "claude", p); !st) {
            std::fprintf(stderr, "startup_seed: %s\n", st.error().to_string().c_str());
            return 1;
        }
    }
    return 0;
}
