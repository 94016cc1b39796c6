// The block shown before a provider is saved: identity, the connection values
// that matter for the tool (keys only masked), and the optional fields.
#include <cstdio>

#include "cli/commands/provider_forms.h"
#include "cli/base/i18n.h"
#include "cli/ui/text.h"
#include "proxy_transform/provider_adapters.h"

namespace brindle::cli::commands::provider_input {

using base::i18n::tr;

std::string claude_api_format_label(std::string_view id) {
    if (id == "openai_chat")
        return tr("OpenAI Chat Completions (Requires proxy)", "OpenAI Chat Completions (需开启代理)");
    if (id == "openai_responses")
        return tr("OpenAI Responses API (Requires proxy)", "OpenAI Responses API (需开启代理)");
    if (id == "gemini_native")
        return tr("Gemini Native generateContent (Requires proxy)", "Gemini Native generateContent (需开启代理)");
    return tr("Anthropic Messages (Native)", "Anthropic Messages (原生)");
}

std::string codex_api_format_label(std::string_view id) {
    if (id == "openai_chat")
        return tr("OpenAI Chat Completions (Local routing)", "OpenAI Chat Completions (需本地路由)");
    return tr("OpenAI Responses API (Native)", "OpenAI Responses API (原生)");
}

namespace {

const json::Value* member(const json::Value* v, std::string_view key) {
    return v ? v->find(key) : nullptr;
}

std::optional<std::string> string_at(const json::Value* v, std::string_view key) {
    const json::Value* m = member(v, key);
    if (m && m->is_string()) return m->as_string();
    return std::nullopt;
}

// The first present key decides; it shows only when it holds a string.
std::optional<std::string> first_present(const json::Value* v, std::initializer_list<std::string_view> keys) {
    for (auto k : keys)
        if (const json::Value* m = member(v, k)) return m->is_string() ? std::optional(m->as_string()) : std::nullopt;
    return std::nullopt;
}

std::size_t count_lines(const std::string& text) {
    if (text.empty()) return 0;
    std::size_t n = 0;
    for (char c : text)
        if (c == '\n') ++n;
    if (text.back() != '\n') ++n;
    return n;
}

// The summary's text as it is written: headings, identity lines and the
// indented core values.
struct Summary {
    std::string out;
    void line(const std::string& s) { out += s + "\n"; }
    void identity(const std::string& label, const std::string& value) { line(paint("93", label) + ": " + value); }
    void core(const std::string& label, const std::string& value) { line("  " + label + ": " + value); }
    void key(const std::optional<std::string>& k) {
        if (k) core("API Key", mask_secret(*k));
    }
    // How many models the provider lists: labelled as a count, so "1" is never
    // read as the name of a model.
    void model_count(std::size_t n) { core(tr("Models", "模型数量"), std::to_string(n)); }
};

bool is_official_category(const core::Provider& p) {
    if (!p.category) return false;
    std::string c = *p.category;
    for (auto& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return c == "official";
}

void claude_core(Summary& out, const core::Provider& p, const json::Value* s) {
    const bool oauth = is_codex_oauth(p);
    if (!is_official_category(p) && !oauth)
        out.core(tr("API Format", "API 格式"), claude_api_format_label(proxy_transform::claude::claude_api_format(p)));
    if (oauth) {
        auto account = p.meta ? p.meta->bound_account_id("codex_oauth") : std::nullopt;
        out.core(tr("ChatGPT Account", "ChatGPT 账号"), account.value_or(tr("Follow default", "跟随默认账号")));
        out.core(tr("FAST mode", "FAST 模式"), p.meta && p.meta->codex_fast_mode.value_or(false) ? "true" : "false");
    }
    if (!s) return;
    const json::Value* env = member(s, "env");
    if (!oauth) {
        bool api_key_first = uses_anthropic_api_key(p.meta ? &*p.meta : nullptr, p.settings_config);
        auto a = string_at(env, api_key_first ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN");
        auto b = string_at(env, api_key_first ? "ANTHROPIC_AUTH_TOKEN" : "ANTHROPIC_API_KEY");
        out.key(a ? a : b);
    }
    if (auto v = string_at(env, "ANTHROPIC_BASE_URL")) out.core("Base URL", *v);
    if (auto v = string_at(env, "ANTHROPIC_MODEL")) out.core(tr("Model", "模型"), *v);
}

void codex_core(Summary& out, const core::Provider& p, const json::Value* s) {
    if (!provider_is_official(p))
        out.core(tr("API Format", "API 格式"),
                 codex_api_format_label(
                     proxy_transform::codex::provider_uses_chat_completions(p) ? "openai_chat" : "openai_responses"));
    if (!s) return;
    const json::Value* auth = member(s, "auth");
    if (auth && auth->is_object()) out.key(string_at(auth, "OPENAI_API_KEY"));
    if (auto c = string_at(s, "config"))
        out.line("  " + tr("Config (TOML): " + std::to_string(count_lines(*c)) + " lines",
                           "Config (TOML): " + std::to_string(count_lines(*c)) + " 行"));
}

void gemini_core(Summary& out, const json::Value* s) {
    const json::Value* env = member(s, "env");
    out.key(string_at(env, "GEMINI_API_KEY"));
    std::optional<std::string> base;
    if (member(env, "GOOGLE_GEMINI_BASE_URL")) base = string_at(env, "GOOGLE_GEMINI_BASE_URL");
    else base = string_at(env, "BASE_URL");
    if (base) out.core("Base URL", *base);
}

void opencode_core(Summary& out, const json::Value* s) {
    const json::Value* options = member(s, "options");
    out.key(string_at(options, "apiKey"));
    if (auto v = string_at(options, "baseURL")) out.core("Base URL", *v);
    if (const json::Value* m = member(s, "models"); m && m->is_object())
        out.model_count(m->as_object().members().size());
}

void hermes_core(Summary& out, const json::Value* s) {
    out.key(first_present(s, {"apiKey", "api_key"}));
    if (auto v = first_present(s, {"base_url", "baseUrl", "baseURL", "endpoint"})) out.core("Base URL", *v);
    if (auto v = string_at(s, "model")) out.core(tr("Model", "模型"), *v);
    else if (const json::Value* m = member(s, "models"); m && m->is_object())
        out.model_count(m->as_object().members().size());
    else if (m && m->is_array()) out.model_count(m->as_array().size());
}

void openclaw_core(Summary& out, const json::Value* s) {
    out.key(string_at(s, "apiKey"));
    if (auto v = string_at(s, "baseUrl")) out.core("Base URL", *v);
    if (const json::Value* m = member(s, "models"); m && m->is_array()) out.model_count(m->as_array().size());
}

// The connection values that matter for the app (a settings value that is no
// object shows none of them, Claude's and Codex's formats still shown).
void core_configuration(Summary& out, const core::Provider& p, core::AppType app) {
    const json::Value* s = p.settings_config.is_object() ? &p.settings_config : nullptr;
    switch (app) {
        case core::AppType::Claude: return claude_core(out, p, s);
        case core::AppType::Codex: return codex_core(out, p, s);
        case core::AppType::Gemini:
            if (s) gemini_core(out, s);
            return;
        case core::AppType::OpenCode:
            if (s) opencode_core(out, s);
            return;
        case core::AppType::Hermes:
            if (s) hermes_core(out, s);
            return;
        case core::AppType::OpenClaw:
            if (s) openclaw_core(out, s);
            return;
    }
}

} // namespace

std::string provider_summary(const core::Provider& p, core::AppType app) {
    Summary out;
    out.line("");
    out.line(paint("1;92", tr("=== Provider Configuration Summary ===", "=== 供应商配置摘要 ===")));
    out.identity("ID", p.id);
    out.identity(tr("Provider Name", "供应商名称"), p.name);
    if (p.website_url) out.identity(tr("Website", "官网"), *p.website_url);
    if ((app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini) && p.meta &&
        p.meta->common_config_enabled)
        out.identity(tr("Attach Common Config", "添加通用配置"), *p.meta->common_config_enabled ? "true" : "false");
    out.line("");
    out.line(paint("96", tr("Core Configuration:", "核心配置：")));
    core_configuration(out, p, app);
    if (p.notes || p.sort_index) {
        out.line("");
        out.line(paint("96", tr("Optional Fields:", "可选字段：")));
        if (p.notes) out.core(tr("Notes", "备注"), *p.notes);
        if (p.sort_index) out.core(tr("Sort Index", "排序索引"), std::to_string(*p.sort_index));
    }
    out.line(paint("1;92", std::string(22, '=')));
    return out.out;
}

void print_provider_summary(const core::Provider& provider, core::AppType app) {
    std::fputs(ui::clean_line(provider_summary(provider, app)).c_str(), stdout);
    std::fflush(stdout);
}

} // namespace brindle::cli::commands::provider_input
