#include "cli/i18n.h"

#include <mutex>
#include <shared_mutex>

#include <unicode/unistr.h>

#include "device_settings/settings.h"

namespace brindle::cli::i18n {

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
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(code.data(), static_cast<int32_t>(code.size())))
        .toLower()
        .toUTF8String(lower);
    return lower == "zh" || lower == "zh-cn" || lower == "zh-tw" || lower == "chinese";
}

Language current_language() {
    auto& s = state();
    std::shared_lock lk(s.lock);
    return s.value;
}

std::string error_shown(const core::CoreError& e) {
    // The prefixes are one fixed text in both languages (what scripts and the
    // tools' own docs match on); a localised error carries both languages.
    return e.to_string();
}

error::Status set_language(Language language) {
    {
        auto& s = state();
        std::unique_lock lk(s.lock);
        s.value = language;
    }
    auto next = device_settings::get_settings();
    next.language = language == Language::Chinese ? "zh" : "en";
    return device_settings::update_settings(std::move(next));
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

std::string models_configured(std::size_t n) {
    if (n == 0) return tr("No models configured", "未配置模型");
    return tr(std::to_string(n) + (n == 1 ? " model configured" : " models configured"),
              "已配置 " + std::to_string(n) + " 个模型");
}

std::string models_with_fallbacks(std::size_t n) {
    if (n == 0) return models_configured(0);
    const std::string all = std::to_string(n), rest = std::to_string(n - 1);
    return tr(all + (n == 1 ? " model" : " models") + " (1 primary + " + rest + (n == 2 ? " fallback)" : " fallbacks)"),
              all + " 个模型（1 主模型 + " + rest + " 回退）");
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
} // namespace brindle::cli::i18n
