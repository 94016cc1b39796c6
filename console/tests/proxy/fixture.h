// A database in a temporary configuration folder with providers to route to.
#pragma once

#include <gtest/gtest.h>

#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "json/reader.h"
#include "settings/settings.h"
#include "testing/temp_env.h"

namespace proxytest {

class ProxyDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("BRINDLE_CONFIG_DIR", (home.home() / ".brindle").string());
    env.set("BRINDLE_PROXY_SESSION_TOKEN", std::nullopt);
    brindle::settings::reset_for_tests();
    auto d = brindle::database::Database::init_at(home.home() / "brindle.db");
    ASSERT_TRUE(d);
    db = *d;
  }
  void TearDown() override { brindle::settings::reset_for_tests(); }

  // A provider whose base URL points at `base_url` (for any of the three apps).
  void add_provider(const std::string& app, const std::string& id, const std::string& base_url,
                    std::optional<unsigned long> sort = std::nullopt, bool in_queue = false) {
    brindle::Provider p;
    p.id = id;
    p.name = "Provider " + id;
    std::string settings;
    if (app == "claude")
      settings = R"({"env":{"ANTHROPIC_BASE_URL":")" + base_url + R"(","ANTHROPIC_AUTH_TOKEN":"key-)" + id + R"("}})";
    else if (app == "codex")
      settings = R"({"auth":{"OPENAI_API_KEY":"key-)" + id + R"("},"config":"model_provider = \"x\"\n[model_providers.x]\nbase_url = \")" +
                 base_url + R"(\"\n"})";
    else
      settings = R"({"env":{"GOOGLE_GEMINI_BASE_URL":")" + base_url + R"(","GEMINI_API_KEY":"key-)" + id + R"("}})";
    p.settings_config = *brindle::json::parse(settings);
    if (sort) p.sort_index = *sort;
    ASSERT_TRUE(brindle::database::dao::providers::save_provider(*db, app, p));
    if (in_queue) {
      ASSERT_TRUE(brindle::database::dao::failover::add_to_failover_queue(*db, app, id));
    }
  }
  void make_current(const std::string& app, const std::string& id) {
    ASSERT_TRUE(brindle::database::dao::providers::set_current_provider(*db, app, id));
  }
  void set_failover(const std::string& app, bool on, int failure_threshold = 4) {
    auto cfg = brindle::database::dao::proxy::get_app_proxy_config(*db, app);
    ASSERT_TRUE(cfg);
    cfg->auto_failover_enabled = on;
    cfg->enabled = true;
    cfg->circuit_failure_threshold = failure_threshold;
    auto st = brindle::database::dao::proxy::update_app_proxy_config(*db, *cfg);
    ASSERT_TRUE(st) << brindle::error::error_text(st.error());
  }

  testing_support::TempHome home;
  testing_support::ScopedEnv env;
  brindle::database::DatabasePtr db;
};

}  // namespace proxytest
