// Attachments as the user meets them on a real Tk under Xvfb: a document over
// the size limit and a scanned PDF show their states in words and colours
// with their warnings under the chips, their summaries open from the chips,
// a turn says which documents it went without, a missing PDF worker is named,
// and drops and pastes take existing regular files only, anywhere on the
// composer's card (a real drag from another X client included).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/attachments/attachments.h"
#include "pavo_app/window/document_feature.h"
#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"
#include "pavo_documents/service.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/png_bytes.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_stand_in_agent.h"
#include "tests/support/gui_window.h"
#include "tk/dialogs.h"
#include "tk/dnd.h"
#include "tk/tk.h"
#include "tests/support/value_names.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::window::DocumentFeature;
using pavo_app::window::register_agent_provider;
using namespace test_support::gui;

namespace {

// An agent that answers every turn at once.
class QuickAgent : public test_support::StandInAgent {
public:
    using StandInAgent::StandInAgent;
    pavo_runtime::core::AgentResult send_message(const std::string&, const std::string&,
                                                 const pavo_runtime::core::TurnRequest&,
                                                 pavo_runtime::core::AgentEventCallback emit) override {
        emit(pavo_runtime::core::AgentEvent::message("好的。"));
        return {true, "好的。", ""};
    }
};

// One text of the chip bar as Tk draws it.
struct Shown {
    std::string text, colour;
    bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& s, std::ostream* os) {
    *os << "{" << s.text << ", " << s.colour << "}";
}

class AttachmentGui : public test_support::PavoWindowTest {
protected:
    testing_support::HttpServer server;
    test_support::ScopedDialogs dialogs;

    void SetUp() override {
        PavoWindowTest::SetUp();
        use_account_service(server.base_url());
        sign_in(5);
        register_agent_provider("codex",
                                [](pavo_runtime::core::ConversationApp& a) { return std::make_shared<QuickAgent>(a); });
        install_composer_icons();
    }
    void TearDown() override { register_agent_provider("codex", nullptr); }

    // The program folder gets the built PDF worker environment.
    void install_pdf_worker() {
        const fs::path built =
            fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "runtime" / "environments" / "document-parser";
        ASSERT_TRUE(fs::is_regular_file(built / "bin" / "pdf-worker")) << built;
        const fs::path target = program / "runtime" / "environments" / "document-parser";
        fs::create_directories(target / "bin");
        fs::copy_file(built / "bin" / "pdf-worker", target / "bin" / "pdf-worker");
        fs::copy_file(built / "pdf_worker.json", target / "pdf_worker.json");
    }

    // The program folder gets the built Office tool.
    void install_officecli() {
        const fs::path built = fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "runtime" / "tools" / "officecli";
        ASSERT_TRUE(fs::is_regular_file(built / "bin" / "officecli")) << built;
        const fs::path target = program / "runtime" / "tools" / "officecli";
        fs::create_directories(target / "bin");
        fs::copy_file(built / "bin" / "officecli", target / "bin" / "officecli");
        fs::copy_file(built / "metadata.json", target / "metadata.json");
    }

    static void run(std::vector<std::string> argv) {
        testing_support::ChildProcess p({.argv = argv});
        auto st = p.wait(std::chrono::seconds(60));
        ASSERT_TRUE(st && st->code == 0) << argv[0] << ": " << p.stderr_text();
    }
    // A one-page PDF holding only a picture: no text on its page.
    fs::path scanned_pdf(const std::string& name) {
        const fs::path png = home.home() / (name + ".png");
        const fs::path pdf = home.home() / name;
        run({"convert", "-size", "400x400", "xc:white", "-fill", "black", "-draw", "circle 200,200 300,300",
             png.string()});
        run({"img2pdf", png.string(), "-o", pdf.string()});
        return pdf;
    }
    // A text file just over the document service's 100 MB (sparse: nothing is written).
    fs::path oversized_text(const std::string& name) {
        const fs::path p = home.home() / name;
        testing_support::write_file(p, "");
        fs::resize_file(p, 100ull * 1024 * 1024 + 1);
        return p;
    }

