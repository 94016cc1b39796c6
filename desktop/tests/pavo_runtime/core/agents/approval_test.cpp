// Native approval requests: the summary classifier and the waiting rules.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "pavo_runtime/core/native_approval.h"
#include "tests/pavo_runtime/core/agents/fake_agent_window.h"

using namespace pavo_runtime;
using namespace pavo_runtime::core;
using pavo_base::Dict;
using pavo_base::Value;
using test_support::FakeAgentWindow;

TEST(ApprovalSummary, ClassifiesEveryKindOfRequest) {
    std::string six;
    for (int i = 1; i <= 6; ++i) six += "*** Delete File: f" + std::to_string(i) + ".txt\n";
    const std::string long221(221, 'x');
    const struct {
        std::string raw;
        std::string summary;
    } cases[] = {
        {"", "执行受保护操作"},
        {" \r\n\r ", "执行受保护操作"},
        {"*** Update File: src/a.py\n*** Update File: src/b.py\n*** Update File: src/a.py",
         "修改文件（2 个）\n• src/a.py\n• src/b.py\n写入Python 代码"},
        {"*** Add File: web/index.html", "创建文件：web/index.html\n写入网页代码"},
        {six, "删除文件（6 个）\n• f1.txt\n• f2.txt\n• f3.txt\n• f4.txt\n• 另有 2 个文件"},
        {"*** delete file: old.md", "删除文件：old.md"},
        {"*** Add File: a.txt\n*** Delete File: b.txt", "修改文件（2 个）\n• a.txt\n• b.txt\n写入代码"},
        {"*** Update File: a.py\n+<div><html></div>", "修改文件：a.py\n写入网页代码"},
        {"*** Update File: \"\" \nrm -rf build", "删除文件或目录"},
        {"Remove-Item -Recurse D:\\work\\old.txt", "删除文件：D:\\work\\old.txt"},
        {"rm -rf build", "删除文件或目录"},
        {"rm a.py && python b.py", "删除 2 个文件"},
        {"python.exe tools\\gen.py --fast", "运行 Python 脚本：tools\\gen.py"},
        {"python -u run.py", "python -u run.py"},
        {"Set-Content -Path notes.md -Value x", "写入代码：notes.md"},
        {"Set-Content config.json", "写入配置内容：config.json"},
        {"Out-File a.ts; Out-File b.ts; Out-File c.css", "写入网页代码（3 个文件）"},
        {"apply_patch", "写入代码"},
        {"npm install   react    react-dom", "安装依赖：react react-dom"},
        {"pip3 install -r requirements.txt", "安装依赖：-r requirements.txt"},
        {"wget -q archive", "访问网络资源"},
        {"Invoke-WebRequest https://x", "访问网络资源"},
        {long221, "运行较长命令"},
        {long221.substr(0, 220), long221.substr(0, 220)},
        {"a\nb\nc\nd\ne", "a\nb\nc\nd\ne"},
        {"a\nb\nc\nd\ne\nf", "运行较长命令"},
        {"git status", "git status"},
        {"Set-Content C:\\\\Users\\\\me\\\\x.py", "写入Python 代码：C:\\Users\\me\\x.py"},
        {"Set-Content `notes.md`", "写入代码：notes.md"},
        {"Set-Content a.pyw", "写入Python 代码：a.pyw"},
        {"Set-Content a.jsx", "写入前端代码：a.jsx"},
    };
    for (const auto& c : cases) EXPECT_EQ(approval_summary(c.raw), c.summary) << c.raw;
}

TEST(ApprovalSummary, PathsAreCleanedAndCut) {
    EXPECT_EQ(approval_clean_path(" `'\"C:\\\\a\\\\\\\\b\"'` "), "C:\\a\\\\b");
    const std::string long_path(300, 'p');
    EXPECT_EQ(approval_clean_path(long_path).size(), 260u);
    EXPECT_EQ(approval_code_kind({"C:a.json"}, ""), "配置内容");
    EXPECT_EQ(approval_code_kind({".env"}, ""), "代码");
    EXPECT_EQ(approval_code_kind({"a.txt"}, "<!DOCTYPE html>"), "网页代码");
}

