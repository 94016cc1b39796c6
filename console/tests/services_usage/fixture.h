// A real brindle.db in a temporary home, with helpers to put request-log rows
// and prices into it and read them back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "database/database.h"
#include "device_settings/settings.h"
#include "testing/temp_env.h"

namespace usage_test {

namespace db = brindle::database;

class UsageDb : public ::testing::Test {
protected:
    void SetUp() override {
        brindle::device_settings::reset_for_tests();
        auto opened = db::Database::init_at(home_.home() / "brindle.db");
        ASSERT_TRUE(opened) << brindle::error::error_text(opened.error());
        db_ = *opened;
    }
    void TearDown() override { brindle::device_settings::reset_for_tests(); }

    void exec(const std::string& sql) {
        auto g = db_->lock();
        ASSERT_TRUE(g);
        auto r = g->conn().exec(sql);
        ASSERT_TRUE(r) << r.error().message << "\n" << sql;
    }
    std::int64_t integer(const std::string& sql) {
        auto g = db_->lock();
        auto r = g->conn().query_int(sql);
        EXPECT_TRUE(r) << sql;
        return r.value_or(-1);
    }
    std::optional<std::string> text(const std::string& sql) {
        auto g = db_->lock();
        auto st = g->conn().prepare(sql);
        if (!st) return std::nullopt;
        auto has = st->step();
        if (!has || !*has || st->is_null(0)) return std::nullopt;
        return std::string(st->text_view(0));
    }
    brindle::database::sqlite::Connection& conn() { return guard().conn(); }
    db::Database::Guard& guard() {
        if (!guard_) guard_.emplace(std::move(*db_->lock()));
        return *guard_;
    }
    void release() { guard_.reset(); }

    void price(const std::string& id, const std::string& in, const std::string& out, const std::string& read = "0",
               const std::string& write = "0") {
        exec("INSERT OR REPLACE INTO model_pricing (model_id, display_name, input_cost_per_million, "
             "output_cost_per_million, cache_read_cost_per_million, cache_creation_cost_per_million) VALUES ('" +
             id + "', '" + id + "', '" + in + "', '" + out + "', '" + read + "', '" + write + "')");
    }

    struct LogRow {
        std::string id, app = "claude", model = "m", source = "proxy";
        std::int64_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
        std::int64_t created_at = 1'700'000'000, status = 200;
        std::string total = "0", multiplier = "1.0";
        std::optional<std::string> request_model;
    };
    void log(const LogRow& r) {
        exec("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, input_tokens, "
             "output_tokens, cache_read_tokens, cache_creation_tokens, total_cost_usd, latency_ms, status_code, "
             "cost_multiplier, created_at, data_source) VALUES ('" +
             r.id + "', 'p', '" + r.app + "', '" + r.model + "', " +
             (r.request_model ? "'" + *r.request_model + "'" : std::string("NULL")) + ", " + std::to_string(r.input) +
             ", " + std::to_string(r.output) + ", " + std::to_string(r.cache_read) + ", " +
             std::to_string(r.cache_creation) + ", '" + r.total + "', 0, " + std::to_string(r.status) + ", '" +
             r.multiplier + "', " + std::to_string(r.created_at) + ", '" + r.source + "')");
    }

    testing_support::TempHome home_;
    db::DatabasePtr db_;
    std::optional<db::Database::Guard> guard_;
};

} // namespace usage_test
