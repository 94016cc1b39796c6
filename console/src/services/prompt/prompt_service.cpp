/*
 * Stores named prompt texts per tool and carries them between the database and the tool's live
 * prompt file. Presets are read back through get_prompts, and each operation here builds its
 * decision on that fresh read instead of a cache. Enabling runs in a fixed order: hand-written
 * live text is saved first, then the list is read again, the live file is overwritten, and the
 * enabled flags are stored last. Adding and importing create disabled presets and leave the live
 * file alone, while sync_all_to_live pushes the stored choice out to the files again.
 */
#include "services/prompt/prompt_service.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <tuple>

#include <spdlog/spdlog.h>

#include "claude_plugin/claude_plugin.h"
#include "codex_config/codex_config.h"
#include "database/dao/catalog.h"
#include "live_common/live_common.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "file_layer/files.h"
#include "app_state/prompt_files.h"
#include "text/text.h"
#include "text/utf8.h"
#include "text/trimmed_or_none.h"
#include "text/clock.h"

namespace brindle::services::prompt {

namespace fs = std::filesystem;
namespace dao = database::dao::prompts;

namespace {

// Four bytes hold the longest UTF-8 sequence. U8_APPEND sets the error flag for a value that is no
// encodable code point, and then nothing is appended, so the output stays valid UTF-8.
void append_utf8(std::string& out, UChar32 c) {
    char buf[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, 4, c, error);
    if (!error) out.append(buf, static_cast<std::size_t>(n));
}

// The file's bytes, nothing when it does not exist; a read failure is an error.
Result<std::optional<std::string>> read_bytes_if_present(const fs::path& path) {
    // Through the file layer: a pipe or folder at the prompt's place is refused
    // naming it, never waited on.
    return brindle::file_layer::read_text_file(path);
}

// The file's text, as read_bytes_if_present, and an error for a file that is
// no UTF-8 text: a preset holds text, never bytes that half decode.
Result<std::optional<std::string>> read_text_if_present(const fs::path& path) {
    auto bytes = read_bytes_if_present(path);
    // Three outcomes pass through here unchanged: a read error, an absent file and valid text. The
    // check needs both tests before it, because the inner optional may only be dereferenced when
    // the read succeeded and found a file.
    if (bytes && *bytes && !text::is_valid_utf8(**bytes))
        return std::unexpected(core::CoreError::io_not_utf8(path.string()));
    return bytes;
}

} // namespace

Result<std::int64_t> unix_now_secs() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // With negative times refused here, the cast below only drops the fraction of a second: 1.9 s
    // after the epoch gives 1.
    if (since.count() < 0)
        return std::unexpected(error::message_error("获取系统时间失败: 时钟早于 1970 年")
                                   .in_english("Failed to get system time: clock is before 1970"));
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::string local_minutes(std::int64_t unix_secs) {
    // A time that cannot be formatted becomes an empty string, so the preset names built from it
    // simply end after their prefix.
    return text::format_time(unix_secs, "%Y-%m-%d %H:%M", text::Zone::Local).value_or(std::string());
}

Status validate_prompt_id(std::string_view id) {
    return brindle::app_state::validate_prompt_id(id);
}

Status check_new_prompt_id(app_state::AppState& state, core::AppType app, std::string_view id) {
    // The form of the id is tested before the database is read, so a malformed id is reported as
    // such even when the database would fail.
    if (auto st = validate_prompt_id(id); !st) return st;
    auto all = get_prompts(state, app);
    if (!all) return std::unexpected(all.error());
    if (all->contains(std::string(id)))
        return std::unexpected(error::invalid_input("提示词 ID " + std::string(id) + " 已存在")
                                   .in_english("Prompt ID " + std::string(id) + " already exists"));
    return {};
}

// Turns the trimmed name into lower-case letters, digits and underscores, with a dash for each
// other code point, then strips outer dashes and adds a number while the id is taken. "My
// Prompt!" becomes "my--prompt-" and then "my--prompt", since inner dashes are not merged; if that
// exists, the result is "my--prompt-2".
std::string unique_prompt_id(std::string_view name, const std::vector<std::string>& existing) {
    const std::string trimmed = text::trimmed(name);
    std::string base;
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(trimmed.size());
    while (i < n) {
        UChar32 c;
        // U8_NEXT moves i past a whole code point, and gives a negative c for a malformed
        // sequence, which turns into a dash like other unusable input.
        U8_NEXT(trimmed.data(), i, n, c);
        if (c < 0) {
            base += '-';
            continue;
        }
        c = u_tolower(c);
        // Below 0x80 just ASCII letters, digits and the underscore are kept; above it Unicode
        // decides, so a name in Chinese characters keeps them in its id instead of collapsing into
        // dashes.
        const bool keep = c < 0x80
                              ? ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
                              : static_cast<bool>(u_isalnum(c));
        if (keep) append_utf8(base, c);
        else base += '-';
    }
    auto first = base.find_first_not_of('-');
    // For "--a-b--" the first kept index is 2 and the last is 4, so the length is 4 - 2 + 1 = 3
    // and "a-b" remains. A name made of dashes alone gives an empty base, which the next line
    // replaces.
    base = first == std::string::npos ? std::string() : base.substr(first, base.find_last_not_of('-') - first + 1);
    if (base.empty()) base = "prompt";
    auto taken = [&](const std::string& id) {
        return std::find(existing.begin(), existing.end(), id) != existing.end();
    };
    if (!taken(base)) return base;
    // Counting starts at 2 because the bare base stands for the first one. The loop ends because
    // `existing` is finite.
    for (std::size_t k = 2;; ++k) {
        std::string candidate = base + "-" + std::to_string(k);
        if (!taken(candidate)) return candidate;
    }
}

Result<json::OrderedMap<core::Prompt>> get_prompts(app_state::AppState& state, core::AppType app) {
    return dao::get_prompts(*state.db, core::app_id(app));
}

// Creates a disabled preset after trimming the name and settling the id, and returns it as stored.
// An empty or blank name is refused before the database is touched.
Result<core::Prompt> add_prompt(app_state::AppState& state, core::AppType app, const std::optional<std::string>& id,
                                std::string_view name, const std::optional<std::string>& description,
                                std::string_view content) {
    const std::string trimmed_name = text::trimmed(name);
    if (trimmed_name.empty())
        return std::unexpected(error::invalid_input("提示词名称不能为空").in_english("Prompt name cannot be empty"));
    auto all = get_prompts(state, app);
    if (!all) return std::unexpected(all.error());
    std::vector<std::string> ids;
    for (const auto& [pid, p] : *all) ids.push_back(pid);
    // A blank id counts as none given, so the id is then derived from the name.
    std::string chosen = text::trimmed_or_none(id).value_or(unique_prompt_id(trimmed_name, ids));
    // Derived ids take the same check as given ones, because being unique does not make an id pass
    // validate_prompt_id.
    if (auto st = check_new_prompt_id(state, app, chosen); !st) return std::unexpected(st.error());
    auto now = unix_now_secs();
    if (!now) return std::unexpected(now.error());
    core::Prompt p;
    p.id = chosen;
    p.name = trimmed_name;
    // Only the end is trimmed; leading white space in the content is kept.
    p.content = text::trim_end(content);
    p.description = text::trimmed_or_none(description);
    p.enabled = false;
    p.created_at = *now;
    p.updated_at = *now;
    if (auto st = brindle::app_state::write_prompt_file(state, app, p); !st) return std::unexpected(st.error());
    return p;
}

Status delete_prompt(app_state::AppState& state, core::AppType app, std::string_view id) {
    auto all = get_prompts(state, app);
    if (!all) return std::unexpected(all.error());
    // An id that is not found passes this test and goes on to the database call; the refusal
    // concerns an enabled preset, whose text is the one meant for the live file.
    if (const core::Prompt* p = all->find(id); p && p->enabled)
        return std::unexpected(
            error::invalid_input("无法删除已启用的提示词").in_english("Cannot delete the enabled prompt"));
    return dao::delete_prompt(*state.db, core::app_id(app), id);
}

Status enable_prompt(app_state::AppState& state, core::AppType app, std::string_view id) {
    auto path = claude_plugin::app_prompt_file_path(app);
    if (!path) return std::unexpected(path.error());
    // What the user typed into the live file goes back into the enabled preset,
    // or into a backup preset when it matches no preset. A file that is no text
    // can be kept in neither, and is not overwritten either: the user's own
    // bytes would be gone.
    auto live = read_bytes_if_present(*path);
    // This has to come before the write further down, which would replace the bytes for good.
    if (live && *live && !text::is_valid_utf8(**live))
        return std::unexpected(core::CoreError::io_not_utf8(path->string()));
    if (live && *live && !text::trimmed(**live).empty()) {
        const std::string& text = **live;
        auto all = get_prompts(state, app);
        if (!all) return std::unexpected(all.error());
        core::Prompt* enabled = nullptr;
        bool matches_existing = false;
        // Both facts are gathered in one pass. The comparison ignores outer white space, so a live
        // file that differs from a preset by a final newline does not count as new text.
        for (auto& [pid, p] : *all) {
            if (p.enabled && !enabled) enabled = &p;
            if (text::trimmed(p.content) == text::trimmed(text)) matches_existing = true;
        }
        // An enabled preset takes the live text whether or not another preset matches it;
        // matches_existing matters only when none is enabled.
        if (enabled) {
            auto now = unix_now_secs();
            if (!now) return std::unexpected(now.error());
            enabled->content = text;
            // The newer time also counts in sync_all_to_live, which picks the enabled preset with
            // the latest update.
            enabled->updated_at = *now;
            if (auto st = dao::save_prompt(*state.db, core::app_id(app), *enabled); !st) return st;
            spdlog::info("回填 live 提示词内容到已启用项: {}", enabled->id);
        } else if (!matches_existing) {
            auto now = unix_now_secs();
            if (!now) return std::unexpected(now.error());
            core::Prompt backup;
            backup.id = "backup-" + std::to_string(*now);
            backup.name = "原始提示词 " + local_minutes(*now);
            backup.content = text;
            backup.description = "自动备份的原始提示词";
            backup.enabled = false;
            backup.created_at = *now;
            backup.updated_at = *now;
            spdlog::info("回填 live 提示词内容，创建备份: {}", backup.id);
            if (auto st = dao::save_prompt(*state.db, core::app_id(app), backup); !st) return st;
        }
    }
    // Read again so that the text or backup saved above is part of the list. Without it, enabling
    // the preset that is already enabled would write its old content over the user's edits, and
    // the saves below would undo the backfill.
    auto all = get_prompts(state, app);
    if (!all) return std::unexpected(all.error());
    // Clearing every flag before setting one leaves exactly one enabled preset, even if several
    // were enabled before.
    for (auto& [pid, p] : *all) p.enabled = false;
    core::Prompt* chosen = all->find(id);
    if (!chosen)
        return std::unexpected(error::invalid_input("提示词 " + std::string(id) + " 不存在")
                                   .in_english("Prompt " + std::string(id) + " not found"));
    chosen->enabled = true;
    // The file is written before the flags are stored, so a failed write leaves the stored flags
    // as they were.
    if (auto st = brindle::file_layer::write_text_atomic(*path, chosen->content); !st) return st;
    for (const auto& [pid, p] : *all)
        if (auto st = dao::save_prompt(*state.db, core::app_id(app), p); !st) return st;
    return {};
}

Result<std::string> import_from_live_file(app_state::AppState& state, core::AppType app) {
    auto path = claude_plugin::app_prompt_file_path(app);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    if (!fs::exists(*path, ec))
        return std::unexpected(error::message_error("提示词文件不存在").in_english("Prompt file not found"));
    auto text = read_text_if_present(*path);
    if (!text) return std::unexpected(text.error());
    // The file can disappear between the existence test and the read, and this gives the same
    // message for that case.
    if (!*text) return std::unexpected(error::message_error("提示词文件不存在").in_english("Prompt file not found"));
    auto now = unix_now_secs();
    if (!now) return std::unexpected(now.error());
    core::Prompt p;
    p.id = "imported-" + std::to_string(*now);
    p.name = "导入的提示词 " + local_minutes(*now);
    // The text is kept exactly as read, without trimming.
    p.content = **text;
    p.description = "从现有配置文件导入";
    p.enabled = false;
    p.created_at = *now;
    p.updated_at = *now;
    if (auto st = brindle::app_state::write_prompt_file(state, app, p); !st) return std::unexpected(st.error());
    return p.id;
}

Result<std::optional<std::string>> read_live_prompt_file(core::AppType app) {
    auto path = claude_plugin::app_prompt_file_path(app);
    if (!path) return std::unexpected(path.error());
    return read_text_if_present(*path);
}

// Works in two passes: the first collects the texts from the database for all tools, the second
// writes files. A database error therefore returns before a single file has changed, while a file
// error in the second pass is logged and the remaining tools still get theirs.
Status sync_all_to_live(app_state::AppState& state) {
    std::vector<std::pair<core::AppType, std::string>> chosen;
    for (core::AppType app : core::kAllApps) {
        auto all = get_prompts(state, app);
        if (!all) return std::unexpected(all.error());
        const core::Prompt* latest = nullptr;
        // Orders by update time, falling back to creation time and then 0, with creation time and
        // id as tie-breakers. A preset created at 100 and never updated has (100, 100) and beats
        // one with (90, 80).
        auto key = [](const core::Prompt& p) {
            return std::make_tuple(p.updated_at.value_or(p.created_at.value_or(0)), p.created_at.value_or(0),
                                   std::string_view(p.id));
        };
        for (const auto& [pid, p] : *all)
            if (p.enabled && (!latest || key(p) > key(*latest))) latest = &p;
        // The content is copied because `latest` points into `all`, which ends with this
        // iteration. A tool without an enabled preset is not added, so its live file stays
        // untouched.
        if (latest) chosen.emplace_back(app, latest->content);
    }
    for (const auto& [app, content] : chosen) {
        // A tool whose config directory does not exist is passed over and gets no prompt file.
        if (!brindle::live_common::app_config_dir_exists(app)) continue;
        auto path = claude_plugin::app_prompt_file_path(app);
        if (!path) {
            spdlog::warn("同步 {} 提示词 live 文件时解析路径失败: {}", core::app_id(app),
                         error::error_text(path.error()));
            continue;
        }
        if (auto st = brindle::file_layer::write_text_atomic(*path, content); !st)
            spdlog::warn("同步 {} 提示词到 live 文件失败: {}", core::app_id(app), error::error_text(st.error()));
    }
    return {};
}

} // namespace brindle::services::prompt
