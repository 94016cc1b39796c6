#include "database/dao/providers.h"

#include <spdlog/spdlog.h>

#include <chrono>

#include "database/dao/settings.h"
#include "json/reader.h"
#include "json/writer.h"

namespace brindle::database::dao::providers {

namespace {

struct Seed {
    const char* id;
    const char* name;
    const char* app;
    const char* website;
    const char* icon;
    const char* color;
    const char* settings;
};

const Seed kSeeds[] = {
    {"claude-official", "Claude Official", "claude", "https://www.anthropic.com/claude-code", "anthropic", "#D4915D",
     R"({"env":{}})"},
    {"codex-official", "OpenAI Official", "codex", "https://chatgpt.com/codex", "openai", "#00A67E",
     R"({"auth":{},"config":""})"},
    {"gemini-official", "Google Official", "gemini", "https://ai.google.dev/", "gemini", "#4285F4",
     R"({"env":{},"config":{}})"},
};

using Fail = std::unexpected<core::CoreError>;
Fail fail(const sqlite::SqlError& e) {
    return std::unexpected(sql_error(e));
}

// Decodes the shared columns starting at `first` (name, settings_config, ...,
// in_failover_queue), in the order of the provider queries.
Result<core::Provider> provider_from_row(sqlite::Statement& s, int first, std::string id) {
    core::Provider p;
    p.id = std::move(id);
    auto name = s.text(first);
    if (!name) return fail(name.error());
    auto settings = s.text(first + 1);
    if (!settings) return fail(settings.error());
    std::optional<std::string>* texts[] = {&p.website_url, &p.category};
    for (int i = 0; i < 2; ++i) {
        auto t = s.optional_text(first + 2 + i);
        if (!t) return fail(t.error());
        *texts[i] = *t;
    }
    auto created = s.optional_integer(first + 4);
    if (!created) return fail(created.error());
    auto sort = s.optional_integer(first + 5);
    if (!sort) return fail(sort.error());
    if (*sort && **sort < 0)
        return std::unexpected(
            error::db_error("整数 " + std::to_string(**sort) + " 超出范围，列索引 " + std::to_string(first + 5))
                .in_english("Integer " + std::to_string(**sort) + " out of range at index " +
                            std::to_string(first + 5)));
    std::optional<std::string>* more[] = {&p.notes, &p.icon, &p.icon_color};
    for (int i = 0; i < 3; ++i) {
        auto t = s.optional_text(first + 6 + i);
        if (!t) return fail(t.error());
        *more[i] = *t;
    }
    auto meta = s.text(first + 9);
    if (!meta) return fail(meta.error());
    auto queued = s.integer(first + 10);
    if (!queued) return fail(queued.error());
    p.name = *name;
    p.settings_config = core::settings_from_column(*settings);
    p.created_at = *created;
    if (*sort) p.sort_index = static_cast<json::usize>(**sort);
    p.meta = core::meta_from_column(*meta);
    p.in_failover_queue = *queued != 0;
    return p;
}

} // namespace

core::CoreError provider_not_found(std::string_view id, std::string_view app) {
    return error::invalid_input("供应商 " + std::string(id) + " 不存在 (" + std::string(app) + ")")
        .in_english("Provider " + std::string(id) + " not found (" + std::string(app) + ")");
}

bool is_official_seed_id(std::string_view id) {
    for (const auto& s : kSeeds)
        if (id == s.id) return true;
    return false;
}

Result<json::OrderedMap<core::Provider>> get_all_providers(Database& db, std::string_view app) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto st = g->conn().cached(
        "SELECT id, name, settings_config, website_url, category, created_at, sort_index, notes, icon, icon_color, "
        "meta, in_failover_queue FROM providers WHERE app_type = ?1 ORDER BY COALESCE(sort_index, 999999), "
        "created_at ASC, id ASC");
    if (!st) return fail(st.error());
    auto& s = **st;
    (void)s.bind(1, app);
    json::OrderedMap<core::Provider> out;
    for (;;) {
        auto r = s.step();
        if (!r) return fail(r.error());
        if (!*r) break;
        auto id = s.text(0);
        if (!id) return fail(id.error());
        auto p = provider_from_row(s, 1, *id);
        if (!p) return std::unexpected(p.error());
        auto ep = g->conn().cached(
            "SELECT url, added_at FROM provider_endpoints WHERE provider_id = ?1 AND app_type = ?2 ORDER BY added_at "
            "ASC, url ASC");
        if (!ep) return fail(ep.error());
        (void)(*ep)->bind_all(*id, app);
        json::OrderedMap<core::CustomEndpoint> endpoints;
        for (;;) {
            auto er = (*ep)->step();
            if (!er) return fail(er.error());
            if (!*er) break;
            auto url = (*ep)->text(0);
            if (!url) return fail(url.error());
            auto added = (*ep)->optional_integer(1);
            if (!added) return fail(added.error());
            core::CustomEndpoint e;
            e.url = *url;
            e.added_at = added->value_or(0);
            endpoints.insert_or_assign(*url, std::move(e));
        }
        p->meta->custom_endpoints = std::move(endpoints);
        out.insert_or_assign(*id, std::move(*p));
    }
    return out;
}