    static bool settled(App& app, std::size_t count) {
        const auto records = app.sessions().attachments();
        if (records.size() != count) return false;
        for (const attachments::AttachmentRef r : records)
            if (attachments::status_of(r) == "parsing") return false;
        return true;
    }
    // Every Tk label below `root`, depth first: its text and its colour.
    static std::vector<std::pair<std::string, Shown>> labels(const std::string& root) {
        std::vector<std::pair<std::string, Shown>> out;
        for (const std::string& w : composer::walk_widgets(root)) {
            if (tk::call({"winfo", "class", w}).str() != "Label") continue;
            const std::string text = tk::call({w, "cget", "-text"}).str();
            if (text.empty()) continue;
            out.push_back({w, {text, tk::call({w, "cget", "-foreground"}).str()}});
        }
        return out;
    }
    static std::vector<Shown> shown(App& app) {
        std::vector<Shown> out;
        for (auto& [path, s] : labels(app.composer().chips()->path())) out.push_back(s);
        return out;
    }
    // The label that shows `text` inside the chip whose name label shows `name`
    // (the smallest frame of the bar that holds both).
    static std::string in_chip(App& app, const std::string& name, const std::string& text) {
        const std::string bar = app.composer().chips()->path();
        std::string found;
        std::size_t fewest = SIZE_MAX;
        for (const std::string& w : composer::walk_widgets(bar)) {
            // Frames of the themed layer are canvases that hold widgets.
            if (w == bar || tk::call({"winfo", "children", w}).str_list().empty()) continue;
            const auto inside = labels(w);
            std::string hit;
            bool named = false;
            for (auto& [path, s] : inside) {
                named |= s.text == name;
                if (s.text == text && hit.empty()) hit = path;
            }
            if (named && !hit.empty() && inside.size() < fewest) {
                fewest = inside.size();
                found = hit;
            }
        }
        return found;
    }
    // The clipboard's URI list, as another client serves it.
    static std::string clipboard_uris() {
        auto v = tk::try_call({"selection", "get", "-selection", "CLIPBOARD", "-type", "text/uri-list"});
        if (!v) return {};
        std::string bytes;
        for (const std::string& word : v->str_list())
            bytes.push_back(static_cast<char>(std::strtol(word.c_str(), nullptr, 16)));
        return bytes;
    }
    // Runs the <<Drop>> binding of `widget` as tkdnd does for a drop of `data`.
    static void drop_on(const std::string& widget, const std::string& data) {
        const std::string script = tk::call({"bind", widget, "<<Drop>>"}).str();
        ASSERT_FALSE(script.empty()) << widget << " takes no drops";
        const std::string word = tk::Value(tk::Arg(std::vector<std::string>{data}).obj()).str();
        tk::call({"uplevel", "#0",
                  tk::call({"string", "map", tk::Arg(std::vector<std::string>{"%D", word}), script}).str()});
    }
};

TEST_F(AttachmentGui, AFailedAndAWarnedDocumentShowTheirStatesWarningsAndSummaries) {
    install_pdf_worker();
    const fs::path big = oversized_text("big.txt");
    const fs::path scan = scanned_pdf("scan.pdf");
    const fs::path notes = home.home() / "notes.txt";
    testing_support::write_file(notes, "会议改到周四下午三点。\n");
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    app.extensions().slots.ingest_chat_paths({big.string(), scan.string(), notes.string()});
    wait_until([&] { return settled(app, 3); });
    ASSERT_TRUE(settled(app, 3));
    tk::settle();

    const std::string red(attachments::RED), amber(attachments::AMBER), green(attachments::GREEN);
    const std::string scan_size = attachments::size_text(static_cast<long long>(fs::file_size(scan)));
    const std::vector<Shown> texts = shown(app);
    for (const Shown& expected : std::vector<Shown>{
             {"100.0 MB · 解析失败", red},
             {scan_size + " · 需要 OCR", amber},
             {"0.0 KB · 已解析", green},
             {"big.txt：文件超过单文件大小限制。", red},
             {"scan.pdf：部分页面提取文字过少，疑似扫描页；当前未配置 OCR，内容可能不完整。", amber},
         })
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end())
            << expected.text << " in " << ::testing::PrintToString(texts);
    EXPECT_EQ(app.composer().notice_lines().size(), 2u) << "the parsed file has nothing to warn of";
    for (const char* name : {"TXT · big.txt", "PDF · scan.pdf", "TXT · notes.txt"})
        EXPECT_FALSE(in_chip(app, name, "摘要").empty()) << name;
    const auto shot = testing_support::take_screenshot(testing_support::screenshot_dir() / "attachment_states.png",
                                                       app.chrome().root()->winfo_id());
    std::printf("screenshot: %s\n", shot.png().c_str());

