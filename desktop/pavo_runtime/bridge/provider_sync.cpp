/*
 * Writes one account's key, model, format and upstream address into every managed Codex row, then
 * reads the rows back to confirm it. The request is validated in full before the database is
 * opened. All rows change in one transaction, so a failure in one leaves none changed. The URL
 * helpers serve that validation, above all to stop the bridge from being given itself as its
 * upstream, and the reasoning contract chosen from the model goes into each row's meta.
 */
#include "pavo_runtime/bridge/provider_sync.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "pavo_base/text.h"
#include "pavo_runtime/bridge/brindle_db.h"
#include "pavo_runtime/bridge/key_fingerprint.h"
#include "pavo_runtime/bridge/managed_provider.h"
#include "pavo_runtime/bridge/provider_toml.h"

namespace fs = std::filesystem;

namespace pavo_runtime::bridge {

using namespace db;
using pavo_base::trimmed;

namespace {

// Brackets hold an IPv6 address (a zone after "%" allowed) or an IPvFuture
// literal ("v" hex digits "." text); anything else makes the URL unreadable.
bool bracketed_host_valid(const std::string& host) {
    // At least one hex digit must stand between the "v" and the dot, and some text after it:
    // "v1.a" passes, "v.a" does not.
    if (host.size() > 2 && (host[0] == 'v' || host[0] == 'V')) {
        const auto dot = host.find('.');
        return dot != std::string::npos && dot > 1 && dot + 1 < host.size() &&
               std::all_of(host.begin() + 1, host.begin() + static_cast<std::ptrdiff_t>(dot),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    }
    // inet_pton does not take a zone, so "fe80::1%eth0" is tested as "fe80::1".
    const std::string address = host.substr(0, host.find('%'));
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

} // namespace

// The model's contract, or JSON null when it has none, which makes the sync remove a stored one.
// The default deepseek-v4-pro matches the "deepseek-v4-" prefix and gets thinking support; a
// "kimi-" model gets effort only.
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

// Splits without judging the port, which comes back as raw text, empty when absent.
// "u:p@[::1]:8080/v1" is cut to "u:p@[::1]:8080", then to "[::1]:8080", and gives "::1" and
// "8080". Malformed brackets throw std::invalid_argument.
std::pair<std::string, std::string> url_host_and_port(std::string_view url) {
    const auto scheme_end = url.find("://");
    std::string authority(url.substr(scheme_end == std::string_view::npos ? 0 : scheme_end + 3));
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User info goes before the search for a colon; otherwise the colon in "u:p@host" would be
    // taken for the start of a port.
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

// Returns the address trimmed and without trailing slashes, otherwise as given: the lowercase copy
// serves only the scheme test. Input made of slashes alone ends up empty and is refused like a
// missing one.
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
    // A user's setting: a model service of the user's own on this machine.
    const char* allow = std::getenv("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM");
    const bool allow_loopback = allow && trimmed(allow) == "1";
    const bool loopback3 = host == "localhost" || host == "127.0.0.1" || host == "::1";
    // The setting lifts this refusal only; the port check below still applies to a loopback host.
    if (!allow_loopback && (loopback3 || host == "0.0.0.0"))
        throw BrindleCredentialError("Sub2API 上游地址错误地指向本机回环地址。服务器必须返回 "
                                     "PUBLIC_SUB2API_BASE_URL，而不是内部 SUB2API_BASE_URL。");
    // Only a loopback host that the setting allowed gets this far. The digit and length tests run
    // before std::stoi, so it never sees text it cannot convert or a number too large for int;
    // "99999" passes both and is stopped by the range test.
    if (loopback3 && !port.empty()) {
        if (!std::all_of(port.begin(), port.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
            port.size() > 5 || std::stoi(port) > 65535)
            throw std::invalid_argument("Port out of range 0-65535");
        // The window conversation's bridge listens on this port, so such an upstream would send
        // its requests back to itself.
        if (std::stoi(port) == TAKEOVER_PORT)
            throw BrindleCredentialError("Brindle 上游不能再次指向 15721，否则会形成代理递归");
    }
    return url;
}

ProviderSyncResult sync_codex_provider(const fs::path& db_path, const SyncRequest& request) {
    const std::string key = trimmed(request.api_key);
    if (key.empty()) throw BrindleCredentialError("当前登录用户没有可用的 Sub2API API Key");
    std::string model = trimmed(request.model);
    if (model.empty()) model = DEFAULT_MODEL;
    // An empty format means openai_chat, but one of blanks only is stripped to nothing after that
    // choice and is refused below.
    std::string format =
        pavo_base::lower(pavo_base::strip(request.api_format.empty() ? "openai_chat" : request.api_format));
    if (format != "openai_chat" && format != "openai_responses")
        throw BrindleCredentialError("Unsupported Brindle API format.");
    const std::string base_url = normalized_base_url(request.base_url);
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
        // The write lock is taken before the rows are read, so no other writer can change them
        // between this reading and the UPDATE.
        db.exec("BEGIN IMMEDIATE");
        // Runs before the rows are listed, so that a row inserted here is updated with the rest.
        // Its id is the one reported, although every managed row is written.
        result.provider_id = ensure_managed_provider(db).id;
        std::vector<ProviderRow> rows;
        for (auto& row : provider_rows(db, SELECT_CODEX_ORDERED))
            if (managed(row)) rows.push_back(std::move(row));
        if (rows.empty()) throw BrindleCredentialError("没有找到 Pavo 管理的 Codex Provider");
        managed_count = rows.size();
        for (const auto& row : rows) {
            // Unreadable settings in any managed row throw here and roll back the rows already
            // updated.
            ojson settings = load_settings(row.settings_config);
            // Both snapshots must be taken before the first assignment, as they decide whether the
            // row is written at all.
            const std::string settings_before = canonical(settings);
            ojson meta = load_json_object(row.meta);
            const std::string meta_before = canonical(meta);

            // Finish with `auth` before adding anything to `settings`: a new member such as "env"
            // can move the others and leave this reference dangling.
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
            // A config that is not a string is passed on as text, and a missing or null one as "",
            // so provider_toml always receives a string.
            const std::string existing = settings.contains("config") && settings["config"].is_string()
                                             ? settings["config"].get<std::string>()
                                             : truthy_text(settings, "config");
            settings["config"] = provider_toml(existing, model, base_url);

            meta["apiFormat"] = format;
            meta["needsLocalRouting"] = true;
            meta["localRouting"] = true;
            // Erasing matters when the account moves from a model with a contract to one without;
            // the old contract would otherwise stay and fail the check after the commit.
            if (contract.is_null()) meta.erase("codexChatReasoning");
            else meta["codexChatReasoning"] = contract;

            // A row already in step is skipped, so repeating a sync with the same request writes
            // nothing and leaves `changed` false.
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

    // Reads back what was stored. The transaction is already committed, so a throw from here on
    // reports a mismatch but does not undo the update.
    std::size_t verified = 0;
    for (const auto& row : provider_rows(db, "SELECT id, app_type, name, settings_config, notes, meta, is_current\n"
                                             "FROM providers WHERE app_type='codex'")) {
        if (!managed(row)) continue;
        ojson settings = load_settings(row.settings_config);
        const ojson meta = load_json_object(row.meta);
        // On this non-const object operator[] adds a null for a missing member, which is no object
        // and so reads as an empty map. Only this local copy is altered.
        const ojson auth = settings["auth"].is_object() ? settings["auth"] : ojson::object();
        const ojson env = settings["env"].is_object() ? settings["env"] : ojson::object();
        // A missing contract becomes JSON null, the same value codex_chat_reasoning_config gives
        // for a model without one, so the two compare equal.
        const ojson stored_contract = meta.contains("codexChatReasoning") ? meta["codexChatReasoning"] : ojson();
        if (truthy_text(auth, "OPENAI_API_KEY") != key || truthy_text(env, "OPENAI_API_KEY") != key ||
            canonical(stored_contract) != canonical(contract))
            throw BrindleCredentialError("Brindle Provider " + row.id + " 写入后校验失败，已拒绝启动模型请求");
        ++verified;
    }
    // Catches managed rows that were added or removed by another connection since the commit: two
    // rows handled but one found is refused.
    if (verified != managed_count) throw BrindleCredentialError("Brindle Pavo Provider 数量校验失败");
    return result;
}

} // namespace pavo_runtime::bridge
