#include <gtest/gtest.h>

#include "console/tests/common/no_proxy.h"
#include "services/provider/live_lookup.h"

namespace sp = brindle::services::provider;
using brindle::core::AppType;
using testing_support::write_file;

class Helpers : public NoProxyHome {};

TEST_F(Helpers, LiveValuesAndMissingFiles) {
    EXPECT_EQ(sp::read_live_config_value(AppType::Claude).error().key(), "claude.live.missing");
    EXPECT_EQ(sp::read_live_config_value(AppType::Gemini).error().key(), "gemini.env.missing");
    EXPECT_EQ(sp::read_live_config_value(AppType::Hermes).error().key(), "hermes.config.missing");
    write_file(home() / ".gemini" / ".env", "GEMINI_API_KEY=k");
    auto g = sp::read_live_config_value(AppType::Gemini);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->find("env")->find("GEMINI_API_KEY")->as_string(), "k");
    EXPECT_TRUE(g->find("config")->is_object());
}

TEST_F(Helpers, BareProvidersAndLivePresence) {
    brindle::core::Provider p;
    p.id = "x";
    EXPECT_TRUE(sp::is_bare_provider(p));
    p.in_failover_queue = true;
    EXPECT_FALSE(sp::is_bare_provider(p));
    p.in_failover_queue = false;
    p.meta.emplace();
    p.meta->common_config_enabled = false;
    EXPECT_TRUE(sp::is_bare_provider(p));
    p.meta->common_config_enabled = true;
    EXPECT_FALSE(sp::is_bare_provider(p));

    write_file(home() / ".openclaw" / "openclaw.json",
               "{ models: { providers: { ok: { baseUrl: 'u', models: [{ id: 'm' }] }, empty: { models: [] } } } }");
    EXPECT_TRUE(*sp::live_merge::provider_exists_in_live(AppType::OpenClaw, "ok"));
    EXPECT_FALSE(*sp::live_merge::provider_exists_in_live(AppType::OpenClaw, "empty"));
    EXPECT_FALSE(*sp::live_merge::provider_exists_in_live(AppType::Claude, "ok"));
}