    // The summaries, opened from the chips with the mouse.
    click(in_chip(app, "TXT · big.txt", "摘要"));
    wait_until([&] { return dialogs->boxes.size() == 1; });
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].title, "附件解析状态");
    EXPECT_EQ(dialogs->boxes[0].text, "文件超过单文件大小限制。");
    click(in_chip(app, "PDF · scan.pdf", "摘要"));
    wait_until([&] { return dialogs->boxes.size() == 2; });
    ASSERT_EQ(dialogs->boxes.size(), 2u);
    EXPECT_EQ(dialogs->boxes[1].title, "附件解析摘要");
    EXPECT_TRUE(dialogs->boxes[1].text.starts_with("文件：scan.pdf\n状态：needs_ocr\n解析器：pypdf-isolated\n"
                                                   "页/幻灯片/工作表：1\n表格：0\n警告：部分页面提取文字过少"))
        << dialogs->boxes[1].text;

    // The turn goes with the two usable documents and says which one it left.
    app.composer().set_text("会议什么时候");
    app.turns().submit();
    wait_until([&] { return dialogs->boxes.size() == 3; });
    app.wait_turns();
    ASSERT_EQ(dialogs->boxes.size(), 3u);
    EXPECT_EQ(dialogs->boxes[2].text, "以下附件未随本条消息发送：\nbig.txt：文件超过单文件大小限制。");
    EXPECT_TRUE(app.composer().notice_lines().empty());
    app.destroy();
}

// A chosen path that cannot be read as a document: its chip says why under
// its name, in one line cut where it is long (a long folder makes a long
// path), and its summary says it whole.
TEST_F(AttachmentGui, AChosenPathThatCannotBeReadSaysWhyOnItsChip) {
    const fs::path missing = home.home() / "nosuch.txt";
    const fs::path pipe = home.home() / "pipe.txt";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path gone = home.home() / "gone.txt", dangling = home.home() / "dangling.txt";
    fs::create_symlink(gone, dangling);
    const fs::path folder = home.home() / "资料.txt";
    fs::create_directories(folder);
    struct Case {
        fs::path path;
        std::string said;
    };
    const std::vector<Case> cases{
        // As the system says it, never in the C++ library's words.
        {missing, "文件不存在：No such file or directory: '" + missing.string() + "'"},
        {pipe, "这是一个命名管道，不是普通文件，不能作为附件读取。"},
        {dangling, "链接指向的文件不存在：" + gone.string()},
        {folder, "这是一个文件夹，不是文件，不能作为附件读取。"},
    };
    for (const Case& c : cases) dialogs->files.push_back(c.path.string());
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    app.attachment_input().pick_files();
    wait_until([&] { return settled(app, cases.size()); });
    ASSERT_TRUE(settled(app, cases.size()));
    tk::settle();
    const std::vector<Shown> texts = shown(app);
    for (const Shown& s : texts) EXPECT_EQ(s.text.find("filesystem error"), std::string::npos) << s.text;
    static const std::string cut = "…";
    for (const Case& c : cases) {
        const std::string name = c.path.filename().string(), whole = name + "：" + c.said;
        SCOPED_TRACE(whole);
        const auto line = std::find_if(texts.begin(), texts.end(), [&](const Shown& s) {
            return s.colour == attachments::RED && s.text.starts_with(name + "：");
        });
        ASSERT_NE(line, texts.end()) << ::testing::PrintToString(texts);
        if (line->text.ends_with(cut) && line->text != whole)
            EXPECT_TRUE(whole.starts_with(line->text.substr(0, line->text.size() - cut.size()))) << line->text;
        else EXPECT_EQ(line->text, whole);
        const std::size_t before = dialogs->boxes.size();
        click(in_chip(app, "TXT · " + name, "摘要"));
        wait_until([&] { return dialogs->boxes.size() == before + 1; });
        ASSERT_EQ(dialogs->boxes.size(), before + 1);
        EXPECT_EQ(dialogs->boxes.back().text, c.said);
    }
    EXPECT_TRUE(fs::is_symlink(dangling)) << "the link stays as it was";
    app.destroy();
}

