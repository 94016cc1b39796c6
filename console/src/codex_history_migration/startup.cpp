// The one-time Codex history migrations the store runs at start-up: history of
// known third-party provider keys moved into the shared "custom" bucket,
// stored provider templates moved to that bucket, and the official history
// unify the user asked for. Each records its marker only when it succeeds.
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "codex_config/codex_config.h"
#include "codex_history_migration/codex_history_migration.h"
#include "database/dao/provider_store.h"
#include "database/dao/providers.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "device_settings/settings.h"
#include "text/text.h"
#include "text/clock.h"

namespace brindle::codex_history_migration {

namespace {

constexpr const char* kLog = "[brindle_lib::store] ";
constexpr const char* kRun = "codex-history-provider-migration-v1";

// Codex providers whose history may sit in a third-party bucket: not the
// official one, not a seeded id, not a ChatGPT sign-in account.
bool is_third_party_candidate(const core::Provider& p) {
    if (p.category == "official" || database::dao::providers::is_official_seed_id(p.id)) return false;
    return !(p.meta && p.meta->provider_type == "codex_oauth");
}

std::optional<std::string> config_text_of(const core::Provider& p) {
    const json::Value* cfg = p.settings_config.is_object() ? p.settings_config.find("config") : nullptr;
    if (!cfg || !cfg->is_string()) return std::nullopt;
    return cfg->as_string();
}

std::optional<std::string> known_spelling(std::string_view name) {
    static constexpr std::string_view kAliases[][2] = {{"PIPELLM", "pipellm"}, {"E-FlowCode", "eflowcode"}};
    std::string trimmed(text::trim(name));
    if (is_known_third_party_provider(trimmed)) {
        std::string lower = trimmed;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower; // the known list is lower case
    }
    for (const auto& a : kAliases)
        if (trimmed == a[0]) return std::string(a[1]);
    return std::nullopt;
}

Result<std::set<std::string>> third_party_sources(database::Database& db) {
    auto providers = database::dao::providers::get_all_providers(db, "codex");
    if (!providers) return std::unexpected(providers.error());
    std::set<std::string> ids;
    for (const auto& [id, p] : *providers) {
        if (!is_third_party_candidate(p)) continue;
        collect_known_provider(ids, id);
        auto text = config_text_of(p);
        if (!text) continue;
        auto doc = toml_edit::Document::parse(*text);
        if (!doc) continue;
        for (const auto& named : collect_config_provider_ids(*doc)) collect_known_provider(ids, named);
        const toml_edit::Item* mp = doc->root().get("model_provider");
        if (!mp || !mp->as_string()) continue;
        std::string key(text::trim(*mp->as_string()));
        if (key != "brindle" && key != kTargetProvider) continue;
        const toml_edit::Item* table = doc->root().get("model_providers");
        const toml_edit::Item* entry = table && table->is_table_like() ? table->get(key) : nullptr;
        const toml_edit::Item* name = entry && entry->is_table_like() ? entry->get("name") : nullptr;
        if (name && name->as_string())
            if (auto spelled = known_spelling(*name->as_string())) ids.insert(*spelled);
    }
    return ids;
}

void third_party_bucket_migration(database::Database& db) {
    core::AppSettings s = device_settings::get_settings();
    if (s.local_migrations && s.local_migrations->codex_third_party_history_provider_bucket_v1 &&
        s.local_migrations->codex_third_party_history_provider_bucket_v1->scanned_history_files) {
        spdlog::debug("{}○ Codex history provider bucket migration skipped: already_migrated", kLog);
        return;
    }
    auto run = [&]() -> Status {
        std::lock_guard lk(migration_lock());
        auto sources = third_party_sources(db);
        if (!sources) return std::unexpected(sources.error());
        core::CodexThirdPartyHistoryProviderBucketMigration marker;
        marker.completed_at = text::format_now("%Y-%m-%dT%H:%M:%SZ", text::Zone::Utc);
        marker.target_provider_id = kTargetProvider;
        marker.scanned_history_files = true;
        if (sources->empty()) {
            if (auto st = device_settings::record_codex_third_party_history_bucket_migration(marker); !st) return st;
            spdlog::debug("{}○ Codex history provider bucket migration skipped: no_third_party_provider_ids", kLog);
            return {};
        }
        const fs::path backup = create_backup_copy(kRun);
        const fs::path codex_dir = codex_config::get_codex_config_dir();
        auto files = migrate_session_files(codex_dir, *sources, backup);
        if (!files) return std::unexpected(files.error());
        auto rows = migrate_state_db_threads(codex_dir, *sources, backup);
        if (!rows) return std::unexpected(rows.error());
        marker.source_provider_ids.assign(sources->begin(), sources->end());
        marker.migrated_jsonl_files = *files;
        marker.migrated_state_rows = *rows;
        if (auto st = device_settings::record_codex_third_party_history_bucket_migration(marker); !st) return st;
        spdlog::info("{}✓ Codex history provider bucket migration completed: sources={}, jsonl_files={}, state_rows={}",
                     kLog, sources->size(), *files, *rows);
        return {};
    };
    if (auto st = run(); !st)
        spdlog::warn("{}✗ Codex history provider bucket migration failed: {}", kLog, st.error().to_string());
}

// The settings as they were, kept beside the run's other backups under a name
// that is safe whatever the provider id holds.
Status backup_provider_settings(const fs::path& backup_dir, const std::string& id, const json::Value& settings) {
    std::string safe;
    for (unsigned char c : id)
        safe += (std::isalnum(c) || c == '-' || c == '.' || c == '_') ? static_cast<char>(c) : '_';
    if (safe.empty()) safe = "provider";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest);
    std::string hex;
    for (int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
    fs::path file = backup_dir / "providers" / (safe + "-" + hex + ".settings_config.json");
    if (auto st = file_layer::create_parent_dir_checked(file); !st) return st;
    json::Value body = json::Value::object({{"providerId", json::Value(id)}, {"settingsConfig", settings}});
    return file_layer::write_text_atomic(file, json::to_pretty_string(body));
}

// A copy of a table that renders under whatever key it is stored at: the
// source's header text (which names the old key) is not carried over.
toml_edit::Item rekeyed_table(const toml_edit::Item& table) {
    if (!table.is_table()) {
        toml_edit::Item copy = table;
        copy.clear_positions();
        return copy;
    }
    toml_edit::Item fresh = toml_edit::Item::table(table.implicit());
    for (const auto& e : table.entries()) fresh.set(e.key, rekeyed_table(e.item));
    return fresh;
}

// Moves the document's provider table for one of `ids` to `custom` and points
// `model_provider` (top level and per profile) there; true when it changed.
bool rewrite_template(toml_edit::Document& doc, const std::vector<std::string>& ids) {
    toml_edit::Item& root = doc.root();
    auto named = [&](const toml_edit::Item* v) -> std::optional<std::string> {
        if (!v || !v->as_string()) return std::nullopt;
        std::string id(text::trim(*v->as_string()));
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) return std::nullopt;
        return id;
    };
    bool changed = false;
    std::optional<std::string> chosen = named(root.get("model_provider"));
    if (!chosen && !has_provider_table(doc, kTargetProvider)) chosen = ids.front(); // ids are ascending
    if (chosen) {
        toml_edit::Item* providers = root.get("model_providers");
        if (const toml_edit::Item* table = providers ? providers->get(*chosen) : nullptr) {
            toml_edit::Item moved = rekeyed_table(*table);
            providers->remove(*chosen);
            providers->set(kTargetProvider, std::move(moved));
            changed = true;
        }
    }
    if (named(root.get("model_provider"))) {
        root.set("model_provider", toml_edit::Item::string(kTargetProvider));
        changed = true;
    }
    if (toml_edit::Item* profiles = root.get("profiles"); profiles && profiles->is_table_like())
        for (auto& e : profiles->entries())
            if (e.item.is_table_like() && named(e.item.get("model_provider"))) {
                e.item.set("model_provider", toml_edit::Item::string(kTargetProvider));
                changed = true;
            }
    return changed;
}

void provider_template_migration(database::Database& db) {
    core::AppSettings s = device_settings::get_settings();
    if (s.local_migrations && s.local_migrations->codex_provider_template_v1) {
        spdlog::debug("{}○ Codex provider template bucket migration skipped: already_migrated", kLog);
        return;
    }
    auto run = [&]() -> Result<std::vector<std::string>> {
        auto providers = database::dao::providers::get_all_providers(db, "codex");
        if (!providers) return std::unexpected(providers.error());
        const fs::path backup = create_backup_copy(kRun);
        std::vector<std::string> migrated;
        for (const auto& [id, p] : *providers) {
            if (!is_third_party_candidate(p)) continue;
            auto text = config_text_of(p);
            if (!text || text::is_blank(*text)) continue;
            auto doc = toml_edit::Document::parse(*text);
            if (!doc) return std::unexpected(error::message_error(doc.error().to_string()));
            auto ids = collect_config_provider_ids(*doc);
            if (ids.empty() || !rewrite_template(*doc, ids)) continue;
            if (auto st = backup_provider_settings(backup, id, p.settings_config); !st)
                return std::unexpected(st.error());
            // Written over the settings as stored now, and only while they still
            // hold the text read above: a provider edited meanwhile keeps its edit.
            const std::string rewritten = doc->to_string();
            auto written = database::dao::provider_store::change_settings(
                db, core::AppType::Codex, id, [&](json::Value& settings) {
                    const json::Value* cfg = settings.is_object() ? settings.find("config") : nullptr;
                    if (!cfg || !cfg->is_string() || cfg->as_string() != *text) return false;
                    settings.as_object().insert_or_assign("config", json::Value(rewritten));
                    return true;
                });
            if (!written) return std::unexpected(written.error());
            if (*written) migrated.push_back(id);
        }
        core::CodexProviderTemplateMigration marker;
        marker.completed_at = text::format_now("%Y-%m-%dT%H:%M:%SZ", text::Zone::Utc);
        marker.migrated_provider_ids = migrated;
        if (auto st = device_settings::record_codex_provider_template_migration(marker); !st)
            return std::unexpected(st.error());
        return migrated;
    };
    auto done = run();
    if (!done) {
        spdlog::warn("{}✗ Codex provider template bucket migration failed: {}", kLog, done.error().to_string());
        return;
    }
    if (!done->empty())
        spdlog::info("{}✓ Codex provider template bucket migration completed: providers={}", kLog, done->size());
}

void official_unify_migration() {
    auto out = unify_official_history();
    if (!out) {
        spdlog::warn("{}✗ Codex official history unify migration failed: {}", kLog, out.error().to_string());
    } else if (out->status && *out->status != "toggle_disabled_during_migration") {
        spdlog::debug("{}○ Codex official history unify migration skipped: {}", kLog, *out->status);
    } else {
        spdlog::info("{}✓ Codex official history unify migration completed: jsonl_files={}, state_rows={}", kLog,
                     out->jsonl_files, out->state_rows);
    }
}

} // namespace

void run_startup_migrations(database::Database& db) {
    third_party_bucket_migration(db);
    provider_template_migration(db);
    official_unify_migration();
}

} // namespace brindle::codex_history_migration
