#include "codex_history_migration/codex_history_migration.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "json/reader.h"
#include "json/writer.h"
#include "live_common/live_common.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "text/text.h"

namespace brindle::codex_history_migration {

namespace {

constexpr std::string_view kKnown[] = {
    "brindle",       "aicodemirror",     "aicoding",       "aigocode",       "aihubmix",
    "ark_agentplan", "bailian",          "bailing",        "byteplus",       "claudecn",
    "compshare",     "compshare_coding", "crazyrouter",    "ctok",           "cubence",
    "deepseek",      "dmxapi",           "doubaoseed",     "eflowcode",      "kimi",
    "lemondata",     "longcat",          "micu",           "minimax",        "minimax_en",
    "modelscope",    "novita",           "nvidia",         "openrouter",     "packycode",
    "patewayai",     "pipellm",          "qianfan_coding", "relaxycode",     "rightcode",
    "runapi",        "shengsuanyun",     "siliconflow",    "siliconflow_en", "sssaicode",
    "stepfun",       "stepfun_en",       "therouter",      "xiaomi_mimo",    "xiaomi_mimo_token_plan",
    "zhipu_glm",     "zhipu_glm_en"};

struct Stamp {
    fs::file_time_type mtime;
    std::uintmax_t size;
};

Result<Stamp> stamp_of(const fs::path& p) {
    std::error_code ec;
    auto m = fs::last_write_time(p, ec);
    if (ec) return std::unexpected(error::core_error_io(p, ec));
    auto s = fs::file_size(p, ec);
    if (ec) return std::unexpected(error::core_error_io(p, ec));
    return Stamp{m, s};
}

Status ensure_file_unchanged(const fs::path& p, const Stamp& before) {
    auto now = stamp_of(p);
    if (!now) return std::unexpected(now.error());
    if (now->mtime != before.mtime || now->size != before.size)
        return std::unexpected(error::message_error("迁移期间 Codex 会话文件已改变: " + p.string())
                                   .in_english("Codex session file changed during migration: " + p.string()));
    return {};
}

} // namespace

std::optional<std::string> rewrite_session_meta_line(std::string_view line, const SessionMetaRule& rule) {
    if (line.find("\"session_meta\"") == std::string_view::npos ||
        line.find("\"model_provider\"") == std::string_view::npos)
        return std::nullopt;
    std::string_view body = line;
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    auto v = json::parse(body);
    if (!v || !v->is_object()) return std::nullopt;
    const json::Value* type = v->find("type");
    json::Value* payload = v->find("payload");
    if (!type || !type->is_string() || type->as_string() != "session_meta" || !payload || !payload->is_object())
        return std::nullopt;
    json::Value* provider = payload->find("model_provider");
    if (!provider || !provider->is_string()) return std::nullopt;
    const json::Value* id = payload->find("id");
    auto target = rule(provider->as_string(), id && id->is_string() ? id->as_string() : std::string_view());
    if (!target) return std::nullopt;
    *provider = json::Value(std::move(*target));
    return json::to_string(*v);
}

namespace {} // namespace

bool is_known_third_party_provider(std::string_view id) {
    std::string_view t = text::trim(id);
    for (auto k : kKnown)
        if (::brindle::text::iequals_ascii(t, k)) return true;
    return false;
}

void collect_known_provider(std::set<std::string>& ids, std::string_view id) {
    if (is_known_third_party_provider(id)) ids.insert(std::string(text::trim(id)));
}

std::string sql_placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
    return out;
}

fs::path expand_home_path(std::string_view value) {
    std::string_view v = text::trim(value);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fs::path(std::string(v));
    if (v == "~") return fs::path(home);
    if (v.rfind("~/", 0) == 0 || v.rfind("~\\", 0) == 0) return fs::path(home) / std::string(v.substr(2));
    return fs::path(std::string(v));
}