// Seven pictures: five chips and the count of the other two, which stands
// whole after the chips inside the composer at 1280 x 800, the chips giving
// way where they do not all fit. On a bare server and under a window manager.
TEST_F(AttachmentGui, WithSevenPicturesTheCountOfTheOthersStandsWholeAfterTheChips) {
    std::vector<std::string> pictures;
    for (int i = 1; i <= 7; ++i) {
        const fs::path png = home.home() / ("IMG_20260101_12345" + std::to_string(i) + ".png");
        run({"convert", "-size", "64x48", "xc:#3080C0", png.string()});
        pictures.push_back(png.string());
    }
    for (const bool openbox : {false, true}) {
        const test_support::BareOrOpenbox desktop(openbox);
        test_support::ShownWindow on_screen(options());
        App& app = on_screen.app;
        app.sessions().new_task();
        app.extensions().slots.ingest_chat_paths(pictures);
        ASSERT_TRUE(wait_until([&] { return settled(app, 7); }));
        tk::settle();
        const auto chips = app.composer().chip_texts();
        ASSERT_EQ(chips.size(), 6u) << ::testing::PrintToString(chips);
        EXPECT_EQ(chips.back(), "+2");
        std::string count;
        for (auto& [path, shown] : labels(app.composer().chips()->path()))
            if (shown.text == "+2") count = path;
        ASSERT_FALSE(count.empty());
        EXPECT_TRUE(wait_until([&] {
            tk::settle();
            return tk::call({"winfo", "ismapped", count}).to_bool() &&
                   width(count) >= tk::call({"winfo", "reqwidth", count}).to_int() &&
                   height(count) >= tk::call({"winfo", "reqheight", count}).to_int();
        })) << "width "
            << width(count) << " of " << tk::call({"winfo", "reqwidth", count}).to_int();
        // Inside the composer, after the chips, and nothing over it: at every
        // point of it the count itself is what the screen shows.
        const std::string bar = app.composer().chips()->path();
        EXPECT_LE(root_x(count) + width(count), root_x(bar) + width(bar));
        // `count` is the Tk label inside the themed one, which stands in the row of chips.
        const std::string themed = tk::call({"winfo", "parent", count}).str();
        const std::string row = tk::call({"winfo", "parent", themed}).str();
        for (const std::string& chip : tk::call({"winfo", "children", row}).str_list()) {
            if (chip != themed && tk::call({"winfo", "ismapped", chip}).to_bool()) {
                EXPECT_LT(root_x(chip), root_x(count)) << chip;
            }
        }
        for (const int x : {root_x(count), root_x(count) + width(count) / 2, root_x(count) + width(count) - 1}) {
            const std::string at = tk::call({"winfo", "containing", x, root_y(count) + height(count) / 2}).str();
            EXPECT_TRUE(at == count || at == themed) << at << " at " << x;
        }
        screenshot(app, openbox ? "attachments_seven_pictures_openbox.png" : "attachments_seven_pictures.png");
        app.destroy();
    }
}

// Attachments are the conversation's own: picked in A they show in A only,
// also after a restart, and a refused file never gets a chip anywhere. A
// state written by an earlier version that also listed A's file among the
// window's picked files shows it in A only, once.
TEST_F(AttachmentGui, AttachmentsStayWithTheirConversationAndARefusedFileGetsNoChip) {
    install_officecli();
    const fs::path chosen = home.home() / "chosen";
    testing_support::write_file(chosen / "old.doc", "an old Word file");
    testing_support::write_file(chosen / "notes.txt", "会议改到周四下午三点。\n");
    testing_support::write_file(chosen / "photo.docx", testing_support::png_head(4, 4));
    dialogs->files = {(chosen / "old.doc").string(), (chosen / "notes.txt").string(), (chosen / "photo.docx").string()};
    const std::vector<std::string> a_chips{"TXT · notes.txt", "DOCX · photo.docx"};
    const std::string unreadable =
        "无法读取“photo.docx”：它不是有效的 Word 文档，文件可能已损坏，或扩展名与实际内容不符。";
    std::string a_id, b_id;
    fs::path state_file;
    {
        test_support::ShownWindow on_screen(options());
        App& app = on_screen.app;
        a_id = app.conversation().app_state().text(&pavo_state::AccountState::active_session_id);
        app.attachment_input().pick_files(); // the composer's "+"
        ASSERT_EQ(dialogs->boxes.size(), 1u);
        EXPECT_EQ(dialogs->boxes[0].title, "部分文件未添加");
        EXPECT_EQ(dialogs->boxes[0].text, "old.doc：不支持的文件类型");
        wait_until([&] { return settled(app, 2); });
        ASSERT_TRUE(settled(app, 2));
        tk::settle();
        EXPECT_EQ(app.composer().chip_texts(), a_chips);
        // The broken document says so in words, naming the file as the user chose it.
        EXPECT_EQ(app.composer().notice_lines(), std::vector<std::string>{unreadable});
        screenshot(app, "attachments_conversation_a.png");

        app.sessions().new_task();
        tk::settle();
        b_id = app.conversation().app_state().text(&pavo_state::AccountState::active_session_id);
        ASSERT_NE(b_id, a_id);
        EXPECT_TRUE(app.composer().chip_texts().empty()) << ::testing::PrintToString(app.composer().chip_texts());
        EXPECT_TRUE(app.composer().notice_lines().empty());
        EXPECT_FALSE(app.composer().chips()->winfo_ismapped()) << "an empty bar takes no room";
        state_file = *app.conversation().state_file();
        app.destroy();
        app.conversation().flush_saves();
    }
    for (const bool earlier_version : {false, true}) {
        SCOPED_TRACE(earlier_version ? "files listed by an earlier version" : "as saved");
        if (earlier_version) {
            // The earlier intake listed every picked path, refused ones too.
            std::string text = testing_support::read_file(state_file);
            const std::string none = "\"files\": []";
            const auto at = text.find(none);
            ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
            text.replace(at, none.size(),
                         "\"files\": [" + pavo_base::to_json(Value((chosen / "notes.txt").string())) + "]");
            testing_support::write_file(state_file, text);
        }
        test_support::ShownWindow on_screen(options());
        App& app = on_screen.app;
        ASSERT_EQ(app.conversation().app_state().text(&pavo_state::AccountState::active_session_id), b_id);
        tk::settle();
        EXPECT_TRUE(app.composer().chip_texts().empty()) << ::testing::PrintToString(app.composer().chip_texts());
        app.sessions().select(a_id);
        tk::settle();
        EXPECT_EQ(app.composer().chip_texts(), a_chips);
        EXPECT_EQ(app.composer().notice_lines(), std::vector<std::string>{unreadable});
        if (earlier_version) screenshot(app, "attachments_conversation_a_after_restart.png");
        app.sessions().select(b_id);
        tk::settle();
        EXPECT_TRUE(app.composer().chip_texts().empty()) << ::testing::PrintToString(app.composer().chip_texts());
        app.destroy();
        app.conversation().flush_saves();
    }
}

