// A temporary user (HOME, LOCALAPPDATA) whose billing address points at a
// scripted loopback service, with short step time-outs and recorded pauses.
#pragma once

#include "billing_client/auth.h"
#include "billing_client/client.h"
#include "billing_client/local_data.h"
#include "billing_client/settings.h"
#include "billing_client/transport.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <mutex>
#include <vector>
#include "tests/support/json_text.h"

namespace billing_test {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

using ::json;

class BillingTest : public ::testing::Test {
protected:
    void SetUp() override {
        billing_client::reload_data_paths();
        billing_client::detail::set_session_auth(Dict());
        point_at(server.base_url());
    }

    void TearDown() override { billing_client::detail::set_session_auth(Dict()); }

    // Writes a settings file whose billing address is `url`.
    void point_at(const std::string& url) {
        billing_client::save_billing_settings({.billing_api_url = url,
                                               .payment_api_url = "https://pay.example.com/api/v1",
                                               .model_api_url = "https://gateway.example.com/v1"});
    }

    // A signed-in user for this process.
    void sign_in(std::string token = "tok-123") {
        billing_client::detail::set_session_auth(Dict{{"access_token", token}, {"user", Dict{{"id", 7}}}});
    }

    // The request's head and body after the request line and Host header,
    // which carry the server's port.
    std::string request_text(std::size_t index = 0) {
        auto requests = server.requests();
        if (index >= requests.size()) return "<no request>";
        return requests[index].raw;
    }

    // The message of what `fn` throws, "" when it throws nothing.
    template <class F>
    static std::string failure(F&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }

    testing_support::TempHome home;
    HttpServer server;
    std::mutex mutex;
    // The step time-out every request gets; tests of time-outs shorten it.
    std::chrono::milliseconds step_timeout{5000};
    std::vector<double> nominal_timeouts;
    std::vector<double> pauses;
    // The client under test: its exchanges take `step_timeout` and record the
    // nominal time-outs and the pauses they asked for.
    billing_client::Client billing{billing_client::TransportOptions{
        .step_timeout =
            [this](double seconds) {
                std::lock_guard lock(mutex);
                nominal_timeouts.push_back(seconds);
                return step_timeout;
            },
        .pause =
            [this](double seconds) {
                std::lock_guard lock(mutex);
                pauses.push_back(seconds);
            },
    }};
};

// What `body` returns, run in a child without the capabilities that let
// root read any file: it reads files as their owner would.
inline std::string as_owner_without_privileges(const std::function<std::string()>& body) {
    int said[2];
    if (::pipe(said) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
        std::string text = ::syscall(SYS_capset, &header, none) == 0 ? body() : "capabilities kept";
        const ssize_t n = ::write(said[1], text.data(), text.size());
        ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(said[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(said[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

} // namespace billing_test
