/*
 * Times a Codex provider switch, beside a baseline that only writes a config.toml and an auth.json
 * atomically. The setup runs before the timed loop: a temporary home gets a config.toml, the
 * database gets 30 providers, and the AppState is built from the same config that was stored. The
 * gap between the two results is roughly what a switch costs beyond its file writes.
 */
#include <benchmark/benchmark.h>

#include "database/dao/provider_store.h"
#include "database/database.h"
#include "json/reader.h"
#include "live_common/live_common.h"
#include "services/provider/switch.h"
#include "device_settings/settings.h"
#include "testing/temp_env.h"

namespace sp = brindle::services::provider;
using brindle::core::AppType;

namespace {

// A typical Codex config.toml: comments, a few providers, MCP servers, projects.
std::string typical_config() {
    std::string t = "# Codex configuration\nmodel = \"gpt-5\"\nmodel_reasoning_effort = \"high\"\n\n";
    // Each round adds two tables, the server and its env, so the text holds 16 of them besides the
    // 20 project tables below.
    for (int i = 0; i < 8; ++i)
        t += "[mcp_servers.server" + std::to_string(i) + "]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg" +
             std::to_string(i) + "\"]\n\n[mcp_servers.server" + std::to_string(i) + ".env]\nTOKEN = \"x\"\n\n";
    for (int i = 0; i < 20; ++i)
        t += "[projects.\"/home/me/project" + std::to_string(i) + "\"]\ntrust_level = \"trusted\"\n\n";
    return t;
}

brindle::core::Provider provider(const std::string& id) {
    brindle::core::Provider p;
    p.id = id;
    p.name = id;
    // The TOML sits inside a JSON string, so it is escaped for both C++ and JSON: the quotes and
    // line breaks become real ones only once the JSON is parsed. The id goes in as it is, so it
    // must hold no quote or backslash.
    std::string config = "model_provider = \\\"" + id + "\\\"\\nmodel = \\\"gpt-5\\\"\\n\\n[model_providers." + id +
                         "]\\nname = \\\"" + id + "\\\"\\nbase_url = \\\"https://" + id +
                         ".example/v1\\\"\\nwire_api = \\\"responses\\\"\\n";
    p.settings_config =
        *brindle::json::parse("{\"auth\":{\"OPENAI_API_KEY\":\"sk-" + id + "\"},\"config\":\"" + config + "\"}");
    return p;
}

void BM_CodexProviderSwitch(benchmark::State& state) {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    env.set("BRINDLE_CONFIG_DIR", (home.home() / ".brindle").string());
    env.set("CODEX_HOME", std::nullopt);
    // Comes after the environment is set, so that settings read from here on belong to the
    // temporary home.
    brindle::device_settings::reset_for_tests();
    testing_support::write_file(home.home() / ".codex" / "config.toml", typical_config());
    auto db = brindle::database::Database::init_at(home.home() / ".brindle" / "brindle.db");
    brindle::core::MultiAppConfig config;
    auto& m = config.ensure_manager(AppType::Codex);
    for (int i = 0; i < 30; ++i)
        m.providers.insert_or_assign("p" + std::to_string(i), provider("p" + std::to_string(i)));
    m.current = "p0";
    (void)brindle::database::dao::provider_store::write_changes(**db, {}, config);
    auto app = std::make_shared<brindle::app_state::AppState>(*db, config);
    // Counting from 0 gives p2, p1, p2 and so on; p0 is current at first, so even the first switch
    // changes provider.
    int n = 0;
    for (auto _ : state) {
        // Alternate between two providers so every switch changes the files.
        auto st =
            sp::switch_provider(*app, AppType::Codex, (n++ % 2) ? "p1" : "p2", sp::LiveConflictPolicy::use_incoming());
        if (!st) state.SkipWithError(st.error().to_string().c_str());
    }
}
BENCHMARK(BM_CodexProviderSwitch)->Unit(benchmark::kMillisecond);

void BM_BaselineAtomicWritesOfTheSameFiles(benchmark::State& state) {
    testing_support::TempDir dir;
    // Built once outside the loop, so that only the writes are timed.
    std::string config = typical_config();
    for (auto _ : state) {
        (void)brindle::live_common::write_text_atomic(dir.path() / "config.toml", config);
        (void)brindle::live_common::write_text_atomic(dir.path() / "auth.json", "{\n  \"OPENAI_API_KEY\": \"sk\"\n}");
    }
}
BENCHMARK(BM_BaselineAtomicWritesOfTheSameFiles)->Unit(benchmark::kMillisecond);

} // namespace