// A document whose parse failed after it was stored (a picture named .docx,
// a PDF the worker refuses) keeps a copy and a "failed" record in the
// conversation's store; removing its chip with the mouse removes both, as it
// does for a parsed one.
TEST_F(AttachmentGui, RemovingTheChipOfADocumentThatFailedToParseRemovesItsStoredCopyAndRecord) {
    install_officecli();
    install_pdf_worker();
    struct Case {
        const char* file;
        std::string bytes;
        const char* chip;
    };
    const std::vector<Case> cases{
        {"photo.docx", testing_support::png_head(4, 4), "DOCX · photo.docx"},
        {"refused.pdf", "%PDF-1.4\nnot really a PDF\n", "PDF · refused.pdf"},
    };
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    const std::string scope = app.conversation().app_state().text(&pavo_state::AccountState::active_session_id);
    pavo_documents::DocumentService store;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = home.home() / c.file;
        testing_support::write_file(file, c.bytes);
        app.extensions().slots.ingest_chat_paths({file.string()});
        wait_until([&] { return settled(app, 1); });
        ASSERT_TRUE(settled(app, 1));
        tk::settle();
        ASSERT_EQ(attachments::status_of(app.sessions().attachments().at(0)), "failed");
        const auto kept = store.list_documents(scope);
        ASSERT_EQ(kept.size(), 1u) << "the failed document is in the store";
        EXPECT_EQ(kept[0].status, "failed");
        const fs::path copy = kept[0].stored_path;
        ASSERT_TRUE(fs::is_regular_file(copy)) << copy;

        const std::string remove = in_chip(app, c.chip, "×");
        ASSERT_FALSE(remove.empty()) << ::testing::PrintToString(app.composer().chip_texts());
        click(remove);
        wait_until([&] { return app.composer().chip_texts().empty() && store.list_documents(scope).empty(); });
        EXPECT_TRUE(app.composer().chip_texts().empty()) << ::testing::PrintToString(app.composer().chip_texts());
        EXPECT_TRUE(store.list_documents(scope).empty()) << "the failed record went with its chip";
        wait_until([&] { return !fs::exists(copy); });
        EXPECT_FALSE(fs::exists(copy)) << "the stored copy went with its chip";
    }
    app.destroy();
}

