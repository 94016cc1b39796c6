#include "cli/commands/provider_input.h"
#include "cli/ui/text.h"

#include <chrono>
#include <cstdio>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "cli/base/i18n.h"
#include "cli/ui/colors.h"
#include "codex_config/codex_config.h"
#include "json/reader.h"
#include "live_common/live_common.h"
#include "services/provider/validate.h"
#include "toml_edit/document.h"
#include "text/text.h"
#include "text/clock.h"

namespace brindle::cli::commands::provider_input {

using base::i18n::tr;

namespace {} // namespace

// ---- templates ----------------------------------------------------------------

namespace {
constexpr std::string_view kTemplateKeys[] = {"custom",       "claude-official", "codex-oauth", "openai-official",
                                              "google-oauth", "claudeapi",       "packycode",   "runapi",
                                              "aicodemirror", "cubence",         "dds",         "deepseek"};
}

std::string_view template_key(ProviderTemplate t) {
    return kTemplateKeys[static_cast<int>(t)];
}

std::optional<ProviderTemplate> template_from_key(std::string_view key) {
    for (int i = 0; i < 12; ++i)
        if (kTemplateKeys[i] == key) return static_cast<ProviderTemplate>(i);
    return std::nullopt;
}

// ---- prompts ------------------------------------------------------------------------

error::Result<std::string> ask_text(const std::string& message, const std::string& initial,
                                    const std::string& placeholder, const std::string& help) {
    auto r = ui::text({.message = message, .initial = initial, .placeholder = placeholder, .help = help});
    if (!r) return std::unexpected(ui::input_failed(r.error()));
    return *r;
}

error::Result<std::string> ask_secret(const std::string& message, const std::string& initial,
                                      const std::string& placeholder, const std::string& help) {
    auto r = ui::secret({.message = message,
                         .initial = initial,
                         .placeholder = placeholder,
                         .help = help,
                         .answer_display = [](const std::string& v) { return mask_secret(v); }});
    if (!r) return std::unexpected(ui::input_failed(r.error()));
    return *r;
}

error::Result<std::size_t> ask_select(const std::string& message, const std::vector<std::string>& options,
                                      std::size_t start, const std::string& help) {
    auto r = ui::select({.message = message, .options = options, .start = start, .help = help});
    if (!r) return std::unexpected(ui::input_failed(r.error()));
    return *r;
}

error::Result<bool> ask_confirm(const std::string& message, bool default_yes, const std::string& help) {
    auto r = ui::confirm({.message = message, .default_yes = default_yes, .help = help});
    if (!r) return std::unexpected(ui::input_failed(r.error()));
    return *r;
}

error::Result<std::string> ask_text_until(const std::string& message, const std::string& initial,
                                          const std::string& placeholder, const std::string& help,
                                          const std::function<error::Status(const std::string& answer)>& take) {
    std::string shown = initial;
    for (;;) {
        auto answer = ask_text(message, shown, shown.empty() ? placeholder : "", help);
        if (!answer) return std::unexpected(answer.error());
        auto taken = take(*answer);
        if (taken) return *answer;
        print_line(paint("31", "✗ " + base::i18n::error_for_ui(taken.error())));
        shown = *answer;
    }
}

std::string paint(std::string_view code, std::string_view text) {
    if (!ui::colors_enabled()) return std::string(text);
    return ui::own_colour(code) + std::string(text) + ui::own_colour("0");
}

void print_line(const std::string& text) {
    std::fputs(ui::clean_line(text).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_header(const std::string& text) {
    print_line("");
    print_line(paint("1;96", text));
}

// ---- fields ------------------------------------------------------------------------------

OptionalFields OptionalFields::from_provider(const core::Provider& p) {
    return {p.sort_index, p.notes, p.icon, p.icon_color};
}

error::Result<BasicFields> prompt_basic_fields(const core::Provider* existing,
                                               const std::function<error::Status(const std::string&)>& name_usable) {
    auto name =
        ask_text_until(tr("Provider Name:", "供应商名称："), existing ? existing->name : "", existing ? "" : "OpenAI",
                       tr("Required, friendly display name", "必填，用于显示的友好名称"),
                       [&](const std::string& answer) -> error::Status {
                           if (trimmed(answer).empty())
                               return std::unexpected(core::CoreError::invalid_input(
                                   tr("Provider name cannot be empty", "供应商名称不能为空")));
                           return name_usable ? name_usable(trimmed(answer)) : error::Status{};
                       });
    if (!name) return std::unexpected(name.error());
    BasicFields out;
    out.name = trimmed(*name);
    auto site = ask_text(tr("Website URL (opt.):", "官网 URL（可选）："),
                         existing ? existing->website_url.value_or("") : "", existing ? "" : "https://openai.com",
                         tr("Provider's website, press Enter to skip", "供应商的网站地址，直接回车跳过"));
    if (!site) return std::unexpected(site.error());
    auto w = trimmed(*site);
    if (!w.empty()) out.website_url = w;
    return out;
}

error::Result<std::optional<std::uint64_t>> parse_sort_index(std::string_view text) {
    std::string t = trimmed(text);
    if (t.empty()) return std::optional<std::uint64_t>{};
    auto bad = [] {
        return std::unexpected(core::CoreError::invalid_input(tr("Sort index must be a number", "排序索引必须是数字")));
    };
    std::string_view digits = t;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return bad();
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return bad();
        auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return bad();
        v = v * 10 + d;
    }
    return std::optional<std::uint64_t>(v);
}

error::Result<OptionalFields> prompt_optional_fields(const core::Provider* existing) {
    print_header(tr("Optional Fields Configuration:", "可选字段配置："));
    const bool edit = existing != nullptr;
    auto notes = ask_text(
        tr("Notes:", "备注："), edit ? existing->notes.value_or("") : "",
        edit ? "" : tr("Custom provider for testing", "自定义供应商，用于测试"),
        edit ? tr("Additional notes about this provider, press Enter to keep current value",
                  "关于此供应商的额外说明，直接回车保持原值")
             : tr("Additional notes about this provider, press Enter to skip", "关于此供应商的额外说明，直接回车跳过"));
    if (!notes) return std::unexpected(notes.error());
    std::optional<std::uint64_t> index;
    auto sort = ask_text_until(
        tr("Sort Index:", "排序索引："), edit && existing->sort_index ? std::to_string(*existing->sort_index) : "",
        edit ? "" : tr("e.g., 1, 2, 3...", "如 1, 2, 3..."),
        edit ? tr("Number for display order, press Enter to keep current value",
                  "数字，用于控制显示顺序，直接回车保持原值")
             : tr("Number for display order, press Enter to skip", "数字，用于控制显示顺序，直接回车跳过"),
        [&](const std::string& answer) -> error::Status {
            auto read = parse_sort_index(answer);
            if (!read) return std::unexpected(read.error());
            index = *read;
            return {};
        });
    if (!sort) return std::unexpected(sort.error());
    OptionalFields out;
    auto n = trimmed(*notes);
    if (!n.empty()) out.notes = n;
    out.sort_index = index;
    return out;
}

bool codex_settings_look_official(const json::Value* settings) {
    if (!settings || !settings->is_object()) return false;
    const json::Value* auth = settings->find("auth");
    if (auth && auth->is_object() && !auth->as_object().empty()) return false;
    const json::Value* config = settings->find("config");
    if (!config || !config->is_string()) return false;
    auto base = codex_config::effective_base_url(config->as_string());
    if (!base) return false;
    std::string_view b = *base;
    while (!b.empty() && (b.front() == ' ' || b.front() == '\t' || b.front() == '\n' || b.front() == '\r'))
        b.remove_prefix(1);
    return b.starts_with("https://api.openai.com");
}

// ---- helpers -------------------------------------------------------------------------------

std::string mask_secret(std::string_view secret) {
    auto cps = icu::UnicodeString::fromUTF8(icu::StringPiece(secret.data(), static_cast<int32_t>(secret.size())));
    int32_t n = cps.countChar32();
    if (n <= 8) return "***";
    std::string head, tail;
    int32_t first_end = cps.moveIndex32(0, 4);
    int32_t last_start = cps.moveIndex32(cps.length(), -4);
    cps.tempSubString(0, first_end).toUTF8String(head);
    cps.tempSubString(last_start).toUTF8String(tail);
    return head + "..." + tail;
}

std::string generate_slug_id(std::string_view name, const std::vector<std::string>& existing) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    u.toLower(icu::Locale::getRoot());
    std::string slug;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        i = u.moveIndex32(i, 1);
        if (u_isalnum(c) || c == '_') {
            icu::UnicodeString one(c);
            one.toUTF8String(slug);
        } else {
            slug.push_back('-');
        }
    }
    auto b = slug.find_first_not_of('-');
    slug = b == std::string::npos ? "" : slug.substr(b, slug.find_last_not_of('-') - b + 1);
    auto taken = [&](const std::string& id) {
        for (auto& e : existing)
            if (e == id) return true;
        return false;
    };
    if (!taken(slug)) return slug;
    for (std::size_t n = 1;; ++n) {
        std::string candidate = slug + "-" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

std::int64_t unix_timestamp_now() {
    return ::brindle::text::now_s();
}

void set_or_remove_string(json::Value& object, std::string_view key, std::string_view value) {
    if (!object.is_object()) return;
    std::string t = trimmed(value);
    if (t.empty()) object.as_object().erase(key);
    else object.as_object().insert_or_assign(std::string(key), json::Value(t));
}

json::Value& ensure_object(json::Value& parent, std::string_view key) {
    json::Value& v = parent[key];
    if (!v.is_object()) v = json::Value(json::Object{});
    return v;
}

std::optional<std::string> nonempty_string(const json::Value* object, std::string_view key) {
    const json::Value* v = object ? object->find(key) : nullptr;
    if (!v || !v->is_string() || v->as_string().empty()) return std::nullopt;
    return v->as_string();
}

// ---- ids -------------------------------------------------------------------------------------

std::string generate_provider_id(core::AppType app, std::string_view name, const std::vector<std::string>& existing) {
    if (app == core::AppType::Hermes || app == core::AppType::OpenClaw)
        return services::provider::derive_provider_key(name, existing);
    return generate_slug_id(name, existing);
}

error::Status validate_new_provider_id(core::AppType app, std::string_view id,
                                       const std::vector<std::string>& existing) {
    std::string t = trimmed(id);
    if (t.empty())
        return std::unexpected(core::CoreError::invalid_input(tr("Provider ID cannot be empty", "供应商 ID 不能为空")));
    if (auto ok = services::provider::validate_provider_key(app, t); !ok) return ok;
    for (auto& e : existing)
        if (e == t)
            return std::unexpected(core::CoreError::localized("provider.id.exists", "供应商 ID 已存在: " + t,
                                                              "Provider ID already exists: " + t));
    return {};
}

error::Status check_name_gives_id(core::AppType app, std::string_view name, const std::vector<std::string>& existing) {
    if (app == core::AppType::Hermes || app == core::AppType::OpenClaw) return {};
    if (!trimmed(generate_provider_id(app, name, existing)).empty()) return {};
    return std::unexpected(core::CoreError::invalid_input(
        tr("Cannot make a provider ID from the name '" + std::string(name) +
               "': use at least one letter or digit in the name",
           "无法从名称 '" + std::string(name) + "' 生成供应商 ID：名称中至少需要一个字母或数字")));
}

error::Result<std::string> resolve_new_provider_id(core::AppType app, std::string_view name,
                                                   const std::vector<std::string>& existing) {
    std::string generated = generate_provider_id(app, name, existing);
    if (app != core::AppType::Hermes && app != core::AppType::OpenClaw) {
        // A name of symbols only gives no id: refused before anything is asked.
        if (auto ok = check_name_gives_id(app, name, existing); !ok) return std::unexpected(ok.error());
        return generated;
    }
    std::string id;
    auto answer =
        ask_text_until(app == core::AppType::Hermes ? tr("Provider Key", "供应商标识") : "ID", generated, "",
                       tr("Leave empty to use the generated ID from the provider name", "留空则使用根据名称生成的 ID"),
                       [&](const std::string& typed) -> error::Status {
                           id = trimmed(typed);
                           if (id.empty()) id = generated;
                           return validate_new_provider_id(app, id, existing);
                       });
    if (!answer) return std::unexpected(answer.error());
    return id;
}

// ---- shared tests ------------------------------------------------------------------------------

bool uses_anthropic_api_key(const core::ProviderMeta* meta, const json::Value& settings) {
    if (meta && meta->api_key_field) {
        if (*meta->api_key_field == "ANTHROPIC_API_KEY") return true;
        if (*meta->api_key_field == "ANTHROPIC_AUTH_TOKEN") return false;
    }
    const json::Value* env = settings.find("env");
    return env && env->is_object() && env->find("ANTHROPIC_API_KEY");
}

bool provider_is_official(const core::Provider& p) {
    if (p.meta && p.meta->codex_official.value_or(false)) return true;
    if (p.category && text::ascii_lower(*p.category) == "official") return true;
    if (p.website_url && text::ascii_lower(*p.website_url) == kChatGptCodexPage) return true;
    return text::ascii_lower(trimmed(p.name)) == "openai official";
}

bool is_codex_oauth(const core::Provider& p) {
    return p.meta && p.meta->provider_type == std::optional<std::string>("codex_oauth");
}

bool claude_attribution_hidden(const json::Value* settings) {
    const json::Value* a = settings ? settings->find("attribution") : nullptr;
    if (!a || !a->is_object()) return false;
    const json::Value* c = a->find("commit");
    const json::Value* p = a->find("pr");
    return c && p && c->is_string() && p->is_string() && c->as_string().empty() && p->as_string().empty();
}

bool common_config_snippet_usable(core::AppType app, const std::optional<std::string>& snippet) {
    if (app != core::AppType::Claude && app != core::AppType::Codex && app != core::AppType::Gemini) return false;
    if (!snippet) return false;
    std::string t = trimmed(*snippet);
    if (t.empty()) return false;
    if (app == core::AppType::Codex) {
        auto doc = toml_edit::parse_plain(t);
        return doc && doc->is_object() && !doc->as_object().empty();
    }
    auto v = json::parse(t);
    return v && v->is_object() && !v->as_object().empty();
}

error::Result<json::Value> codex_official_settings(const json::Value* settings) {
    json::Value auth(json::Object{});
    std::string config;
    if (settings && settings->is_object()) {
        if (const json::Value* a = settings->find("auth"); a && a->is_object()) auth = *a;
        if (const json::Value* c = settings->find("config"); c && c->is_string()) config = c->as_string();
    }
    auto remaining = codex_config::remove_provider_keys_from_config_text(config);
    if (!remaining) return std::unexpected(remaining.error());
    json::Object out;
    out.insert_or_assign("auth", std::move(auth));
    out.insert_or_assign("config", json::Value(*remaining));
    return json::Value(std::move(out));
}

std::optional<std::string> live_write_skipped(core::AppType app) {
    if (app != core::AppType::Claude && app != core::AppType::Codex) return std::nullopt;
    if (live_common::app_config_dir_exists(app)) return std::nullopt;
    return base::i18n::texts::live_sync_skipped(core::app_id(app));
}

} // namespace brindle::cli::commands::provider_input
