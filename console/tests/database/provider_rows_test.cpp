// The provider store's single-row writes on a real database file: a change of
// one provider's settings made from the row as stored now, keeping every
// number the record holds; a switch that stands back from one made meanwhile;
// and "no current provider".
#include <gtest/gtest.h>

#include <cmath>

#include "database/dao/provider_store.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "testing/temp_env.h"

namespace {

namespace store = brindle::database::dao::provider_store;
namespace rows = brindle::database::dao::providers;
using brindle::core::AppType;

brindle::core::Provider provider(const char* id, const char* settings) {
    brindle::core::Provider p;
    p.id = id;
    p.name = id;
    p.notes = "kept";
    p.settings_config = *brindle::json::parse_record(settings);
    return p;
}

struct Rows {
    testing_support::TempDir dir;
    brindle::database::DatabasePtr db =
        brindle::database::Database::init_at(dir.path() / "brindle.db").value_or(nullptr);
};

} // namespace

TEST(ProviderRows, ASettingsChangeLandsOnTheRowAsStoredNowAndKeepsItsNumbers) {
    Rows r;
    ASSERT_TRUE(r.db);
    ASSERT_TRUE(store::put_provider(*r.db, AppType::OpenClaw,
                                    provider("p", R"({"models":[{"id":"m","maxTokens":Infinity}],"apiKey":"old"})")));
    // Another command changes the row after this one read it.
    ASSERT_TRUE(store::put_provider(*r.db, AppType::OpenClaw,
                                    provider("p", R"({"models":[{"id":"m","maxTokens":Infinity}],"apiKey":"new",)"
                                                  R"("baseUrl":"https://b"})")));
    auto changed = store::change_settings(*r.db, AppType::OpenClaw, "p", [](brindle::json::Value& s) {
        s.as_object().insert_or_assign("token", brindle::json::Value("t"));
        return true;
    });
    ASSERT_TRUE(changed && *changed);
    auto p = rows::get_provider_by_id(*r.db, "p", "openclaw");
    ASSERT_TRUE(p && *p);
    const auto& s = (*p)->settings_config;
    EXPECT_EQ(s.find("apiKey")->as_string(), "new");
    EXPECT_EQ(s.find("baseUrl")->as_string(), "https://b");
    EXPECT_EQ(s.find("token")->as_string(), "t");
    const auto& max = *s.find("models")->as_array()[0].find("maxTokens");
    ASSERT_TRUE(max.is_f64());
    EXPECT_TRUE(std::isinf(max.as_f64()));
    EXPECT_EQ((*p)->notes, "kept");

    // A change that changes nothing writes nothing; an unknown id is refused.
    auto none = store::change_settings(*r.db, AppType::OpenClaw, "p", [](brindle::json::Value&) { return false; });
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto missing = store::change_settings(*r.db, AppType::OpenClaw, "q", [](brindle::json::Value&) { return true; });
    EXPECT_FALSE(missing);
}

TEST(ProviderRows, ASwitchStandsBackFromOneMadeMeanwhileAndTheFlagClears) {
    Rows r;
    ASSERT_TRUE(r.db);
    for (const char* id : {"a", "b", "c"})
        ASSERT_TRUE(store::put_provider(*r.db, AppType::Claude, provider(id, R"({"env":{}})")));
    const struct {
        std::optional<std::string> expected;
        const char* to;
        bool switched;
        const char* current;
    } cases[] = {
        {std::nullopt, "a", true, "a"}, // none was current, as the caller read
        {"b", "c", false, "a"},         // "a" is current, not "b": it stands
        {"a", "c", true, "c"},
    };
    for (const auto& c : cases) {
        auto done = store::set_current_if(*r.db, AppType::Claude, c.expected, c.to);
        ASSERT_TRUE(done);
        EXPECT_EQ(*done, c.switched) << c.to;
        auto now = rows::get_current_provider(*r.db, "claude");
        ASSERT_TRUE(now);
        EXPECT_EQ(now->value_or(""), c.current) << c.to;
    }
    ASSERT_TRUE(store::clear_current(*r.db, AppType::Claude));
    auto now = rows::get_current_provider(*r.db, "claude");
    ASSERT_TRUE(now);
    EXPECT_FALSE(*now);
    auto other = rows::get_all_providers(*r.db, "claude");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->size(), 3u) << "clearing the flag deleted no provider";
}