// A removal that the store refuses (its record file cannot be removed) ends
// there: the chip, the attachment and the stored copy all stay, so the copy
// is never left without a chip that removes it. Once the store can remove
// it, the chip's "×" removes chip and copy together.
TEST_F(AttachmentGui, ARemovalTheStoreRefusesKeepsTheChipAndItsCopy) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    const std::string scope = app.conversation().app_state().text(&pavo_state::AccountState::active_session_id);
    const fs::path file = home.home() / "notes.txt";
    testing_support::write_file(file, "会议改到周四下午三点。\n");
    app.extensions().slots.ingest_chat_paths({file.string()});
    wait_until([&] { return settled(app, 1); });
    ASSERT_TRUE(settled(app, 1));
    tk::settle();
    const std::string id = app.sessions().attachments().at(0).text(&pavo_state::Attachment::file_id);
    ASSERT_TRUE(id.starts_with("doc-")) << id;
    pavo_documents::DocumentService service;
    const auto kept = service.list_documents(scope);
    ASSERT_EQ(kept.size(), 1u);
    const fs::path copy = kept[0].stored_path;
    ASSERT_TRUE(fs::is_regular_file(copy)) << copy;
    const std::vector<std::string> chips{"TXT · notes.txt"};
    ASSERT_EQ(app.composer().chip_texts(), chips);

    // The record file becomes a folder that is not empty: removing it fails.
    pavo_documents::DocumentFileStore store;
    const fs::path record = store.records_root(scope) / (id + ".json");
    ASSERT_TRUE(fs::is_regular_file(record)) << record;
    const std::string saved = testing_support::read_file(record);
    fs::remove(record);
    testing_support::write_file(record / "held", "x");
    app.sessions().delete_attachment(id); // what the chip's "×" calls
    tk::settle();
    EXPECT_EQ(app.composer().chip_texts(), chips);
    ASSERT_EQ(app.sessions().attachments().size(), 1u);
    EXPECT_EQ(app.sessions().attachments().at(0).text(&pavo_state::Attachment::file_id), id);
    EXPECT_TRUE(fs::is_regular_file(copy)) << "the copy stays with its chip";
    screenshot(app, "attachment_removal_refused.png");

    fs::remove_all(record);
    testing_support::write_file(record, saved);
    const std::string remove = in_chip(app, chips[0], "×");
    ASSERT_FALSE(remove.empty()) << ::testing::PrintToString(app.composer().chip_texts());
    click(remove);
    wait_until([&] { return app.composer().chip_texts().empty(); });
    EXPECT_TRUE(app.composer().chip_texts().empty()) << ::testing::PrintToString(app.composer().chip_texts());
    EXPECT_FALSE(fs::exists(copy)) << "the copy went with its chip, before it";
    EXPECT_TRUE(service.list_documents(scope).empty());
    app.destroy();
}

// The chip says the PDF worker is missing; the health report adds nothing
// under the chips, the verified one neither.
TEST_F(AttachmentGui, TheChipRowNamesAMissingPdfWorker) {
    // The program folder has no PDF worker environment.
    const fs::path scan = scanned_pdf("scan.pdf");
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    ASSERT_TRUE(app.document_feature().health());
    EXPECT_FALSE(app.document_feature().health()->pdf_parser.available);
    app.extensions().slots.ingest_chat_paths({scan.string()});
    wait_until([&] { return settled(app, 1); });
    ASSERT_TRUE(settled(app, 1));
    tk::settle();
    const std::vector<Shown> texts = shown(app);
    const std::string red(attachments::RED);
    const Shown expected{"scan.pdf：PDF 独立解析环境不可用，请修复 runtime/environments/document-parser。", red};
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << ::testing::PrintToString(texts);
    wait_until([&] { return app.document_feature().health() && app.turns().worker_count() == 0; });
    tk::settle();
    EXPECT_EQ(app.composer().notice_lines(), std::vector<std::string>{expected.text});
    app.destroy();
}

