#include "proxy_service/live_backup.h"

#include <array>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "codex_config/codex_config.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/dao/settings.h"
#include "gemini_config/gemini_config.h"
#include "json/reader.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "proxy_service/codex_takeover.h"
#include "proxy_service/proxy_settings.h"
#include "services/provider/live.h"
#include "services/provider/live_merge.h"
#include "device_settings/claude_paths.h"
#include "language/language.h"

namespace brindle::proxy_service {

namespace dao = database::dao;
namespace fs = std::filesystem;

namespace {

// The exact bytes of the tool's files at backup time live beside the backup
// row, under this settings key, with the backup text they belong to.
std::string files_key(core::AppType app) {
    return "proxy_live_backup_files_" + std::string(core::app_id(app));
}

std::vector<fs::path> live_file_paths(core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return {device_settings::get_claude_settings_path()};
        case core::AppType::Codex:
            return {codex_config::get_codex_auth_path(), codex_config::get_codex_config_path(),
                    codex_config::get_model_catalog_path()};
        case core::AppType::Gemini: return {gemini_config::get_gemini_env_path()};
        default: return {};
    }
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += {kB64[v >> 18], kB64[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
    }
    return out;
}

std::optional<std::string> unbase64(std::string_view in) {
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        const char* p = std::strchr(kB64, c);
        if (!p || c == '\0') return std::nullopt;
        v = (v << 6) | static_cast<unsigned>(p - kB64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((v >> bits) & 0xFF));
        }
    }
    return out;
}

std::optional<std::string> read_bytes(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void save_file_bytes(database::Database& db, core::AppType app, const std::string& backup_text) {
    json::Array files;
    for (const auto& p : live_file_paths(app)) {
        auto bytes = read_bytes(p);
        files.push_back(json::Value::object(
            {{"path", json::Value(p.string())}, {"bytes", bytes ? json::Value(base64(*bytes)) : json::Value()}}));
    }
    json::Value record =
        json::Value::object({{"backup", json::Value(backup_text)}, {"files", json::Value(std::move(files))}});
    if (auto st = dao::settings::set_setting(db, files_key(app), json::to_string(record)); !st)
        spdlog::warn("save {} live file bytes failed: {}", core::app_id(app), error::error_text(st.error()));
}

// Writes the saved bytes back when they belong to this backup text; false when
// they do not (the value writer is used instead).
Expected<bool> restore_file_bytes(database::Database& db, core::AppType app, const std::string& backup_text) {
    auto stored = dao::settings::get_setting(db, files_key(app));
    if (!stored || !*stored) return false;
    auto record = json::parse(**stored);
    if (!record || !record->is_object()) return false;
    const json::Value* b = record->find("backup");
    const json::Value* files = record->find("files");
    if (!b || !b->is_string() || b->as_string() != backup_text || !files || !files->is_array()) return false;
    std::vector<std::pair<fs::path, std::optional<std::string>>> plan;
    for (const auto& f : files->as_array()) {
        const json::Value* path = f.find("path");
        const json::Value* bytes = f.find("bytes");
        if (!path || !path->is_string()) return false;
        std::optional<std::string> content;
        if (bytes && bytes->is_string()) {
            content = unbase64(bytes->as_string());
            if (!content) return false;
        }
        plan.emplace_back(path->as_string(), std::move(content));
    }
    for (const auto& [path, content] : plan) {
        if (content) {
            std::error_code ec;
            fs::create_directories(path.parent_path(), ec);
            if (auto st = live_common::write_text_atomic(path, *content); !st)
                return std::unexpected(language::step_failed(
                    fmt::format("restore {} live file {}", core::app_id(app), path.filename().string()),
                    fmt::format("恢复 {} 的实时文件 {}", core::app_id(app), path.filename().string()), st.error()));
        } else {
            std::error_code ec;
            fs::remove(path, ec);
            if (ec)
                return std::unexpected(language::step_failed(
                    fmt::format("remove {} live file {}", core::app_id(app), path.filename().string()),
                    fmt::format("删除 {} 的实时文件 {}", core::app_id(app), path.filename().string()), ec.message()));
        }
    }
    return true;
}

Expected<core::Provider> provider_by_id(database::Database& db, core::AppType app, const std::string& id) {
    auto p = dao::providers::get_provider_by_id(db, id, core::app_id(app));
    if (!p)
        return std::unexpected(language::step_failed(fmt::format("load provider {} for {}", id, core::app_id(app)),
                                                     fmt::format("读取供应商 {} ({})", id, core::app_id(app)),
                                                     p.error()));
    if (!*p) return std::unexpected(language::text("provider does not exist: " + id, "供应商不存在: " + id));
    return std::move(**p);
}

} // namespace

