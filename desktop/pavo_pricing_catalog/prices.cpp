// The price rows. Prices are texts with the "¥" sign, shown exactly as written.
#include "pavo_pricing_catalog/pricing_catalog.h"

namespace pavo_pricing_catalog {

namespace {

// The scale of every chat price below: "¥0.0084" per thousand tokens is ¥8.4 per million, so a
// figure quoted per million has to be divided by 1000 before it goes into a row.
constexpr std::string_view kPerThousandTokens = "每千 Token";
constexpr std::string_view kAgnesHome = "https://www.agnes-ai.cn/";
constexpr std::string_view kAgnesVideoDocs = "https://www.agnes-ai.cn/docs/video";
constexpr std::string_view kMimoNote = "MiMo V2.6 沿用 V2.5 API 定价。";
constexpr std::string_view kTencentMusicNote = "按 Pavo 腾讯云音乐路由的成功生成次数计费。";
constexpr std::string_view kKlingNote = "当前 Pavo NewAPI 渠道仅开放 1080p 有声规格。";

// Shared by the three rows whose users bring their own key. The price is a word, not an amount, so
// code reading tiers cannot count on finding a number.
constexpr PriceTier kFree[] = {{"Pavo 平台价格", "免费"}};

// Chat models.
constexpr PriceTier kDoubaoPro[] = {{"输入", "¥0.0084"}, {"输出", "¥0.042"}};
constexpr PriceTier kDoubaoTurbo[] = {{"输入", "¥0.0042"}, {"输出", "¥0.021"}};
constexpr PriceTier kQwenMax[] = {{"输入", "¥0.0168"}, {"输出（含思维链）", "¥0.0504"}};
// Three length bands, each an input step followed by its output step. Within each band the output
// costs four times the input, for example 0.00028 × 4 = 0.00112.
constexpr PriceTier kQwenFlash[] = {
    {"输入 0–32K", "¥0.00028"},    {"输出 0–32K", "¥0.00112"},   {"输入 32K–256K", "¥0.00084"},
    {"输出 32K–256K", "¥0.00336"}, {"输入 256K–1M", "¥0.00168"}, {"输出 256K–1M", "¥0.00672"},
};
constexpr PriceTier kDeepseekPro[] = {
    {"输入（缓存命中）", "¥0.00042"}, {"输入（缓存未命中）", "¥0.0126"}, {"输出（含思维链）", "¥0.0378"}};
// Each step is a third of the matching one in kDeepseekPro: 0.0126 / 3 = 0.0042 for uncached
// input.
constexpr PriceTier kDeepseekFlash[] = {
    {"输入（缓存命中）", "¥0.00014"}, {"输入（缓存未命中）", "¥0.0042"}, {"输出（含思维链）", "¥0.0126"}};
// The cached price needs all six decimals; rounded to four it would read as zero.
constexpr PriceTier kMimoPro[] = {
    {"输入（缓存命中）", "¥0.000035"}, {"输入（缓存未命中）", "¥0.0042"}, {"输出（含思维链）", "¥0.0084"}};
constexpr PriceTier kMimoFlash[] = {
    {"输入（缓存命中）", "¥0.000028"}, {"输入（缓存未命中）", "¥0.0014"}, {"输出（含思维链）", "¥0.0028"}};
// Ten times kMimoPro in each step, for example 0.0042 × 10 = 0.042.
constexpr PriceTier kMimoUltraspeed[] = {
    {"输入（缓存命中）", "¥0.00035"}, {"输入（缓存未命中）", "¥0.042"}, {"输出（含思维链）", "¥0.084"}};
// Used by both "glm-5.3" and "glm-5.3-flash", so an edit here changes two rows.
constexpr PriceTier kGlm[] = {{"输入", "¥0.0112"}, {"输出（含思维链）", "¥0.0392"}};
constexpr PriceTier kKimiK3[] = {{"输入", "¥0.028"}, {"输出（含思维链）", "¥0.14"}};
// Used by both "kimi-k2.6" and "kimi-k2.7-code"; giving them different prices takes a second
// array.
constexpr PriceTier kKimiK26[] = {{"输入", "¥0.0091"}, {"输出（含思维链）", "¥0.0378"}};

// Media models.
constexpr PriceTier kSeedance25[] = {{"统一价格", "¥0.084"}};
// The step with a reference video is the cheaper one, so the order of the two labels matters when
// editing.
constexpr PriceTier kSeedance20[] = {{"含参考视频输入", "¥0.0336"}, {"无视频输入", "¥0.0552"}};
constexpr PriceTier kSeedance20Fast[] = {{"含参考视频输入", "¥0.0264"}, {"无视频输入", "¥0.0444"}};
constexpr PriceTier kKling[] = {{"1080p 有声", "¥1.44"}};
constexpr PriceTier kGlMusicClip[] = {{"音乐生成", "¥0.36"}};
constexpr PriceTier kGlMusicPro[] = {{"音乐生成", "¥0.72"}};
constexpr PriceTier kMinimaxMusic[] = {{"音乐生成", "¥1.20"}};
constexpr PriceTier kSeedream50[] = {{"文生图 / 图生图", "¥0.264"}};
// Two quality steps of one model id, the second at twice the first.
constexpr PriceTier kSeedream50Pro[] = {{"标准", "¥0.36"}, {"高清", "¥0.72"}};

} // namespace

// The order differs from MODEL_OPTIONS, which begins with "glm-5.3-flash", so rows must be matched
// by id, as find_price() does, and not by index. The members of a row are positional: a row that
// sets show_source_link without a note has to write std::nullopt in the note's place, and members
// left off the end stay absent. Too many rows fail to compile, but with too few the array ends in
// entries with an empty id.
constinit const std::array<ModelPrice, 15> AI_MODEL_PRICES = {{
    {"agnes-3.0-flash",
     {"Agnes AI 中国", kPerThousandTokens, kFree, kAgnesHome,
      "使用用户自行配置的 Agnes API Key，不从 Pavo AI 模型余额扣费。", false}},
    {"doubao-seed-2-1-pro-260628", {"火山引擎", kPerThousandTokens, kDoubaoPro, VOLCENGINE_PRICE_SOURCE}},
    {"doubao-seed-2-1-turbo-260628", {"火山引擎", kPerThousandTokens, kDoubaoTurbo, VOLCENGINE_PRICE_SOURCE}},
    {"qwen3.8-max", {"阿里云百炼", kPerThousandTokens, kQwenMax, ALIBABA_PRICE_SOURCE}},
    {"qwen3.8-flash", {"阿里云百炼", kPerThousandTokens, kQwenFlash, ALIBABA_PRICE_SOURCE}},
    {"deepseek-v4-pro",
     {"DeepSeek 官方", kPerThousandTokens, kDeepseekPro, DEEPSEEK_PRICE_SOURCE, std::nullopt, false}},
    {"deepseek-flash",
     {"DeepSeek 官方", kPerThousandTokens, kDeepseekFlash, DEEPSEEK_PRICE_SOURCE, std::nullopt, false}},
    {"mimo-v2.6-pro", {"小米 MiMo 官方", kPerThousandTokens, kMimoPro, MIMO_PRICE_SOURCE, kMimoNote, false}},
    {"mimo-v2.6-flash", {"小米 MiMo 官方", kPerThousandTokens, kMimoFlash, MIMO_PRICE_SOURCE, kMimoNote, false}},
    {"mimo-v2.6-pro-ultraspeed",
     {"小米 MiMo 官方", kPerThousandTokens, kMimoUltraspeed, MIMO_ULTRASPEED_SOURCE, std::nullopt, false}},
    {"glm-5.3", {"阿里云百炼", kPerThousandTokens, kGlm, ALIBABA_PRICE_SOURCE}},
    {"glm-5.3-flash",
     {"阿里云百炼", kPerThousandTokens, kGlm, ALIBABA_PRICE_SOURCE, "按 Pavo 当前 GLM-5.3 同档价格接入。"}},
    {"kimi-k3", {"阿里云百炼", kPerThousandTokens, kKimiK3, ALIBABA_PRICE_SOURCE}},
    {"kimi-k2.6", {"阿里云百炼", kPerThousandTokens, kKimiK26, ALIBABA_PRICE_SOURCE}},
    {"kimi-k2.7-code", {"阿里云百炼", kPerThousandTokens, kKimiK26, ALIBABA_PRICE_SOURCE}},
}};

// The unit changes from row to row (video tokens, seconds, songs, images), so prices compare only
// between rows of the same unit. The Seedance 2.5 figure follows from its note: 70 × 1.2 = 84 yuan
// per million tokens, which is ¥0.084 per thousand. The tiers are spans into the arrays above,
// which live as long as the program, so the rows own nothing.
constinit const std::array<ModelPrice, 13> MEDIA_MODEL_PRICES = {{
    {"agnes-video-2.5-flash",
     {"Agnes AI 中国", "用户自备 API Key", kFree, kAgnesVideoDocs,
      "使用用户自行配置的 Agnes API Key，不从 Pavo 媒体模型余额扣费。", false}},
    {"doubao-seedance-2-5-260628",
     {"火山引擎", "每千视频 Token", kSeedance25, VOLCENGINE_PRICE_SOURCE,
      "按 70 元/百万视频 Token 的基础价乘以 1.2；不区分 480P/720P，也不区分是否包含视频输入。"}},
    {"doubao-seedance-2-0-260128", {"火山引擎", "每千视频 Token", kSeedance20, VOLCENGINE_PRICE_SOURCE}},
    {"doubao-seedance-2-0-fast-260128", {"火山引擎", "每千视频 Token", kSeedance20Fast, VOLCENGINE_PRICE_SOURCE}},
    {"kling/kling-v3-video-generation", {"阿里云百炼 · NewAPI", "每秒成片", kKling, ALIBABA_PRICE_SOURCE, kKlingNote}},
    {"kling/kling-v3-omni-video-generation",
     {"阿里云百炼 · NewAPI", "每秒成片", kKling, ALIBABA_PRICE_SOURCE, kKlingNote}},
    {"tencent-gl-music-3.0-clip", {"腾讯云", "每次成功生成", kGlMusicClip, std::nullopt, kTencentMusicNote}},
    {"tencent-gl-music-3.0-pro", {"腾讯云", "每次成功生成", kGlMusicPro, std::nullopt, kTencentMusicNote}},
    {"tencent-minimax-music-2.6", {"腾讯云", "每次成功生成", kMinimaxMusic, std::nullopt, kTencentMusicNote}},
    {"tencent-minimax-music-3.0",
     {"腾讯云", "每次成功生成", kMinimaxMusic, std::nullopt, "最终用户价格为 1.20 元/次成功生成。"}},
    {"doubao-seedream-5-0-260128", {"火山引擎", "每张成功生成图片", kSeedream50, VOLCENGINE_HOME_SOURCE}},
    {"agnes-image-2.5-flash",
     {"Agnes AI 中国", "用户自备 API Key", kFree, kAgnesHome,
      "使用用户自行配置的 Agnes API Key，不从 Pavo 媒体模型余额扣费。", false}},
    {"doubao-seedream-5-0-pro-260628",
     {"火山引擎 · Pavo 双规格路由", "每张成功生成图片", kSeedream50Pro, std::nullopt,
      "标准与高清是 Pavo 在 NewAPI 中配置的两个真实计费路由。"}},
}};

} // namespace pavo_pricing_catalog