TEST_F(AttachmentGui, DropsAnywhereOnTheCardTakeExistingRegularFilesOnly) {
    const fs::path files = home.home() / "dropped files";
    fs::create_directories(files / "a folder.pdf");
    testing_support::write_file(files / "first picture.png", "png");
    // tkdnd's own drag source sends paths without quoting them in the URI
    // list (a file manager quotes them): this one has no blanks.
    const fs::path dragged = home.home() / "dragged" / "notes-v2.txt";
    testing_support::write_file(dragged, "text");
    tk::Interp interp;
    ASSERT_TRUE(tk::dnd_available()) << "tkdnd is installed with the program's packages";
    App app(options());
    use_program_composer(app);
    app.build();
    // The wiring registers the drop targets when the composer calls it, the
    // window still hidden.
    ASSERT_FALSE(app.chrome().revealed());
    for (const std::string& surface : app.composer().drop_surfaces())
        EXPECT_FALSE(tk::call({"bind", surface, "<<Drop>>"}).str().empty()) << surface << " takes no drops yet";
    reveal(app);
    const std::vector<std::string> surfaces = app.composer().drop_surfaces();
    for (const std::string& expected : {app.composer().chips()->path(), app.composer().input()->textbox_path()})
        EXPECT_NE(std::find(surfaces.begin(), surfaces.end(), expected), surfaces.end()) << expected;
    ASSERT_GE(surfaces.size(), 3u) << "the card itself takes drops";
    const std::string& card = surfaces.front();

    // A folder and a path that does not exist are no attachments.
    const std::string list =
        tk::Value(tk::Arg(std::vector<std::string>{(files / "a folder.pdf").string(), (files / "gone.txt").string(),
                                                   (files / "first picture.png").string()})
                      .obj())
            .str();
    drop_on(card, list);
    wait_until([&] { return app.sessions().attachments().size() == 1; });
    ASSERT_EQ(app.sessions().attachments().size(), 1u);
    EXPECT_EQ(app.sessions().attachments().at(0).text(&pavo_state::Attachment::file_name), "first picture.png");
    // Only a folder: nothing happens.
    drop_on(app.composer().input()->textbox_path(), (files / "a folder.pdf").string());
    tk::settle();
    EXPECT_EQ(app.sessions().attachments().size(), 1u);
    EXPECT_TRUE(dialogs->boxes.empty()) << "nothing to refuse: the folder never reached the attachments";
    // Text that is not a Tcl list is one path with its braces taken off.
    drop_on(card, "{" + (files / "first picture.png").string());
    wait_until([&] { return app.sessions().attachments().size() == 2; });
    EXPECT_EQ(app.sessions().attachments().size(), 2u);

    // A real drag from another X client (tkdnd's own drag source) onto the
    // card's chip row.
    const fs::path script = home.home() / "drag.tcl";
    testing_support::write_file(script, "package require tkdnd\n"
                                        "wm overrideredirect . 1\n"
                                        "wm geometry . 160x60+0+0\n"
                                        "label .l -text DRAG -bg white\n"
                                        "pack .l -fill both -expand 1\n"
                                        "tkdnd::drag_source register .l DND_Files\n"
                                        "bind .l <<DragInitCmd>> {list copy DND_Files [list [lindex $argv 0]]}\n"
                                        "update\n"
                                        "puts ready\n"
                                        "flush stdout\n");
    testing_support::ChildProcess wish({.argv = {"wish", script.string(), dragged.string()}});
    ASSERT_TRUE(wish.wait_for_stdout("ready", std::chrono::seconds(30))) << wish.stderr_text();
    tk::settle();
    const auto [tx, ty] = centre(app.composer().chips()->path());
    xdotool({"mousemove", "--sync", "80", "30", "mousedown", "1"});
    for (int step = 1; step <= 8; ++step)
        xdotool({"mousemove", "--sync", std::to_string(80 + (tx - 80) * step / 8),
                 std::to_string(30 + (ty - 30) * step / 8)});
    xdotool({"mouseup", "1"});
    wait_until([&] { return app.sessions().attachments().size() == 3; });
    ASSERT_EQ(app.sessions().attachments().size(), 3u) << wish.stdout_text() << wish.stderr_text();
    EXPECT_EQ(app.sessions().attachments().at(2).text(&pavo_state::Attachment::file_name), "notes-v2.txt");
    wish.kill();
    app.destroy();
    app.wait_turns();
}

TEST_F(AttachmentGui, APastedCopyOfAFolderAndAFileAttachesTheFileOnly) {
    const fs::path files = home.home() / "copied";
    fs::create_directories(files / "folder");
    testing_support::write_file(files / "report.txt", "text");
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    // Each xclip serves the selection from a child of its own until another
    // takes it; the group goes when its ChildProcess does, at the test's end.
    std::vector<std::unique_ptr<testing_support::ChildProcess>> xclips;
    auto serve = [&](const std::string& uris) {
        testing_support::write_file(home.home() / "uris", uris);
        xclips.push_back(std::make_unique<testing_support::ChildProcess>(
            testing_support::ChildOptions{.argv = {"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-i",
                                                   (home.home() / "uris").string()}}));
        wait_until([&] { return !xclips.back()->running(); }); // its parent returns once the child serves
        // The child claims the selection after its parent has gone.
        wait_until([&] { return clipboard_uris() == uris; });
    };
    serve("file://" + (files / "folder").string() + "\r\nfile://" + (files / "report.txt").string() + "\r\n");
    EXPECT_TRUE(app.attachment_input().paste());
    wait_until([&] { return app.sessions().attachments().size() == 1; });
    ASSERT_EQ(app.sessions().attachments().size(), 1u);
    EXPECT_EQ(app.sessions().attachments().at(0).text(&pavo_state::Attachment::file_name), "report.txt");
    // Folders only: the box's own paste goes on.
    serve("file://" + (files / "folder").string() + "\r\n");
    EXPECT_FALSE(app.attachment_input().paste());
    EXPECT_EQ(app.sessions().attachments().size(), 1u);
    // Ctrl+V typed with the keyboard on the composer's card, not in its box.
    testing_support::write_file(files / "second.txt", "more");
    serve("file://" + (files / "second.txt").string() + "\r\n");
    const std::string card = tk::call({"winfo", "parent", app.composer().input()->path()}).str();
    focus(card);
    xdotool({"key", "ctrl+v"});
    wait_until([&] { return app.sessions().attachments().size() == 2; });
    ASSERT_EQ(app.sessions().attachments().size(), 2u);
    EXPECT_EQ(app.sessions().attachments().at(1).text(&pavo_state::Attachment::file_name), "second.txt");
    app.destroy();
    app.wait_turns();
}

