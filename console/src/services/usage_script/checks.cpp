/*
 * Fills provider values into a script's text and checks the URLs and figures around its run,
 * reporting the first problem found as a Localized failure in a Check. The functions keep no state
 * and do not call one another across stages, except that validate_script_result hands each object
 * to validate_usage_object. Both URL checks go through parse_url and is_loopback, so they share
 * one rule for when plain HTTP is accepted. An empty Check means the value passed.
 */
#include "services/usage_script/checks.h"

#include <cctype>

#include "http_client/http_client.h"

namespace brindle::services::usage_script {

namespace {

// The key is kept as a bare pointer, not copied, so it must outlive the failure; callers pass
// string literals.
std::unexpected<Localized> fail(const char* key, std::string zh, std::string en) {
    return std::unexpected(Localized{key, std::move(zh), std::move(en)});
}

// `from` must not be empty: find would match at every position and the loop might never end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Stepping past the inserted text keeps it from being searched again in this call.
        // Replacing "a" by "aa" in "a" gives "aa" with pos 2 and stops, where staying at 0 would
        // loop forever.
        pos += to.size();
    }
}

using ParsedUrl = http_client::UrlParts;

std::expected<ParsedUrl, std::string> parse_url(const std::string& text) {
    return http_client::split_url(text);
}

bool is_loopback(const ParsedUrl& u) {
    // A URL without a host counts as not loopback, so callers may ask before they have checked the
    // host.
    if (!u.host) return false;
    const std::string& h = *u.host;
    if (h == "localhost" || h == "[::1]" || h == "::1") return true;
    // Dotted IPv4 whose first octet is 127.
    int dots = 0;
    for (char c : h) {
        if (c == '.') ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return dots == 3 && h.rfind("127.", 0) == 0;
}

// A field that is absent or null passes; `ok` is asked only about a real value. The field name is
// put in front of both texts.
Check check_field(const json::Value& obj, const char* field, bool (*ok)(const json::Value&), const char* key,
                  const char* zh_type, const char* en_type) {
    const json::Value* v = obj.find(field);
    if (!v || v->is_null() || ok(*v)) return {};
    return fail(key, std::string(field) + " 必须是" + zh_type + "或 null",
                std::string(field) + " must be " + en_type + " or null");
}

// Plain functions such as this one give the rule table a common pointer type, which member
// functions of json::Value would not fit.
bool is_bool(const json::Value& v) {
    return v.is_bool();
}
bool is_string(const json::Value& v) {
    return v.is_string();
}
bool is_number(const json::Value& v) {
    return v.is_number();
}

} // namespace

std::string substitute_template_variables(std::string script, const std::string& api_key, const std::string& base_url,
                                          const std::optional<std::string>& access_token,
                                          const std::optional<std::string>& user_id) {
    replace_all(script, "{{apiKey}}", api_key);
    replace_all(script, "{{baseUrl}}", base_url);
    // Without a value the placeholder stays in the script as written, while a value that is
    // present but empty replaces it with nothing.
    if (access_token) replace_all(script, "{{accessToken}}", *access_token);
    if (user_id) replace_all(script, "{{userId}}", *user_id);
    return script;
}

Check validate_base_url(const std::string& base_url) {
    if (base_url.empty()) return fail("usage_script.base_url_empty", "base_url 不能为空", "base_url cannot be empty");
    auto u = parse_url(base_url);
    if (!u)
        return fail("usage_script.base_url_invalid", "无效的 base_url: " + u.error(), "Invalid base_url: " + u.error());
    // This runs before the host checks, so a URL that has neither HTTPS nor a host is reported as
    // lacking HTTPS.
    if (u->scheme != "https" && !is_loopback(*u))
        return fail("usage_script.base_url_https_required", "base_url 必须使用 HTTPS 协议（localhost 除外）",
                    "base_url must use HTTPS (localhost allowed)");
    if (!u->host)
        return fail("usage_script.base_url_hostname_missing", "base_url 必须包含有效的主机名",
                    "base_url must include a valid hostname");
    if (u->host->empty())
        return fail("usage_script.base_url_hostname_empty", "base_url 主机名不能为空",
                    "base_url hostname cannot be empty");
    return {};
}

