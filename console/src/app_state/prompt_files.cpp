#include "app_state/prompt_files.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>

#include <fmt/format.h>

#include "database/dao/catalog.h"
#include "claude_plugin/claude_plugin.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "text/text.h"

namespace brindle::app_state {

namespace prompts = database::dao::prompts;

namespace {

error::Result<std::filesystem::path> live_file(core::AppType app) {
    return claude_plugin::app_prompt_file_path(app);
}

} // namespace

error::Status validate_prompt_id(std::string_view raw) {
    std::string id = text::trimmed(raw);
    if (id.empty())
        return std::unexpected(error::invalid_input("提示词 ID 不能为空").in_english("Prompt ID cannot be empty"));
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(id.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(id.data(), i, n, c);
        if (c < 0 || !(u_isalnum(c) || c == '.' || c == '_' || c == '-'))
            return std::unexpected(
                error::invalid_input("提示词 ID 只能包含字母、数字、点、下划线和连字符")
                    .in_english("Prompt ID can only contain letters, numbers, dots, underscores and hyphens"));
    }
    return {};
}

error::Status write_prompt_file(app_state::AppState& state, core::AppType app, const core::Prompt& prompt) {
    if (auto st = prompts::save_prompt(*state.db, core::app_id(app), prompt); !st) return st;
    if (!prompt.enabled) return {};
    auto path = live_file(app);
    if (!path) return std::unexpected(path.error());
    return file_layer::write_text_atomic(*path, prompt.content);
}

error::Result<core::Prompt> rename_prompt_id(app_state::AppState& state, core::AppType app, std::string_view current_id,
                                             std::string_view new_id_raw, std::string_view new_name_raw,
                                             const std::optional<std::string>& description,
                                             const std::optional<std::string>& content) {
    std::string new_id = text::trimmed(new_id_raw);
    if (auto st = validate_prompt_id(new_id); !st) return std::unexpected(st.error());
    std::string new_name = text::trimmed(new_name_raw);
    if (new_name.empty())
        return std::unexpected(error::invalid_input("提示词名称不能为空").in_english("Prompt name cannot be empty"));
    auto all = prompts::get_prompts(*state.db, core::app_id(app));
    if (!all) return std::unexpected(all.error());
    if (new_id != current_id && all->contains(new_id))
        return std::unexpected(error::invalid_input("提示词 ID " + new_id + " 已存在")
                                   .in_english("Prompt ID " + new_id + " already exists"));
    const core::Prompt* stored = all->find(current_id);
    if (!stored)
        return std::unexpected(error::invalid_input("提示词 " + std::string(current_id) + " 不存在")
                                   .in_english("Prompt " + std::string(current_id) + " not found"));
    core::Prompt updated = *stored;
    updated.id = new_id;
    updated.name = new_name;
    updated.description.reset();
    if (description && !text::trimmed(*description).empty()) updated.description = text::trimmed(*description);
    if (content) updated.content = text::trim_end(*content);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) {
        // A clock before 1970 would store a time no reader takes for one.
        const double behind = std::chrono::duration<double>(-since_epoch).count();
        return std::unexpected(error::message_error(fmt::format("获取系统时间失败: {}s", behind))
                                   .in_english(fmt::format("Failed to get system time: {}s", behind)));
    }
    updated.updated_at = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (auto st = prompts::save_prompt(*state.db, core::app_id(app), updated); !st) return std::unexpected(st.error());
    if (new_id != current_id)
        if (auto st = prompts::delete_prompt(*state.db, core::app_id(app), current_id); !st)
            return std::unexpected(st.error());
    return updated;
}

error::Status disable_prompt(app_state::AppState& state, core::AppType app, std::string_view id) {
    auto all = prompts::get_prompts(*state.db, core::app_id(app));
    if (!all) return std::unexpected(all.error());
    core::Prompt* p = all->find(id);
    if (!p)
        return std::unexpected(error::invalid_input("提示词 " + std::string(id) + " 不存在")
                                   .in_english("Prompt " + std::string(id) + " not found"));
    if (!p->enabled)
        return std::unexpected(error::invalid_input("提示词 " + std::string(id) + " 未激活")
                                   .in_english("Prompt " + std::string(id) + " is not active"));
    p->enabled = false;
    if (auto st = prompts::save_prompt(*state.db, core::app_id(app), *p); !st) return st;
    for (const auto& [pid, other] : *all)
        if (other.enabled) return {};
    auto path = live_file(app);
    if (!path) return std::unexpected(path.error());
    return file_layer::write_text_atomic(*path, "");
}

} // namespace brindle::app_state
