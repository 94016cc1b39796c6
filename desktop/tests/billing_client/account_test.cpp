/*
 * Drives the billing client's account calls against a scripted HTTP server and checks both
 * directions: what goes out on the wire, and how a reply becomes a return value, an error or a
 * stored login. Replies are scripted on `server` before a call through `billing`; the recorded
 * requests, the auth files and `load_auth` then show the effects. Failures are compared as one
 * string holding the error code and the text shown to the user. Login state lives in the session
 * and on disk, so tests that care about persistence drop the session or look at the files.
 */
#include "billing_fixture.h"

#include "billing_client/account.h"
#include "billing_client/errors.h"

using namespace billing_client;
using namespace billing_test;
namespace fs = std::filesystem;

namespace {

class Account : public BillingTest {
protected:
    // Request bodies carry this machine's id, which differs between runs, so expectations ask the
    // same source instead of spelling it out.
    std::string device() { return local_data::device_id(); }

    // The code of the ClientAPIError that `fn` throws, "" when none.
    template <class F>
    std::string error_code(F&& fn) {
        // Just ClientAPIError is turned into text, as "CODE|message". Any other exception passes
        // through and fails the test, so "" really means that `fn` returned normally.
        try {
            fn();
        } catch (const ClientAPIError& e) {
            return e.code() + "|" + e.user_message();
        }
        return "";
    }
};

// Nine characters with letters and digits, so it passes the local password check and lets the
// later checks be reached.
constexpr const char* kPassword = "Secret123";

} // namespace

TEST_F(Account, SendsEachRequestWithItsMethodPathBodyTokenAndTimeout) {
    // This one reply has to serve all six calls below, and its true `ok` keeps them from being
    // judged refused.
    server.enqueue(ScriptedResponse::json(200, R"({"ok": true})"));
    // Signed in from the start, so an empty `authorization` in a case proves that the call leaves
    // the token out, not that there was none to send.
    sign_in("tok-9");
    // The inputs are chosen for their clean-up: outer spaces are trimmed, the purpose
    // "RESET_PASSWORD" in capitals is not recognised and goes out as "register", and an empty
    // device id is replaced by this machine's own.
    struct Case {
        std::function<void()> call;
        std::string method, target, body, authorization;
        double timeout;
    } cases[] = {
        {[this] { billing.send_email_code(" a@b.co ", "reset_password", "dev-1"); }, "POST", "/auth/send-email-code",
         R"({"email": "a@b.co", "purpose": "reset_password", "device_id": "dev-1"})", "", 15},
        {[this] { billing.send_email_code("a@b.co", "RESET_PASSWORD", ""); }, "POST", "/auth/send-email-code",
         R"({"email": "a@b.co", "purpose": "register", "device_id": "DEVICE"})", "", 15},
        {[this] { billing.reset_password(" a@b.co", " 123456 ", kPassword); }, "POST", "/auth/reset-password",
         R"({"email": "a@b.co", "code": "123456", "new_password": "Secret123", "purpose": "reset_password", "device_id": "DEVICE"})",
         "", 20},
        {[this] { billing.get_me(); }, "GET", "/me", "", "Bearer tok-9", 15},
        {[this] { billing.get_version_config(); }, "GET", "/app/version", "", "", 10},
        {[this] { billing.delete_conversation_memories("  conv-1 "); }, "POST", "/memory/delete-conversation",
         R"({"conversation_id": "conv-1"})", "Bearer tok-9", 45},
    };
    // The server's record grows across the cases, so the request of case i sits at index i and i +
    // 1 requests must have arrived by then.
    std::size_t i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Emptied per case, so the comparison with a one-element vector also shows that the call
        // recorded exactly one timeout.
        nominal_timeouts.clear();
        c.call();
        // An ASSERT, because the next line indexes the record and would read past its end if the
        // request were missing.
        ASSERT_TRUE(server.wait_for_requests(i + 1));
        auto r = server.requests()[i++];
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, c.target);
        std::string body = c.body;
        // DEVICE is a six-character placeholder for the real id. The search is case-sensitive, so
        // the key "device_id" is not hit.
        if (auto p = body.find("DEVICE"); p != std::string::npos) body.replace(p, 6, device());
        EXPECT_EQ(r.body, body);
        // A missing header and an empty one count the same here.
        EXPECT_EQ(r.header("Authorization").value_or(""), c.authorization);
        EXPECT_EQ(nominal_timeouts, std::vector<double>{c.timeout});
    }
}

