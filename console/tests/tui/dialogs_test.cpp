// Dialog keys: confirmations and their answers, the text question and its
// submit kinds, the generic list picker, help over a picker, the conflict
// question, and the editor's Esc.
#include <gtest/gtest.h>

#include "cli/tui/navigation/app.h"
#include "console/tests/tui/page_parts.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/views.h"
#include "console/tests/tui/screen_text.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
using namespace brindle::cli::tui;

using brindle::cli::tui::navigation::ActionContext;

using brindle::cli::tui::terminal::Buffer, brindle::cli::tui::terminal::kControl, brindle::cli::tui::terminal::KeyCode,
    brindle::cli::tui::terminal::KeyEvent;
using navigation::ActionKind, navigation::ConfirmAction, navigation::Overlay;

namespace {

using brindle::cli::tui::terminal::KeyCode;
using brindle::cli::tui::terminal::KeyEvent;

KeyEvent ch(char32_t c) {
    return {KeyCode::Char, c};
}

} // namespace

TEST(Confirm, AnswersRequestTheTableActions) {
    struct Case {
        ConfirmAction confirm;
        KeyEvent key;
        ActionKind want;
        bool flag;
    } cases[] = {
        {ConfirmAction::DeleteProvider, {KeyCode::Enter}, ActionKind::DeleteProvider, false},
        {ConfirmAction::DeleteProvider, ch('n'), ActionKind::None, false},
        {ConfirmAction::DeleteMcpServer, ch('Y'), ActionKind::DeleteMcpServer, false},
        {ConfirmAction::RemoveFromLiveConfig, ch('y'), ActionKind::RemoveProviderFromLiveConfig, false},
        {ConfirmAction::DeleteModelPricing, {KeyCode::Esc}, ActionKind::None, false},
        {ConfirmAction::VisibleAppsDetected, {KeyCode::Enter}, ActionKind::AnswerVisibleAppsDetection, true},
        {ConfirmAction::VisibleAppsDetected, ch('n'), ActionKind::AnswerVisibleAppsDetection, false},
        {ConfirmAction::VisibleAppsDetected, {KeyCode::Esc}, ActionKind::AnswerVisibleAppsDetection, false},
        {ConfirmAction::CommonConfigNotice, {KeyCode::Esc}, ActionKind::AcknowledgeCommonConfigNotice, false},
        {ConfirmAction::UsageQueryNotice, ch('N'), ActionKind::AcknowledgeUsageNotice, false},
        {ConfirmAction::Notice, {KeyCode::Enter}, ActionKind::None, false},
        {ConfirmAction::DiscardEditor, {KeyCode::Enter}, ActionKind::CloseEditor, false},
        {ConfirmAction::UninstallSkill, {KeyCode::Enter}, ActionKind::UninstallSkill, false},
        {ConfirmAction::DeletePrompt, {KeyCode::Enter}, ActionKind::DeletePrompt, false},
    };
    data::UiData d;
    for (const auto& c : cases) {
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
        a.open_confirm(c.confirm, "T", "M", {"id-1"});
        auto action = a.handle_key(d, c.key);
        EXPECT_EQ(action.kind, c.want) << static_cast<int>(c.confirm);
        EXPECT_EQ(action.flag, c.flag) << static_cast<int>(c.confirm);
        if (c.want == ActionKind::DeleteProvider) {
            EXPECT_EQ(action.args, (std::vector<std::string>{"id-1"}));
        }
        EXPECT_EQ(a.overlay().kind, Overlay::Kind::None);
    }
}

TEST(Confirm, OtherKeysAndQuestionMarkChangeNothing) {
    data::UiData d;
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.open_confirm(ConfirmAction::DeleteProvider, "T", "M", {"x"});
    for (KeyEvent k : {ch('x'), ch(' '), KeyEvent{KeyCode::Down}, ch('?'), ch('j')}) {
        EXPECT_EQ(a.handle_key(d, k).kind, ActionKind::None);
        EXPECT_EQ(a.overlay().kind, Overlay::Kind::Confirm);
    }
}