Expected<BackupSource> live_settings_for_backup(database::Database& db, core::AppType app,
                                                const std::optional<std::string>& provider_id) {
    if (auto live = read_live_config(app)) {
        BackupSource out{std::move(*live), true, std::nullopt};
        if (app != core::AppType::Gemini)
            if (auto current = load_effective_current_provider(db, app)) out.provider = std::move(*current);
        return out;
    }
    core::Provider provider;
    if (provider_id) {
        auto p = provider_by_id(db, app, *provider_id);
        if (!p) return std::unexpected(p.error());
        provider = std::move(*p);
    } else {
        auto current = load_effective_current_provider(db, app);
        if (!current) return std::unexpected(current.error());
        if (!*current)
            return std::unexpected(
                language::text(fmt::format("missing live config and current provider for {}", core::app_id(app)),
                               fmt::format("{} 既没有实时配置也没有当前供应商", core::app_id(app))));
        provider = std::move(**current);
    }
    auto value = build_live_snapshot_from_provider(db, app, provider, true);
    if (!value) return std::unexpected(value.error());
    return BackupSource{std::move(*value), false, std::move(provider)};
}

Expected<std::optional<json::Value>> load_existing_live_backup(database::Database& db, core::AppType app) {
    auto row = dao::proxy::get_live_backup(db, core::app_id(app));
    if (!row)
        return std::unexpected(language::step_failed(fmt::format("load {} existing live backup", core::app_id(app)),
                                                     fmt::format("读取 {} 已有的实时备份", core::app_id(app)),
                                                     row.error()));
    if (!*row) return std::optional<json::Value>{};
    auto v = json::parse((*row)->original_config);
    if (!v)
        return std::unexpected(language::step_failed(fmt::format("parse {} existing live backup", core::app_id(app)),
                                                     fmt::format("解析 {} 已有的实时备份", core::app_id(app)),
                                                     v.error().to_string()));
    return std::optional<json::Value>(std::move(*v));
}

Expected<> save_new_live_backup(database::Database& db, core::AppType app, const BackupSource& source) {
    auto row = dao::proxy::get_live_backup(db, core::app_id(app));
    if (!row)
        return std::unexpected(language::step_failed(fmt::format("load live backup for {}", core::app_id(app)),
                                                     fmt::format("读取 {} 的实时备份", core::app_id(app)),
                                                     row.error()));
    if (*row) return {}; // the configuration from before the first takeover stays
    // Files still taken over by an earlier run that lost its backup: what is backed
    // up is their value without the takeover, so the release does not give the
    // tool the placeholder back.
    const bool leftover = source.from_live && live_value_taken_over(app, source.value);
    json::Value value = source.value;
    if (leftover)
        if (auto r = clear_takeover_in_value(app, value, own_addresses(db)); !r) return r;
    std::string text = json::to_string(value);
    if (auto st = dao::proxy::save_live_backup(db, core::app_id(app), text); !st)
        return std::unexpected(language::step_failed(fmt::format("save {} live backup", core::app_id(app)),
                                                     fmt::format("保存 {} 的实时备份", core::app_id(app)), st.error()));
    // Also when the files could not be read: release then leaves them as absent as they were.
    if (!leftover) save_file_bytes(db, app, text);
    return {};
}

Expected<json::Value> ensure_live_backup(database::Database& db, core::AppType app,
                                         const std::optional<std::string>& provider_id) {
    auto existing = load_existing_live_backup(db, app);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return std::move(**existing);
    auto source = live_settings_for_backup(db, app, provider_id);
    if (!source) return std::unexpected(source.error());
    if (auto r = save_new_live_backup(db, app, *source); !r) return std::unexpected(r.error());
    if (source->from_live)
        if (auto r = sync_live_token_to_provider(db, app, source->value); !r) return std::unexpected(r.error());
    return std::move(source->value);
}

Expected<> save_live_backup_value(database::Database& db, core::AppType app, const json::Value& value) {
    if (auto st = dao::proxy::save_live_backup(db, core::app_id(app), json::to_string(value)); !st)
        return std::unexpected(language::step_failed(fmt::format("save {} live backup", core::app_id(app)),
                                                     fmt::format("保存 {} 的实时备份", core::app_id(app)), st.error()));
    return {};
}

Expected<> restore_live_from_backup(database::Database& db, core::AppType app) {
    auto row = dao::proxy::get_live_backup(db, core::app_id(app));
    if (!row)
        return std::unexpected(language::step_failed(fmt::format("load live backup for {}", core::app_id(app)),
                                                     fmt::format("读取 {} 的实时备份", core::app_id(app)),
                                                     row.error()));
    if (!*row) return {};
    auto value = json::parse((*row)->original_config);
    if (!value)
        return std::unexpected(language::step_failed(fmt::format("parse {} live backup", core::app_id(app)),
                                                     fmt::format("解析 {} 的实时备份", core::app_id(app)),
                                                     value.error().to_string()));
    auto exact = restore_file_bytes(db, app, (*row)->original_config);
    if (!exact) return std::unexpected(exact.error());
    if (*exact) return {};
    return write_live_config(app, *value);
}