Result<std::optional<core::Provider>> get_provider_by_id(Database& db, std::string_view id, std::string_view app) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto st = g->conn().cached(
        "SELECT name, settings_config, website_url, category, created_at, sort_index, notes, icon, icon_color, meta, "
        "in_failover_queue FROM providers WHERE id = ?1 AND app_type = ?2");
    if (!st) return fail(st.error());
    (void)(*st)->bind_all(id, app);
    auto r = (*st)->step();
    if (!r) return fail(r.error());
    if (!*r) return std::optional<core::Provider>{};
    auto p = provider_from_row(**st, 0, std::string(id));
    if (!p) return std::unexpected(p.error());
    return std::optional<core::Provider>(std::move(*p));
}

Result<std::set<std::string>> get_provider_id_set(Database& db, std::string_view app) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto st = g->conn().cached("SELECT id FROM providers WHERE app_type = ?1");
    if (!st) return fail(st.error());
    (void)(*st)->bind(1, app);
    std::set<std::string> ids;
    for (;;) {
        auto r = (*st)->step();
        if (!r) return fail(r.error());
        if (!*r) break;
        auto id = (*st)->text(0);
        if (!id) return fail(id.error());
        ids.insert(*id);
    }
    return ids;
}

Result<std::optional<std::string>> get_current_provider(Database& db, std::string_view app) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto st = g->conn().cached("SELECT id FROM providers WHERE app_type = ?1 AND is_current = 1 LIMIT 1");
    if (!st) return fail(st.error());
    (void)(*st)->bind(1, app);
    auto r = (*st)->step();
    if (!r) return fail(r.error());
    if (!*r) return std::optional<std::string>{};
    auto id = (*st)->text(0);
    if (!id) return fail(id.error());
    return std::optional<std::string>(*id);
}

namespace {

// Runs `body` in a write transaction of its own, or inside a caller's
// (`Database::transaction`) as a savepoint the caller's commit covers; undone
// on any failure.
template <class F>
Status in_transaction(sqlite::Connection& conn, F&& body) {
    // On its own the change takes the write lock first: a read begun under a
    // deferred transaction could not become a write once another connection
    // (the proxy's request log) had committed since, and failed at once
    // without waiting. Inside a caller's transaction it is a savepoint of it.
    if (conn.autocommit()) {
        if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return fail(r.error());
        Status st = body();
        if (st) {
            if (auto r = conn.exec("COMMIT"); !r) st = fail(r.error());
        }
        if (!st && !conn.autocommit()) (void)conn.exec("ROLLBACK");
        return st;
    }
    if (auto r = conn.exec("SAVEPOINT provider_row"); !r) return fail(r.error());
    Status st = body();
    if (st) {
        if (auto r = conn.exec("RELEASE provider_row"); !r) st = fail(r.error());
    }
    if (!st) {
        (void)conn.exec("ROLLBACK TO provider_row");
        (void)conn.exec("RELEASE provider_row");
    }
    return st;
}

} // namespace

