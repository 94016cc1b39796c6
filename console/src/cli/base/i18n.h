// The process-wide UI language (English or Chinese), kept in the device
// settings, and the shared localised texts of the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/errors.h"

namespace brindle::cli::base::i18n {

enum class Language { English, Chinese };

Language current_language();
// Switches the language at once, then persists it; a failed save is returned
// while the new language stays in effect.
error::Status set_language(Language language);
bool is_chinese_code(std::string_view code);

// Picks the text of the current language.
inline std::string tr(std::string_view en, std::string_view zh) {
    return std::string(current_language() == Language::Chinese ? zh : en);
}

// An error as the command line and the terminal UI show it: in the English
// interface every word English (the prefixes, a localised error's English text,
// the English form of a text written in Chinese); in the Chinese one
// the error's own text, Chinese prefixes first.
std::string error_for_ui(const core::CoreError& e);

namespace texts {
std::string interactive_requires_tty();
std::string not_available(std::string_view command, std::string_view missing);
// The name of a Hermes provider's API mode (the same in both languages):
// "anthropic_messages", "bedrock_converse", "codex_responses", else Chat
// Completions.
std::string api_format_label(std::string_view format);
// "3/5 in config": providers present in the live configuration out of all.
std::string in_config_count(std::size_t in_config, std::size_t total);
// "Failover queue is empty. Add at least one provider ..."
std::string failover_queue_empty();
// "Edit Provider: <name>".
std::string edit_provider_title(std::string_view name);
// "No models configured", or "<n> models configured".
std::string models_configured(std::size_t n);
// "No models configured", or "<n> models (1 primary + <n-1> fallbacks)".
std::string models_with_fallbacks(std::size_t n);
// "1 account", "<n> accounts".
std::string accounts_count(std::size_t n);
// "ChatGPT · <n accounts> · default: <name>".
std::string chatgpt_accounts_summary(std::size_t count, std::string_view default_name);
// The question before the Claude Code for VSCode integration is switched,
// naming the file it writes.
std::string confirm_vscode_integration(bool enable, std::string_view path);
// "Current: v<current>  →  Latest: <latest>" (two spaces each side of the arrow).
std::string current_and_latest_version(std::string_view current, std::string_view latest);
// "\nConfirm create this <kind>?", "\nConfirm update this <kind>?": the
// question comes after an empty line.
std::string confirm_create(std::string_view kind);
std::string confirm_update(std::string_view kind);
// "Live sync skipped: <app> client not initialized; ..." with and without the
// leading "⚠ ".
std::string live_sync_skipped(std::string_view app);
std::string live_sync_skipped_warning(std::string_view app);
// The terminal UI's questions and titles.
std::string confirm_duplicate_provider(std::string_view name, std::string_view id);
std::string confirm_delete_session(std::string_view title);
std::string confirm_delete(std::string_view name);
std::string confirm_remove_provider_from_config(std::string_view name);
// Switching the "skip onboarding" setting on (`enable`) or off, naming the file.
std::string confirm_claude_onboarding_skip(bool enable, std::string_view path);
// "<percent>%  (<done_kb> / <total_kb> KB)", the same in both languages.
std::string download_progress(std::uint64_t percent, std::uint64_t done_kb, std::uint64_t total_kb);
// The notice after a Codex provider moved to a format that needs local routing.
std::string switched_codex_format_needs_routing(std::string_view format_label);
// Titles that name the provider when it is not blank: " - <provider>" as
// given, or for the Hermes models ": <provider>" trimmed.
std::string configure_usage_query_title(std::string_view provider);
std::string local_routing_title(std::string_view provider);
std::string model_mapping_title(std::string_view provider);
std::string hermes_models_title(std::string_view provider);
// "<count> prompts · active: <active>".
std::string prompts_summary(std::size_t count, std::string_view active);
// Result-line labels, padded so that a block of them lines up.
std::string provider_line(std::string_view name); // "Provider: "
std::string status_line(std::string_view text);   // "Status:  "
std::string time_line(std::string_view text);     // "Time:    "
std::string http_line(std::string_view text);     // "HTTP:    "
std::string model_line(std::string_view name);    // "Model:   "
std::string retries_line(std::string_view text);  // "Retries: "
std::string message_line(std::string_view text);  // "Message: "
} // namespace texts

} // namespace brindle::cli::base::i18n