TEST_F(Account, RegistersWithTrimmedFieldsAndRemembersTheLogin) {
    server.on("POST", "/auth/register",
              ScriptedResponse::json(200, R"({"access_token": "new-tok", "user": {"id": 5}})"));
    // Just the email and the code have outer spaces; the expected body below holds both without
    // them.
    auto reply = billing.register_account("13800000000", kPassword, " a@b.co ", " 123456 ");
    EXPECT_EQ(reply.get("access_token").as_string(), "new-tok");
    const std::string body =
        R"({"phone": "13800000000", "password": "Secret123", "email": "a@b.co", "code": "123456", "purpose": "register", "device_id": ")" +
        device() + "\"}";
    // Comparing the raw bytes pins the header order and the body's key order, and shows that
    // registering sends no Authorization header. Content-Length counts bytes.
    EXPECT_EQ(server.requests()[0].raw,
              "POST /auth/register HTTP/1.1\r\nHost: " + host() +
                  "\r\nContent-Type: application/json\r\nAccept: application/json\r\nUser-Agent: Pavo-Desktop/1.0.0\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    // Dropping the session makes load_auth go to the disk, so the token found next was really
    // remembered.
    detail::set_session_auth(Dict());
    EXPECT_EQ(load_auth().get("access_token").as_string(), "new-tok");
}

TEST_F(Account, ChecksFieldsLocallyInOrderBeforeSendingAnything) {
    // Password, email and code are all bad here, yet just the password is reported. The next two
    // calls mend one field at a time and so uncover the rest of the order.
    EXPECT_EQ(error_code([this] { billing.register_account("p", "weak", "not-an-email", "12"); }),
              "INVALID_PASSWORD|密码至少需要 8 位。");
    EXPECT_EQ(error_code([this] { billing.register_account("p", kPassword, "not-an-email", "12"); }),
              "INVALID_EMAIL|邮箱格式不正确。");
    EXPECT_EQ(error_code([this] { billing.register_account("p", kPassword, "a@b.co", "12345"); }),
              "INVALID_CODE|请输入 6 位数字验证码。");
    EXPECT_EQ(error_code([this] { billing.reset_password("a@b.co", "1234567", kPassword); }),
              "INVALID_CODE|请输入 6 位数字验证码。");
    // A space inside the address is refused, unlike the outer spaces that are trimmed.
    EXPECT_EQ(error_code([this] { billing.send_email_code("a b@c.d"); }), "INVALID_EMAIL|邮箱格式不正确。");
    EXPECT_EQ(server.request_count(), 0u);
    // Full-width digits are digits.
    server.on("POST", "/auth/register", ScriptedResponse::json(200, "{}"));
    // The password's digits are all full-width, so it passes only if those count as digits too.
    EXPECT_EQ(error_code([this] { billing.register_account("p", "Secret１２３Ab", "a@b.co", "１２３４５６"); }), "");
    // The code goes out as typed, not converted to ASCII digits.
    EXPECT_NE(server.requests().at(0).body.find("\"code\": \"１２３４５６\""), std::string::npos);
}

