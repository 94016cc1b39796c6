// Codex run-log lines in the user's words: event lines, console lines, noise,
// mis-decoded text, and a whole log compacted for display.
#include "pavo_runtime/codex/codex_log_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ca = pavo_runtime::codex;

// Checks the wording shown for single run-log lines and then for a whole log built from such
// lines. A line has three outcomes that must stay apart: a text to show, an empty text for blanks
// and rules, and no value for noise. The whole-log test depends on that difference, because noise
// is counted in a closing notice while blank lines just disappear. Folding of the middle is
// checked last, on numbered lines.
TEST(CodexLogLine, EventAndConsoleLinesBecomeStatusLinesOrNoise) {
    struct Case {
        std::optional<std::string> line;
        std::optional<std::string> shown; // nullopt: noise
    };
    // An optional without a value, named so that the rows read as "noise"; it is not equal to the
    // empty string that blank lines give.
    const std::optional<std::string> noise;
    const Case cases[] = {
        // blanks and rules show nothing
        {std::nullopt, ""},
        {"", ""},
        {"    ", ""},
        {"==========", ""},
        {"-----", ""},
        {"----", "----"},
        // event lines
        {R"({"type":"thread.started"})", "已建立 Codex 会话。"},
        {R"({"type":"THREAD.STARTED"})", noise},
        {R"({"type":"turn.started"})", "开始处理当前请求。"},
        {R"({"type":"turn.completed","usage":{"input_tokens":1200,"output_tokens":35}})",
         "处理完成。输入 Token：1200，输出 Token：35。"},
        {R"({"type":"turn.completed"})", "处理完成。"},
        {R"({"type":"turn.completed","usage":{"input_tokens":0}})", "处理完成。输入 Token：0，输出 Token：0。"},
        {R"({"type":"turn.completed","usage":7})", noise},
        {R"({"type":"item.started","item":{"type":"command_execution","command":"ls -la /tmp"}})",
         "正在执行：ls -la /tmp"},
        {R"({"type":"item.completed","item":{"type":"command_execution","command":"ls","status":"failed"}})",
         "执行失败：ls"},
        {R"({"type":"item.completed","item":{"type":"mcp_tool_call","name":"pavo_generate_image","status":"error"}})",
         "执行失败：pavo_generate_image"},
        {R"({"type":"item.completed","item":{"type":"tool_call","status":"completed"}})", "工具执行完成。"},
        {R"({"type":"item.updated","item":{"type":"command_execution","command":"make"}})", "执行完成：make"},
        {R"({"type":"item.started","item":{"type":"tool_call"}})", "正在执行工具。"},
        {R"({"type":"item.completed","item":{"type":"reasoning","text":"","summary":"Looking at the files"}})",
         "Looking at the files"},
        {R"({"type":"item.completed","item":{"type":"reasoning"}})", noise},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"hi"}})", noise},
        {R"({"type":"item.completed","item":{"type":"todo_list"}})", "一个步骤已完成。"},
        {R"({"type":"web_search.started"})", "开始执行一个步骤。"},
        {R"({"type":"error","message":"boom"})", noise},
        {"{not json: workdir: x}", noise},
        // console lines
        {"OutputTextDelta without active item", noise},
        {"2026-01-02T03:04:05.678Z ERROR codex_core::exec: failed", noise},
        {"user", "用户输入："},
        {"Codex", "模型输出："},
        {"exec", "执行命令："},
        {"OpenAI Codex v0.177.3 (research preview)", "Codex 已启动。"},
        {"Reading additional input from stdin...", "正在读取输入。"},
        {"The user said hello", "正在理解用户输入。"},
        {"Let me first check the repo", "正在检查当前工作区。"},
        {"I\u2019ll open the file", "正在分析下一步操作。"},
        {"I'll open the file", "I'll open the file"},
        {"succeeded in 12ms:", "命令执行成功，用时 12ms："},
        {"Succeeded in 12ms: a:b", "Succeeded in 12ms： a:b"},
        {"failed in 3ms: exit 1", "命令执行失败，用时 3ms： exit 1"},
        {"tokens used: 42", "Token 使用量: 42"},
        {R"(  "C:\Windows\powershell.exe" -Command 'Get-ChildItem C:\')", "正在运行 PowerShell：Get-ChildItem C:\\"},
        {"powershell.exe -NoProfile -Command \"dir\"", "正在运行 PowerShell：dir"},
        {"workdir: C:\\Users\\me\\work", "工作区：C:\\Users\\me\\work"},
        {"Model:  gpt-5.1  ", "模型：gpt-5.1"},
        {"provider: custom", "Provider：custom"},
        {"approval: never", "权限模式：never"},
        {"sandbox: workspace-write", "沙盒模式：workspace-write"},
        {"reasoning effort: high", "思考强度：high"},
        {"session id: 0199", "会话 ID：0199"},
        {"  plain words stay  ", "  plain words stay"},
        // mis-decoded Chinese: repaired when it can be, else hidden behind a marker
        {"姝ｅ湪璇诲彇鏂囦欢", "正在读取文件"},
        {"锟斤拷锟斤拷", "[已隐藏一段疑似乱码输出]"},
        {"中文说明：这里是一段正常的中文文本，用来说明当前的处理进度和结果。",
         "中文说明：这里是一段正常的中文文本，用来说明当前的处理进度和结果。"},
    };
    for (const auto& k : cases) {
        // The absent line must be passed on as an empty optional, not as empty text. The view
        // points into k.line, which outlives the call.
        const auto shown =
            ca::translate_codex_log_line(k.line ? std::optional<std::string_view>(*k.line) : std::nullopt);
        // Compares the optionals themselves, so a noise result and an empty shown line cannot pass
        // for each other.
        EXPECT_EQ(shown, k.shown) << (k.line ? *k.line : "<absent>");
    }
}

TEST(CodexLogLine, AWholeLogIsTranslatedCountedAndFolded) {
    const std::string log = "OpenAI Codex v0.1\r\n"
                            "workdir: /w\n"
                            "\n"
                            "锟斤拷锟斤拷\n"
                            "锟斤拷烫烫\n"
                            "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\"}}\n"
                            "OutputTextDelta without active item\n"
                            "answer text   \n";
    // The two garbled lines in a row leave one marker. The noise count of 2 is the agent_message
    // event plus the OutputTextDelta line; the blank line and the garbled lines are not in it, and
    // the notice comes last.
    EXPECT_EQ(ca::compact_log_for_display(log),
              "Codex 已启动。\n工作区：/w\n[已隐藏一段疑似乱码输出]\nanswer text\n[已隐藏 2 条 Codex 噪音日志]");

    std::string many;
    for (int i = 0; i < 250; ++i) many += "line " + std::to_string(i) + "\n";
    const std::string folded = ca::compact_log_for_display(many, 200);
    EXPECT_TRUE(folded.starts_with("line 0\n")) << folded.substr(0, 40);
    EXPECT_NE(folded.find("line 99\n...（中间已折叠 50 行）...\nline 150\n"), std::string::npos);
    EXPECT_TRUE(folded.ends_with("\nline 249"));
    // 250 lines are under a limit of 700, so no fold line may appear.
    EXPECT_EQ(ca::compact_log_for_display(many, 700).find("折叠"), std::string::npos);
}