TEST(TextInputDialog, TypesLettersAndSubmitsThroughItsKind) {
    data::UiData d;
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    // The export question hands its trimmed text to the export.
    a.open_text_input("Title", "Prompt", navigation::kExportPath, " a");
    for (char32_t c : {U'j', U'k', U'?', U'q', U' '}) a.handle_key(d, ch(c));
    EXPECT_EQ(a.overlay().input.text, " ajk?q ");
    const auto action = a.handle_key(d, {KeyCode::Enter});
    EXPECT_EQ(action.kind, ActionKind::ExportConfig);
    EXPECT_EQ(action.args, (std::vector<std::string>{"ajk?q"}));
    EXPECT_EQ(a.overlay().kind, Overlay::Kind::None);

    test_part<data::WebDavPageState>(a).jianguoyun_account = "me";
    a.open_text_input("J", "P", navigation::kJianguoyunPassword, "", true);
    a.handle_key(d, {KeyCode::Esc});
    EXPECT_FALSE(test_part<data::WebDavPageState>(a).jianguoyun_account);
}

TEST(ListPicker, MovesWithinRowsAndEnterCallsItsHandler) {
    data::UiData d;
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    // The account picker: the first row makes the account the default, the others remove it.
    a.open_list_picker("pages.account", "Pick", {"a", "b", "c"}, 0, {"payload"});
    a.handle_key(d, {KeyCode::Up});
    EXPECT_EQ(a.overlay().row(), 0u);
    for (int i = 0; i < 5; ++i) a.handle_key(d, ch('j'));
    EXPECT_EQ(a.overlay().row(), 2u);
    const auto action = a.handle_key(d, {KeyCode::Enter});
    EXPECT_EQ(action.kind, ActionKind::RemoveAccount);
    EXPECT_EQ(action.args, (std::vector<std::string>{"codex_oauth", "payload"}));
    EXPECT_EQ(a.overlay().kind, Overlay::Kind::None);
}

TEST(Help, OverAPickerReturnsToItAndQDoesNothing) {
    data::UiData d;
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.open_list_picker("none", "Pick", {"a", "b"}, 1);
    a.handle_key(d, ch('?'));
    EXPECT_EQ(a.overlay().kind, Overlay::Kind::Help);
    a.handle_key(d, ch('q'));
    EXPECT_EQ(a.overlay().kind, Overlay::Kind::Help);
    a.handle_key(d, {KeyCode::Esc});
    ASSERT_EQ(a.overlay().kind, Overlay::Kind::ListPicker);
    EXPECT_EQ(a.overlay().row(), 1u);
}

TEST(LiveConfigConflict, LettersChooseKeepOrUse) {
    struct Case {
        char32_t c;
        std::int64_t choice;
    } cases[] = {{U'1', 1}, {U'L', 1}, {U'2', 2}, {U'u', 2}, {U'U', 2}, {U'c', 2}, {U'C', 2}, {U'x', 0}, {U'l', 0}};
    data::UiData d;
    for (const auto& c : cases) {
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
        test_overlay(a).kind = Overlay::Kind::LiveConfigConflict;
        test_overlay(a).args = {"p1"};
        auto action = a.handle_key(d, ch(c.c));
        if (c.choice == 0) {
            EXPECT_EQ(action.kind, ActionKind::None);
            EXPECT_EQ(a.overlay().kind, Overlay::Kind::LiveConfigConflict);
            continue;
        }
        EXPECT_EQ(action.kind, ActionKind::SwitchProviderResolved) << char(c.c);
        EXPECT_EQ(action.number, c.choice);
        EXPECT_EQ(action.args, (std::vector<std::string>{"p1"}));
    }
}