Status set_current_provider(Database& db, std::string_view app, std::string_view id) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto& conn = g->conn();
    return in_transaction(conn, [&]() -> Status {
        // The tool keeps its current provider when the id names none.
        auto n = conn.execute("UPDATE providers SET is_current = 1 WHERE id = ?1 AND app_type = ?2", id, app);
        if (!n) return fail(n.error());
        if (*n == 0) return std::unexpected(provider_not_found(id, app));
        auto r = conn.execute("UPDATE providers SET is_current = 0 WHERE app_type = ?1 AND id != ?2", app, id);
        if (!r) return fail(r.error());
        return {};
    });
}

Status save_provider(Database& db, std::string_view app, const core::Provider& provider) {
    core::ProviderMeta meta = provider.meta.value_or(core::ProviderMeta{});
    json::OrderedMap<core::CustomEndpoint> endpoints = std::move(meta.custom_endpoints);
    meta.custom_endpoints = {};
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto& conn = g->conn();
    return in_transaction(conn, [&]() -> Status {
        bool exists = false, is_current = false, queued = provider.in_failover_queue;
        if (auto probe = conn.prepare("SELECT is_current, in_failover_queue FROM providers WHERE id = ?1 AND "
                                      "app_type = ?2")) {
            if (probe->bind_all(provider.id, app)) {
                auto r = probe->step();
                if (r && *r) {
                    auto c = probe->flag(0);
                    auto q = probe->flag(1);
                    if (c && q) {
                        exists = true;
                        is_current = *c;
                        queued = *q;
                    }
                }
            }
        }
        std::string settings = json::to_record_string(provider.settings_config);
        std::string meta_text = core::meta_to_column(&meta);
        std::optional<std::int64_t> sort;
        if (provider.sort_index) sort = static_cast<std::int64_t>(*provider.sort_index);
        sqlite::SqlResult<std::int64_t> r = 0;
        if (exists) {
            r = conn.execute(
                "UPDATE providers SET name = ?1, settings_config = ?2, website_url = ?3, category = ?4, created_at = "
                "?5, sort_index = ?6, notes = ?7, icon = ?8, icon_color = ?9, meta = ?10, is_current = ?11, "
                "in_failover_queue = ?12 WHERE id = ?13 AND app_type = ?14",
                provider.name, settings, provider.website_url, provider.category, provider.created_at, sort,
                provider.notes, provider.icon, provider.icon_color, meta_text, is_current, queued, provider.id, app);
        } else {
            r = conn.execute(
                "INSERT INTO providers (id, app_type, name, settings_config, website_url, category, created_at, "
                "sort_index, notes, icon, icon_color, meta, is_current, in_failover_queue) VALUES (?1, ?2, ?3, ?4, "
                "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                provider.id, app, provider.name, settings, provider.website_url, provider.category, provider.created_at,
                sort, provider.notes, provider.icon, provider.icon_color, meta_text, false, queued);
        }
        if (!r) return fail(r.error());
        // The record's endpoints replace the stored ones: saving twice must not
        // duplicate rows, and an endpoint removed from the record must go.
        if (auto d = conn.execute("DELETE FROM provider_endpoints WHERE provider_id = ?1 AND app_type = ?2",
                                  provider.id, app);
            !d)
            return fail(d.error());
        for (const auto& [url, ep] : endpoints) {
            auto x = conn.execute(
                "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES (?1, ?2, ?3, ?4)",
                provider.id, app, url, static_cast<std::int64_t>(ep.added_at));
            if (!x) return fail(x.error());
        }
        return {};
    });
}

