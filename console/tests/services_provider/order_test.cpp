#include <gtest/gtest.h>

#include "console/tests/common/no_proxy.h"
#include "database/dao/providers.h"
#include "console/tests/services_provider/provider_state.h"
#include "json/reader.h"
#include "services/provider/order.h"
#include "testing/temp_env.h"
#include "console/tests/services_provider/test_names.h"

namespace {

Provider make(const char* id, const char* settings, std::optional<std::size_t> sort = std::nullopt) {
    Provider p = make_provider(id, settings);
    p.name = std::string(" ") + id + " ";
    p.sort_index = sort;
    return p;
}

class Order : public NoProxyHome {
protected:
    brindle::app_state::AppStatePtr state_with(AppType app, std::vector<Provider> providers) {
        return state_in(home(), app, providers);
    }
    std::optional<std::size_t> sort_in_db(brindle::app_state::AppState& s, AppType app, const char* id) {
        auto all = brindle::database::dao::providers::get_all_providers(*s.db, brindle::core::app_id(app));
        if (!all || !all->find(id)) return std::nullopt;
        return all->find(id)->sort_index;
    }
};

} // namespace

TEST_F(Order, DuplicateTakesTheFirstFreeCopyIdAndSitsRightAfterItsSource) {
    const char* s = R"({"env":{}})";
    auto state = state_with(AppType::Claude, {make("openai", s, 3), make("openai-copy", s, 4),
                                              make("openai-copy-2", s, 7), make("early", s, 1)});
    auto copy = sp::duplicate_provider(*state, AppType::Claude, "openai", std::nullopt);
    ASSERT_TRUE(copy) << copy.error().to_string();
    EXPECT_EQ(copy->id, "openai-copy-3");
    EXPECT_EQ(copy->name, "openai copy");
    EXPECT_EQ(copy->sort_index, 4u);
    EXPECT_TRUE(copy->created_at);
    EXPECT_EQ(sort_in_db(*state, AppType::Claude, "openai-copy-3"), 4u);
    EXPECT_EQ(sort_in_db(*state, AppType::Claude, "openai-copy"), 5u);
    EXPECT_EQ(sort_in_db(*state, AppType::Claude, "openai-copy-2"), 8u);
    EXPECT_EQ(sort_in_db(*state, AppType::Claude, "early"), 1u);
    EXPECT_EQ(sort_in_db(*state, AppType::Claude, "openai"), 3u);

    // An edited copy keeps its own settings but not its id; a blank name falls back.
    Provider edited = make("whatever", R"({"env":{"X":"1"}})");
    edited.name = "  ";
    auto second = sp::duplicate_provider(*state, AppType::Claude, "early", edited);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, "early-copy");
    EXPECT_EQ(second->name, "early copy");
    EXPECT_EQ(second->settings_config.find("env")->find("X")->as_string(), "1");

    auto missing = sp::duplicate_provider(*state, AppType::Claude, "nope", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().key(), "provider.not_found");
}

TEST_F(Order, DuplicatedAdditiveProviderStaysOutOfTheLiveFileAndAvoidsLiveKeys) {
    const std::string live = R"({"provider":{"a-copy":{"options":{"baseURL":"x"}}}})";
    write_file(home() / ".config" / "opencode" / "opencode.json", live);
    auto state = state_with(AppType::OpenCode, {make("a", R"({"options":{"baseURL":"u"}})")});
    auto copy = sp::duplicate_provider(*state, AppType::OpenCode, "a", std::nullopt);
    ASSERT_TRUE(copy) << copy.error().to_string();
    EXPECT_EQ(copy->id, "a-copy-2");
    ASSERT_TRUE(copy->meta);
    EXPECT_EQ(copy->meta->live_config_managed, false);
    EXPECT_EQ(read_file(home() / ".config" / "opencode" / "opencode.json"), live);
}

TEST_F(Order, DuplicatedHermesProviderDropsItsSourceMarkers) {
    auto state = state_with(AppType::Hermes, {make("h", R"({"_br_source":"x","provider_key":"h","base_url":"u"})")});
    auto copy = sp::duplicate_provider(*state, AppType::Hermes, "h", std::nullopt);
    ASSERT_TRUE(copy) << copy.error().to_string();
    EXPECT_EQ(copy->settings_config.find("_br_source"), nullptr);
    EXPECT_EQ(copy->settings_config.find("provider_key"), nullptr);
    EXPECT_NE(copy->settings_config.find("base_url"), nullptr);
}

TEST_F(Order, SortOrderSetsKnownIdsSkipsUnknownOnesAndListingKeepsStoredOrder) {
    auto state = state_with(AppType::Claude, {make("b", "{}"), make("a", "{}")});
    auto r = sp::update_sort_order(*state, AppType::Claude, {{"a", 0}, {"ghost", 9}, {"b", 1}});
    ASSERT_TRUE(r);
    EXPECT_EQ(sort_in_db(*state, AppType::Claude, "a"), 0u);
    EXPECT_EQ(sort_in_db(*state, AppType::Claude, "b"), 1u);
    auto listed = sp::list_providers(*state, AppType::Claude);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // The order just stored: the state was read again under the change.
    EXPECT_EQ(listed->begin()->first, "a");
    auto none = sp::list_providers(*state, AppType::Gemini);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(sp::update_sort_order(*state, AppType::Gemini, {}));
}
