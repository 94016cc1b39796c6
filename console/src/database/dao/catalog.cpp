/*
 * Loads and stores MCP servers, skills, skill repositories and prompts as SQLite rows. The readers
 * go through each_row, which takes the database lock, binds the arguments, steps the cached query
 * and hands each row to a lambda that fills one object by column number. The writers take the lock
 * themselves and run one statement with its values bound in placeholder order. So the column list
 * in the SQL, the column numbers in the lambda and the order of the bound values must change
 * together. An SQLite error leaves as a core::CoreError by way of fail, and a read that fails
 * midway returns the error, not a partial list.
 */
#include "database/dao/catalog.h"

#include <spdlog/spdlog.h>

#include <set>

#include "json/reader.h"
#include "json/writer.h"

namespace brindle::database::dao {

namespace {

using Fail = std::unexpected<core::CoreError>;
// Wraps the converted error in std::unexpected, which converts to Status and to every Result<T>
// here, so one helper serves all return types.
Fail fail(const sqlite::SqlError& e) {
    return std::unexpected(sql_error(e));
}

// Reads columns [first, first + n) as flags into the given fields.
sqlite::SqlStatus read_flags(sqlite::Statement& s, int first, std::initializer_list<bool*> out) {
    // The list order is the column order: first = 7 with five pointers reads columns 7 to 11.
    // Adding a flag in the middle of a SELECT means adding its pointer at the same place in the
    // list.
    int i = first;
    for (bool* f : out) {
        auto v = s.flag(i++);
        // Stops at the first failing column. Fields before it are already set, which does no harm
        // because the callers drop the half-filled object on error.
        if (!v) return std::unexpected(v.error());
        *f = *v;
    }
    return {};
}

// The same walk as read_flags for text that may be absent: first = 3 with three pointers reads
// columns 3, 4 and 5.
sqlite::SqlStatus read_optional_texts(sqlite::Statement& s, int first,
                                      std::initializer_list<std::optional<std::string>*> out) {
    int i = first;
    for (auto* f : out) {
        auto v = s.optional_text(i++);
        if (!v) return std::unexpected(v.error());
        *f = *v;
    }
    return {};
}

// Steps through a cached query's rows and hands each to `row`, so that each reader below
// says only how one of its rows reads. `args` bind ?1, ?2, ... in order.
template <class Row, class... Args>
Status each_row(Database& db, const std::string& sql, Row&& row, const Args&... args) {
    // The guard lives until the function returns, so the lock covers the whole walk over the rows
    // and not just the query's start.
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto st = g->conn().cached(sql);
    if (!st) return fail(st.error());
    auto& s = **st;
    // The parameters must be bound before the first step. With no `args` the pack is empty and the
    // SQL must have no placeholders.
    if (auto b = s.bind_all(args...); !b) return fail(b.error());
    for (;;) {
        auto r = s.step();
        if (!r) return fail(r.error());
        // A successful step that yields false means there are no more rows. An empty table ends
        // here on the first pass, which is success with `row` never called.
        if (!*r) return {};
        // `row` reports a plain SqlStatus, and the conversion to a CoreError happens here once for
        // all readers. Its first error ends the walk.
        if (auto x = row(s); !x) return fail(x.error());
    }
}

} // namespace

namespace mcp {

Result<json::OrderedMap<core::McpServer>> get_all_mcp_servers(Database& db) {
    json::OrderedMap<core::McpServer> out;
    // Columns 0 to 2 are id, name and config, 3 to 5 the optional texts, 6 the tags and 7 to 11
    // the tool flags. Servers with the same name are ordered by id, so the list order is stable
    // between calls.
    auto done =
        each_row(db,
                 "SELECT id, name, server_config, description, homepage, docs, tags, enabled_claude, enabled_codex, "
                 "enabled_gemini, enabled_opencode, enabled_hermes FROM mcp_servers ORDER BY name ASC, id ASC",
                 [&](sqlite::Statement& s) -> sqlite::SqlStatus {
                     core::McpServer m;
                     auto id = s.text(0);
                     if (!id) return std::unexpected(id.error());
                     auto name = s.text(1);
                     if (!name) return std::unexpected(name.error());
                     auto config = s.text(2);
                     if (!config) return std::unexpected(config.error());
                     if (auto x = read_optional_texts(s, 3, {&m.description, &m.homepage, &m.docs}); !x)
                         return std::unexpected(x.error());
                     auto tags = s.text(6);
                     if (!tags) return std::unexpected(tags.error());
                     if (auto x = read_flags(
                             s, 7, {&m.apps.claude, &m.apps.codex, &m.apps.gemini, &m.apps.opencode, &m.apps.hermes});
                         !x)
                         return std::unexpected(x.error());
                     m.id = *id;
                     m.name = *name;
                     // Text that is not valid JSON becomes a default Value instead of an error, so
                     // one damaged row does not keep the other servers from loading.
                     m.server = json::parse(*config).value_or(json::Value());
                     // Tags are handled as leniently: if the text does not read as a list of
                     // strings, m.tags keeps its default.
                     if (auto t = json::from_text<std::vector<std::string>>(*tags)) m.tags = std::move(*t);
                     // The key comes from the local `id`, not from m.id, because `m` is moved from
                     // in the same call.
                     out.insert_or_assign(*id, std::move(m));
                     return {};
                 });
    if (!done) return std::unexpected(done.error());
    return out;
}

Status save_mcp_server(Database& db, const core::McpServer& m) {
    // The config and the tags are stored as JSON text, the form get_all_mcp_servers parses again.
    // Both are built before the lock is taken, which keeps the locked part short.
    std::string config = json::to_string(m.server);
    std::string tags = json::to_text(m.tags);
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    // An id already stored is updated in place through the ON CONFLICT clause, so the row is not
    // deleted and inserted again and a column not named here would keep its value. `excluded` is
    // the row that was to be inserted, so each value is bound only once. A new column has to be
    // added to the insert list, the placeholders, the update list and the arguments.
    auto r = g->conn().execute(
        "INSERT INTO mcp_servers (id, name, server_config, description, homepage, docs, tags, enabled_claude, "
        "enabled_codex, enabled_gemini, enabled_opencode, enabled_hermes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "?10, ?11, ?12) ON CONFLICT(id) DO UPDATE SET name = excluded.name, server_config = excluded.server_config, "
        "description = excluded.description, homepage = excluded.homepage, docs = excluded.docs, tags = "
        "excluded.tags, enabled_claude = excluded.enabled_claude, enabled_codex = excluded.enabled_codex, "
        "enabled_gemini = excluded.enabled_gemini, enabled_opencode = excluded.enabled_opencode, enabled_hermes = "
        "excluded.enabled_hermes",
        m.id, m.name, config, m.description, m.homepage, m.docs, tags, m.apps.claude, m.apps.codex, m.apps.gemini,
        m.apps.opencode, m.apps.hermes);
    if (!r) return fail(r.error());
    return {};
}

Status delete_mcp_server(Database& db, std::string_view id) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    // The count of deleted rows is not looked at, so an unknown id also ends in success.
    if (auto r = g->conn().execute("DELETE FROM mcp_servers WHERE id = ?1", id); !r) return fail(r.error());
    return {};
}

} // namespace mcp

