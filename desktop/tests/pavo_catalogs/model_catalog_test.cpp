/*
 * Pins the model catalog's constant tables and the functions that turn free text into a model id
 * or a label. The tables are checked first, for order, matching positions and unique keys, because
 * the lookups rest on them. Text then goes through normalize_model, which gives a supported id or
 * falls back to the default, and display_model_name gives the label of that result. A change to
 * the model list therefore shows up in several tests at once.
 */
#include "pavo_model_catalog/model_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pavo_base/value.h"

namespace mc = pavo_model_catalog;

namespace {

// Copies the keys in table order, duplicates included, so that callers can check both positions
// and uniqueness.
std::vector<std::string> keys_of(std::span<const mc::Entry> map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map) out.emplace_back(k);
    return out;
}

} // namespace

TEST(ModelCatalog, CategoriesListTheFifteenModelsInMenuOrder) {
    // Fatal on a mismatch, because the lines below index both categories.
    ASSERT_EQ(mc::MODEL_CATEGORIES.size(), 2u);
    EXPECT_EQ(mc::MODEL_CATEGORIES[0].label, "全模态");
    EXPECT_EQ(mc::MODEL_CATEGORIES[1].label, "推理");
    const std::vector<std::string_view> expected = {
        "glm-5.3-flash",
        "agnes-3.0-flash",
        "doubao-seed-2-1-pro-260628",
        "doubao-seed-2-1-turbo-260628",
        "qwen3.8-max",
        "qwen3.8-flash",
        "mimo-v2.6-flash",
        "deepseek-v4-pro",
        "deepseek-flash",
        "mimo-v2.6-pro",
        "mimo-v2.6-pro-ultraspeed",
        "glm-5.3",
        "kimi-k3",
        "kimi-k2.6",
        "kimi-k2.7-code",
    };
    EXPECT_EQ(std::vector<std::string_view>(mc::MODEL_OPTIONS.begin(), mc::MODEL_OPTIONS.end()), expected);
    EXPECT_EQ(mc::MODEL_CATEGORIES[0].model_ids.size(), 7u);
    // The default leads the second category; with seven models in the first, it is the eighth
    // option, deepseek-v4-pro.
    EXPECT_EQ(mc::MODEL_CATEGORIES[1].model_ids.front(), mc::DEFAULT_MODEL);
    EXPECT_EQ(std::set<std::string_view>(expected.begin(), expected.end()).size(), expected.size());
}

TEST(ModelCatalog, LabelsAreTheIdsSaveThreeAndMapBackToTheirIds) {
    // These sizes must hold before the loop, which reads the tables with one shared index:
    // position i has to mean the same model in each of them.
    ASSERT_EQ(mc::MODEL_DISPLAY_NAMES.size(), mc::MODEL_OPTIONS.size());
    ASSERT_EQ(mc::MODEL_DISPLAY_OPTIONS.size(), mc::MODEL_OPTIONS.size());
    std::set<std::string_view> labels;
    for (std::size_t i = 0; i < mc::MODEL_OPTIONS.size(); ++i) {
        const std::string_view id = mc::MODEL_OPTIONS[i];
        EXPECT_EQ(mc::MODEL_DISPLAY_NAMES[i].first, id);
        EXPECT_EQ(mc::MODEL_DISPLAY_OPTIONS[i], mc::MODEL_DISPLAY_NAMES[i].second);
        EXPECT_EQ(mc::MODEL_DISPLAY_TO_ID[i].first, mc::MODEL_DISPLAY_OPTIONS[i]);
        EXPECT_EQ(mc::MODEL_DISPLAY_TO_ID[i].second, id);
        labels.insert(mc::MODEL_DISPLAY_OPTIONS[i]);
    }
    // A set drops repeats, so equal sizes mean no two models share a label; otherwise a label
    // could not lead back to one id.
    EXPECT_EQ(labels.size(), mc::MODEL_OPTIONS.size());
    EXPECT_EQ(mc::lookup(mc::MODEL_DISPLAY_NAMES, "agnes-3.0-flash"), "Agnes 3.0 Flash");
    EXPECT_EQ(mc::lookup(mc::MODEL_DISPLAY_NAMES, "doubao-seed-2-1-pro-260628"), "doubao-seed-2-1-pro");
    EXPECT_EQ(mc::lookup(mc::MODEL_DISPLAY_NAMES, "doubao-seed-2-1-turbo-260628"), "doubao-seed-2-1-turbo");
    EXPECT_EQ(mc::lookup(mc::MODEL_DISPLAY_NAMES, "kimi-k3"), "kimi-k3");
}

