#include "cli/tui/provider_form/usage.h"

#include <cmath>
#include <limits>

#include "cli/commands/provider_usage_query.h"
#include "cli/base/i18n.h"
#include "services/subscription/vendors.h"
#include "text/text.h"

namespace brindle::cli::tui::provider_form {

using base::i18n::tr;
using json::Value;
namespace uq = commands::provider_usage_query;

namespace {

using text::trimmed;

using text::ascii_lower;

// A pasted key or address on one line: its line breaks taken out.
std::string single_line(const std::string& s) {
    std::string out;
    for (char c : trimmed(s))
        if (c != '\n' && c != '\r') out += c;
    return trimmed(out);
}

constexpr std::string_view kHeaderFirstLine = "// 支持的变量\n";

const char* const kTemplateTypes[] = {"custom", "general", "newapi", "github_copilot", "token_plan", "balance"};

void clamp_cursor(UsageSection& s) {
    const auto n = usage_fields(s).size();
    s.cursor = n == 0 ? 0 : std::min(s.cursor, n - 1);
}

} // namespace

std::string usage_variables_header(const std::string& form_base_url) {
    // The key itself is never written into the script: it is named by its variable only.
    return std::string(kHeaderFirstLine) + "// {{baseUrl}}\n// =\n// " + single_line(form_base_url) +
           "\n// {{apiKey}}\n// =\n// \n\n";
}

void refresh_variables_header(UsageSection& s, const std::string& form_base_url) {
    if (s.kind != 0 || !s.script.starts_with(kHeaderFirstLine)) return;
    std::size_t end = 0;
    for (int breaks = 0; breaks < 8; ++breaks) {
        const auto at = s.script.find('\n', end);
        if (at == std::string::npos) return;
        end = at + 1;
    }
    std::string script = usage_variables_header(form_base_url) + s.script.substr(end);
    if (script == s.script) return;
    s.script = std::move(script);
    s.touched = true;
}

UsageSection::UsageSection() : timeout("10"), interval("5") {
    script = uq::kGeneralTemplateCode;
}

terminal::text_edit::TextInput* UsageSection::input(int field) {
    return const_cast<terminal::text_edit::TextInput*>(static_cast<const UsageSection*>(this)->input(field));
}

const terminal::text_edit::TextInput* UsageSection::input(int field) const {
    switch (field) {
        case kUsageApiKey: return &api_key;
        case kUsageBaseUrl: return &base_url;
        case kUsageAccessToken: return &access_token;
        case kUsageUserId: return &user_id;
        case kUsageTimeout: return &timeout;
        case kUsageInterval: return &interval;
        default: return nullptr;
    }
}

std::string UsageSection::value_text(int field) const {
    std::string v;
    switch (field) {
        case kUsageEnabled: return enabled ? "[✓]" : "[ ]";
        case kUsageTemplate: return usage_template_label(kind);
        case kUsageCodingPlan: v = coding_plan; break;
        case kUsageScript: return tr("open", "打开");
        default:
            if (const auto* in = input(field)) v = in->text;
            // Secrets are not shown while the field is not being edited.
            if ((field == kUsageApiKey || field == kUsageAccessToken) && !trimmed(v).empty()) return "[redacted]";
    }
    return trimmed(v).empty() ? "N/A" : v;
}

std::vector<int> usage_fields(const UsageSection& s) {
    if (!s.enabled) return {kUsageEnabled};
    std::vector<int> out{kUsageEnabled, kUsageTemplate};
    switch (s.kind) {
        case 1:
            out.insert(out.end(), {kUsageApiKey, kUsageBaseUrl, kUsageTimeout, kUsageInterval, kUsageScript});
            break;
        case 2:
            out.insert(out.end(),
                       {kUsageBaseUrl, kUsageAccessToken, kUsageUserId, kUsageTimeout, kUsageInterval, kUsageScript});
            break;
        case 3: out.insert(out.end(), {kUsageTimeout, kUsageInterval}); break;
        case 4: out.insert(out.end(), {kUsageCodingPlan, kUsageTimeout, kUsageInterval}); break;
        default: out.insert(out.end(), {kUsageTimeout, kUsageInterval, kUsageScript}); break;
    }
    return out;
}

std::string usage_template_id(int kind) {
    return kTemplateTypes[std::clamp(kind, 0, 5)];
}

std::string usage_template_label(int kind) {
    switch (kind) {
        case 0: return tr("Custom", "自定义");
        case 1: return tr("General", "通用模板");
        case 2: return "NewAPI";
        case 3: return "GitHub Copilot";
        case 4: return "Token Plan";
        default: return tr("Official", "官方");
    }
}

std::string usage_field_label(const UsageSection& s, int field) {
    const std::string optional = s.kind == 1 ? tr(" (optional)", "（可选）") : std::string();
    switch (field) {
        case kUsageEnabled: return tr("Enable usage query", "启用用量查询");
        case kUsageTemplate: return tr("Preset template", "预设模板");
        case kUsageApiKey: return "API Key" + optional;
        case kUsageBaseUrl: return tr("Base URL", "API 请求地址") + optional;
        case kUsageAccessToken: return tr("Access Token", "访问令牌（在个人安全设置里获取）");
        case kUsageUserId: return tr("User ID", "用户 ID");
        case kUsageTimeout: return tr("Timeout (seconds)", "超时时间（秒）");
        case kUsageInterval:
            return tr("Auto query interval (minutes, 0 to disable)", "自动查询间隔（分钟，0 表示不自动查询）");
        case kUsageCodingPlan: return tr("Coding Plan Provider", "Coding Plan 供应商");
        default: return tr("Extractor Code", "提取器代码");
    }
}

std::vector<int> usage_template_choices() {
    return {0, 1, 2, 5};
}

void apply_usage_template(UsageSection& s, int kind, const std::string& form_base_url) {
    s.kind = kind;
    auto clear_all = [&] {
        s.api_key.set_text("");
        s.base_url.set_text("");
        s.access_token.set_text("");
        s.user_id.set_text("");
    };
    switch (kind) {
        case 0:
            // The key itself is never written into the script: it is named by its variable only.
            s.script = usage_variables_header(form_base_url) + uq::kDefaultCustomScript;
            clear_all();
            break;
        case 1:
            s.script = uq::kGeneralTemplateCode;
            s.access_token.set_text("");
            s.user_id.set_text("");
            break;
        case 2:
            s.script = uq::kNewApiTemplateCode;
            s.api_key.set_text("");
            break;
        case 4:
            s.script.clear();
            clear_all();
            if (trimmed(s.coding_plan).empty()) s.coding_plan = "kimi";
            break;
        default:
            s.script.clear();
            clear_all();
            break;
    }
    clamp_cursor(s);
}

void auto_select_usage_template(UsageSection& s, bool stored_script, const std::optional<std::string>& provider_type,
                                const std::string& form_base_url) {
    if (s.touched || stored_script) return;
    const int kind = provider_type == std::string("github_copilot") ? 3 : is_balance_host(form_base_url) ? 5 : 1;
    apply_usage_template(s, kind, form_base_url);
    if (auto vendor = coding_plan_vendor(form_base_url)) s.coding_plan = *vendor;
}

void fill_usage_section(UsageSection& s, const core::UsageScript& u, const std::string& form_base_url) {
    s.enabled = u.enabled;
    s.timeout.set_text(u.timeout ? std::to_string(*u.timeout) : "10");
    s.interval.set_text(u.auto_query_interval ? std::to_string(*u.auto_query_interval) : "5");
    if (u.api_key) s.api_key.set_text(*u.api_key);
    if (u.base_url) s.base_url.set_text(*u.base_url);
    if (u.access_token) s.access_token.set_text(*u.access_token);
    if (u.user_id) s.user_id.set_text(*u.user_id);
    if (u.coding_plan_provider) s.coding_plan = *u.coding_plan_provider;
    else if (auto vendor = coding_plan_vendor(form_base_url)) s.coding_plan = *vendor;
    s.script = u.code;
    const bool newapi_creds = u.access_token || u.user_id;
    const std::string t = u.template_type.value_or("");
    if (t == "custom") s.kind = 0;
    else if (t == "general") s.kind = 1;
    else if (t == "balance") s.kind = 5;
    else if (t == "token_plan") s.kind = 4;
    else if (t == "github_copilot") s.kind = 3;
    else if (t == "newapi") s.kind = 2;
    else if (newapi_creds) s.kind = 2;
    else if (!u.api_key && !u.base_url) s.kind = is_balance_host(form_base_url) ? 5 : 1;
    else s.kind = 1;
}

std::uint64_t parse_usage_query_number(const std::string& text, std::uint64_t fallback, bool clamp) {
    const std::string t = trimmed(text);
    if (t.empty()) return fallback;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return fallback;
    double f = std::floor(v);
    if (f < 0) return 0;
    if (clamp && f >= 1440) return 1440;
    if (f >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(f);
}

std::optional<Value> usage_script_json(const UsageSection& s, bool stored_script) {
    if (!stored_script && !s.enabled && !s.touched) return std::nullopt;
    json::Object o;
    o.insert_or_assign("enabled", Value(s.enabled));
    o.insert_or_assign("language", Value("javascript"));
    o.insert_or_assign("code", Value(s.script));
    o.insert_or_assign("timeout",
                       Value(static_cast<std::uint64_t>(parse_usage_query_number(s.timeout.text, 10, false))));
    o.insert_or_assign("templateType", Value(usage_template_id(s.kind)));
    o.insert_or_assign("autoQueryInterval",
                       Value(static_cast<std::uint64_t>(parse_usage_query_number(s.interval.text, 0, true))));
    auto put = [&](const char* key, const std::string& text) {
        const std::string t = trimmed(text);
        if (!t.empty()) o.insert_or_assign(key, Value(t));
    };
    if (s.kind == 1) {
        put("apiKey", s.api_key.text);
        put("baseUrl", s.base_url.text);
    } else if (s.kind == 2) {
        put("baseUrl", s.base_url.text);
        put("accessToken", s.access_token.text);
        put("userId", s.user_id.text);
    } else if (s.kind == 4) {
        put("codingPlanProvider", s.coding_plan);
    }
    return Value(std::move(o));
}

std::optional<std::string> check_usage_section(const UsageSection& s) {
    if (!s.enabled || s.kind == 3 || s.kind == 4 || s.kind == 5) return std::nullopt;
    if (trimmed(s.script).empty()) return tr("Script configuration cannot be empty", "脚本配置不能为空");
    if (s.script.find("return") == std::string::npos)
        return tr("Script must contain return statement", "脚本必须包含 return 语句");
    return std::nullopt;
}

std::vector<std::string> usage_script_help() {
    return {tr("Configuration format:", "配置格式："),
            "({",
            "  request: {",
            "    url: \"{{baseUrl}}/api/usage\",",
            "    method: \"POST\",",
            "    headers: {",
            "      \"Authorization\": \"Bearer {{apiKey}}\",",
            "      \"User-Agent\": \"brindle/1.0\"",
            "    }",
            "  },",
            "  extractor: function(response) {",
            "    return {",
            "      isValid: !response.error,",
            "      remaining: response.balance,",
            "      unit: \"USD\"",
            "    };",
            "  }",
            "})",
            "",
            tr("Extractor return format (all fields optional):", "提取器返回格式（所有字段均为可选）："),
            tr("• isValid: Boolean, whether plan is valid", "• isValid: 布尔值，套餐是否有效"),
            tr("• invalidMessage: String, reason for expiration (shown when isValid is false)",
               "• invalidMessage: 字符串，失效原因说明（当 isValid 为 false 时显示）"),
            tr("• remaining: Number, remaining quota", "• remaining: 数字，剩余额度"),
            tr("• unit: String, unit (e.g., \"USD\")", "• unit: 字符串，单位（如 \"USD\"）"),
            tr("• planName: String, plan name", "• planName: 字符串，套餐名称"),
            tr("• total: Number, total quota", "• total: 数字，总额度"),
            tr("• used: Number, used quota", "• used: 数字，已用额度"),
            tr("• extra: String, custom display text", "• extra: 字符串，自定义展示文本"),
            "",
            tr("💡 Tips:", "💡 提示："),
            tr("• Variables {{apiKey}} and {{baseUrl}} are automatically replaced",
               "• 变量 {{apiKey}} 和 {{baseUrl}} 会自动替换"),
            tr("• Extractor function runs in sandbox environment, supports ES2020+ syntax",
               "• 提取器函数在沙箱环境中运行，支持 ES2020+ 语法"),
            tr("• Entire config must be wrapped in () to form object literal expression",
               "• 整个配置必须用 () 包裹，形成对象字面量表达式")};
}

bool is_balance_host(const std::string& url) {
    return services::subscription::balance::detect_balance_vendor(ascii_lower(url)).has_value();
}

std::optional<std::string> coding_plan_vendor(const std::string& url) {
    using V = services::subscription::coding_plan::CodingPlanVendor;
    switch (services::subscription::coding_plan::detect_coding_plan_vendor(ascii_lower(url))) {
        case V::Kimi: return "kimi";
        case V::ZhipuChina:
        case V::ZhipuGlobal: return "zhipu";
        case V::MiniMaxChina:
        case V::MiniMaxGlobal: return "minimax";
        default: return std::nullopt;
    }
}

} // namespace brindle::cli::tui::provider_form
