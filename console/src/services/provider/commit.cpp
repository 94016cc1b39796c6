/*
 * Puts a prepared configuration into force in three steps, memory, database and then the caller's
 * follow-up, and undoes the earlier steps when a later one fails. The snapshot must hold the state
 * from before the change, because both failure paths restore it.
 */
#include "services/provider/commit.h"

#include "services/provider/rollback.h"

namespace brindle::services::provider {

error::Status commit_working_copy(app_state::AppState& state, const core::MultiAppConfig& snapshot,
                                  const core::MultiAppConfig& working,
                                  const std::function<error::Status()>& post_commit, const LiveSnapshot* live_before) {
    // Memory changes before the save, so from here on each failure has to go through a restore.
    state.edit_config([&](core::MultiAppConfig& c) { c = working; });
    if (auto saved = state.persist_config_to_db(); !saved) {
        auto restored = restore_config_snapshot(state, snapshot);
        // After a clean restore the caller gets the original save error, since that alone explains
        // the outcome.
        if (restored) return saved;
        // Each language's half holds the causes in its own words.
        std::string a = saved.error().to_chinese_string(), b = restored.error().to_chinese_string();
        std::string a_en = saved.error().to_english_string(), b_en = restored.error().to_english_string();
        return std::unexpected(
            error::core_error_localized("config.save.rollback_failed", "保存配置失败: " + a + "；回滚失败: " + b,
                                        "Failed to save config: " + a_en + "; rollback failed: " + b_en));
    }
    // An empty function means there is no follow-up, and the change is complete once saved.
    if (!post_commit) return {};
    if (auto written = post_commit(); !written) {
        // Without a copy of the live files just the configuration can be put back, so a follow-up
        // that changes files needs live_before.
        auto rolled = live_before ? rollback_config_and_live(state, snapshot, *live_before)
                                  : restore_config_snapshot(state, snapshot);
        if (rolled) {
            // Everything is as it was: say what failed, and that nothing changed.
            // A cause that ends its own sentence loses its full stop before the rest.
            auto unstopped = [](std::string text, std::string_view stop) {
                // Sizes are in bytes, so the three-byte Chinese full stop is cut whole. "failed."
                // becomes "failed", and the sentence can go on with "; nothing was changed".
                if (text.ends_with(stop)) text.resize(text.size() - stop.size());
                return text;
            };
            std::string a = unstopped(written.error().to_chinese_string(), "。");
            std::string a_en = unstopped(written.error().to_english_string(), ".");
            return std::unexpected(
                error::core_error_localized("post_commit.failed_unchanged", "无法完成更改: " + a + "；未做任何更改",
                                            "Could not finish the change: " + a_en + "; nothing was changed"));
        }
        // Here the restore failed as well, so the message gives both causes and does not claim
        // that nothing changed.
        std::string a = written.error().to_chinese_string(), b = rolled.error().to_chinese_string();
        std::string a_en = written.error().to_english_string(), b_en = rolled.error().to_english_string();
        return std::unexpected(
            error::core_error_localized("post_commit.rollback_failed", "后置操作失败: " + a + "；回滚失败: " + b,
                                        "Post-commit step failed: " + a_en + "; rollback failed: " + b_en));
    }
    return {};
}

} // namespace brindle::services::provider
