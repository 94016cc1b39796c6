/*
 * Pins the price tables, recharge and refund texts and legal pages to what the user is meant to
 * see, so a change of price, wording or order in the catalog has to be made here as well. Two
 * lookup helpers turn a model id into its row, and a third flattens the row's tiers into strings
 * that compare as one vector. The tests only read the catalog's constants and share no state, so
 * they can run in any order. Order is checked by position or by comparing whole vectors, since the
 * price tables are sequences of id and row rather than maps.
 */
#include "pavo_pricing_catalog/pricing_catalog.h"

#include <gtest/gtest.h>

#include <tuple>

#include <set>
#include <string>
#include <vector>

#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"

namespace pc = pavo_pricing_catalog;

namespace {

// A tier labelled 标准 at ¥0.36 becomes "标准=¥0.36". Joining both fields lets one vector comparison
// check labels, prices, their number and their order together.
std::vector<std::string> tier_texts(const pc::PriceRow& row) {
    std::vector<std::string> out;
    for (const pc::PriceTier& t : row.tiers) out.push_back(std::string(t.label) + "=" + std::string(t.price));
    return out;
}

// A null from the lookup is turned into an exception, which GoogleTest reports as a failure of the
// running test with the missing id in its message. The tests can therefore use the row without
// checking it.
const pc::PriceRow& ai(std::string_view id) {
    const pc::PriceRow* row = pc::find_price(pc::AI_MODEL_PRICES, id);
    if (row == nullptr) throw std::runtime_error("no row for " + std::string(id));
    return *row;
}

// The counterpart of ai() for the media table; an id is searched for only in the table its helper
// names.
const pc::PriceRow& media(std::string_view id) {
    const pc::PriceRow* row = pc::find_price(pc::MEDIA_MODEL_PRICES, id);
    if (row == nullptr) throw std::runtime_error("no row for " + std::string(id));
    return *row;
}

} // namespace

TEST(PricingCatalog, ChatPricesCoverExactlyTheSupportedModels) {
    // A set, so that a repeated id counts once. With each id known to be supported, a distinct
    // count equal to the number of model options means that no option is left without a price.
    std::set<std::string_view> priced;
    for (const auto& [id, row] : pc::AI_MODEL_PRICES) {
        priced.insert(id);
        EXPECT_TRUE(pavo_model_catalog::is_supported_model(id)) << id;
        EXPECT_EQ(row.unit, "每千 Token") << id;
        EXPECT_FALSE(row.tiers.empty()) << id;
    }
    EXPECT_EQ(priced.size(), pavo_model_catalog::MODEL_OPTIONS.size());
    // The ends of the table are pinned too, because rows have a fixed order that the set above
    // loses.
    EXPECT_EQ(pc::AI_MODEL_PRICES.front().first, "agnes-3.0-flash");
    EXPECT_EQ(pc::AI_MODEL_PRICES.back().first, "kimi-k2.7-code");
}

TEST(PricingCatalog, MediaPricesCoverTheThirteenMediaModelsInOrder) {
    const std::vector<std::string_view> ids = {
        "agnes-video-2.5-flash",           "doubao-seedance-2-5-260628",      "doubao-seedance-2-0-260128",
        "doubao-seedance-2-0-fast-260128", "kling/kling-v3-video-generation", "kling/kling-v3-omni-video-generation",
        "tencent-gl-music-3.0-clip",       "tencent-gl-music-3.0-pro",        "tencent-minimax-music-2.6",
        "tencent-minimax-music-3.0",       "doubao-seedream-5-0-260128",      "agnes-image-2.5-flash",
        "doubao-seedream-5-0-pro-260628",
    };
    // Fatal on purpose: the loop below indexes the table by the length of the expected list, and a
    // shorter table would be read past its end.
    ASSERT_EQ(pc::MEDIA_MODEL_PRICES.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(pc::MEDIA_MODEL_PRICES[i].first, ids[i]);
        EXPECT_FALSE(pc::MEDIA_MODEL_PRICES[i].second.tiers.empty()) << ids[i];
    }
}