TEST(EditorKeys, EscClosesUnchangedAndAsksForEdits) {
    data::UiData d;
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.width = 120;
    a.height = 40;
    frame::editor::open_editor(a, "T", frame::editor::EditorKind::Text, "abc\n",
                               {frame::editor::SubmitKind::PromptEdit, "p"});
    a.handle_key(d, ch('x'));
    a.handle_key(d, {KeyCode::Backspace});
    a.handle_key(d, {KeyCode::Esc});
    EXPECT_FALSE(a.editor);

    frame::editor::open_editor(a, "T", frame::editor::EditorKind::Text, "abc",
                               {frame::editor::SubmitKind::PromptEdit, "p"});
    a.handle_key(d, ch('?'));
    a.handle_key(d, ch('j'));
    a.handle_key(d, {KeyCode::Esc});
    ASSERT_EQ(a.overlay().kind, Overlay::Kind::Confirm);
    EXPECT_EQ(a.overlay().title, "Unsaved Changes");
    a.handle_key(d, {KeyCode::Esc});
    ASSERT_TRUE(a.editor);
    a.handle_key(d, {KeyCode::Esc});
    auto save = a.handle_key(d, ch('y'));
    EXPECT_EQ(save.kind, ActionKind::SaveEditor);
    EXPECT_EQ(frame::editor::text_of(save), "?jabc");
    EXPECT_EQ(frame::editor::submit_of(save),
              (frame::editor::EditorSubmit{frame::editor::SubmitKind::PromptEdit, "p"}));
    a.handle_key(d, {KeyCode::Esc});
    a.handle_key(d, ch('n'));
    EXPECT_FALSE(a.editor);
    // Control+C quits even with an editor open.
    frame::editor::open_editor(a, "T", frame::editor::EditorKind::Text, "", {});
    EXPECT_EQ(a.handle_key(d, {KeyCode::Char, U'c', kControl}).kind, ActionKind::Quit);
}

TEST(EditorKeys, CommonSnippetEditorOffersFormatAndOnlyFromTheFormExtract) {
    data::UiData d;
    navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    a.width = 120;
    a.height = 40;
    frame::editor::EditorSubmit snippet{frame::editor::SubmitKind::CommonConfig};
    frame::editor::open_editor(a, "Common", frame::editor::EditorKind::Json, R"({"a":1})", snippet);
    auto f2 = a.handle_key(d, {KeyCode::F, 2});
    EXPECT_EQ(f2.kind, ActionKind::FormatCommonConfig);
    ActionContext ctx{a, d};
    ASSERT_TRUE(brindle::cli::tui::navigation::runtime_actions::run_action(ctx, f2));
    EXPECT_EQ(static_cast<frame::editor::EditorState*>(a.editor.get())->text(), "{\n  \"a\": 1\n}");
    // F4 extracts only when the provider form opened the editor; otherwise it is the editor's key.
    EXPECT_EQ(a.handle_key(d, {KeyCode::F, 4}).kind, ActionKind::None);
    snippet.extract_offered = true;
    frame::editor::open_editor(a, "Common", frame::editor::EditorKind::Json, "{}", snippet);
    EXPECT_EQ(a.handle_key(d, {KeyCode::F, 4}).kind, ActionKind::ExtractCommonConfig);
}

