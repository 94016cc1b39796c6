/*
 * Sends the account requests to the service and turns its answers into stored logins, plain
 * replies or exceptions. A request's fields are checked here first where a check exists, then
 * request_json sends it, and check_reply raises for a reply that carries a false flag.
 * Registration and sign-in pass a reply with a token to the auth module, which holds the login
 * that the later calls read their token from. The free functions at the end do the same through a
 * client made for the one call.
 */
#include "billing_client/account.h"

#include "billing_client/auth.h"
#include "billing_client/client.h"
#include "billing_client/errors.h"
#include "billing_client/local_data.h"
#include "billing_client/transport.h"
#include "pavo_base/text.h"

namespace billing_client {

using pavo_base::Dict;
using pavo_base::trimmed;
using pavo_base::Value;

namespace {

// Passed explicitly with INVALID_CODE; INVALID_EMAIL is raised with its code alone.
constexpr std::string_view kCodeMessage = "请输入 6 位数字验证码。";

// `fallback` lets a caller name the failure of its own request, such as RESET_FAILED, for
// response_error to use.
void check_reply(const Dict& reply, std::string_view fallback = "SERVICE_ERROR") {
    if (reply_failed(reply)) throw response_error(Value(reply), fallback);
}

// Password, then e-mail, then code: the first failing check decides.
void check_credentials_fields(std::string_view password, std::string_view email, std::string_view code) {
    // The validator words its own refusal, so the user reads which password rule failed.
    auto [accepted, message] = local_data::validate_password(password);
    if (!accepted) throw ClientAPIError("INVALID_PASSWORD", message);
    if (!local_data::is_email(email)) throw ClientAPIError("INVALID_EMAIL");
    if (!local_data::is_verification_code(code)) throw ClientAPIError("INVALID_CODE", kCodeMessage);
}

// Cuts a reply down to what a login keeps: the token and the user. Other fields, flags included,
// are not stored, and a null user becomes an empty object.
Dict login_record(const Dict& reply) {
    Value user = reply.get("user");
    return Dict{{"access_token", reply.get("access_token")}, {"user", user.is_null() ? Value(Dict()) : user}};
}

} // namespace

bool reply_failed(const Dict& reply) {
    // Only a real JSON false counts. A missing flag, null, 0 or the text "false" is no failure,
    // while {"ok": true, "success": false} is one.
    auto is_false = [](const Value* v) { return v && v->is_bool() && !v->as_bool(); };
    return is_false(reply.find("ok")) || is_false(reply.find("success"));
}

Dict Client::send_email_code(std::string_view email, std::string_view purpose,
                             std::optional<std::string_view> device_id) const {
    std::string address = trimmed(email);
    // Anything but the exact text falls back to registration: "Reset_Password" asks for a
    // registration code.
    std::string kind = purpose == "reset_password" ? "reset_password" : "register";
    if (!local_data::is_email(address)) throw ClientAPIError("INVALID_EMAIL");
    std::string device = device_id && !device_id->empty() ? std::string(*device_id) : local_data::device_id();
    Dict reply = request_json("POST", SEND_CODE_PATH,
                              Value(Dict{{"email", address}, {"purpose", kind}, {"device_id", device}}), {}, 15);
    check_reply(reply);
    return reply;
}

Dict Client::register_account(std::string_view phone, std::string_view password, std::string_view email,
                              std::string_view code) const {
    // Runs before the request, so a field refused here costs no round trip.
    check_credentials_fields(password, email, code);
    Dict body{{"phone", phone},        {"password", password},  {"email", trimmed(email)},
              {"code", trimmed(code)}, {"purpose", "register"}, {"device_id", local_data::device_id()}};
    Dict reply = request_json("POST", REGISTER_PATH, Value(body));
    check_reply(reply);
    // A successful reply without a token is still returned, but nobody is signed in by it.
    if (pavo_base::truthy(reply.get("access_token"))) {
        save_auth(login_record(reply));
        sync_brindle_after_login();
    }
    return reply;
}

Dict Client::login(std::string_view phone, std::string_view password, bool remember) const {
    Dict reply;
    try {
        reply = request_json("POST", LOGIN_PATH, Value(Dict{{"phone", phone}, {"password", password}}));
    } catch (const ClientAPIError& refused) {
        // The service refuses a wrong account or password with 401, under a
        // code of its own: the table would call that an outage and send the
        // user off to wait for a service that is up.
        if (refused.status() != 401) throw;
        // Code and status stay those of the service; only the message is replaced.
        throw ClientAPIError(refused.code(), LOGIN_REFUSED_MESSAGE, refused.status());
    }
    // A reply without a token is the caller's to judge. One with a token but
    // a false flag is refused: storing its token would sign the user in.
    if (!pavo_base::truthy(reply.get("access_token"))) return reply;
    check_reply(reply);
    Dict record = login_record(reply);
    if (remember) {
        save_auth(record);
    } else {
        // The order matters: clear_auth also empties the session record, so setting it first would
        // lose the new login. Clearing removes an earlier remembered login from disk, and
        // load_auth then finds the session's token first. If clear_auth throws, the new login is
        // not kept.
        clear_auth();
        detail::set_session_auth(record);
    }
    sync_brindle_after_login();
    return reply;
}

Dict Client::reset_password(std::string_view email, std::string_view code, std::string_view new_password) const {
    check_credentials_fields(new_password, email, code);
    Dict body{{"email", trimmed(email)},
              {"code", trimmed(code)},
              {"new_password", new_password},
              {"purpose", "reset_password"},
              {"device_id", local_data::device_id()}};
    Dict reply = request_json("POST", RESET_PASSWORD_PATH, Value(body), {}, 20);
    // A false flag without a more specific reason is reported as a failed reset.
    check_reply(reply, "RESET_FAILED");
    return reply;
}

Dict Client::get_me() const {
    // load_auth prefers this process's session over the stored login, so a sign-in that was not
    // remembered works here too.
    Value token = load_auth().get("access_token");
    if (!pavo_base::truthy(token)) throw pavo_base::RuntimeError("未登录");
    // The service sends the account record in a "data" envelope: the account
    // entry reads the record itself.
    Dict reply = request_json("GET", "/me", std::nullopt, pavo_base::to_str(token));
    // {"data": {"id": 7}} gives {"id": 7}; a reply whose "data" is absent or no object is returned
    // whole.
    if (const Value* data = reply.find("data"); data && data->is_dict()) return data->as_dict();
    return reply;
}

Dict Client::get_version_config(const std::atomic<bool>* cancelled) const {
    Dict reply = request_json("GET", VERSION_CONFIG_PATH, std::nullopt, {}, 10, cancelled);
    // The flags sit on the outer reply, so they are checked before "data" is unwrapped and they
    // are dropped. No token is sent: the manifest can be asked for while signed out.
    check_reply(reply, "UPDATE_NOT_FOUND");
    if (const Value* data = reply.find("data"); data && data->is_dict()) return data->as_dict();
    return reply;
}

Dict Client::delete_conversation_memories(std::string_view conversation_id) const {
    // The token comes back stripped, so one of blanks alone counts as signed out. This is checked
    // before the id: a signed-out caller gets that error even with an empty id.
    std::string token = current_access_token();
    if (token.empty()) throw pavo_base::RuntimeError("未登录，无法同步删除云端记忆");
    std::string id = trimmed(conversation_id);
    if (id.empty()) throw pavo_base::ArgumentError("conversation_id 不能为空");
    // Counts code points, not bytes: 200 Chinese characters pass although they take 600 bytes in
    // UTF-8, and 201 are refused.
    if (pavo_base::cp_length(id) > 200) throw pavo_base::ArgumentError("conversation_id 长度超过 200");
    return request_json("POST", "/memory/delete-conversation", Value(Dict{{"conversation_id", id}}), token, 45);
}

void sync_brindle_after_login() {}

// The free functions: a client with the standard transport.

Dict send_email_code(std::string_view email, std::string_view purpose, std::optional<std::string_view> device_id) {
    // The temporary client lasts for this call; what carries over to the next one is the login
    // held by the auth module.
    return Client().send_email_code(email, purpose, device_id);
}
Dict register_account(std::string_view phone, std::string_view password, std::string_view email,
                      std::string_view code) {
    return Client().register_account(phone, password, email, code);
}
Dict login(std::string_view phone, std::string_view password, bool remember) {
    return Client().login(phone, password, remember);
}
Dict reset_password(std::string_view email, std::string_view code, std::string_view new_password) {
    return Client().reset_password(email, code, new_password);
}
Dict get_me() {
    return Client().get_me();
}
Dict get_version_config(const std::atomic<bool>* cancelled) {
    return Client().get_version_config(cancelled);
}
Dict delete_conversation_memories(std::string_view conversation_id) {
    return Client().delete_conversation_memories(conversation_id);
}

} // namespace billing_client