TEST(PricingCatalog, TiersKeepTheirDisplayOrderAndExactPriceTexts) {
    // Prices are compared as text, not as numbers, so a dropped zero or a changed currency sign
    // fails. The tiers run by input length, with input before output inside each range.
    EXPECT_EQ(tier_texts(ai("qwen3.8-flash")),
              (std::vector<std::string>{"输入 0–32K=¥0.00028", "输出 0–32K=¥0.00112", "输入 32K–256K=¥0.00084",
                                        "输出 32K–256K=¥0.00336", "输入 256K–1M=¥0.00168", "输出 256K–1M=¥0.00672"}));
    EXPECT_EQ(tier_texts(ai("mimo-v2.6-pro")),
              (std::vector<std::string>{"输入（缓存命中）=¥0.000035", "输入（缓存未命中）=¥0.0042",
                                        "输出（含思维链）=¥0.0084"}));
    EXPECT_EQ(tier_texts(ai("doubao-seed-2-1-pro-260628")), (std::vector<std::string>{"输入=¥0.0084", "输出=¥0.042"}));
    EXPECT_EQ(tier_texts(media("tencent-minimax-music-2.6")), (std::vector<std::string>{"音乐生成=¥1.20"}));
    EXPECT_EQ(tier_texts(media("doubao-seedream-5-0-pro-260628")),
              (std::vector<std::string>{"标准=¥0.36", "高清=¥0.72"}));
    // These pairs of models share one price list. Changing the tiers of one without the other
    // fails here, even though the prices themselves are not spelled out.
    EXPECT_EQ(tier_texts(ai("kimi-k2.6")), tier_texts(ai("kimi-k2.7-code")));
    EXPECT_EQ(tier_texts(ai("glm-5.3")), tier_texts(ai("glm-5.3-flash")));
    EXPECT_FALSE(ai("glm-5.3").source_note.has_value());
    // The note is optional, and an empty optional never equals a string, so this checks both that
    // the note is there and what it says.
    EXPECT_EQ(ai("glm-5.3-flash").source_note, "按 Pavo 当前 GLM-5.3 同档价格接入。");
}

TEST(PricingCatalog, OptionalMembersArePresentExactlyWhereTheRowsSay) {
    for (std::string_view id : {"agnes-3.0-flash"}) {
        EXPECT_EQ(tier_texts(ai(id)), (std::vector<std::string>{"Pavo 平台价格=免费"}));
        // Compared with false rather than negated: the member is an optional bool, and an empty
        // one does not equal false. The row must say outright that the link is hidden.
        EXPECT_EQ(ai(id).show_source_link, false);
    }
    for (std::string_view id : {"agnes-video-2.5-flash", "agnes-image-2.5-flash"}) {
        EXPECT_EQ(tier_texts(media(id)), (std::vector<std::string>{"Pavo 平台价格=免费"}));
        EXPECT_EQ(media(id).show_source_link, false);
        EXPECT_EQ(media(id).unit, "用户自备 API Key");
    }
    // Rows without a source address must carry a note in its place.
    for (std::string_view id : {"tencent-gl-music-3.0-clip", "tencent-gl-music-3.0-pro", "tencent-minimax-music-2.6",
                                "tencent-minimax-music-3.0", "doubao-seedream-5-0-pro-260628"}) {
        EXPECT_FALSE(media(id).source_url.has_value()) << id;
        EXPECT_TRUE(media(id).source_note.has_value()) << id;
    }
    // Rows whose source is not offered as a link.
    std::vector<std::string_view> hidden;
    for (const auto& [id, row] : pc::AI_MODEL_PRICES) {
        // Only a member that is set counts as hiding the link, and the check inside allows no row
        // to set it to true. A row that shows its link leaves the member empty.
        if (row.show_source_link.has_value()) {
            EXPECT_FALSE(*row.show_source_link);
            hidden.push_back(id);
        }
    }
    // The whole list is compared in table order, so a further hidden row fails as surely as a
    // missing one.
    EXPECT_EQ(hidden, (std::vector<std::string_view>{"agnes-3.0-flash", "deepseek-v4-pro", "deepseek-flash",
                                                     "mimo-v2.6-pro", "mimo-v2.6-flash", "mimo-v2.6-pro-ultraspeed"}));
    EXPECT_EQ(ai("qwen3.8-max").source_url, pc::ALIBABA_PRICE_SOURCE);
    EXPECT_EQ(ai("mimo-v2.6-pro-ultraspeed").source_url, pc::MIMO_ULTRASPEED_SOURCE);
    EXPECT_EQ(media("doubao-seedream-5-0-260128").source_url, pc::VOLCENGINE_HOME_SOURCE);
    EXPECT_EQ(pc::PRICE_LAST_VERIFIED, "2026-09-22");
}