TEST_F(Account, JudgesRepliesByAFalseOkOrSuccess) {
    // A refusal takes a literal false: 0 and null pass. Without a code each call falls back to its
    // own, such as RESET_FAILED or UPDATE_NOT_FOUND; "code_expired" is raised to capitals and
    // finds its text. The service's message "no" is not shown to the user.
    struct Case {
        const char* reply;
        std::function<void()> call;
        std::string want;
    } cases[] = {
        {R"({"success": false})", [this] { billing.reset_password("a@b.co", "123456", kPassword); },
         "RESET_FAILED|密码重置失败，请稍后重试。"},
        {R"({"ok": false, "code": "code_expired"})", [this] { billing.reset_password("a@b.co", "123456", kPassword); },
         "CODE_EXPIRED|验证码已过期，请重新发送。"},
        {R"({"ok": false})", [this] { billing.get_version_config(); }, "UPDATE_NOT_FOUND|当前没有可用更新。"},
        {R"({"ok": false, "message": "no"})", [this] { billing.send_email_code("a@b.co"); },
         "SERVICE_ERROR|服务暂时不可用，请稍后重试。"},
        {R"({"ok": 0, "success": null})", [this] { billing.send_email_code("a@b.co"); }, ""},
        {R"({"ok": false, "access_token": "t"})", [this] { billing.login("p", "x"); },
         "SERVICE_ERROR|服务暂时不可用，请稍后重试。"},
    };
    std::string reply;
    // The handler captures `reply` by reference, so assigning the string in the loop changes what
    // the server answers next.
    server.enqueue([&](const testing_support::RecordedRequest&) { return ScriptedResponse::json(200, reply); });
    for (auto& c : cases) {
        reply = c.reply;
        EXPECT_EQ(error_code(c.call), c.want) << c.reply;
    }
    // The refused sign-in stored nothing.
    EXPECT_FALSE(fs::exists(auth_file()));
    // A refusal without a token is the caller's to judge: returned as it came.
    reply = R"({"ok": false})";
    EXPECT_EQ(pavo_base::to_json(Value(billing.login("p", "x"))), R"({"ok": false})");
    EXPECT_FALSE(fs::exists(auth_file()));
}

// A wrong password is not an outage: the 401 the service answers with says so,
// whatever its code; every other error reply keeps the table's text.
TEST_F(Account, ASignInRefusedWith401SaysTheAccountOrPasswordIsWrong) {
    // Captured by reference as well: the body stays the same for both calls, so the status alone
    // makes the difference.
    int status = 401;
    server.on("POST", "/auth/login", [&](const testing_support::RecordedRequest&) {
        return ScriptedResponse::json(status,
                                      R"({"ok": false, "code": "INVALID_CREDENTIALS", "message": "账号或密码错误"})");
    });
    // The text is the client's own, worded differently from the message in the reply.
    EXPECT_EQ(error_code([this] { billing.login("13800000000", "wrong"); }), "INVALID_CREDENTIALS|账号或密码不正确。");
    EXPECT_FALSE(fs::exists(auth_file()));
    status = 403;
    // With 403 the service's code is kept, but the text is the general one.
    EXPECT_EQ(error_code([this] { billing.login("p", "x"); }), "INVALID_CREDENTIALS|服务暂时不可用，请稍后重试。");
}

TEST_F(Account, LoginWithoutRememberLastsForThisProcessOnly) {
    // A remembered login comes first, so the checks below can show that its file and its secret
    // are removed.
    save_auth(Dict{{"access_token", "old"}, {"user", Dict()}});
    server.on("POST", "/auth/login", ScriptedResponse::json(200, R"({"access_token": "session-tok"})"));
    auto reply = billing.login("13800000000", "pw", false);
    EXPECT_EQ(reply.get("access_token").as_string(), "session-tok");
    // The marker keeps a later process from picking up a stored login again.
    EXPECT_TRUE(fs::exists(logged_out_marker()));
    EXPECT_FALSE(fs::exists(auth_file()));
    EXPECT_FALSE(local_data::has_secret(AUTH_TOKEN_REFERENCE));
    // The reply had no user, so the session gets an empty one.
    EXPECT_EQ(pavo_base::to_json(Value(load_auth())), R"({"access_token": "session-tok", "user": {}})");
    EXPECT_EQ(server.requests()[0].body, R"({"phone": "13800000000", "password": "pw"})");
}