namespace skills {

Result<json::OrderedMap<core::InstalledSkill>> get_all_installed_skills(Database& db) {
    json::OrderedMap<core::InstalledSkill> out;
    // Columns 4 to 7 are the four optional repository texts, 8 to 12 the tool flags and 13 the
    // install time. A column inserted into the SELECT shifts every number after it.
    auto done = each_row(
        db,
        "SELECT id, name, description, directory, repo_owner, repo_name, repo_branch, readme_url, enabled_claude, "
        "enabled_codex, enabled_gemini, enabled_opencode, enabled_hermes, installed_at FROM skills ORDER BY name ASC",
        [&](sqlite::Statement& s) -> sqlite::SqlStatus {
            core::InstalledSkill k;
            auto id = s.text(0);
            if (!id) return std::unexpected(id.error());
            auto name = s.text(1);
            if (!name) return std::unexpected(name.error());
            auto desc = s.optional_text(2);
            if (!desc) return std::unexpected(desc.error());
            auto dir = s.text(3);
            if (!dir) return std::unexpected(dir.error());
            if (auto x = read_optional_texts(s, 4, {&k.repo_owner, &k.repo_name, &k.repo_branch, &k.readme_url}); !x)
                return std::unexpected(x.error());
            // Five flags starting at 8 end at column 12, which is why installed_at is read from 13
            // below.
            if (auto x =
                    read_flags(s, 8, {&k.apps.claude, &k.apps.codex, &k.apps.gemini, &k.apps.opencode, &k.apps.hermes});
                !x)
                return std::unexpected(x.error());
            auto at = s.integer(13);
            if (!at) return std::unexpected(at.error());
            k.id = *id;
            k.name = *name;
            k.description = *desc;
            k.directory = *dir;
            k.installed_at = *at;
            out.insert_or_assign(*id, std::move(k));
            return {};
        });
    if (!done) return std::unexpected(done.error());
    return out;
}

Status save_skill(Database& db, const core::InstalledSkill& k) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    // OR REPLACE deletes a conflicting row and inserts the new one, unlike the in-place update in
    // save_mcp_server. A column left out of this list would therefore fall back to its default on
    // each save, so all of them are written.
    auto r = g->conn().execute(
        "INSERT OR REPLACE INTO skills (id, name, description, directory, repo_owner, repo_name, repo_branch, "
        "readme_url, enabled_claude, enabled_codex, enabled_gemini, enabled_opencode, enabled_hermes, installed_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        k.id, k.name, k.description, k.directory, k.repo_owner, k.repo_name, k.repo_branch, k.readme_url, k.apps.claude,
        k.apps.codex, k.apps.gemini, k.apps.opencode, k.apps.hermes, static_cast<std::int64_t>(k.installed_at));
    if (!r) return fail(r.error());
    return {};
}