TEST(PricingCatalog, LegalPagesHaveTheirHeadingsAndParagraphCounts) {
    struct Expected {
        std::string_view key;
        // Each section is given as its heading and the number of its paragraphs; the wording is
        // left to the next test.
        std::string_view title;
        std::vector<std::pair<std::string_view, std::size_t>> sections;
    };
    const std::vector<Expected> pages = {
        {"privacy",
         "隐私与数据声明",
         {{"我们处理的信息", 4},
          {"处理目的与必要性", 2},
          {"受托处理与第三方服务", 2},
          {"保存、删除与安全", 2},
          {"用户权利", 2}}},
        {"ai", "AI 生成内容声明", {{"AI 身份与结果限制", 2}, {"生成合成内容标识", 2}, {"内容与权利责任", 2}}},
        {"service", "服务与付费规则", {{"价格与扣费", 2}, {"余额与充值", 2}, {"服务变化", 2}}},
        {"minor", "未成年人保护", {{"使用与监护", 2}, {"防沉迷与情感边界", 2}}},
    };
    // Pages and sections are walked by index in both lists, so the two sizes have to agree before
    // either loop starts.
    ASSERT_EQ(pc::SETTINGS_LEGAL_CONTENT.size(), pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto& [key, page] = pc::SETTINGS_LEGAL_CONTENT[p];
        EXPECT_EQ(key, pages[p].key);
        EXPECT_EQ(page.title, pages[p].title);
        ASSERT_EQ(page.sections.size(), pages[p].sections.size()) << key;
        for (std::size_t s = 0; s < page.sections.size(); ++s) {
            EXPECT_EQ(page.sections[s].heading, pages[p].sections[s].first);
            EXPECT_EQ(page.sections[s].paragraphs.size(), pages[p].sections[s].second) << page.sections[s].heading;
            for (std::string_view paragraph : page.sections[s].paragraphs) {
                // Measured with cp_length because size() counts UTF-8 bytes: thirty Chinese
                // characters already make 90 bytes, which would turn the lower limit into the
                // upper one.
                const std::size_t length = pavo_base::cp_length(paragraph);
                EXPECT_GE(length, 30u) << paragraph;
                EXPECT_LE(length, 90u) << paragraph;
            }
        }
    }
    // Fetched by key, where the loop above went by position.
    EXPECT_EQ(pc::find_legal_page(pc::SETTINGS_LEGAL_CONTENT, "minor")->subtitle,
              "Pavo 不是面向低龄儿童设计的陪伴产品。");
    EXPECT_EQ(pc::find_legal_page(pc::SETTINGS_LEGAL_CONTENT, "privacy")->subtitle,
              "说明 Pavo 会处理什么数据、为什么处理，以及用户如何行使权利。");
}

TEST(PricingCatalog, LegalPagesStateWhatTheUserIsPromised) {
    // (page, section heading, words one of its paragraphs must hold)
    const std::tuple<std::string_view, std::string_view, std::string_view> promises[] = {
        {"privacy", "我们处理的信息", "手机号"},
        {"privacy", "我们处理的信息", "账号状态"},
        {"privacy", "我们处理的信息", "不会显示或以明文记录你的密码"},
        {"privacy", "处理目的与必要性", "单独同意"},
        {"ai", "生成合成内容标识", "隐式标识"},
        {"service", "价格与扣费", "实际输入长度"},
        {"service", "价格与扣费", "推理内容计为输出 Token"},
        {"service", "价格与扣费", "绝不重复扣费"},
        {"service", "余额与充值", "不是押金"},
        {"service", "余额与充值", "不会自动续费"},
        {"minor", "使用与监护", "十四周岁"},
    };
    for (const auto& [key, heading, words] : promises) {
        const auto* page = pc::find_legal_page(pc::SETTINGS_LEGAL_CONTENT, key);
        ASSERT_TRUE(page) << key;
        bool found = false;
        // The words must stand whole inside one paragraph under the named heading. The rest of the
        // paragraph may be reworded freely, but moving the promise to another section fails.
        for (const auto& section : page->sections)
            if (section.heading == heading)
                for (std::string_view paragraph : section.paragraphs)
                    found = found || paragraph.find(words) != paragraph.npos;
        EXPECT_TRUE(found) << key << " / " << heading << ": " << words;
    }
}

