#include "pavo_runtime/bridge/brindle_credentials.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include "billing_client/codex_home.h"
#include "billing_client/settings.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_base/small_digest.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/core/runtime_log.h"

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace pavo_runtime::brindle {

using pavo_base::trimmed;

namespace {

// ---- SQLite ----------------------------------------------------------------

class Db {
public:
    Db(const fs::path& file, int busy_ms) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail();
        sqlite3_busy_timeout(db_, busy_ms);
    }
    ~Db() { sqlite3_close_v2(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
    }
    void rollback() noexcept { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

    using Row = std::vector<std::optional<std::string>>;
    struct Result {
        std::vector<std::string> columns;
        std::vector<Row> rows;
        std::optional<std::string> get(const Row& row, std::string_view column) const {
            for (std::size_t i = 0; i < columns.size(); ++i)
                if (columns[i] == column) return row[i];
            return std::nullopt;
        }
    };

    Result query(const char* sql, const std::vector<std::string>& binds = {}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) fail();
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(st, sqlite3_finalize);
        for (std::size_t i = 0; i < binds.size(); ++i)
            sqlite3_bind_text(st, static_cast<int>(i + 1), binds[i].data(), static_cast<int>(binds[i].size()),
                              SQLITE_TRANSIENT);
        Result out;
        const int n = sqlite3_column_count(st);
        for (int i = 0; i < n; ++i) out.columns.emplace_back(sqlite3_column_name(st, i));
        for (;;) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail();
            Row row;
            for (int i = 0; i < n; ++i) {
                if (sqlite3_column_type(st, i) == SQLITE_NULL) {
                    row.emplace_back(std::nullopt);
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                    row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
                }
            }
            out.rows.push_back(std::move(row));
        }
        return out;
    }

private:
    [[noreturn]] void fail() {
        std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open database";
        throw std::runtime_error(message);
    }
    sqlite3* db_ = nullptr;
};

struct ProviderRow {
    std::string id, name, notes;
    std::optional<std::string> settings_config, meta;
    long long is_current = 0;
};

std::vector<ProviderRow> provider_rows(Db& db, const char* sql) {
    const auto result = db.query(sql);
    std::vector<ProviderRow> rows;
    for (const auto& r : result.rows) {
        ProviderRow row;
        row.id = result.get(r, "id").value_or("");
        row.name = result.get(r, "name").value_or("");
        row.notes = result.get(r, "notes").value_or("");
        row.settings_config = result.get(r, "settings_config");
        row.meta = result.get(r, "meta");
        row.is_current = std::atoll(result.get(r, "is_current").value_or("0").c_str());
        rows.push_back(std::move(row));
    }
    return rows;
}

constexpr const char* SELECT_CODEX_ORDERED = "SELECT id, app_type, name, settings_config, notes, meta, is_current\n"
                                             "FROM providers\n"
                                             "WHERE app_type='codex'\n"
                                             "ORDER BY is_current DESC, sort_index ASC, created_at ASC";

bool managed(const ProviderRow& row) {
    return is_managed_provider(row.id, row.name, row.notes);
}

ProviderRow select_managed_provider(Db& db) {
    const auto rows = provider_rows(db, SELECT_CODEX_ORDERED);
    for (const auto& row : rows)
        if (row.is_current == 1 && managed(row)) return row;
    for (auto id : MANAGED_PROVIDER_IDS) {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (it->id == id) return *it;
    }
    for (const auto& row : rows)
        if (managed(row)) return row;
    throw BrindleCredentialError("没有找到 Pavo 管理的 Codex Provider");
}

ProviderRow ensure_managed_provider(Db& db) {
    try {
        return select_managed_provider(db);
    } catch (const BrindleCredentialError&) {
        // No managed provider yet: one is made below.
    }
    std::set<std::string> columns;
    for (const auto& r : db.query("PRAGMA table_info(providers)").rows) columns.insert(r.at(1).value_or(""));
    for (const char* required : {"id", "app_type", "name", "settings_config"})
        if (!columns.contains(required))
            throw BrindleCredentialError("Brindle providers database schema is incompatible.");

    const std::string gateway(billing_client::DEFAULT_MODEL_API_URL);
    ojson settings = {
        {"auth", ojson{{"auth_mode", "apikey"}, {"OPENAI_API_KEY", ""}}},
        {"env", ojson{{"OPENAI_API_KEY", ""}}},
        {"config", ""},
        {"model", DEFAULT_MODEL},
        {"base_url", gateway},
        {"api_url", gateway},
        {"apiFormat", "openai_chat"},
        {"api_format", "openai_chat"},
        {"needsLocalRouting", true},
        {"needs_local_routing", true},
        {"localRouting", true},
        {"enableLocalRouting", true},
    };
    std::string website = gateway;
    if (website.ends_with("/v1")) website.resize(website.size() - 3);
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::vector<std::pair<std::string, std::string>> values = {
        {"id", "pavo-sub2api"},
        {"app_type", "codex"},
        {"name", "Pavo Sub2API"},
        {"settings_config", settings.dump()},
        {"website_url", website},
        {"category", "custom"},
        {"created_at", std::to_string(now_ms)},
        {"sort_index", "10"},
        {"notes", "Managed by Pavo"},
        {"icon", "openai"},
        {"icon_color", "#00A67E"},
        {"meta", R"({"apiFormat": "openai_chat", "needsLocalRouting": true, "localRouting": true})"},
        {"is_current", "0"},
        {"in_failover_queue", "0"},
        {"cost_multiplier", "1.0"},
        {"provider_type", "openai-compatible"},
    };
    std::string names, marks;
    std::vector<std::string> binds;
    for (const auto& [column, value] : values) {
        if (!columns.contains(column)) continue;
        names += (names.empty() ? "" : ",") + column;
        marks += marks.empty() ? "?" : ",?";
        binds.push_back(value);
    }
    const std::string sql = "INSERT INTO providers (" + names + ") VALUES (" + marks + ")";
    db.query(sql.c_str(), binds);
    return select_managed_provider(db);
}

ojson load_settings(const std::optional<std::string>& raw) {
    const std::string text = raw && !raw->empty() ? *raw : "{}";
    ojson parsed;
    try {
        parsed = ojson::parse(text);
    } catch (const ojson::exception&) {
        throw BrindleCredentialError("Brindle 当前 Provider 的 settings_config 不是有效 JSON");
    }
    if (!parsed.is_object()) throw BrindleCredentialError("Brindle 当前 Provider 的 settings_config 必须是 JSON 对象");
    return parsed;
}

ojson load_json_object(const std::optional<std::string>& raw) {
    const ojson parsed = ojson::parse(raw && !raw->empty() ? *raw : "{}", nullptr, false);
    return parsed.is_object() ? parsed : ojson::object();
}

// The member `key` of `object` as a map: the member itself when it is one,
// else a fresh empty map put in its place.
ojson& member_map(ojson& object, const char* key) {
    if (!object.contains(key) || !object[key].is_object()) object[key] = ojson::object();
    return object[key];
}

// Canonical form: keys sorted at every level.
std::string canonical(const ojson& value) {
    return nlohmann::json::parse(value.dump()).dump();
}

// A JSON member as text when it is set: "" for a missing, null, false, zero or
// empty member, "True" for true, a number or string as its text.
std::string truthy_text(const ojson& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return "";
    const ojson& v = object[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "";
    if (v.is_number_integer()) return v.get<long long>() ? std::to_string(v.get<long long>()) : "";
    if (v.is_number()) return v.get<double>() != 0 ? v.dump() : "";
    if (v.is_null()) return "";
    return v.empty() ? "" : v.dump();
}

fs::path resolve(const std::optional<fs::path>& db_path) {
    return db_path ? *db_path : find_brindle_db();
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Brackets hold an IPv6 address (a zone after "%" allowed) or an IPvFuture
// literal ("v" hex digits "." text); anything else makes the URL unreadable.
bool bracketed_host_valid(const std::string& host) {
    if (host.size() > 2 && (host[0] == 'v' || host[0] == 'V')) {
        const auto dot = host.find('.');
        return dot != std::string::npos && dot > 1 && dot + 1 < host.size() &&
               std::all_of(host.begin() + 1, host.begin() + static_cast<std::ptrdiff_t>(dot),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    }
    const std::string address = host.substr(0, host.find('%'));
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

} // namespace

// ---- folders ---------------------------------------------------------------

fs::path get_pavo_data_dir() {
    return billing_client::get_pavo_data_dir();
}

billing_client::CodexHomeSource codex_home_source() {
    return {
        .process_wide = [] { return process_wide_state()->values().CODEX_HOME; },
        .wipe_bridges = [] { clear_all_bridge_credentials(); },
    };
}

fs::path get_pavo_codex_home() {
    return billing_client::get_pavo_codex_home();
}

fs::path get_pavo_brindle_config_dir() {
    // Once the window's conversation has fixed its folder, its bridge and this
    // module use that one folder.
    if (auto fixed = process_wide_state()->values().BRINDLE_CONFIG_DIR; !fixed.empty()) return fixed;
    if (auto dir = billing_client::folder_override("PAVO_BRINDLE_CONFIG_DIR"); !dir.empty()) return dir;
    return get_pavo_data_dir() / "brindle";
}

fs::path brindle_config_dir(const ConversationRuntimeState& runtime) {
    if (auto own = runtime.values().BRINDLE_CONFIG_DIR; !own.empty()) return own;
    return get_pavo_brindle_config_dir();
}

fs::path find_brindle_db(const ConversationRuntimeState& runtime) {
    const fs::path db = brindle_config_dir(runtime) / "brindle.db";
    fs::create_directories(db.parent_path());
    return db;
}

fs::path find_brindle_db() {
    const fs::path db = get_pavo_brindle_config_dir() / "brindle.db";
    fs::create_directories(db.parent_path());
    return db;
}

std::string key_fingerprint(std::string_view value) {
    const auto key = pavo_base::strip(value);
    if (key.empty()) return "empty";
    return pavo_base::small_sha256_hex(key).substr(0, 12);
}

// ---- pieces ----------------------------------------------------------------

bool is_managed_provider(std::string_view id, std::string_view name, std::string_view notes) {
    const std::string i = pavo_base::lower(pavo_base::strip(id));
    const std::string n = pavo_base::lower(pavo_base::strip(name));
    const std::string o = pavo_base::lower(pavo_base::strip(notes));
    for (auto managed_id : MANAGED_PROVIDER_IDS)
        if (i == managed_id) return true;
    if (i.starts_with("pavo-codex-")) return true;
    if (n.find("pavo") == std::string::npos) return false;
    for (const char* marker : {"auto-managed", "user key", "login server", "pavo app provider"})
        if (o.find(marker) != std::string::npos) return true;
    return false;
}

ojson codex_chat_reasoning_config(std::string_view model) {
    const std::string m = pavo_base::lower(pavo_base::strip(model));
    auto contract = [](bool thinking, const char* thinking_param) {
        return ojson{{"supportsThinking", thinking},     {"supportsEffort", true},
                     {"thinkingParam", thinking_param},  {"effortParam", "reasoning_effort"},
                     {"effortValueMode", "passthrough"}, {"outputFormat", "reasoning_content"}};
    };
    if (m.starts_with("kimi-")) return contract(false, "reasoning_effort_only");
    if (m.starts_with("deepseek-v4-") || m == "deepseek-flash") return contract(true, "thinking");
    return nullptr;
}

std::pair<std::string, std::string> url_host_and_port(std::string_view url) {
    const auto scheme_end = url.find("://");
    std::string authority(url.substr(scheme_end == std::string_view::npos ? 0 : scheme_end + 3));
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    std::string host, port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string::npos) throw std::invalid_argument("unclosed IPv6 host");
        host = authority.substr(1, close - 1);
        if (!bracketed_host_valid(host)) throw std::invalid_argument("invalid bracketed host");
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) throw std::invalid_argument("text after the IPv6 host");
        if (!rest.empty()) port = rest.substr(1);
    } else {
        if (authority.find(']') != std::string::npos) throw std::invalid_argument("stray bracket in the host");
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    return {pavo_base::lower(pavo_base::strip(host)), port};
}

std::string normalized_base_url(std::string_view value) {
    std::string url = trimmed(value);
    while (url.ends_with('/')) url.pop_back();
    if (url.empty()) throw BrindleCredentialError("账户服务没有返回 Sub2API base_url");
    const std::string lowered = pavo_base::lower(url);
    if (!lowered.starts_with("http://") && !lowered.starts_with("https://"))
        throw BrindleCredentialError("Sub2API base_url 必须以 http:// 或 https:// 开头");
    std::string host, port;
    try {
        std::tie(host, port) = url_host_and_port(url);
    } catch (const std::invalid_argument&) {
        throw BrindleCredentialError("Sub2API base_url 不是有效 URL");
    }
    const char* allow = std::getenv("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM");
    const bool allow_loopback = allow && trimmed(allow) == "1";
    const bool loopback3 = host == "localhost" || host == "127.0.0.1" || host == "::1";
    if (!allow_loopback && (loopback3 || host == "0.0.0.0"))
        // Said plainly: the text is shown in the conversation, rendered as Markdown.
        throw BrindleCredentialError("Sub2API 上游地址错误地指向本机回环地址（" + host +
                                     "）。已拒绝把模型请求和 API Key 转发到这台电脑上的地址：模型服务地址应是"
                                     "账户服务提供的远程 https:// 地址。");
    if (loopback3 && !port.empty()) {
        if (!std::all_of(port.begin(), port.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
            port.size() > 5 || std::stoi(port) > 65535)
            throw std::invalid_argument("Port out of range 0-65535");
        if (std::stoi(port) == TAKEOVER_PORT)
            throw BrindleCredentialError("Brindle 上游不能再次指向 15721，否则会形成代理递归");
    }
    return url;
}

// ---- synchronisation -------------------------------------------------------

ProviderSyncResult sync_codex_provider(const SyncRequest& request) {
    const std::string key = trimmed(request.api_key);
    if (key.empty()) throw BrindleCredentialError("当前登录用户没有可用的 Sub2API API Key");
    std::string model = trimmed(request.model);
    if (model.empty()) model = DEFAULT_MODEL;
    std::string format =
        pavo_base::lower(pavo_base::strip(request.api_format.empty() ? "openai_chat" : request.api_format));
    if (format != "openai_chat" && format != "openai_responses")
        throw BrindleCredentialError("Unsupported Brindle API format.");
    const std::string base_url = normalized_base_url(request.base_url);
    const fs::path db_path = resolve(request.db_path);
    if (!present(db_path)) throw BrindleCredentialError("找不到 Brindle 数据库：" + db_path.string());

    const ojson contract = codex_chat_reasoning_config(model);
    Db db(db_path, 10000);
    ProviderSyncResult result{.provider_id = "",
                              .changed = false,
                              .key_fingerprint = key_fingerprint(key),
                              .model = model,
                              .base_url = base_url};
    std::size_t managed_count = 0;
    try {
        db.exec("PRAGMA busy_timeout = 10000");
        db.exec("BEGIN IMMEDIATE");
        result.provider_id = ensure_managed_provider(db).id;
        std::vector<ProviderRow> rows;
        for (auto& row : provider_rows(db, SELECT_CODEX_ORDERED))
            if (managed(row)) rows.push_back(std::move(row));
        if (rows.empty()) throw BrindleCredentialError("没有找到 Pavo 管理的 Codex Provider");
        managed_count = rows.size();
        for (const auto& row : rows) {
            ojson settings = load_settings(row.settings_config);
            const std::string settings_before = canonical(settings);
            ojson meta = load_json_object(row.meta);
            const std::string meta_before = canonical(meta);

            ojson& auth = member_map(settings, "auth");
            auth["auth_mode"] = "apikey";
            auth["OPENAI_API_KEY"] = key;
            member_map(settings, "env")["OPENAI_API_KEY"] = key;
            settings["model"] = model;
            settings["base_url"] = base_url;
            settings["api_url"] = base_url;
            settings["apiFormat"] = format;
            settings["api_format"] = format;
            for (const char* flag : {"needsLocalRouting", "needs_local_routing", "localRouting", "enableLocalRouting"})
                settings[flag] = true;
            const std::string existing = settings.contains("config") && settings["config"].is_string()
                                             ? settings["config"].get<std::string>()
                                             : truthy_text(settings, "config");
            settings["config"] = provider_toml(existing, model, base_url);

            meta["apiFormat"] = format;
            meta["needsLocalRouting"] = true;
            meta["localRouting"] = true;
            if (contract.is_null()) meta.erase("codexChatReasoning");
            else meta["codexChatReasoning"] = contract;

            if (canonical(settings) == settings_before && canonical(meta) == meta_before &&
                row.name == MANAGED_PROVIDER_NAME)
                continue;
            db.query("UPDATE providers\nSET name = ?, settings_config = ?, meta = ?, notes = ?\n"
                     "WHERE id = ? AND app_type = 'codex'",
                     {std::string(MANAGED_PROVIDER_NAME), settings.dump(), meta.dump(),
                      std::string(MANAGED_PROVIDER_NOTES), row.id});
            result.changed = true;
        }
        db.exec("COMMIT");
    } catch (...) {
        db.rollback();
        throw;
    }

    std::size_t verified = 0;
    for (const auto& row : provider_rows(db, "SELECT id, app_type, name, settings_config, notes, meta, is_current\n"
                                             "FROM providers WHERE app_type='codex'")) {
        if (!managed(row)) continue;
        ojson settings = load_settings(row.settings_config);
        const ojson meta = load_json_object(row.meta);
        const ojson auth = settings["auth"].is_object() ? settings["auth"] : ojson::object();
        const ojson env = settings["env"].is_object() ? settings["env"] : ojson::object();
        const ojson stored_contract = meta.contains("codexChatReasoning") ? meta["codexChatReasoning"] : ojson();
        if (truthy_text(auth, "OPENAI_API_KEY") != key || truthy_text(env, "OPENAI_API_KEY") != key ||
            canonical(stored_contract) != canonical(contract))
            throw BrindleCredentialError("Brindle Provider " + row.id + " 写入后校验失败，已拒绝启动模型请求");
        ++verified;
    }
    if (verified != managed_count) throw BrindleCredentialError("Brindle Pavo Provider 数量校验失败");
    return result;
}

// ---- current provider and diagnostics --------------------------------------

std::string get_current_codex_provider_id(const std::optional<fs::path>& db_path) {
    const fs::path path = resolve(db_path);
    if (!present(path)) return "";
    Db db(path, 5000);
    const auto r = db.query("SELECT id FROM providers WHERE app_type='codex' AND is_current=1 LIMIT 1");
    return r.rows.empty() ? "" : r.rows.front().at(0).value_or("");
}

bool set_current_codex_provider(std::string_view provider_id, const std::optional<fs::path>& db_path) {
    const std::string id = trimmed(provider_id);
    if (id.empty()) throw BrindleCredentialError("Brindle provider id is empty.");
    const fs::path path = resolve(db_path);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw BrindleCredentialError("Brindle database not found: " + path.string());
    Db db(path, 10000);
    try {
        db.exec("PRAGMA busy_timeout = 10000");
        const auto r = db.query("SELECT is_current FROM providers WHERE id=? AND app_type='codex'", {id});
        if (r.rows.empty()) throw BrindleCredentialError("Brindle provider not found: " + id);
        if (std::atoll(r.rows.front().at(0).value_or("0").c_str()) != 0) return false;
        db.exec("BEGIN IMMEDIATE");
        db.exec("UPDATE providers SET is_current=0 WHERE app_type='codex'");
        db.query("UPDATE providers SET is_current=1 WHERE id=? AND app_type='codex'", {id});
        db.exec("COMMIT");
        return true;
    } catch (...) {
        db.rollback();
        throw;
    }
}

ProviderDiagnostics inspect_codex_provider(const std::optional<fs::path>& db_path) {
    const fs::path path = resolve(db_path);
    if (!present(path)) throw BrindleCredentialError("找不到 Brindle 数据库：" + path.string());
    Db db(path, 5000);
    const ProviderRow row = select_managed_provider(db);
    const ojson settings = load_settings(row.settings_config);
    const ojson auth = settings.contains("auth") && settings["auth"].is_object() ? settings["auth"] : ojson::object();
    const ojson env = settings.contains("env") && settings["env"].is_object() ? settings["env"] : ojson::object();
    const std::string auth_key = truthy_text(auth, "OPENAI_API_KEY");
    const std::string env_key = truthy_text(env, "OPENAI_API_KEY");
    auto first = [&](const char* a, const char* b) {
        std::string v = truthy_text(settings, a);
        return v.empty() && b ? truthy_text(settings, b) : v;
    };
    return ProviderDiagnostics{
        .db_path = path.string(),
        .provider_id = row.id,
        .is_current = row.is_current != 0,
        .model = first("model", nullptr),
        .api_format = first("api_format", "apiFormat"),
        .base_url = first("base_url", "api_url"),
        .auth_key_fingerprint = key_fingerprint(auth_key),
        .env_key_fingerprint = key_fingerprint(env_key),
        .keys_match = !auth_key.empty() && auth_key == env_key,
    };
}

// ---- clean-up --------------------------------------------------------------

int clear_managed_codex_credentials(const std::optional<fs::path>& db_path) {
    const fs::path path = resolve(db_path);
    if (!present(path)) return 0;
    Db db(path, 10000);
    int changed = 0;
    try {
        db.exec("PRAGMA busy_timeout = 10000");
        db.exec("BEGIN IMMEDIATE");
        const auto rows = provider_rows(
            db, "SELECT id, app_type, name, settings_config, notes, is_current FROM providers WHERE app_type='codex'");
        for (const auto& row : rows) {
            if (!managed(row)) continue;
            ojson settings = load_settings(row.settings_config);
            bool row_changed = false;
            for (const char* member : {"auth", "env"}) {
                ojson& holder = member_map(settings, member);
                if (!truthy_text(holder, "OPENAI_API_KEY").empty()) {
                    holder["OPENAI_API_KEY"] = "";
                    row_changed = true;
                }
            }
            if (!row_changed) continue;
            db.query("UPDATE providers SET settings_config=? WHERE id=? AND app_type='codex'",
                     {settings.dump(), row.id});
            ++changed;
        }
        db.exec("COMMIT");
    } catch (...) {
        db.rollback();
        throw;
    }
    return changed;
}

void clear_all_bridge_credentials() noexcept {
    try {
        std::vector<fs::path> databases{get_pavo_brindle_config_dir() / "brindle.db"};
        for (const auto& home : billing_client::managed_codex_homes())
            databases.push_back(home.parent_path() / "brindle" / "brindle.db");
        std::sort(databases.begin(), databases.end());
        databases.erase(std::unique(databases.begin(), databases.end()), databases.end());
        for (const auto& db : databases) {
            try {
                clear_managed_codex_credentials(db);
            } catch (const std::exception& caught) {
                // The next database is cleared all the same.
                pavo_runtime::runtime_log_failure("managed Codex credentials not cleared in " + db.string(), caught);
            }
        }
    } catch (const std::exception& caught) {
        // Signing out goes on.
        pavo_runtime::runtime_log_failure("managed Codex credentials not cleared", caught);
    }
}

void clear_codex_live_key() {
    const fs::path file = get_pavo_codex_home() / "auth.json";
    if (!fs::exists(file)) return;
    try {
        auto bytes = pavo_base::read_file_bytes(file);
        if (!bytes) return;
        ojson auth = ojson::parse(*bytes);
        if (!auth.is_object() || !auth.contains("OPENAI_API_KEY")) return;
        auth["OPENAI_API_KEY"] = "";
        // Replaced as a whole (never half a key on disk) and readable by the user alone.
        pavo_base::atomic_write_file(file, auth.dump(2));
    } catch (const std::exception& caught) {
        // Signing out goes on whatever the file holds.
        pavo_runtime::runtime_log_failure("Codex key not cleared from " + file.string(), caught);
    }
}

namespace {

// Socket inodes listening on the loopback or wildcard address at `port`.
std::set<std::string> listening_inodes(int port) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
            fields >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || st != "0A") continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    return inodes;
}

std::optional<std::pair<pid_t, char>> parent_and_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 2));
    char state = '?';
    pid_t ppid = 0;
    rest >> state >> ppid;
    return std::pair{ppid, state};
}

