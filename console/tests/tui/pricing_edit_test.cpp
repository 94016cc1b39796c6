// The model-pricing save and delete with the cost back-fill, on a real
// brindle.db in a temporary configuration folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/tui/data/data.h"
#include "cli/tui/navigation/app.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/pages/editor_pricing.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/navigation/modules.h"
#include "database/dao/providers.h"
#include "database/dao/usage.h"
#include "database/database.h"
#include "json/reader.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "testing/temp_env.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;

using brindle::cli::tui::navigation::ActionContext;

// Each test gets its own temporary folder and a fresh database holding one logged request, r1. The
// tests change prices through the page's own actions, then read the tables back with exec, text
// and deleted.
class Pricing : public ::testing::Test {
protected:
    // The folder variable has to be set before init, which opens the database in the configuration
    // folder.
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        device_settings::reset_for_tests();
        auto db = database::Database::init();
        ASSERT_TRUE(db);
        db_ = *db;
        // The row is logged without a cost. A million input tokens and no output tokens make its
        // cost equal the input price per million: at price 3 it comes to 3.000000.
        exec("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
             "output_tokens, latency_ms, status_code, created_at) VALUES "
             "('r1', 'p', 'claude', 'house-model-1', 1000000, 0, 5, 200, strftime('%s','now'))");
    }
    // A failed ASSERT here returns only from this helper: the test is marked failed, but its next
    // lines still run. The lock is released on return, so no test holds it while it calls an
    // action.
    void exec(const std::string& sql) {
        auto guard = db_->lock();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(guard->conn().exec(sql));
    }
    std::string text(const std::string& sql) {
        auto guard = db_->lock();
        auto st = guard->conn().prepare(sql);
        if (!st || !st->step().value_or(false)) return "<none>";
        return st->text(0).value_or("<null>");
    }
    // A failed read gives an empty set, the same as a list with no deleted ids.
    std::set<std::string> deleted() {
        auto guard = db_->lock();
        return database::dao::usage::get_deleted_pricing_ids(guard->conn()).value_or(std::set<std::string>{});
    }
    // The arguments go in unescaped, so they must hold no quote or backslash. The price stands
    // between quotes, so "" or "abc" still makes valid JSON and gets as far as the field's own
    // check. The output price of 2 adds nothing to r1, which has no output tokens.
    static std::string payload(const std::string& id, const std::string& input) {
        return R"({"model_id":")" + id + R"(","display_name":"House","input_cost_per_million":")" + input +
               R"(","output_cost_per_million":"2","cache_read_cost_per_million":"0",)"
               R"("cache_creation_cost_per_million":"0"})";
    }

    // Members are destroyed in reverse order, so the database handle goes before the environment
    // override and the folder its file lies in.
    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
    database::DatabasePtr db_;
};

