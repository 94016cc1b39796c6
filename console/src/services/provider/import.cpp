/*
 * Reads the providers a tool's live files hold and turns them into stored ones, in two shapes.
 * Claude, Codex and Gemini have one live configuration, which becomes a single provider under the
 * fixed id "default"; OpenCode, Hermes and OpenClaw have a list, handled entry by entry, where a
 * bad entry is skipped and the rest go on. The functions that take the app state hold its change
 * lock from before the file is read until the result is stored, so the ids they compare against
 * stay current. Imports write to the database first and touch memory afterwards, while the
 * OpenClaw mirror edits memory first and then persists it.
 */
#include "services/provider/import.h"

#include <spdlog/spdlog.h>

#include "codex_config/codex_config.h"
#include "database/dao/providers.h"
#include "database/dao/provider_store.h"
#include "gemini_config/gemini_config.h"
#include "hermes_config/hermes_config.h"
#include "core/opencode.h"
#include "json/record.h"
#include "openclaw_config/openclaw_config.h"
#include "opencode_config/opencode_config.h"
#include "services/provider/live.h"
#include "live_common/live_common.h"
#include "services/provider/live_lookup.h"
#include "services/provider/validate.h"
#include "text/text.h"

namespace brindle::services::provider {

// Returns true only when "default" was stored and made current. False is a normal outcome, not a
// failure: the tool is not one of the three with a single live configuration, or the database
// already has a non-official provider for it. Official providers alone do not stop the import.
// Errors are kept for a lock, read or save that failed, so a caller can tell "nothing to do" from
// "could not do it".
error::Result<bool> import_live_config_as_default(app_state::AppState& state, core::AppType app) {
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    if (app != core::AppType::Claude && app != core::AppType::Codex && app != core::AppType::Gemini) return false;
    auto has_own = database::dao::providers::has_non_official_providers(*state.db, core::app_id(app));
    if (!has_own) return std::unexpected(has_own.error());
    if (*has_own) return false;

    // The env file is the one Gemini cannot do without here. Testing for it before the general
    // read gives the user an error that names the missing file.
    if (app == core::AppType::Gemini && !brindle::live_common::path_exists(gemini_config::get_gemini_env_path()))
        return std::unexpected(error::core_error_localized("gemini.live.missing", "Gemini 配置文件不存在",
                                                           "Gemini configuration file is missing"));
    auto settings = read_live_config_value(app);
    if (!settings) return std::unexpected(settings.error());
    // Done before the settings are moved into the provider, so the stored copy already has the
    // normalised model variables.
    if (app == core::AppType::Claude) normalize_claude_model_env(*settings);

    core::Provider provider;
    provider.id = "default";
    provider.name = "default";
    provider.category = "custom";
    if (app == core::AppType::Codex) {
        // These pointers, and the text view taken from the config string, look into the settings
        // value. They are used only before the strip call below may change that value and before
        // it is moved into the provider; reading them later could touch memory that is gone.
        const json::Value* auth = settings->find("auth");
        const json::Value* config = settings->find("config");
        std::optional<std::string_view> text;
        if (config && config->is_string()) text = config->as_string();
        // Signed-in official credentials without an API key: the official provider.
        if (auth && codex_config::auth_json_has_credentials(*auth) && !codex_config::extract_api_key(auth, text)) {
            // The category starts as "custom" and changes only when both tests hold. Credentials
            // together with an API key stay "custom", and so does a file with neither. The strip
            // runs before anything is stored, so its failure leaves the database as it was.
            provider.category = "official";
            if (auto st = codex_config::strip_placeholder_custom_provider(*settings); !st)
                return std::unexpected(st.error());
        }
    }
    provider.settings_config = std::move(*settings);

    // Both rows in one transaction: a provider is never stored without becoming current.
    if (auto st = state.db->transaction([&]() -> error::Status {
            // A failed put returns at once, so the current id is never pointed at a row that was
            // not written.
            if (auto put = database::dao::provider_store::put_provider(*state.db, app, provider); !put) return put;
            return database::dao::provider_store::set_current(*state.db, app, "default");
        });
        !st)
        return std::unexpected(st.error());
    // Memory follows only after the transaction has succeeded. Noting it earlier would leave the
    // running program with a current provider that the database does not have if the save failed.
    state.note_written([&](core::MultiAppConfig& c) {
        core::ProviderManager& m = c.ensure_manager(app);
        m.providers.insert_or_assign("default", provider);
        m.current = "default";
    });
    return true;
}

// Gives every tool the same kind of answer, a count. The three list importers return theirs
// directly; for the other tools the yes or no of the default import becomes 1 or 0, so 0 also
// covers a tool that already has providers of its own. No lock is taken at this level because each
// called function takes it.
error::Result<std::size_t> import_live_config(app_state::AppState& state, core::AppType app) {
    switch (app) {
        case core::AppType::OpenCode: return live::import_opencode_live_providers(state);
        case core::AppType::Hermes: return live::import_hermes_live_providers(state);
        case core::AppType::OpenClaw: return live::import_openclaw_live_providers(state);
        default: {
            auto made = import_live_config_as_default(state, app);
            if (!made) return std::unexpected(made.error());
            return std::size_t(*made ? 1 : 0);
        }
    }
}

namespace live {

namespace {

constexpr const char* kLog = "[brindle_lib::services::provider::live] ";

// What every imported provider shares: its live key, a name, the settings and
// the mark that it belongs in the live file.
core::Provider imported_provider(const std::string& id, std::string name, json::Value settings) {
    core::Provider p;
    p.id = id;
    p.name = std::move(name);
    p.settings_config = std::move(settings);
    p.meta.emplace();
    p.meta->live_config_managed = true;
    return p;
}

// Reads each entry as the tool's record; entries that do not read are logged and left out.
template <class Record>
std::vector<std::pair<std::string, Record>> read_records(const json::Object& entries, const char* tool,
                                                         const char* target) {
    std::vector<std::pair<std::string, Record>> out;
    for (const auto& [id, value] : entries) {
        auto rec = json::from_value<Record>(value);
        if (!rec) {
            spdlog::warn("[{}] Failed to parse {} provider '{}': {}", target, tool, id, rec.error().to_string());
            continue;
        }
        out.emplace_back(id, std::move(*rec));
    }
    return out;
}

} // namespace

// The set of stored ids is read once, after the entries have been parsed, so a file with no
// readable entry never queries the providers table. A provider that fails to save is logged and
// left out of the count without ending the run. With four entries, one unreadable and one already
// stored, two saves are tried; if one of them fails the result is 1.
error::Result<std::size_t> import_opencode_live_providers(app_state::AppState& state) {
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    auto entries = opencode_config::get_providers();
    if (!entries) return std::unexpected(entries.error());
    auto records = read_records<core::OpenCodeProviderConfig>(*entries, "OpenCode", "brindle_lib::opencode_config");
    if (records.empty()) return std::size_t(0);
    auto stored = database::dao::providers::get_provider_id_set(*state.db, "opencode");
    if (!stored) return std::unexpected(stored.error());
    std::size_t n = 0;
    for (auto& [id, rec] : records) {
        if (stored->contains(id)) {
            spdlog::debug("{}OpenCode provider '{}' already exists in database, skipping", kLog, id);
            continue;
        }
        std::string name = rec.name.value_or(id);
        // The settings are written back from the parsed record, not copied from the file's raw
        // value, so what is stored has the shape the record type gives it.
        core::Provider p = imported_provider(id, std::move(name), json::to_value(rec));
        if (auto st = database::dao::provider_store::put_provider(*state.db, core::AppType::OpenCode, p); !st) {
            spdlog::warn("{}Failed to import OpenCode provider '{}': {}", kLog, id, st.error().to_string());
            continue;
        }
        spdlog::info("{}Imported OpenCode provider '{}' from live config", kLog, id);
        ++n;
    }
    return n;
}

// Works on the raw values instead of a parsed record: an entry needs only a key that is not blank
// and an object as its value, and that object is stored unchanged. The blank test comes first
// because the key becomes the provider's id.
error::Result<std::size_t> import_hermes_live_providers(app_state::AppState& state) {
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    auto entries = hermes_config::read_custom_providers(hermes_config::WithForms::Yes);
    if (!entries) return std::unexpected(entries.error());
    if (entries->empty()) return std::size_t(0);
    auto stored = database::dao::providers::get_provider_id_set(*state.db, "hermes");
    if (!stored) return std::unexpected(stored.error());
    std::size_t n = 0;
    for (const auto& [name, value] : *entries) {
        if (text::is_blank(name)) {
            spdlog::warn("{}Skipping Hermes provider with empty id", kLog);
            continue;
        }
        if (stored->contains(name)) {
            spdlog::debug("{}Hermes provider '{}' already exists in database, skipping", kLog, name);
            continue;
        }
        if (!value.is_object()) {
            spdlog::warn("{}Skipping Hermes provider '{}': config is not an object", kLog, name);
            continue;
        }
        // The entry's own "name" is used for display only when it is a string with visible text,
        // and it is trimmed. Key "acme" with name " Acme API " is shown as "Acme API"; with a
        // number or blanks as its name it is shown as "acme". The id stays the key in both cases.
        const json::Value* display = value.find("name");
        std::string shown = display && display->is_string() && !text::is_blank(display->as_string())
                                ? std::string(text::trim(display->as_string()))
                                : name;
        core::Provider p = imported_provider(name, std::move(shown), value);
        if (auto st = database::dao::provider_store::put_provider(*state.db, core::AppType::Hermes, p); !st) {
            spdlog::warn("{}Failed to import Hermes provider '{}': {}", kLog, name, st.error().to_string());
            continue;
        }
        spdlog::info("{}Imported Hermes provider '{}' from live config", kLog, name);
        ++n;
    }
    return n;
}

// Stricter than the OpenCode import: after parsing, an entry also needs a key that is not blank
// and at least one model. These tests come before the lookup of stored ids, so an entry without
// models is reported as such even when its id is already known.
error::Result<std::size_t> import_openclaw_live_providers(app_state::AppState& state) {
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    auto entries = openclaw_config::get_providers();
    if (!entries) return std::unexpected(entries.error());
    auto records = read_records<core::OpenClawProviderConfig>(*entries, "OpenClaw", "brindle_lib::openclaw_config");
    if (records.empty()) return std::size_t(0);
    auto stored = database::dao::providers::get_provider_id_set(*state.db, "openclaw");
    if (!stored) return std::unexpected(stored.error());
    std::size_t n = 0;
    for (auto& [id, rec] : records) {
        if (text::is_blank(id)) {
            spdlog::warn("{}Skipping OpenClaw provider with empty id", kLog);
            continue;
        }
        // The display name is taken from the first model further down, and calling front() on an
        // empty list is undefined, so this test has to stay ahead of it.
        if (rec.models.empty()) {
            spdlog::warn("{}Skipping OpenClaw provider '{}': no models defined", kLog, id);
            continue;
        }
        if (stored->contains(id)) {
            spdlog::debug("{}OpenClaw provider '{}' already exists in database, skipping", kLog, id);
            continue;
        }
        // The record's first model supplies the name, and the id steps in when that model has
        // none.
        std::string name = rec.models.front().name.value_or(id);
        core::Provider p = imported_provider(id, std::move(name), json::to_value(rec));
        if (auto st = database::dao::provider_store::put_provider(*state.db, core::AppType::OpenClaw, p); !st) {
            spdlog::warn("{}Failed to import OpenClaw provider '{}': {}", kLog, id, st.error().to_string());
            continue;
        }
        // Reached only after the row was saved, so memory never gains a provider whose save failed
        // and was skipped above.
        state.note_written([&](core::MultiAppConfig& c) {
            c.ensure_manager(core::AppType::OpenClaw).providers.insert_or_assign(id, p);
        });
        spdlog::info("{}Imported OpenClaw provider '{}' from live config", kLog, id);
        ++n;
    }
    return n;
}

// Runs in two passes. The first reads the file and keeps the entries that pass every check; the
// second applies them to the configuration in one edit, so a file that cannot be read changes
// nothing. A missing file counts as zero changes, not as an empty list. The result counts changed
// fields as well as added providers: a new entry adds 1, while a stored one whose name and
// settings both differ adds 2.
error::Result<std::size_t> mirror_openclaw_live_providers(app_state::AppState& state) {
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    if (!brindle::live_common::path_exists(openclaw_config::get_config_path())) return std::size_t(0);
    auto entries = openclaw_config::get_providers();
    if (!entries) return std::unexpected(entries.error());
    std::vector<std::pair<std::string, json::Value>> mirror;
    for (const auto& [id, value] : *entries) {
        if (text::is_blank(id)) {
            spdlog::warn("{}Skipping OpenClaw live provider with blank id during local mirror", kLog);
            continue;
        }
        auto rec = parse_openclaw_provider_settings(value);
        if (!rec) {
            spdlog::warn("{}Skipping malformed OpenClaw live provider '{}' during local mirror: {}", kLog, id,
                         rec.error().to_string());
            continue;
        }
        if (auto built = require_openclaw_models(id, *rec); !built) {
            spdlog::warn("{}Skipping model-less OpenClaw live provider '{}' during local mirror: {}", kLog, id,
                         built.error().to_string());
            continue;
        }
        // One blank model id rejects the whole provider, not just that model, so settings are
        // never stored with part of the live list left out.
        bool blank_model = false;
        for (const auto& m : rec->models) blank_model = blank_model || text::is_blank(m.id);
        if (blank_model) {
            spdlog::warn("{}Skipping OpenClaw live provider '{}' during local mirror because a model id is blank", kLog,
                         id);
            continue;
        }
        mirror.emplace_back(id, json::to_value(*rec));
    }
    std::size_t changes = 0;
    state.edit_config([&](core::MultiAppConfig& c) {
        core::ProviderManager& manager = c.ensure_manager(core::AppType::OpenClaw);
        for (auto& [id, value] : mirror) {
            core::Provider* stored = manager.providers.find(id);
            if (!stored) {
                // Built without the live-managed mark that the imports set. With no meta and the
                // key as its name, it still counts as bare on the next run, and an unchanged file
                // then finds nothing to alter.
                core::Provider p;
                p.id = id;
                p.name = id;
                p.settings_config = std::move(value);
                manager.providers.insert_or_assign(id, std::move(p));
                ++changes;
                continue;
            }
            // The map key and the id inside the provider must agree. The key is what matched the
            // live entry, so the inner id is brought into line with it.
            if (stored->id != id) {
                stored->id = id;
                ++changes;
            }
            // Bare means that nothing beyond id, name and settings was ever set; a meta equal to a
            // default-built one counts as none. A provider from the OpenClaw import carries the
            // live-managed mark, so it is not bare and keeps the name taken from its first model.
            // Any new optional provider field belongs in this test too, or a provider that has
            // only that field would lose its name.
            const bool bare = !stored->website_url && !stored->category && !stored->created_at && !stored->sort_index &&
                              !stored->notes && !stored->icon && !stored->icon_color && !stored->in_failover_queue &&
                              (!stored->meta || *stored->meta == core::ProviderMeta{});
            if (bare && stored->name != id) {
                stored->name = id;
                ++changes;
            }
            // Comparing before assigning keeps the count honest: equal settings add nothing, and a
            // run with no difference at all skips the database write below.
            if (stored->settings_config != value) {
                stored->settings_config = std::move(value);
                ++changes;
            }
        }
    });
    if (changes > 0)
        if (auto st = state.persist_config_to_db(); !st) return std::unexpected(st.error());
    return changes;
}

// Applies the same checks as the mirror, but takes no lock, logs nothing about the entries it
// drops and stores nothing. Only a file that exists and cannot be read gives an error. The two
// sets of checks should change together, otherwise this list and the mirrored providers would no
// longer agree on what is valid.
error::Result<std::vector<std::pair<std::string, core::OpenClawProviderConfig>>> read_valid_openclaw_live_providers() {
    std::vector<std::pair<std::string, core::OpenClawProviderConfig>> out;
    if (!brindle::live_common::path_exists(openclaw_config::get_config_path())) return out;
    auto entries = openclaw_config::get_providers();
    if (!entries) return std::unexpected(entries.error());
    for (const auto& [id, value] : *entries) {
        if (text::is_blank(id)) continue;
        auto rec = parse_openclaw_provider_settings(value);
        // The order matters: the second test dereferences the record and may run only once the
        // first has shown that parsing succeeded.
        if (!rec || !require_openclaw_models(id, *rec)) continue;
        bool ids_ok = true;
        for (const auto& m : rec->models) ids_ok = ids_ok && !text::is_blank(m.id);
        if (ids_ok) out.emplace_back(id, std::move(*rec));
    }
    return out;
}

} // namespace live
} // namespace brindle::services::provider
