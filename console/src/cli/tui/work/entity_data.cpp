#include "cli/tui/data/data.h"
#include "cli/base/i18n.h"
#include "cli/tui/work/entity_data.h"

#include <algorithm>

#include "database/dao/catalog.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"
#include "text/text.h"

namespace brindle::cli::tui::work {

const core::Provider* EntityData::provider(const std::string& id) const {
    for (const auto& p : providers)
        if (p.id == id) return &p;
    return nullptr;
}

std::vector<const core::Provider*> EntityData::providers_in_queue_order() const {
    std::vector<const core::Provider*> queued, rest;
    for (const auto& p : providers) (p.in_failover_queue ? queued : rest).push_back(&p);
    std::stable_sort(queued.begin(), queued.end(), [](const core::Provider* a, const core::Provider* b) {
        if (a->sort_index.has_value() != b->sort_index.has_value()) return a->sort_index.has_value();
        if (a->sort_index && *a->sort_index != *b->sort_index) return *a->sort_index < *b->sort_index;
        return a->id < b->id;
    });
    queued.insert(queued.end(), rest.begin(), rest.end());
    return queued;
}

} // namespace brindle::cli::tui::work

namespace brindle::cli::tui::work::entities {

namespace {

// As the snapshot orders them: by createdAt (absent counts as 0), then id.
void sort_prompts(std::vector<core::Prompt>& prompts) {
    std::stable_sort(prompts.begin(), prompts.end(), [](const core::Prompt& a, const core::Prompt& b) {
        const auto ca = a.created_at.value_or(0), cb = b.created_at.value_or(0);
        return ca != cb ? ca < cb : a.id < b.id;
    });
}

void load(work::EntityData& d, core::AppType app) {
    d.app = app;
    d.load_error.clear();
    auto state = ::brindle::cli::startup::open_state();
    if (!state) {
        d.load_error = cli::base::i18n::error_for_ui(state.error());
        return;
    }
    auto& db = *(*state)->db;
    const std::string id(core::app_id(app));
    d.providers.clear();
    if (auto all = database::dao::providers::get_all_providers(db, id))
        for (const auto& [pid, p] : *all) d.providers.push_back(p);
    if (auto cur = database::dao::providers::get_current_provider(db, id)) d.current = *cur;
    d.mcp.clear();
    if (auto servers = database::dao::mcp::get_all_mcp_servers(db))
        for (const auto& [sid, s] : *servers) d.mcp.push_back(s);
    d.prompts.clear();
    if (auto prompts = database::dao::prompts::get_prompts(db, id))
        for (const auto& [pid, p] : *prompts) d.prompts.push_back(p);
    sort_prompts(d.prompts);
    d.skills.clear();
    if (auto skills = database::dao::skills::get_all_installed_skills(db))
        for (const auto& [sid, s] : *skills) d.skills.push_back(s);
    data::sort_skills_by_name(d.skills);
    if (auto repos = database::dao::skills::get_skill_repos(db)) d.repos = *repos;
    d.common_snippet.reset();
    d.live_prompt.reset();
    d.live_prompt_read = false;
    if (auto snippet = database::dao::settings::get_common_config_snippet(db, id)) d.common_snippet = *snippet;
}

std::string lower(std::string_view s) {
    return navigation::normalized_filter(s);
}

} // namespace

work::EntityData& of(navigation::App& app) {
    if (!app.entities || app.entities->app != app.app_type) {
        auto d = std::make_shared<work::EntityData>();
        if (app.entities) {
            d->discovered = app.entities->discovered;
            d->discovered_loaded = app.entities->discovered_loaded;
        }
        load(*d, app.app_type);
        app.entities = d;
    }
    return *app.entities;
}

const work::EntityData& of(const navigation::App& app) {
    return of(const_cast<navigation::App&>(app));
}

void reload(navigation::App& app) {
    auto& d = of(app);
    load(d, app.app_type);
}

void take_snapshot(navigation::App& app, const data::UiData& data) {
    if (data.app != app.app_type) return;
    auto d = std::make_shared<work::EntityData>();
    if (app.entities) {
        d->discovered = app.entities->discovered;
        d->discovered_loaded = app.entities->discovered_loaded;
    }
    d->app = data.app;
    for (const auto& row : data.providers)
        if (row.is_saved) d->providers.push_back(row.provider);
    d->current = data.current_id;
    for (const auto& row : data.mcp_servers) d->mcp.push_back(row.server);
    for (const auto& [id, p] : data.prompts.rows) d->prompts.push_back(p);
    d->skills = data.skills.installed;
    d->repos = data.skills.repos;
    d->common_snippet = data.config.common_config_snippet;
    if (const auto& c = data.prompts.import_candidate) d->live_prompt = std::pair{c->path, c->content};
    d->live_prompt_read = true;
    if (app.entities) *app.entities = std::move(*d);
    else app.entities = std::move(d);
}

std::vector<std::size_t> filtered_mcp(const navigation::App& app) {
    const auto& d = of(app);
    const auto f = lower(app.filter.text);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < d.mcp.size(); ++i)
        if (navigation::row_matches(f, {d.mcp[i].id, d.mcp[i].name})) out.push_back(i);
    return out;
}

std::vector<std::size_t> filtered_prompts(const navigation::App& app) {
    const auto& d = of(app);
    const auto f = lower(app.filter.text);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < d.prompts.size(); ++i)
        if (navigation::row_matches(f, {d.prompts[i].id, d.prompts[i].name})) out.push_back(i);
    return out;
}

void select_prompt_by_id(navigation::App& app, std::size_t& row, const std::string& id) {
    auto find = [&]() -> std::optional<std::size_t> {
        const auto& prompts = of(app).prompts;
        const auto rows = filtered_prompts(app);
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (prompts[rows[k]].id == id) return k;
        return std::nullopt;
    };
    auto at = find();
    if (!at && (app.filter_editing || !text::trimmed(app.filter.text).empty())) {
        app.filter_editing = false;
        app.filter.clear();
        at = find();
    }
    row = at.value_or(0);
}

std::vector<std::size_t> filtered_skills(const navigation::App& app) {
    const auto& d = of(app);
    const auto f = lower(app.filter.text);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < d.skills.size(); ++i)
        if (navigation::row_matches(f, {d.skills[i].name, d.skills[i].directory, d.skills[i].id})) out.push_back(i);
    return out;
}

std::vector<std::size_t> filtered_discovered(const navigation::App& app) {
    const auto& d = of(app);
    const auto f = lower(app.filter.text);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < d.discovered.size(); ++i)
        if (navigation::row_matches(
                f, {d.discovered[i].key, d.discovered[i].name, d.discovered[i].description, d.discovered[i].directory}))
            out.push_back(i);
    return out;
}

std::vector<std::size_t> filtered_repos(const navigation::App& app) {
    const auto& d = of(app);
    const auto f = lower(app.filter.text);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < d.repos.size(); ++i)
        if (navigation::row_matches(f, {d.repos[i].owner, d.repos[i].name, d.repos[i].branch})) out.push_back(i);
    return out;
}

bool mcp_enabled_for(const core::McpServer& s, core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return s.apps.claude;
        case core::AppType::Codex: return s.apps.codex;
        case core::AppType::Gemini: return s.apps.gemini;
        case core::AppType::OpenCode: return s.apps.opencode;
        case core::AppType::Hermes: return s.apps.hermes;
        case core::AppType::OpenClaw: return false;
    }
    return false;
}

} // namespace brindle::cli::tui::work::entities
