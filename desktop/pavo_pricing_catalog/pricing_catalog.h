// Display prices and the settings page's legal texts.
//
// Data only: fixed tables, constant-initialised (safe to read from any thread
// and during static initialisation), no functions with behaviour, no files.
// The prices are what users are shown; wallet, billing and model routing never
// read them, so changing a row here changes no charge.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace pavo_pricing_catalog {

// One price step: a label ("输入", "输出（含思维链）", ...) and its price text, shown
// as written ("¥1.20" keeps its trailing zero).
struct PriceTier {
    std::string_view label;
    std::string_view price;
};

// Where a price comes from is recorded in `provider`, `source_url`,
// `source_note` and `show_source_link`; the settings page shows only `unit`
// and `tiers`. Absent optional members are absent keys of the row.
struct PriceRow {
    std::string_view provider;
    std::string_view unit;
    std::span<const PriceTier> tiers;
    std::optional<std::string_view> source_url;
    std::optional<std::string_view> source_note;
    // false marks a row whose source address is not offered as a link.
    std::optional<bool> show_source_link;
};

// (model id, price row), in display order.
using ModelPrice = std::pair<std::string_view, PriceRow>;

// Public price and product pages of the upstream providers.
inline constexpr std::string_view ALIBABA_PRICE_SOURCE = "https://help.aliyun.com/zh/model-studio/models";
inline constexpr std::string_view DEEPSEEK_PRICE_SOURCE = "https://api-docs.deepseek.com/zh-cn/quick_start/pricing";
inline constexpr std::string_view VOLCENGINE_PRICE_SOURCE = "https://www.volcengine.com/docs/82379/1544106";
inline constexpr std::string_view VOLCENGINE_HOME_SOURCE = "https://www.volcengine.com/";
inline constexpr std::string_view MIMO_PRICE_SOURCE = "https://platform.xiaomimimo.com/#/docs/pricing";
inline constexpr std::string_view MIMO_ULTRASPEED_SOURCE =
    "https://platform.xiaomimimo.com/#/docs/pricing/mimo-v2.6-pro-ultraspeed";

// One row per supported chat model id (pavo_model_catalog::MODEL_OPTIONS).
extern const std::array<ModelPrice, 15> AI_MODEL_PRICES;
// One row per media model id of the media-model catalog.
extern const std::array<ModelPrice, 13> MEDIA_MODEL_PRICES;

// The date on which the prices were last checked against the providers.
inline constexpr std::string_view PRICE_LAST_VERIFIED = "2026-09-22";

// (name, address of the official publication) of the laws, regulations and
// official systems the legal and compliance texts rest on.
using LegalSource = std::pair<std::string_view, std::string_view>;
extern const std::array<LegalSource, 10> LEGAL_SOURCES;

struct LegalSection {
    std::string_view heading;
    std::span<const std::string_view> paragraphs;
};

struct LegalPage {
    std::string_view title;
    std::string_view subtitle;
    std::span<const LegalSection> sections;
};

// (page key, page): "privacy", "ai", "service", "minor".
using LegalPageEntry = std::pair<std::string_view, LegalPage>;
extern const std::array<LegalPageEntry, 4> SETTINGS_LEGAL_CONTENT;

// An open compliance task of the operator.
struct ComplianceItem {
    std::string_view status;
    std::string_view item;
    std::string_view note;
};
extern const std::array<ComplianceItem, 10> COMPLIANCE_CHECKLIST;

// (heading, text) notes of the recharge section and rules of the refund section.
using Note = std::pair<std::string_view, std::string_view>;
extern const std::array<Note, 5> RECHARGE_NOTES;
extern const std::array<Note, 11> REFUND_RULES;

// The row of `model_id` in one of the price tables, or nullptr.
constexpr const PriceRow* find_price(std::span<const ModelPrice> table, std::string_view model_id) {
    for (const ModelPrice& entry : table) {
        if (entry.first == model_id) return &entry.second;
    }
    return nullptr;
}

// The page of `key` in SETTINGS_LEGAL_CONTENT, or nullptr.
constexpr const LegalPage* find_legal_page(std::span<const LegalPageEntry> pages, std::string_view key) {
    for (const LegalPageEntry& entry : pages) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

} // namespace pavo_pricing_catalog
