// The command line's errors and main messages in each of its two languages:
// one table, run once with the English and once with the Chinese setting, each
// case checked for its own language's text and for the absence of the other's.
#include <gtest/gtest.h>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

struct Case {
    std::vector<std::string> args;
    bool on_stderr;
    std::vector<std::string> english, chinese;
};

// In the order run: later cases see what earlier ones stored.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {{"interactive"},
         true,
         {"Error: Interactive mode requires a TTY (do not run with pipes/redirection).\n"},
         {"Error: 交互模式需要在 TTY 终端中运行（请不要通过管道/重定向调用）。\n"}},
        {{"provider", "duplicate", "nope"},
         true,
         // A localised error shows its English text alone in English, both in Chinese.
         {"Error: Provider not found: nope\n"},
         {"Error: 供应商不存在: nope (Provider not found: nope)\n"}},
        {{"provider", "edit", "nope"},
         true,
         // The interactive commands' own English text, lower-case.
         {"Error: provider not found: nope\n"},
         {"Error: 供应商不存在: nope (provider not found: nope)\n"}},
        {{"provider", "current"},
         true,
         {"Error: No current provider is chosen for Claude; choose one with `brindle -a claude use <id>`\n"},
         {"Error: 尚未为 Claude 选择当前供应商；请用 `brindle -a claude use <id>` 选择\n"}},
        {{"config", "common", "show"},
         false,
         {"Common Config Snippet\n", "No common config snippet is set.\n"},
         {"通用配置片段\n", "未设置通用配置片段。\n"}},
        {{"config", "common", "set", "--json", "[]"},
         true,
         {"Error: Invalid input: Common config must be a JSON object"},
         {"Error: 无效输入: 通用配置必须是 JSON 对象"}},
        {{"config", "common", "set", "--json", "{"},
         true,
         {"Error: Invalid input: Invalid JSON: "},
         {"Error: 无效输入: JSON 无效："}},
        {{"config", "common", "set", "--json", R"({"env":{"A":"1"}})"},
         false,
         {"✓ Common config snippet set for app 'claude'\n",
          "No current provider selected; common config snippet saved.\n"},
         {"✓ 已为应用 'claude' 设置通用配置片段\n", "当前未选择供应商，已保存通用配置片段。\n"}},
        {{"config", "common", "clear"},
         false,
         {"No current provider selected; common config snippet cleared.\n"},
         {"当前未选择供应商，已清除通用配置片段。\n"}},
        {{"config", "webdav", "show"}, false, {"WebDAV sync is not configured.\n"}, {"WebDAV 同步尚未配置。\n"}},
        {{"config", "restore"},
         false,
         {"Available Backups\n", "No backups found.\n"},
         {"可用备份\n", "未找到备份。\n"}},
        {{"failover", "enable"},
         true,
         {"Error: Invalid input: Failover queue is empty. Add at least one provider before enabling automatic "
          "failover.\n"},
         {"Error: 无效输入: 故障转移队列为空，无法开启。请先添加至少一个供应商。\n"}},
        {{"proxy", "show"}, false, {"Local Proxy\n", "Running: no\n"}, {"本地代理\n", "运行中: 否\n"}},
        // A module whose errors are plain strings says them in the session's language too.
        {{"config", "openclaw", "workspace", "show", "README.md"},
         true,
         {"Error: Invalid workspace filename: README.md\n"},
         {"Error: 无效的工作区文件名: README.md\n"}},
        {{"config", "openclaw", "memory", "show", "2025-1-02.md"},
         true,
         {"Error: Invalid daily memory filename: 2025-1-02.md\n"},
         {"Error: 无效的每日记忆文件名: 2025-1-02.md\n"}},
        // The refusal is known as such in either language: the hint follows it.
        {{"proxy", "enable"},
         true,
         {"Error: managed proxy sessions are not available: this build runs no background proxy sessions (run "
          "`brindle proxy serve --takeover claude` in another terminal to route the app through the proxy in the "
          "foreground)\n"},
         {"Error: 后台代理会话不可用: 此版本不运行后台代理会话（请在另一个终端运行 `brindle proxy serve --takeover "
          "claude`，在前台让该应用经过代理）\n"}},

        {{"proxy", "config", "--listen-port", "80"},
         true,
         {"Error: Invalid input: proxy listen port must be between 1024 and 65535\n"},
         {"Error: 无效输入: 代理监听端口必须在 1024 到 65535 之间\n"}},
        {{"proxy", "config", "--listen-address", "127.0.0.1"},
         false,
         {"Proxy listen address: 127.0.0.1\n"},
         {"代理监听地址: 127.0.0.1\n"}},
        {{"--app", "codex", "proxy", "config", "--listen-port", "16001"},
         false,
         {"Proxy listen port codex: 16001\n"},
         {"代理监听端口 codex: 16001\n"}},
        {{"provider", "switch", "claude-official"},
         false,
         {"✓ Switched to provider 'claude-official'\n", "Note: Restart your CLI client to apply the changes.\n"},
         {"✓ 已切换到供应商 'claude-official'\n", "注意：请重启 CLI 客户端以应用更改。\n"}},
        // Codex is not set up here (no ~/.codex): nothing is written for it.
        {{"--app", "codex", "provider", "switch", "codex-official"},
         false,
         {"✓ Switched to provider 'codex-official'\n  Application: codex\n⚠ Live sync skipped: codex client not "
          "initialized; run it once to initialize, then retry.\n\nNote: Restart your CLI client"},
         {"✓ 已切换到供应商 'codex-official'\n  应用: codex\n⚠ 未检测到 codex 客户端本地配置，已跳过写入 "
          "live 文件；先运行一次 codex 初始化后再试。\n\n注意："}},
    };
    return all;
}