// A pasted picture that cannot be saved says so, and the paste ends there:
// the clipboard holds no text for the box, so a paste left to it would end
// without a word.
TEST_F(AttachmentGui, APastedPictureThatCannotBeSavedSaysSo) {
    // A file stands where the pasted pictures' folder would be.
    const fs::path folder = pavo_data::local_appdata() / "Pavo" / "clipboard-attachments";
    fs::create_directories(folder.parent_path());
    testing_support::write_file(folder, "not a folder");
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    testing_support::write_file(home.home() / "shot.png", testing_support::large_png(4, 4, 64));
    testing_support::ChildProcess xclip(testing_support::ChildOptions{
        .argv = {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", (home.home() / "shot.png").string()}});
    wait_until([&] { return !xclip.running(); }); // its parent returns once the child serves
    ASSERT_TRUE(wait_until([&] {
        return tk::try_call({"selection", "get", "-selection", "CLIPBOARD", "-type", "TARGETS"})
                   .value_or(tk::Value())
                   .str()
                   .find("image/png") != std::string::npos;
    }));
    EXPECT_TRUE(app.attachment_input().paste()) << "the box's own paste does not run";
    ASSERT_TRUE(wait_until([&] { return !dialogs->boxes.empty(); }));
    EXPECT_TRUE(dialogs->boxes[0].text.starts_with("无法保存粘贴的图片：")) << dialogs->boxes[0].text;
    EXPECT_EQ(app.sessions().attachments().size(), 0u);
    EXPECT_EQ(app.composer().text(), "");
    app.destroy();
    app.wait_turns();
}

} // namespace

// The document service is set up afresh (a sign-in does so) while the first
// service's verification of the Office tool is still running: each set-up
// posts its own report, and the one that arrives last is the one kept.
TEST_F(AttachmentGui, TwoSetUpsPostTwoReportsAndTheLastToArriveStands) {
    tk::Interp interp;
    const fs::path tool = program / "runtime" / "tools" / "officecli" / "bin" / "officecli";
    fs::create_directories(tool.parent_path());
    const fs::path marks = home.home() / "marks";
    fs::create_directories(marks);
    // The first start waits until the test lets it answer; every later one answers at once.
    testing_support::write_file(tool, "#!/bin/sh\n"
                                      "if mkdir '" +
                                          (marks / "first").string() +
                                          "' 2>/dev/null; then\n"
                                          "  while [ ! -e '" +
                                          (marks / "release").string() +
                                          "' ]; do sleep 0.05; done\n"
                                          "  echo old-tool\n"
                                          "else\n"
                                          "  echo new-tool\n"
                                          "fi\n");
    fs::permissions(tool, fs::perms::owner_all);
    int verified = 0;
    DocumentFeature documents(DocumentFeature::Needs{.app_dir = program, .verified = [&] { ++verified; }});
    // The service is the set-up's: none before it, a fresh one at each.
    EXPECT_EQ(documents.service(), nullptr);
    EXPECT_FALSE(documents.health());
    documents.init();
    const auto first = documents.service();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(wait_until([&] { return fs::exists(marks / "first"); }, std::chrono::seconds(30)))
        << "the first verification started";
    documents.init();
    EXPECT_NE(documents.service(), first);
    ASSERT_TRUE(wait_until([&] { return verified == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(documents.health());
    EXPECT_EQ(documents.health()->officecli.version, "new-tool");
    testing_support::write_file(marks / "release", "");
    documents.wait_jobs();
    // The first verification's answer arrives last and stands.
    ASSERT_TRUE(wait_until([&] { return verified == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(documents.health()->officecli.version, "old-tool");
}