Expected<> delete_live_backup(database::Database& db, core::AppType app) {
    if (auto st = dao::proxy::delete_live_backup(db, core::app_id(app)); !st)
        return std::unexpected(language::step_failed(fmt::format("delete live backup for {}", core::app_id(app)),
                                                     fmt::format("删除 {} 的实时备份", core::app_id(app)), st.error()));
    (void)dao::settings::delete_setting(db, files_key(app));
    return {};
}

Expected<> restore_live_from_current_provider(database::Database& db, core::AppType app, const OwnAddresses& own) {
    auto current = load_effective_current_provider(db, app);
    if (!current) return std::unexpected(current.error());
    if (!*current) return clear_takeover_from_live(app, own);
    auto value = build_live_snapshot_from_provider(db, app, **current, true);
    if (!value) return std::unexpected(value.error());
    if (app == core::AppType::Codex) {
        if (services::provider::is_official_provider(**current)) return write_codex_live_for_provider(*value, *current);
        return write_codex_config_with_bearer(*value);
    }
    return write_live_config(app, *value);
}

namespace {

// Where a tool sends its requests and the key it sends come from one provider: a
// member of them that the new provider does not set is not kept from the old one,
// or the new key would go to the old address (or the old key to the new one).
void drop_connection_members_not_given(core::AppType app, json::Value& merged, const json::Value& snapshot) {
    static constexpr std::array<std::string_view, 5> kClaude = {
        "ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "OPENAI_API_KEY"};
    static constexpr std::array<std::string_view, 3> kGemini = {"GOOGLE_GEMINI_BASE_URL", "GEMINI_API_KEY",
                                                                "GOOGLE_API_KEY"};
    json::Value* env = merged.is_object() ? merged.find("env") : nullptr;
    if (!env || !env->is_object()) return;
    const json::Value* given = snapshot.is_object() ? snapshot.find("env") : nullptr;
    auto drop = [&](const auto& keys) {
        for (auto key : keys)
            if (!given || !given->is_object() || !given->find(key)) env->as_object().erase_ordered(key);
    };
    if (app == core::AppType::Claude) drop(kClaude);
    else drop(kGemini);
}

} // namespace

Expected<json::Value> merge_snapshot_into_live_backup(core::AppType app, const std::optional<json::Value>& old_backup,
                                                      const json::Value& snapshot) {
    return merge_snapshot_into_live_backup(app, old_backup, snapshot,
                                           services::provider::LiveConflictPolicy::use_incoming());
}

Expected<json::Value> merge_snapshot_into_live_backup(core::AppType app, const std::optional<json::Value>& old_backup,
                                                      const json::Value& snapshot,
                                                      const services::provider::LiveConflictPolicy& policy) {
    namespace lm = services::provider::live_merge;
    if (!old_backup || !is_takeover_app(app)) return snapshot;
    auto wrap = [](auto r) -> Expected<json::Value> {
        if (!r) return std::unexpected(language::shown_text(r.error()));
        return std::move(*r);
    };
    if (app == core::AppType::Claude || app == core::AppType::Gemini) {
        json::Value incoming = snapshot;
        if (app == core::AppType::Gemini) {
            const json::Value* env = snapshot.is_object() ? snapshot.find("env") : nullptr;
            incoming = json::Value::object({{"env", env ? *env : json::Value()}});
        }
        auto merged = wrap(lm::merge_provider_into_live(app, "proxy live backup", *old_backup, incoming, policy));
        if (merged) drop_connection_members_not_given(app, *merged, incoming);
        return merged;
    }
    auto member = [](const json::Value& v, std::string_view k) {
        const json::Value* m = v.is_object() ? v.find(k) : nullptr;
        return m ? *m : json::Value();
    };
    auto auth = lm::merge_provider_into_live(app, "proxy live backup auth", member(*old_backup, "auth"),
                                             member(snapshot, "auth"), policy);
    if (!auth) return std::unexpected(language::shown_text(auth.error()));
    auto text_of = [&](const json::Value& v) {
        json::Value c = member(v, "config");
        return c.is_string() ? c.as_string() : std::string();
    };
    auto config = lm::merge_toml_into_live("proxy live backup config", text_of(*old_backup), text_of(snapshot), policy);
    if (!config) return std::unexpected(language::shown_text(config.error()));
    json::Value out = *old_backup;
    if (!out.is_object()) return out;
    out["auth"] = std::move(*auth);
    out["config"] = json::Value(std::move(*config));
    if (snapshot.is_object())
        for (const auto& [k, v] : snapshot.as_object())
            if (!out.find(k)) out[k] = v;
    return out;
}

} // namespace brindle::proxy_service