TEST(PricingCatalog, TheRechargeNotesAndTheRefundFormReadAsTheUserIsTold) {
    // Adjacent literals are joined without a break, so where a line is split in the source has no
    // effect on the expected text. A space at a seam has to be written inside the quotes.
    const std::pair<std::string_view, std::string_view> recharge[] = {
        {"充值用途",
         "充值到账后的余额用于支付 Pavo 内的 AI 模型、Agent、Skill、图片、视频、音乐及其他按量服务。余额不产生"
         "利息，不可转让，也不能用于 Pavo 以外的交易。"},
        {"充值前确认",
         "充值前应核对 Pavo 账号、支付金额、到账余额、支付渠道以及本页的退款规则。不要向任何个人账户转账；以 "
         "Pavo 正式支付页面生成的订单为准。"},
        {"余额展示", "左侧账户栏和本页显示 AI 与媒体钱包的总余额。模型调用和媒体生成仍按各自实际成功用量结算。"},
        {"支付安全",
         "Pavo 当前不启用自动续费或自动扣款。不要向任何人提供短信验证码、支付密码、银行卡密码或完整 API Key。"},
        {"异常订单", "充值未到账、重复扣款或订单金额异常时，请保留微信支付订单号和 Pavo 绑定邮箱，通过微信公众号“Pavo "
                     "服务”提交人工核查。"},
    };
    ASSERT_EQ(pc::RECHARGE_NOTES.size(), std::size(recharge));
    for (std::size_t i = 0; i < std::size(recharge); ++i) EXPECT_EQ(pc::RECHARGE_NOTES[i], recharge[i]) << i;
    // Index 6 is the seventh rule, "7. 退款申请方式". Inserting a rule before it moves this index as
    // well as the numbers in the headings.
    EXPECT_EQ(
        pc::REFUND_RULES[6].second,
        "需要申请退款的用户，请在微信中搜索微信公众号“Pavo 服务”，进入公众号中的“Pavo退款申请”，根据页面要求提交："
        "Pavo "
        "绑定邮箱、联系手机号、对应充值订单、申请退款金额及退款原因。提交信息仅用于身份核验、退款审核及必要联系。");
}

TEST(PricingCatalog, NotesRulesSourcesAndChecklistKeepTheirOrder) {
    std::vector<std::string_view> headings;
    for (const auto& [heading, text] : pc::RECHARGE_NOTES) {
        headings.push_back(heading);
        EXPECT_FALSE(text.empty());
    }
    EXPECT_EQ(headings, (std::vector<std::string_view>{"充值用途", "充值前确认", "余额展示", "支付安全", "异常订单"}));
    // The vector is used again; without this the refund headings would follow the five recharge
    // headings and the comparison below would fail.
    headings.clear();
    for (const auto& [heading, text] : pc::REFUND_RULES) {
        headings.push_back(heading);
        EXPECT_FALSE(text.empty());
    }
    EXPECT_EQ(headings, (std::vector<std::string_view>{"1. 余额性质", "2. 已消费费用", "3. 未消费余额", "4. 赠送余额",
                                                       "5. 七日退款权利", "6. 任务失败处理", "7. 退款申请方式",
                                                       "8. 审核时间", "9. 原路退款", "10. 特殊情况", "11. 停止服务"}));
    std::vector<std::string_view> laws;
    for (const auto& [name, url] : pc::LEGAL_SOURCES) {
        laws.push_back(name);
        EXPECT_TRUE(url.starts_with("https://")) << name;
    }
    // The first and last names and the count are fixed here, while the order between them is left
    // open.
    EXPECT_EQ(laws.front(), "个人信息保护法");
    EXPECT_EQ(laws.back(), "预付式消费民事纠纷司法解释");
    EXPECT_EQ(laws.size(), 10u);
    std::vector<std::string> checklist;
    for (const pc::ComplianceItem& c : pc::COMPLIANCE_CHECKLIST) {
        // Status and item are joined with a space, so moving an item to another status has to be
        // recorded here as well.
        checklist.push_back(std::string(c.status) + " " + std::string(c.item));
        EXPECT_FALSE(c.note.empty());
    }
    EXPECT_EQ(checklist, (std::vector<std::string>{
                             "待填写 运营主体与联系信息", "待备案 APP 备案与许可", "待评估 算法备案与安全评估",
                             "待实现 生成内容双重标识", "阻断上线 全链路 HTTPS/TLS", "待实现 账号注销与个人信息权利",
                             "待建立 内容安全与投诉申诉", "待留档 数据治理材料", "待实现 未成年人和拟人化互动保护",
                             "待确认 价格、支付、退款与发票"}));
}