Check validate_request_url(const std::string& request_url, const std::string& base_url) {
    auto r = parse_url(request_url);
    if (!r)
        return fail("usage_script.request_url_invalid", "无效的请求 URL: " + r.error(),
                    "Invalid request URL: " + r.error());
    if (r->scheme != "https" && !is_loopback(*r))
        return fail("usage_script.request_https_required", "请求 URL 必须使用 HTTPS 协议（localhost 除外）",
                    "Request URL must use HTTPS (localhost allowed)");
    // With no base URL there is nothing to compare against, so only the parse and HTTPS checks
    // above apply.
    if (base_url.empty()) return {};
    auto b = parse_url(base_url);
    if (!b)
        return fail("usage_script.base_url_invalid", "无效的 base_url: " + b.error(), "Invalid base_url: " + b.error());
    // Hosts must be equal as a whole: api.example.com does not match example.com. Two absent hosts
    // compare equal and go on to the port check; "unknown" appears only in the message.
    if (r->host != b->host) {
        std::string rh = r->host.value_or("unknown"), bh = b->host.value_or("unknown");
        return fail("usage_script.request_host_mismatch",
                    "请求域名 " + rh + " 与 base_url 域名 " + bh + " 不匹配（必须是同源请求）",
                    "Request host " + rh + " must match base_url host " + bh + " (same-origin required)");
    }
    // Both ports must be known before they are dereferenced below.
    if (!r->port || !b->port)
        return fail("usage_script.request_port_unknown", "无法确定端口号", "Unable to determine port number");
    if (*r->port != *b->port) {
        std::string rp = std::to_string(*r->port), bp = std::to_string(*b->port);
        return fail("usage_script.request_port_mismatch", "请求端口 " + rp + " 必须与 base_url 端口 " + bp + " 匹配",
                    "Request port " + rp + " must match base_url port " + bp);
    }
    return {};
}

Check validate_usage_object(const json::Value& value) {
    if (!value.is_object())
        return fail("usage_script.must_return_object", "脚本必须返回对象或对象数组",
                    "Script must return object or array of objects");
    struct Rule {
        const char* field;
        bool (*ok)(const json::Value&);
        const char* key;
        const char* zh;
        const char* en;
    };
    // Table order decides which error is reported when several fields are wrong. Fields not listed
    // here are ignored, and since each one may be absent, an empty object passes.
    static const Rule rules[] = {
        {"isValid", is_bool, "usage_script.isvalid_type_error", "布尔值", "boolean"},
        {"invalidMessage", is_string, "usage_script.invalidmessage_type_error", "字符串", "string"},
        {"remaining", is_number, "usage_script.remaining_type_error", "数字", "number"},
        {"unit", is_string, "usage_script.unit_type_error", "字符串", "string"},
        {"total", is_number, "usage_script.total_type_error", "数字", "number"},
        {"used", is_number, "usage_script.used_type_error", "数字", "number"},
        {"planName", is_string, "usage_script.planname_type_error", "字符串", "string"},
        {"extra", is_string, "usage_script.extra_type_error", "字符串", "string"},
    };
    for (const auto& rule : rules)
        if (auto c = check_field(value, rule.field, rule.ok, rule.key, rule.zh, rule.en); !c) return c;
    return {};
}

Check validate_script_result(const json::Value& value) {
    // Only one level of array is accepted: an array inside the array reaches validate_usage_object
    // and fails there as a non-object.
    if (!value.is_array()) return validate_usage_object(value);
    const auto& items = value.as_array();
    if (items.empty()) return fail("usage_script.empty_array", "脚本返回的数组不能为空", "Script returned empty array");
    for (std::size_t i = 0; i < items.size(); ++i)
        if (auto c = validate_usage_object(items[i]); !c) {
            // The outer failure replaces the inner key, so the inner message, in both languages,
            // is carried inside each text along with the zero-based index.
            std::string inner = c.error().shown();
            return fail("usage_script.array_validation_failed", "数组索引[" + std::to_string(i) + "]验证失败: " + inner,
                        "Validation failed at index [" + std::to_string(i) + "]: " + inner);
        }
    return {};
}

} // namespace brindle::services::usage_script