std::string canonical_dir_string(const fs::path& codex_dir) {
    std::error_code ec;
    auto c = fs::canonical(codex_dir, ec);
    return ec ? codex_dir.string() : c.string();
}

fs::path create_backup_copy(std::string_view run_name) {
    return config_dir::get_app_config_dir() / "backups" / std::string(run_name) / live_common::local_timestamp();
}

fs::path backup_relative_path(const fs::path& file, const fs::path& codex_dir) {
    if (config_dir::path_is_inside(file, codex_dir)) return file.lexically_relative(codex_dir);
    // FNV-1a of the full path keeps copies of outside files apart.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : file.string()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    std::string name = file.filename().empty() ? "file" : file.filename().string();
    return fs::path("external") / fmt::format("{:016x}-{}", h, name);
}

void collect_jsonl_files(const fs::path& folder, std::vector<fs::path>& out, int depth, int depth_limit) {
    std::error_code ec;
    if (depth > depth_limit || !fs::is_directory(fs::symlink_status(folder, ec))) return;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        spdlog::debug("[brindle_lib::codex_history_migration] Failed to read Codex session directory {}: {}",
                      folder.string(), ec.message());
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        auto st = it->symlink_status(sec);
        if (sec || fs::is_symlink(st)) {
            // A link may lead out of the Codex folder; rewriting through it (or
            // replacing it) would touch a file that is not Codex's.
            if (!sec)
                spdlog::debug("[brindle_lib::codex_history_migration] Skipping symbolic link {}", it->path().string());
            continue;
        }
        if (fs::is_directory(st)) {
            collect_jsonl_files(it->path(), out, depth + 1, depth_limit);
        } else if (fs::is_regular_file(st) && it->path().extension() == ".jsonl") {
            out.push_back(it->path());
        }
    }
}

Result<std::size_t> rewrite_session_files(const fs::path& codex_dir, const fs::path& backup_dir,
                                          const SessionMetaRule& rule) {
    std::vector<fs::path> files;
    collect_jsonl_files(codex_dir / "sessions", files, 0, 8);
    collect_jsonl_files(codex_dir / "archived_sessions", files, 0, 4);
    std::size_t count = 0;
    for (const fs::path& file : files) {
        auto before = stamp_of(file);
        if (!before) return std::unexpected(before.error());
        auto text = live_common::read_text_if_exists(file);
        if (!text) return std::unexpected(text.error());
        if (!*text) continue;
        std::string out;
        bool changed = false;
        std::string_view rest = **text;
        while (!rest.empty()) {
            std::size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            bool had_nl = nl != std::string_view::npos;
            if (auto rewritten = rewrite_session_meta_line(line, rule)) {
                out += *rewritten;
                changed = true;
            } else {
                out.append(line);
            }
            if (had_nl) out += '\n';
            rest = had_nl ? rest.substr(nl + 1) : std::string_view();
        }
        if (!changed) continue;
        if (auto st = ensure_file_unchanged(file, *before); !st) return std::unexpected(st.error());
        fs::path copy = backup_dir / "jsonl" / backup_relative_path(file, codex_dir);
        if (auto st = file_layer::create_parent_dir_checked(copy); !st) return std::unexpected(st.error());
        if (auto st = file_layer::copy_file(file, copy); !st) return std::unexpected(st.error());
        if (auto st = ensure_file_unchanged(file, *before); !st) return std::unexpected(st.error());
        if (auto st = live_common::write_text_atomic(file, out); !st) return std::unexpected(st.error());
        ++count;
    }
    return count;
}

Result<std::size_t> migrate_session_files(const fs::path& codex_dir, const std::set<std::string>& sources,
                                          const fs::path& backup_dir) {
    return rewrite_session_files(codex_dir, backup_dir,
                                 [&](std::string_view provider, std::string_view) -> std::optional<std::string> {
                                     if (!sources.contains(std::string(provider))) return std::nullopt;
                                     return std::string(kTargetProvider);
                                 });
}

} // namespace brindle::codex_history_migration
