// Which shared libraries the built program loads: a start loads only what
// every command needs, and the heavy libraries (the JavaScript engine with
// SpiderMonkey, libcurl, libzip, libcrypto, libssl) come in when a command uses them.
// The dynamic loader names every library it opens (LD_DEBUG=files).
#include <gtest/gtest.h>

#include <sstream>

#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "run_brindle.h"
#include "testing/http_server.h"

namespace {

using cli_test::Sandbox;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

// Whether the loader's log names `library` (by name or by path) as a file it opened.
bool loaded(const std::string& loader_log, const std::string& library) {
    std::istringstream lines(loader_log);
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find("file=");
        if (at == std::string::npos) continue;
        auto name = line.substr(at + 5, line.find(' ', at) - at - 5);
        if (name.rfind(library, 0) == 0 || name.find("/" + library) != std::string::npos) return true;
    }
    return false;
}

// Sanitizer builds link libcurl, libzip and libcrypto the ordinary way.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLazyLinks = false;
#else
constexpr bool kLazyLinks = true;
#endif

TEST(StartupLibraries, CommandsLoadTheHeavyLibrariesOnlyWhenTheyUseThem) {
    Sandbox box;
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"provider", "list"}}) {
        auto run = box.run(args, "", {{"LD_DEBUG", "files"}});
        ASSERT_EQ(run.status.code, 0) << run.err;
        EXPECT_TRUE(loaded(run.err, "libsqlite3")) << "the loader's log is not there: " << run.err;
        EXPECT_FALSE(loaded(run.err, "libbrindle_js")) << args.back();
        EXPECT_FALSE(loaded(run.err, "libmozjs")) << args.back();
        if (kLazyLinks) {
            for (const char* library : {"libcurl", "libzip", "libcrypto", "libssl"})
                EXPECT_FALSE(loaded(run.err, library)) << args.back() << " loads " << library;
        }
    }

    // A usage script opens the engine; its request goes out through libcurl.
    HttpServer usage;
    usage.on("GET", "/usage", ScriptedResponse::json(200, R"({"left": 7})"));
    {
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db.has_value());
        brindle::core::UsageScript script;
        script.enabled = true;
        script.language = "javascript";
        script.code = R"(({ request: { url: "{{baseUrl}}/usage", method: "GET" },
            extractor: function(r) { return { remaining: r.left, unit: "USD" }; } }))";
        brindle::core::ProviderMeta meta;
        meta.usage_script = script;
        brindle::core::Provider p;
        p.id = "scripted";
        p.name = "Scripted";
        p.settings_config = *brindle::json::parse(R"({"env":{"ANTHROPIC_BASE_URL":")" + usage.base_url() +
                                                  R"(","ANTHROPIC_AUTH_TOKEN":"sk-1"}})");
        p.meta = meta;
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "claude", p).has_value());
    }
    auto quota = box.run({"provider", "quota", "scripted"}, "", {{"LD_DEBUG", "files"}});
    ASSERT_EQ(quota.status.code, 0) << quota.err;
    EXPECT_NE(quota.out.find("Quota: 7 USD"), std::string::npos) << quota.out;
    EXPECT_TRUE(loaded(quota.err, "libbrindle_js"));
    EXPECT_TRUE(loaded(quota.err, "libmozjs"));
    EXPECT_TRUE(loaded(quota.err, "libcurl"));
}

} // namespace