bool gone(pid_t pid) {
    const auto info = parent_and_state(pid);
    return !info || info->second == 'Z' || info->second == 'X';
}

bool descends_from(pid_t pid, std::span<const pid_t> ours) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (std::find(ours.begin(), ours.end(), pid) != ours.end()) return true;
        const auto info = parent_and_state(pid);
        if (!info) return false;
        pid = info->first;
    }
    return false;
}

} // namespace

void kill_local_takeover(int port, std::span<const pid_t> ours) {
    try {
        if (ours.empty()) return;
        const auto inodes = listening_inodes(port);
        if (inodes.empty()) return;
        std::vector<pid_t> holders;
        std::error_code ec;
        for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
            const std::string name = proc->path().filename();
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
            const pid_t pid = std::stoi(name);
            std::error_code fd_ec;
            for (fs::directory_iterator fd(proc->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
                 fd.increment(fd_ec)) {
                std::error_code link_ec;
                const std::string target = fs::read_symlink(fd->path(), link_ec).string();
                if (target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9))) {
                    if (descends_from(pid, ours)) holders.push_back(pid);
                    break;
                }
            }
        }
        for (pid_t pid : holders) ::kill(pid, SIGTERM);
        for (int i = 0; i < 100 && !std::all_of(holders.begin(), holders.end(), gone); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (pid_t pid : holders)
            if (!gone(pid)) ::kill(pid, SIGKILL);
    } catch (const std::exception& caught) {
        // Stopping is best effort; the caller goes on.
        pavo_runtime::runtime_log_failure("brindle processes not all stopped", caught);
    }
}

} // namespace pavo_runtime::brindle