Result<bool> delete_skill(Database& db, std::string_view id) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto r = g->conn().execute("DELETE FROM skills WHERE id = ?1", id);
    if (!r) return fail(r.error());
    // execute gives the number of rows changed, which tells a real deletion (1 gives true) from an
    // unknown id (0 gives false).
    return *r > 0;
}

Result<std::vector<core::SkillRepo>> get_skill_repos(Database& db) {
    std::vector<core::SkillRepo> out;
    auto done = each_row(db, "SELECT owner, name, branch, enabled FROM skill_repos ORDER BY owner ASC, name ASC",
                         [&](sqlite::Statement& s) -> sqlite::SqlStatus {
                             core::SkillRepo repo;
                             // Entry i of this table receives column i, so its order has to match
                             // the start of the SELECT: owner, name, branch. The flag follows in
                             // column 3.
                             std::string* texts[] = {&repo.owner, &repo.name, &repo.branch};
                             for (int i = 0; i < 3; ++i) {
                                 auto t = s.text(i);
                                 if (!t) return std::unexpected(t.error());
                                 *texts[i] = *t;
                             }
                             auto e = s.flag(3);
                             if (!e) return std::unexpected(e.error());
                             repo.enabled = *e;
                             out.push_back(std::move(repo));
                             return {};
                         });
    if (!done) return std::unexpected(done.error());
    return out;
}

Status save_skill_repo(Database& db, const core::SkillRepo& repo) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    // Replaces the whole row on a conflict, so a changed branch or enabled flag is saved by
    // passing the complete repo again.
    auto r =
        g->conn().execute("INSERT OR REPLACE INTO skill_repos (owner, name, branch, enabled) VALUES (?1, ?2, ?3, ?4)",
                          repo.owner, repo.name, repo.branch, repo.enabled);
    if (!r) return fail(r.error());
    return {};
}

Status delete_skill_repo(Database& db, std::string_view owner, std::string_view name) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    // Owner and name together identify a repository, since the same name can occur under several
    // owners.
    if (auto r = g->conn().execute("DELETE FROM skill_repos WHERE owner = ?1 AND name = ?2", owner, name); !r)
        return fail(r.error());
    return {};
}

