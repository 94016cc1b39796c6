// The model-pricing list's writes: a row saved from the editor (its costs of
// earlier requests that had no price are filled in afterwards) and a row
// deleted after the confirmation. Deleted rows are remembered so that the
// built-in prices do not bring them back.
#include "cli/tui/pages/editor_pricing.h"

#include "cli/base/i18n.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/navigation/modules.h"
#include "database/dao/usage.h"
#include "database/database.h"
#include "core/proxy_records.h"
#include "json/record.h"
#include "services/usage_stats/usage_stats.h"
#include "text/text.h"

namespace brindle::cli::tui::pages::pricing_actions {

using navigation::ActionContext;
using navigation::ModuleTable;

using base::i18n::tr;
using navigation::ToastLevel;
namespace usage_dao = database::dao::usage;

namespace {

using text::trimmed;

void after_change(ActionContext& ctx) {
    pages::mark_stale(ctx.app);
    ctx.reload = true;
}

} // namespace

error::Result<std::int64_t> save_pricing_text(const std::string& model_id, const std::string& text, bool& warning) {
    warning = false;
    // The text is read as the editor's record: every key is required and
    // every value a string, with the reader's messages (line and column).
    auto payload = json::from_text<core::PricingEditPayload>(text);
    if (!payload) return std::unexpected(frame::editor::invalid_json(payload.error().to_string()));
    if (trimmed(payload->model_id) != model_id) {
        warning = true;
        return std::unexpected(
            error::message_error(tr("Model id cannot be changed from this editor.", "不能在此编辑器中修改模型 ID。")));
    }
    std::vector<std::string> fields;
    auto required = usage_dao::validate_required_field("model_id", payload->model_id);
    if (!required) {
        warning = true;
        return std::unexpected(required.error());
    }
    auto name = usage_dao::validate_required_field("display_name", payload->display_name);
    if (!name) {
        warning = true;
        return std::unexpected(name.error());
    }
    const std::pair<const char*, const std::string*> costs[] = {
        {"input_cost_per_million", &payload->input_cost_per_million},
        {"output_cost_per_million", &payload->output_cost_per_million},
        {"cache_read_cost_per_million", &payload->cache_read_cost_per_million},
        {"cache_creation_cost_per_million", &payload->cache_creation_cost_per_million}};
    for (const auto& [key, cost_text] : costs) {
        auto cost = usage_dao::validate_non_negative_decimal(key, *cost_text);
        if (!cost) {
            warning = true;
            return std::unexpected(cost.error());
        }
        fields.push_back(*cost);
    }
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    {
        auto guard = (*db)->lock();
        if (!guard) return std::unexpected(guard.error());
        auto& conn = guard->conn();
        auto written = conn.execute(R"(INSERT INTO model_pricing (
                model_id,
                display_name,
                input_cost_per_million,
                output_cost_per_million,
                cache_read_cost_per_million,
                cache_creation_cost_per_million
            ) VALUES (?1, ?2, ?3, ?4, ?5, ?6)
            ON CONFLICT(model_id) DO UPDATE SET
                display_name = excluded.display_name,
                input_cost_per_million = excluded.input_cost_per_million,
                output_cost_per_million = excluded.output_cost_per_million,
                cache_read_cost_per_million = excluded.cache_read_cost_per_million,
                cache_creation_cost_per_million = excluded.cache_creation_cost_per_million)",
                                    model_id, *name, fields[0], fields[1], fields[2], fields[3]);
        if (!written) return std::unexpected(database::sql_error(written.error()));
        auto deleted = usage_dao::get_deleted_pricing_ids(conn);
        if (!deleted) return std::unexpected(deleted.error());
        if (deleted->erase(model_id) > 0)
            if (auto st = usage_dao::set_deleted_pricing_ids(conn, *deleted); !st) return std::unexpected(st.error());
    }
    // Request rows logged before the model had a price get their costs now; a
    // failure here leaves them as they were and does not undo the save.
    auto guard = (*db)->lock();
    if (!guard) return 0;
    auto filled = services::usage_stats::backfill_missing_costs_with_conn(guard->conn());
    return filled ? *filled : 0;
}

error::Result<bool> delete_pricing(const std::string& model_id) {
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    auto guard = (*db)->lock();
    if (!guard) return std::unexpected(guard.error());
    auto& conn = guard->conn();
    auto removed = conn.execute("DELETE FROM model_pricing WHERE model_id = ?1", model_id);
    if (!removed) return std::unexpected(database::sql_error(removed.error()));
    if (*removed == 0) return false;
    const std::string id = trimmed(model_id);
    if (!id.empty()) {
        auto deleted = usage_dao::get_deleted_pricing_ids(conn);
        if (!deleted) return std::unexpected(deleted.error());
        if (deleted->insert(id).second)
            if (auto st = usage_dao::set_deleted_pricing_ids(conn, *deleted); !st) return std::unexpected(st.error());
    }
    return true;
}

namespace {

error::Status save_pricing(ActionContext& ctx, const frame::editor::EditorSubmit& submit, const std::string& text) {
    bool warning = false;
    auto filled = save_pricing_text(submit.id, text, warning);
    if (!filled) {
        if (!warning) return std::unexpected(filled.error());
        ctx.app.push_toast(cli::base::i18n::error_for_ui(filled.error()), ToastLevel::Warning);
        frame::editor::keep_open(ctx);
        return {};
    }
    ctx.app.push_toast(
        *filled == 0 ? tr("Model pricing updated.", "模型定价已更新。")
                     : tr("Model pricing updated. Usage costs backfilled: ", "模型定价已更新。 已回填用量费用: ") +
                           std::to_string(*filled),
        ToastLevel::Success);
    after_change(ctx);
    return {};
}

error::Status delete_action(ActionContext& ctx, navigation::Action& a) {
    if (a.args.empty()) return {};
    auto removed = delete_pricing(a.args[0]);
    if (!removed) {
        ctx.app.push_toast(cli::base::i18n::error_for_ui(removed.error()), ToastLevel::Error);
        return {};
    }
    if (*removed) ctx.app.push_toast(tr("Model pricing deleted.", "模型定价已删除。"), ToastLevel::Success);
    else ctx.app.push_toast(tr("Model pricing not found.", "未找到模型定价。"), ToastLevel::Warning);
    after_change(ctx);
    return {};
}

} // namespace

void add_to(ModuleTable& t) {
    t.save(frame::editor::SubmitKind::ModelPricing, save_pricing);
    t.action(navigation::ActionKind::DeleteModelPricing, delete_action);
}

} // namespace brindle::cli::tui::pages::pricing_actions