Status delete_provider(Database& db, std::string_view app, std::string_view id) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto& conn = g->conn();
    auto st = conn.prepare(
        "SELECT COALESCE((SELECT enabled FROM proxy_config WHERE app_type = ?1), 0), COALESCE((SELECT "
        "auto_failover_enabled FROM proxy_config WHERE app_type = ?1), 0), (SELECT COUNT(*) FROM providers WHERE "
        "app_type = ?1 AND in_failover_queue = 1), COALESCE((SELECT in_failover_queue FROM providers WHERE app_type = "
        "?1 AND id = ?2), 0)");
    if (!st) return fail(st.error());
    (void)st->bind_all(app, id);
    auto r = st->step();
    if (!r) return fail(r.error());
    auto enabled = st->flag(0);
    auto af = st->flag(1);
    auto count = st->integer(2);
    auto member = st->flag(3);
    if (!enabled) return fail(enabled.error());
    if (!af) return fail(af.error());
    if (!count) return fail(count.error());
    if (!member) return fail(member.error());
    if (*count == 1 && *enabled && *af && *member)
        return std::unexpected(
            error::invalid_input("代理故障转移启用期间，故障转移队列中至少要保留一个供应商"
                                 "。")
                .in_english("At least one provider must remain in the failover queue while proxy failover is "
                            "active."));
    auto d = conn.execute("DELETE FROM providers WHERE id = ?1 AND app_type = ?2", id, app);
    if (!d) return fail(d.error());
    if (*d == 0) return std::unexpected(provider_not_found(id, app));
    return {};
}

Status update_settings_config(Database& db, std::string_view app, std::string_view id, const json::Value& settings) {
    std::string text = json::to_record_string(settings);
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto r =
        g->conn().execute("UPDATE providers SET settings_config = ?1 WHERE id = ?2 AND app_type = ?3", text, id, app);
    if (!r) return fail(r.error());
    if (*r == 0) return std::unexpected(provider_not_found(id, app));
    return {};
}

Result<bool> has_non_official_providers(Database& db, std::string_view app) {
    auto ids = get_provider_id_set(db, app);
    if (!ids) return std::unexpected(ids.error());
    for (const auto& id : *ids)
        if (!is_official_seed_id(id)) return true;
    return false;
}

Result<std::size_t> seed_official_providers(Database& db) {
    if (auto seeded = settings::get_bool_setting(db, "official_providers_seeded"); seeded && *seeded) return 0;
    auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::size_t added = 0;
    for (const auto& seed : kSeeds) {
        auto found = get_provider_by_id(db, seed.id, seed.app);
        if (!found) return std::unexpected(found.error());
        if (*found) continue;
        auto settings = json::parse(seed.settings);
        if (!settings)
            return std::unexpected(
                error::db_error(std::string("解析种子 JSON 失败（") + seed.id + "）: " + settings.error().to_string())
                    .in_english(std::string("Seed JSON parse failed for ") + seed.id + ": " +
                                settings.error().to_string()));
        std::optional<std::int64_t> max_index;
        {
            auto g = db.lock();
            if (!g) return std::unexpected(g.error());
            auto st = g->conn().prepare("SELECT MAX(sort_index) FROM providers WHERE app_type = ?1");
            if (!st) return fail(st.error());
            (void)st->bind(1, seed.app);
            auto r = st->step();
            if (!r) return fail(r.error());
            auto m = st->optional_integer(0);
            if (!m) return fail(m.error());
            max_index = *m;
        }
        core::Provider p;
        p.id = seed.id;
        p.name = seed.name;
        p.settings_config = std::move(*settings);
        p.website_url = seed.website;
        p.category = "official";
        p.created_at = now;
        p.sort_index = max_index ? static_cast<json::usize>(*max_index + 1) : 0;
        p.icon = seed.icon;
        p.icon_color = seed.color;
        if (auto st = save_provider(db, seed.app, p); !st) return std::unexpected(st.error());
        spdlog::info("✓ Seeded official provider: {} ({})", seed.name, seed.app);
        ++added;
    }
    if (auto st = settings::set_setting(db, "official_providers_seeded", "true"); !st)
        return std::unexpected(st.error());
    return added;
}

} // namespace brindle::database::dao::providers