class Languages : public ::testing::TestWithParam<bool> {};

TEST_P(Languages, EachTextIsShownInTheChosenLanguage) {
    const bool chinese = GetParam();
    Sandbox box;
    auto set = box.run({"settings", "language", chinese ? "zh" : "en"});
    ASSERT_EQ(set.status.code, 0) << set.err;
    EXPECT_EQ(set.out, chinese ? "Language set to 中文\n" : "Language set to English\n");
    for (const auto& c : cases()) {
        auto r = box.run(c.args);
        const std::string& shown = c.on_stderr ? r.err : r.out;
        const auto& wanted = chinese ? c.chinese : c.english;
        const auto& other = chinese ? c.english : c.chinese;
        for (const auto& text : wanted) EXPECT_NE(shown.find(text), std::string::npos) << text << "\nshown:\n" << shown;
        // The other language's text, where it is not a part of this one's.
        for (const auto& text : other) {
            bool inside = false;
            for (const auto& own : wanted) inside = inside || own.find(text) != std::string::npos;
            if (!inside) {
                EXPECT_EQ(shown.find(text), std::string::npos) << text << "\nshown:\n" << shown;
            }
        }
    }
}

// A language written into settings.json by hand or by an older version: every
// Chinese code in any letter case speaks Chinese, anything else English. The
// code is kept as written until the user picks a language.
TEST(StoredLanguage, EveryChineseCodeSpeaksChinese) {
    const std::vector<std::pair<std::string, bool>> codes = {
        {"zh", true},     {"zh-CN", true},    {"zh-cn", true},     {"zh-tw", true},
        {"ZH-TW", true},  {"chinese", true},  {"Chinese", true},   {"en", false},
        {"zh_CN", false}, {"zh-Hant", false}, {" chinese", false}, {"", false},
    };
    for (const auto& [code, chinese] : codes) {
        SCOPED_TRACE("language \"" + code + "\"");
        Sandbox box;
        std::filesystem::create_directories(box.config());
        const std::string file = "{\"language\": \"" + code + "\"}\n";
        testing_support::write_file(box.config() / "settings.json", file);
        auto r = box.run({"proxy", "show"});
        ASSERT_EQ(r.status.code, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with(chinese ? "本地代理\n" : "Local Proxy\n")) << r.out;
        if (chinese) {
            EXPECT_NE(testing_support::read_file(box.config() / "settings.json").find("\"" + code + "\""),
                      std::string::npos);
            auto set = box.run({"settings", "language", "zh"});
            ASSERT_EQ(set.status.code, 0) << set.err;
            EXPECT_NE(testing_support::read_file(box.config() / "settings.json").find("\"language\": \"zh\""),
                      std::string::npos);
        }
    }
}

std::string language_name(const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "Chinese" : "English";
}

INSTANTIATE_TEST_SUITE_P(EnglishAndChinese, Languages, ::testing::Values(false, true), language_name);

} // namespace