Result<std::size_t> seed_default_skill_repos(Database& db) {
    // Fields are owner, name, branch and enabled, in the order of core::SkillRepo.
    static const core::SkillRepo kDefaults[] = {
        {"anthropics", "skills", "main", true},
        {"ComposioHQ", "awesome-claude-skills", "master", true},
        {"cexll", "myclaude", "master", true},
        {"JimLiu", "baoyu-skills", "main", true},
    };
    auto repos = get_skill_repos(db);
    if (!repos) return std::unexpected(repos.error());
    // Only owner and name are compared. A stored default that was disabled or moved to another
    // branch counts as present and is left alone, while one that was deleted counts as absent and
    // is stored again.
    std::set<std::pair<std::string, std::string>> present;
    for (const auto& r : *repos) present.emplace(r.owner, r.name);
    std::size_t added = 0;
    for (const auto& d : kDefaults) {
        if (present.count({d.owner, d.name})) continue;
        // Each save takes the lock on its own after the read above has released it. The first
        // failure ends the loop and is returned in place of the count.
        if (auto st = save_skill_repo(db, d); !st) return std::unexpected(st.error());
        spdlog::info("[brindle_lib::database::dao::skills] 补充默认 Skill 仓库: {}/{}", d.owner, d.name);
        ++added;
    }
    // Nothing is logged when all defaults were there already, so repeated calls stay quiet.
    if (added > 0) spdlog::info("[brindle_lib::database::dao::skills] 补充默认 Skill 仓库完成，新增 {} 个", added);
    return added;
}

} // namespace skills

namespace prompts {

Result<json::OrderedMap<core::Prompt>> get_prompts(Database& db, std::string_view app) {
    json::OrderedMap<core::Prompt> out;
    // `app` is passed after the lambda and binds to ?1, so only this tool's prompts are returned.
    // Prompts with equal creation times are ordered by id.
    auto done = each_row(
        db,
        "SELECT id, name, content, description, enabled, created_at, updated_at FROM prompts WHERE app_type = ?1 "
        "ORDER BY created_at ASC, id ASC",
        [&](sqlite::Statement& s) -> sqlite::SqlStatus {
            core::Prompt p;
            // Columns 0 to 2 go to these three fields by position. The remaining columns are read
            // one by one because their types differ.
            std::string* texts[] = {&p.id, &p.name, &p.content};
            for (int i = 0; i < 3; ++i) {
                auto t = s.text(i);
                if (!t) return std::unexpected(t.error());
                *texts[i] = *t;
            }
            auto d = s.optional_text(3);
            if (!d) return std::unexpected(d.error());
            auto e = s.flag(4);
            if (!e) return std::unexpected(e.error());
            // Both timestamps may be NULL, and an absent one stays an empty optional instead of
            // turning into 0.
            auto c = s.optional_integer(5);
            if (!c) return std::unexpected(c.error());
            auto u = s.optional_integer(6);
            if (!u) return std::unexpected(u.error());
            p.description = *d;
            p.enabled = *e;
            p.created_at = *c;
            p.updated_at = *u;
            // The key is copied first because moving `p` into the map also moves p.id away.
            std::string id = p.id;
            out.insert_or_assign(id, std::move(p));
            return {};
        },
        app);
    if (!done) return std::unexpected(done.error());
    return out;
}

Status save_prompt(Database& db, std::string_view app, const core::Prompt& p) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    // The tool comes from the `app` argument and not from the prompt. It is the second value here,
    // although the SELECT in get_prompts binds it first.
    auto r = g->conn().execute(
        "INSERT OR REPLACE INTO prompts (id, app_type, name, content, description, enabled, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        p.id, app, p.name, p.content, p.description, p.enabled, p.created_at, p.updated_at);
    if (!r) return fail(r.error());
    return {};
}

Status delete_prompt(Database& db, std::string_view app, std::string_view id) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    // Both the id and the tool must match, so an id given with the wrong tool deletes nothing and
    // still succeeds.
    if (auto r = g->conn().execute("DELETE FROM prompts WHERE id = ?1 AND app_type = ?2", id, app); !r)
        return fail(r.error());
    return {};
}

} // namespace prompts

} // namespace brindle::database::dao