// A refused answer warns; the listen address, the port and the daily memory
// name are asked again with the text typed, an empty path ends the question.
// A good answer is requested (the address in its plain form).
TEST(TextInput, RefusedAnswersWarnAndReopenWithTheTypedText) {
    struct Case {
        int kind;
        std::string typed;
        ActionKind want;
        std::string toast; // empty: none
        std::string title; // empty: the question ends
        std::string prompt;
    } cases[] = {
        {navigation::kProxyPort, "80", ActionKind::None, "Invalid port. Enter a number between 1024 and 65535",
         "Local Proxy", "Enter listen port (1024-65535)"},
        {navigation::kProxyPort, "+8080", ActionKind::SetProxyListenPort, "", "", ""},
        {navigation::kProxyAddress, "127.0.0.256", ActionKind::None,
         "Invalid address. Enter a valid IPv4 address, localhost, or 0.0.0.0", "Local Proxy",
         "Enter listen address (for example 127.0.0.1 / localhost / 0.0.0.0)"},
        {navigation::kProxyAddress, "+10.0.0.1", ActionKind::SetProxyListenAddress, "", "", ""},
        {navigation::kDailyMemoryName, "2026-1-05.md", ActionKind::None, "Invalid filename. Use YYYY-MM-DD.md.",
         "Create Daily Memory", "Enter a filename (YYYY-MM-DD.md):"},
        {navigation::kDailyMemoryName, "2026-01-05.txt", ActionKind::None, "Invalid filename. Use YYYY-MM-DD.md.",
         "Create Daily Memory", "Enter a filename (YYYY-MM-DD.md):"},
        {navigation::kExportPath, "  ", ActionKind::None, "Export path is empty.", "", ""},
        {navigation::kImportPath, "", ActionKind::None, "Import path is empty.", "", ""},
    };
    for (const auto& c : cases) {
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
        data::UiData d;
        a.open_text_input("Question", "Prompt", c.kind);
        for (char32_t k : std::u32string(c.typed.begin(), c.typed.end())) (void)a.handle_key(d, ch(k));
        const auto got = a.handle_key(d, {KeyCode::Enter});
        EXPECT_EQ(got.kind, c.want) << c.typed;
        if (c.toast.empty()) {
            EXPECT_EQ(a.overlay().kind, Overlay::Kind::None) << c.typed;
            if (c.kind == navigation::kProxyPort) EXPECT_EQ(got.number, 8080);
            else EXPECT_EQ(got.args, std::vector<std::string>{"10.0.0.1"});
            continue;
        }
        ASSERT_TRUE(a.toast) << c.typed;
        EXPECT_EQ(a.toast->message, c.toast);
        EXPECT_EQ(a.toast->level, navigation::ToastLevel::Warning);
        if (c.title.empty()) {
            EXPECT_EQ(a.overlay().kind, Overlay::Kind::None) << c.toast;
            continue;
        }
        ASSERT_EQ(a.overlay().kind, Overlay::Kind::TextInput) << c.typed;
        EXPECT_EQ(a.overlay().submit, c.kind);
        EXPECT_EQ(a.overlay().title, c.title);
        EXPECT_EQ(a.overlay().prompt, c.prompt);
        EXPECT_EQ(a.overlay().input.text, c.typed);
    }
}

// A short result stands in a box just high enough for its hint row, the gap
// under it and every one of its lines: the last line is never cut off.
TEST(ResultBox, AShortResultShowsEveryLineAtEverySize) {
    const std::vector<std::string> lines = {"https://a.example  120 ms", "https://b.example  340 ms",
                                            "https://c.example  timeout", "Fastest: https://a.example"};
    for (auto [w, h] : {std::pair{120, 36}, std::pair{80, 24}}) {
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
        test_overlay(a).kind = Overlay::Kind::SpeedtestResult;
        test_overlay(a).title = "Speed Test";
        test_overlay(a).lines = lines;
        Buffer b(w, h);
        frame::draw(b, a, data::UiData{});
        const std::string screen = cli::tui::testing::screen_text(b);
        for (const auto& line : lines) EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
    }
}

// A question whose prompt is longer than the box's rows (a long path in it)
// makes the box just tall enough: the whole prompt reads above the input.
TEST(TextInputDialog, ALongPromptReadsWholeAboveTheInput) {
    std::string path = "/tmp";
    for (int i = 0; i < 12; ++i) path += "/folder-" + std::to_string(i) + "-of-a-long-home";
    const std::string prompt = "Enter the file to import from " + path + " or leave it empty";
    for (auto [w, h] : {std::pair{120, 36}, std::pair{80, 24}}) {
        navigation::App a(core::AppType::Claude, brindle::cli::tui::testing::test_table());
        a.open_text_input("Import", prompt, 0);
        Buffer b(w, h);
        frame::draw(b, a, data::UiData{});
        const std::string screen = cli::tui::testing::screen_text(b);
        EXPECT_TRUE(cli::tui::testing::box_shows(screen, "Import", prompt)) << screen;
        EXPECT_TRUE(cli::tui::testing::box_shows(screen, "Input", "")) << screen;
    }
}
