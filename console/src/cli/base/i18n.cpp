#include "cli/base/i18n.h"

#include <mutex>
#include <utility>
#include <shared_mutex>

#include "device_settings/settings.h"
#include "text/text.h"

namespace brindle::cli::base::i18n {

namespace {

struct LanguageState {
    std::shared_mutex lock;
    Language value = Language::English;
};

LanguageState& state() {
    // Created once, on first use, from the device settings.
    static LanguageState* s = [] {
        auto* created = new LanguageState;
        auto code = device_settings::get_settings().language;
        created->value = (code && is_chinese_code(*code)) ? Language::Chinese : Language::English;
        return created;
    }();
    return *s;
}

} // namespace

bool is_chinese_code(std::string_view code) {
    return device_settings::is_chinese_language_code(code);
}

Language current_language() {
    auto& s = state();
    std::shared_lock lk(s.lock);
    return s.value;
}

std::string error_for_ui(const core::CoreError& e) {
    if (current_language() == Language::Chinese) return e.to_string();
    return e.to_english_string();
}

error::Status set_language(Language language) {
    {
        auto& s = state();
        std::unique_lock lk(s.lock);
        s.value = language;
    }
    // Under the settings lock on the newest file: a change another process made
    // meanwhile (the visible apps, say) stays.
    const char* code = language == Language::Chinese ? "zh" : "en";
    return device_settings::locked_update([&](core::AppSettings& s) { s.language = code; });
}

namespace texts {

std::string interactive_requires_tty() {
    return tr("Interactive mode requires a TTY (do not run with pipes/redirection).",
              "交互模式需要在 TTY 终端中运行（请不要通过管道/重定向调用）。");
}

std::string not_available(std::string_view command, std::string_view missing) {
    if (current_language() == Language::Chinese)
        return "`" + std::string(command) + "` 在此版本中不可用：" + std::string(missing) + " 尚未构建";
    return "`" + std::string(command) + "` is not available in this build: " + std::string(missing) +
           " is not built yet";
}

std::string api_format_label(std::string_view format) {
    if (format == "anthropic_messages") return "Anthropic Messages";
    if (format == "bedrock_converse") return "AWS Bedrock Converse";
    if (format == "codex_responses") return "OpenAI Responses";
    return "OpenAI Chat Completions";
}

std::string in_config_count(std::size_t in_config, std::size_t total) {
    return std::to_string(in_config) + "/" + std::to_string(total) + tr(" in config", " 已添加");
}

std::string failover_queue_empty() {
    return tr("Failover queue is empty. Add at least one provider before enabling automatic failover.",
              "故障转移队列为空，无法开启。请先添加至少一个供应商。");
}

std::string edit_provider_title(std::string_view name) {
    return tr("Edit Provider: ", "编辑供应商: ") + std::string(name);
}

// One wording for every count: the table has no separate text for one model.
std::string models_configured(std::size_t n) {
    if (n == 0) return tr("No models configured", "未配置模型");
    return tr(std::to_string(n) + " models configured", "已配置 " + std::to_string(n) + " 个模型");
}

std::string models_with_fallbacks(std::size_t n) {
    if (n == 0) return models_configured(0);
    const std::string all = std::to_string(n), rest = std::to_string(n - 1);
    return tr(all + " models (1 primary + " + rest + " fallbacks)", all + " 个模型（1 主模型 + " + rest + " 回退）");
}

std::string accounts_count(std::size_t n) {
    return tr(n == 1 ? std::string("1 account") : std::to_string(n) + " accounts", std::to_string(n) + " 个账号");
}

std::string chatgpt_accounts_summary(std::size_t count, std::string_view default_name) {
    return "ChatGPT · " + accounts_count(count) + tr(" · default: ", " · 默认: ") + std::string(default_name);
}

std::string confirm_vscode_integration(bool enable, std::string_view path) {
    if (enable)
        return tr("Enable Claude Code for VSCode integration?\nWrites primaryApiKey=\"any\" to " + std::string(path),
                  "确认启用 Claude Code for VSCode 插件联动？\n将写入 " + std::string(path) +
                      ": primaryApiKey=\"any\"");
    return tr("Disable Claude Code for VSCode integration?\nRemoves primaryApiKey from " + std::string(path),
              "确认关闭 Claude Code for VSCode 插件联动？");
}

std::string current_and_latest_version(std::string_view current, std::string_view latest) {
    return tr("Current: v", "当前: v") + std::string(current) + tr("  →  Latest: ", "  →  最新: ") +
           std::string(latest);
}

std::string confirm_create(std::string_view kind) {
    return tr("\nConfirm create this " + std::string(kind) + "?", "\n确认创建此" + std::string(kind) + "？");
}

std::string confirm_update(std::string_view kind) {
    return tr("\nConfirm update this " + std::string(kind) + "?", "\n确认更新此" + std::string(kind) + "？");
}

std::string live_sync_skipped(std::string_view app) {
    const std::string a(app);
    return tr("Live sync skipped: " + a + " client not initialized; run it once to initialize, then retry.",
              "未检测到 " + a + " 客户端本地配置，已跳过写入 live 文件；先运行一次 " + a + " 初始化后再试。");
}

std::string live_sync_skipped_warning(std::string_view app) {
    return "⚠ " + live_sync_skipped(app);
}

std::string confirm_duplicate_provider(std::string_view name, std::string_view id) {
    const std::string n(name), i(id);
    return tr("Duplicate(copy) provider '" + n + "' (" + i + ")?", "确定复制供应商 '" + n + "' (" + i + ")？");
}

std::string confirm_delete_session(std::string_view title) {
    const std::string t(title);
    return tr("Delete local session \"" + t + "\"? This cannot be undone.",
              "确认删除本地会话“" + t + "”？此操作不可撤销。");
}

std::string confirm_delete(std::string_view name) {
    return tr("Delete " + std::string(name) + "?", "确认删除 " + std::string(name) + "？");
}

std::string confirm_remove_provider_from_config(std::string_view name) {
    const std::string n(name);
    return tr("Are you sure you want to remove provider \"" + n +
                  "\" from the configuration?\n\nAfter removal, this provider will no longer be active, but the "
                  "configuration data will be retained in Brindle. You can re-add it at any time.",
              "确定要从配置中移除供应商 \"" + n +
                  "\" 吗？\n\n移除后该供应商将不再生效，但配置数据会保留在 Brindle 中，您可以随时重新添加。");
}

std::string confirm_claude_onboarding_skip(bool enable, std::string_view path) {
    const std::string p(path);
    if (enable)
        return tr("Enable skipping Claude Code onboarding confirmation?\nWrites hasCompletedOnboarding=true to " + p,
                  "确认启用跳过 Claude Code 初次安装确认？\n将写入 " + p + ": hasCompletedOnboarding=true");
    return tr("Disable skipping Claude Code onboarding confirmation?\nRemoves hasCompletedOnboarding from " + p,
              "确认恢复 Claude Code 初次安装确认？\n将从 " + p + " 删除 hasCompletedOnboarding");
}

std::string download_progress(std::uint64_t percent, std::uint64_t done_kb, std::uint64_t total_kb) {
    return std::to_string(percent) + "%  (" + std::to_string(done_kb) + " / " + std::to_string(total_kb) + " KB)";
}

std::string switched_codex_format_needs_routing(std::string_view format_label) {
    const std::string l(format_label);
    return tr(
        "Switched to " + l +
            ".\nThis format requires local route mapping.\nKeep the local proxy enabled while using this provider.",
        "已切换为 " + l + "。\n该格式需要本地路由映射。\n使用此供应商时请保持本地代理开启。");
}

namespace {

// The title alone for a blank provider, else the title, the separator and
// the provider (trimmed only where asked).
std::string titled(std::string title, std::string_view separator, std::string_view provider, bool trim) {
    const std::string t(text::unicode_trim(provider));
    if (t.empty()) return title;
    return title + std::string(separator) + (trim ? t : std::string(provider));
}

} // namespace

std::string configure_usage_query_title(std::string_view provider) {
    return titled(tr("Configure Usage Query", "配置用量查询"), " - ", provider, false);
}

std::string local_routing_title(std::string_view provider) {
    return titled(tr("Local Routing", "本地路由"), " - ", provider, false);
}

std::string model_mapping_title(std::string_view provider) {
    return titled(tr("Model Mapping", "模型映射"), " - ", provider, false);
}

std::string hermes_models_title(std::string_view provider) {
    return titled(tr("Hermes Models", "Hermes 模型列表"), ": ", provider, true);
}

std::string prompts_summary(std::size_t count, std::string_view active) {
    return tr(std::to_string(count) + " prompts · active: ", std::to_string(count) + " 个提示词 · 当前: ") +
           std::string(active);
}

std::string provider_line(std::string_view name) {
    return tr("Provider: ", "供应商: ") + std::string(name);
}
std::string status_line(std::string_view text) {
    return tr("Status:  ", "状态:   ") + std::string(text);
}
std::string time_line(std::string_view text) {
    return tr("Time:    ", "耗时:   ") + std::string(text);
}
std::string http_line(std::string_view text) {
    return tr("HTTP:    ", "HTTP:   ") + std::string(text);
}
std::string model_line(std::string_view name) {
    return tr("Model:   ", "模型:   ") + std::string(name);
}
std::string retries_line(std::string_view text) {
    return tr("Retries: ", "重试:   ") + std::string(text);
}
std::string message_line(std::string_view text) {
    return tr("Message: ", "信息:   ") + std::string(text);
}

} // namespace texts
} // namespace brindle::cli::base::i18n