TEST(ApprovalDisplayRequest, SummaryWithTheFullTextBehindIt) {
    Dict request{{"id", "r1"}, {"reason", ""}, {"command", "wget -q archive"}};
    Dict shown = approval_display_request(request);
    EXPECT_EQ(shown.get("reason"), Value("访问网络资源"));
    EXPECT_EQ(shown.get("detail"), Value("wget -q archive"));
    EXPECT_EQ(request.get("reason"), Value("")); // the caller's request is untouched

    EXPECT_FALSE(approval_display_request(Dict{{"reason", "git status"}}).contains("detail"));
    Dict none = approval_display_request(Value());
    EXPECT_EQ(none.size(), 1u);
    EXPECT_EQ(none.get("reason"), Value("执行受保护操作"));

    std::string raw((std::size_t{1} << 18) + 1, 'y');
    EXPECT_EQ(approval_display_request(Dict{{"reason", raw}}).get("detail"),
              Value(raw.substr(0, std::size_t{1} << 18) + "\n…（详情已截断）"));
    raw.pop_back();
    EXPECT_EQ(approval_display_request(Dict{{"reason", raw}}).get("detail"), Value(raw));
}

TEST(PermissionBanner, ShowsTheSummaryWithTheFullCommandBesideIt) {
    PermissionBanner banner;
    const std::string command = "Set-Content -Path notes.md -Value \"a long body\"";
    bool yes = false;
    banner.present(
        approval_display_request(Dict{{"id", "1"}, {"reason", command}}), [&] { yes = true; }, [] {});
    EXPECT_EQ(banner.text(), "需要确认\n写入代码：notes.md");
    EXPECT_EQ(banner.detail(), command);
    banner.answer(true);
    banner.answer(false); // later presses do nothing
    EXPECT_TRUE(yes);
    EXPECT_FALSE(banner.visible());
}

namespace {
// Runs request_native_approval on a worker while the test pumps the "UI thread".
struct Asking {
    FakeAgentWindow& window;
    std::future<bool> result;
    Asking(FakeAgentWindow& w, Value request, std::function<bool()> stop = {}) : window(w) {
        result = std::async(std::launch::async,
                            [&w, request, stop] { return request_native_approval(w, request, false, stop); });
    }
    void pump_until_posted() {
        while (window.queued() == 0) std::this_thread::yield();
        window.pump();
    }
};
} // namespace

TEST(NativeApproval, AnswersComeFromTheBannerOrDecline) {
    FakeAgentWindow w;
    int stops = 0;
    EXPECT_TRUE(request_native_approval(w, Dict{{"reason", "rm -rf /"}}, true, [&] { return ++stops > 0; }));
    EXPECT_EQ(w.posts, 0);
    EXPECT_EQ(stops, 0);

    Asking yes(w, Dict{{"id", "a"}, {"reason", "rm x"}});
    yes.pump_until_posted();
    w.banner.answer(true);
    EXPECT_TRUE(yes.result.get());

    Asking no(w, Dict{{"id", "b"}, {"reason", "rm x"}});
    no.pump_until_posted();
    w.banner.answer(false);
    EXPECT_FALSE(no.result.get());

    w.banner_mode = FakeAgentWindow::BannerMode::unavailable;
    Asking unavailable(w, Dict{{"id", "c"}});
    unavailable.pump_until_posted();
    EXPECT_FALSE(unavailable.result.get());

    w.banner_mode = FakeAgentWindow::BannerMode::throws;
    Asking failing(w, Dict{{"id", "d"}}); // a failing presenter declines instead of waiting for ever
    failing.pump_until_posted();
    EXPECT_FALSE(failing.result.get());

    w.alive = false;
    EXPECT_FALSE(request_native_approval(w, Dict{{"id", "e"}}));
    EXPECT_TRUE(w.shown_requests.size() == 4u);
}

TEST(NativeApproval, DuplicateAndDisplacedRequestsAreDeclined) {
    FakeAgentWindow w;
    Asking first(w, Dict{{"id", "same"}, {"reason", "npm install a"}});
    first.pump_until_posted();
    Asking duplicate(w, Dict{{"id", "same"}, {"reason", "npm install a"}});
    duplicate.pump_until_posted();
    EXPECT_FALSE(duplicate.result.get());
    EXPECT_TRUE(w.banner.visible());

    Asking newer(w, Dict{{"id", "other"}, {"reason", "wget x"}});
    newer.pump_until_posted();
    EXPECT_FALSE(first.result.get()); // displaced by the newer request
    w.banner.answer(true);
    EXPECT_TRUE(newer.result.get());
}

TEST(NativeApproval, StopEndsTheWaitButLeavesTheBanner) {
    FakeAgentWindow w;
    std::atomic<bool> stop{true};
    Asking asking(w, Dict{{"id", "s"}}, [&] { return stop.load(); });
    asking.pump_until_posted();
    EXPECT_FALSE(asking.result.get());
    EXPECT_TRUE(w.banner.visible());
    w.banner.answer(true); // a late answer changes nothing
}