TEST(ModelCatalog, AliasTableIsTheFixedAliasesWithTheLabelsAppended) {
    const std::vector<std::string> keys = keys_of(mc::MODEL_ALIASES);
    // 41 fixed aliases plus 11 appended labels make 52. The catalog has 15 labels; the two doubao
    // and two qwen ones are not in the appended tail, and doubao-seed-2-1-turbo already stands at
    // index 40, the last fixed place. Adding a model or alias shifts these numbers.
    ASSERT_EQ(keys.size(), 52u);
    EXPECT_EQ(keys.front(), "agnes-2.5-flash");
    EXPECT_EQ(keys[40], "doubao-seed-2-1-turbo");
    const std::vector<std::string> appended(keys.begin() + 41, keys.end());
    EXPECT_EQ(appended,
              (std::vector<std::string>{"glm-5.3-flash", "Agnes 3.0 Flash", "mimo-v2.6-flash", "deepseek-v4-pro",
                                        "deepseek-flash", "mimo-v2.6-pro", "mimo-v2.6-pro-ultraspeed", "glm-5.3",
                                        "kimi-k3", "kimi-k2.6", "kimi-k2.7-code"}));
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    for (const auto& [alias, target] : mc::MODEL_ALIASES) EXPECT_TRUE(mc::is_supported_model(target)) << alias;
}

TEST(ModelCatalog, NormalizeMapsNamesOntoSupportedIds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "deepseek-v4-pro"},
        {"   \t\u3000", "deepseek-v4-pro"},
        {" GLM-5.2 \n", "glm-5.3"},
        {"GLM-5.3", "glm-5.3"},
        {"Qwen3.8-Max", "qwen3.8-max"},
        {"QWEN3.8-MAX", "deepseek-v4-pro"}, // no case folding
        {"Kimi-k3", "deepseek-v4-pro"},
        {"Kimi", "kimi-k2.6"},
        {"Qwen", "qwen3.8-flash"},
        {"DeepSeek", "deepseek-v4-pro"},
        {"Agnes 3.0 Flash", "agnes-3.0-flash"},
        {"agnes 3.0 flash", "deepseek-v4-pro"},
        {"doubao-seed-2-1-pro", "doubao-seed-2-1-pro-260628"},
        {"kimi-k2.7-code", "kimi-k2.7-code"},
        {"gpt-5", "deepseek-v4-pro"},
        {"\u00a0mimo-v2.5\u2003", "mimo-v2.6-flash"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(mc::normalize_model(input), expected) << input;
    // A supported id maps to itself, so normalising a second time changes nothing.
    for (std::string_view id : mc::MODEL_OPTIONS) EXPECT_EQ(mc::normalize_model(id), id);
}

TEST(ModelCatalog, NormalizeTakesAnyText) {
    // Text that looks like a number, a boolean or null gets no special reading and ends at the
    // default like other unknown names.
    for (const char* text : {"", "false", "0", "5.3", "null"})
        EXPECT_EQ(mc::normalize_model(text), "deepseek-v4-pro") << text;
    EXPECT_EQ(mc::normalize_model(std::string(" Kimi-K3 ")), "kimi-k3");
    EXPECT_EQ(mc::normalize_model(std::string_view(" Kimi-K3 ")), "kimi-k3");
}

TEST(ModelCatalog, DisplayNameIsTheLabelOfTheNormalisedModel) {
    // Two steps: the alias leads to doubao-seed-2-1-turbo-260628, whose label leaves off the final
    // number. An unknown name shows the default's label, not the text that was passed in.
    EXPECT_EQ(mc::display_model_name("doubao-seed-2.1-turbo"), "doubao-seed-2-1-turbo");
    EXPECT_EQ(mc::display_model_name("agnes-2.5-flash"), "Agnes 3.0 Flash");
    EXPECT_EQ(mc::display_model_name("not-a-model"), "deepseek-v4-pro");
    EXPECT_EQ(mc::display_model_name(""), "deepseek-v4-pro");
    EXPECT_EQ(mc::display_model_name("Doubao Seed 2.1 Pro"), "doubao-seed-2-1-pro");
}