TEST_F(Account, LoginReplyWithoutTokenLeavesTheEarlierLogin) {
    sign_in("earlier");
    server.on("POST", "/auth/login", ScriptedResponse::json(200, R"({"need_captcha": true})"));
    // A reply with neither a token nor a false `ok` is handed back for the caller to act on, and
    // the current login stays.
    EXPECT_EQ(pavo_base::to_json(Value(billing.login("p", "x"))), R"({"need_captcha": true})");
    EXPECT_EQ(load_auth().get("access_token").as_string(), "earlier");
}

TEST_F(Account, VersionConfigReturnsTheDataObjectOnly) {
    server.enqueue(ScriptedResponse::json(200, R"({"data": {"version": "1.0.3"}})"));
    // `data` is an array here, not an object, so the whole reply is returned instead of its
    // content.
    server.enqueue(ScriptedResponse::json(200, R"({"data": [1], "version": "x"})"));
    EXPECT_EQ(pavo_base::to_json(Value(billing.get_version_config())), R"({"version": "1.0.3"})");
    EXPECT_EQ(pavo_base::to_json(Value(billing.get_version_config())), R"({"data": [1], "version": "x"})");
}

TEST_F(Account, SignedOutAndBadIdsFailWithoutSending) {
    EXPECT_THROW(
        {
            try {
                billing.get_me();
            } catch (const pavo_base::RuntimeError& e) {
                EXPECT_STREQ(e.what(), "未登录");
                // Being signed out is a plain RuntimeError, so code that catches ClientAPIError
                // will not see it. The rethrow lets the outer EXPECT_THROW check the type.
                EXPECT_EQ(dynamic_cast<const ClientAPIError*>(&e), nullptr);
                throw;
            }
        },
        pavo_base::RuntimeError);
    EXPECT_THROW(billing.delete_conversation_memories("c"), pavo_base::RuntimeError);
    sign_in();
    // Blank after trimming, so it is refused as an empty id.
    EXPECT_THROW(billing.delete_conversation_memories("   "), pavo_base::ArgumentError);
    std::string long_id;
    // Each character takes three bytes in UTF-8: 201 characters are 603 bytes.
    for (int i = 0; i < 201; ++i) long_id += "记";
    EXPECT_THROW(billing.delete_conversation_memories(long_id), pavo_base::ArgumentError);
    EXPECT_EQ(server.request_count(), 0u);
    server.enqueue(ScriptedResponse::json(200, R"({"deleted": 0})"));
    // Cutting three bytes removes exactly one character. The 600 bytes left are accepted, so the
    // limit of 200 counts characters, not bytes.
    long_id.resize(long_id.size() - 3); // 200 characters
    billing.delete_conversation_memories(long_id);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Account, TheProfileIsTheReplysDataEnvelopeWhenItHasOne) {
    sign_in();
    server.enqueue(ScriptedResponse::json(200, R"({"data": {"phone": "138"}, "ok": true})"));
    // A null `data` is no envelope: the reply comes back whole, with the null still in it.
    server.enqueue(ScriptedResponse::json(200, R"({"data": null, "phone": "139"})"));
    server.enqueue(ScriptedResponse::json(200, R"({"phone": "137"})"));
    EXPECT_EQ(pavo_base::to_json(Value(billing.get_me())), R"({"phone": "138"})");
    EXPECT_EQ(pavo_base::to_json(Value(billing.get_me())), R"({"data": null, "phone": "139"})");
    EXPECT_EQ(pavo_base::to_json(Value(billing.get_me())), R"({"phone": "137"})");
}