// The steps build on each other: the refusals must leave the table without the model, the delete
// puts its id on the deleted list, and the saves after it take the id off and price r1.
TEST_F(Pricing, SaveChecksTheTextStoresTheRowAndPricesEarlierRequests) {
    // A text that does not read as the record is an error (the Error toast
    // "Invalid JSON: …"); a record with a bad value is a warning.
    struct Refused {
        std::string text;
        std::string error;
        bool warning = true;
    } refused[] = {
        {payload("other-model", "1"), "Model id cannot be changed from this editor."},
        {payload("house-model-1", ""), "input_cost_per_million is required."},
        {payload("house-model-1", "abc"), "input_cost_per_million must be a number."},
        {payload("house-model-1", "-1"), "input_cost_per_million must be non-negative."},
        // The document is read as the editor's record first: every key is
        // required, every value a string, with the reader's own messages.
        {R"({"model_id":"house-model-1","display_name":"  ","input_cost_per_million":"1",)"
         R"("output_cost_per_million":"1","cache_read_cost_per_million":"0","cache_creation_cost_per_million":"0"})",
         "display_name is required."},
        {"4", "Invalid JSON: invalid type: integer `4`, expected struct PricingEditPayload at line 1 column 1", false},
        {"{}", "Invalid JSON: missing field `model_id` at line 1 column 2", false},
        {R"({"model_id":"house-model-1","display_name":"House","input_cost_per_million":"1",)"
         R"("output_cost_per_million":"2","cache_read_cost_per_million":"0"})",
         "Invalid JSON: missing field `cache_creation_cost_per_million`", false},
        {R"({"model_id":"house-model-1","display_name":"House","input_cost_per_million":3,)"
         R"("output_cost_per_million":"2","cache_read_cost_per_million":"0","cache_creation_cost_per_million":"0"})",
         "Invalid JSON: invalid type: integer `3`, expected a string", false},
        {R"(["house-model-1","House","1","2","0"])",
         "Invalid JSON: invalid length 5, expected struct PricingEditPayload with 6 elements", false},
        {"{\"model_id\": \"house-model-1\",", "Invalid JSON: EOF while parsing", false},
    };
    for (const auto& r : refused) {
        // Starts false, so a refusal expected as a warning passes only if the call sets the flag.
        bool warning = false;
        auto n = pages::pricing_actions::save_pricing_text("house-model-1", r.text, warning);
        ASSERT_FALSE(n) << r.text;
        EXPECT_EQ(warning, r.warning) << r.text;
        // Matched as a part of the message, so an expected text may leave out the position that
        // follows it.
        EXPECT_NE(n.error().to_english_string().find(r.error), std::string::npos) << error::error_text(n.error());
    }
    EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM model_pricing WHERE model_id = 'house-model-1'"), "0");

    // A deleted id comes off the deleted list when it is saved again.
    exec("INSERT INTO model_pricing VALUES ('house-model-1','x','0','0','0','0')");
    // value_or(false) lets an error fail the check just as a "nothing deleted" answer does.
    ASSERT_TRUE(pages::pricing_actions::delete_pricing("house-model-1").value_or(false));
    EXPECT_EQ(deleted().count("house-model-1"), 1u);

    // Starts true, so the check below shows that a successful save clears it.
    bool warning = true;
    auto n = pages::pricing_actions::save_pricing_text("house-model-1", payload("house-model-1", " 3 "), warning);
    ASSERT_TRUE(n) << error::error_text(n.error());
    EXPECT_FALSE(warning);
    EXPECT_EQ(*n, 1);
    // The price was typed as " 3 ": the spaces around it are accepted and trimmed before it is
    // stored.
    EXPECT_EQ(text("SELECT input_cost_per_million FROM model_pricing WHERE model_id = 'house-model-1'"), "3");
    EXPECT_EQ(text("SELECT total_cost_usd FROM proxy_request_logs WHERE request_id = 'r1'"), "3.000000");
    EXPECT_EQ(deleted().count("house-model-1"), 0u);

    // The array form reads like the object; a key it does not know is dropped.
    n = pages::pricing_actions::save_pricing_text("house-model-1", R"(["house-model-1","House"," 4 ","2","0","0"])",
                                                  warning);
    ASSERT_TRUE(n) << error::error_text(n.error());
    // An array's values are taken by position: the third one, " 4 ", lands in the input price.
    EXPECT_EQ(text("SELECT input_cost_per_million FROM model_pricing WHERE model_id = 'house-model-1'"), "4");

    // Saved again: nothing left to price.
    n = pages::pricing_actions::save_pricing_text("house-model-1", payload("house-model-1", "3"), warning);
    ASSERT_TRUE(n);
    // The price went from 4 back to 3, yet the count is 0: a request that already has a cost is
    // not priced again.
    EXPECT_EQ(*n, 0);
}

TEST_F(Pricing, DeleteTwiceAndThroughTheEditorAndConfirmation) {
    exec("INSERT INTO model_pricing VALUES ('house-model-1','x','1','1','0','0')");
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    data::UiData d;
    // The actions report through the app in this context, so the outcome is read from a.toast
    // after each call.
    ActionContext ctx{a, d};
    navigation::Action del;
    del.kind = navigation::ActionKind::DeleteModelPricing;
    del.args = {"house-model-1"};
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, del));
    EXPECT_EQ(a.toast->message, "Model pricing deleted.");
    EXPECT_EQ(a.toast->level, navigation::ToastLevel::Success);
    EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM model_pricing WHERE model_id = 'house-model-1'"), "0");
    // run_action returns true for a missing model as well; only the toast tells the two outcomes
    // apart.
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, del));
    EXPECT_EQ(a.toast->message, "Model pricing not found.");
    EXPECT_EQ(a.toast->level, navigation::ToastLevel::Warning);
    // The whole set is compared: the second delete neither adds an entry nor takes the first one
    // off.
    EXPECT_EQ(deleted(), std::set<std::string>{"house-model-1"});
    // Each opening of the database priced r1 while its price existed; a row
    // logged while there was none has no cost.
    exec("UPDATE proxy_request_logs SET total_cost_usd = '0' WHERE request_id = 'r1'");

    // The editor: a refused text keeps it open with a warning, a good one saves and closes it.
    frame::editor::EditorSubmit submit{frame::editor::SubmitKind::ModelPricing, "house-model-1"};
    frame::editor::open_editor(a, "Edit", frame::editor::EditorKind::Json, payload("house-model-1", "1"), submit);
    // The text to save is handed to save_action directly. Its id "renamed" differs from the one in
    // submit, so the save is refused, yet the action itself still returns true.
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(
        ctx, frame::editor::save_action(submit, payload("renamed", "1"))));
    EXPECT_TRUE(a.editor);
    EXPECT_EQ(a.toast->level, navigation::ToastLevel::Warning);
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(
        ctx, frame::editor::save_action(submit, payload("house-model-1", "1"))));
    EXPECT_FALSE(a.editor);
    // The one request counted is r1, whose cost was set back to 0 above.
    EXPECT_EQ(a.toast->message, "Model pricing updated. Usage costs backfilled: 1");
    EXPECT_TRUE(ctx.reload);
}
