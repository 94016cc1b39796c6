// The window whose agent is the real OpenCode (npm opencode-ai, pinned in
// scripts/install-deps) under a real Tk on Xvfb, as a user without an account
// meets it with the model route in the environment: the window as the program
// composes it, OpenCode chosen in the agent picker, a skill of the shipped
// catalog downloaded from a loopback git mirror (git's url.<base>.insteadOf in
// the home) and selected, a message typed with xdotool; the loopback Chat
// Completions server's answer shows in the conversation and the skill's
// SKILL.md reached the model. Once on a bare X server, once under openbox.
// Screenshots go to the build folder's screenshots/.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "pavo_app/agent_picker/agent_popup.h"
#include "pavo_app/agent_picker/agent_selector.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/skills_page/store/skills_page.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_app/page_switch/page_switch.h"
#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/opencode/opencode_adapter.h"
#include "testing/http_server.h"
#include "testing/xvfb.h"
#include "tests/support/agent_process_check.h"
#include "tests/support/gui_stand_in_agent.h"
#include "tests/support/peer_cli.h"
#include "tests/support/peer_model_streams.h"
#include "tests/support/runtime_window.h"

namespace fs = std::filesystem;
using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using pavo_app::main_window::install_extensions;
using pavo_app::window::register_agent_provider;
using namespace test_support::gui;
using pavo_base::Dict;
using pavo_base::Value;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

namespace {

constexpr const char* ANSWER = "OPENCODE-WINDOW-ANSWER";
constexpr const char* SKILL_MARKER = "PAVO-SKILL-MARKER-5120: write plainly.";

// The model server: every streamed request gets the answer; OpenCode's
// requests that want a whole reply (titles) get a short one.
struct ModelServer {
    ModelServer() {
        server.on("POST", "/v1/chat/completions", [](const RecordedRequest& request) {
            const auto body = pavo_base::parse_json(request.body);
            if (body && body->get("stream") == Value(true)) return peer_model::chat_answer(ANSWER);
            return ScriptedResponse::json(
                200,
                R"({"id":"t","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"Pavo title"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})");
        });
    }
    // Whether a request the model got carries every one of `texts`.
    bool received(const std::vector<std::string>& texts) const {
        for (const RecordedRequest& r : server.requests()) {
            bool all = true;
            for (const std::string& t : texts) all = all && r.body.find(t) != std::string::npos;
            if (all) return true;
        }
        return false;
    }
    // The bodies of the requests that carry `text`, for a failure's message.
    std::string bodies_with(const std::string& text) const {
        std::string out;
        for (const RecordedRequest& r : server.requests())
            if (const auto at = r.body.find(text); at != std::string::npos)
                out += r.body.substr(at > 3000 ? at - 3000 : 0, 4000) + "\n----\n";
        return out;
    }
    testing_support::HttpServer server;
};

// What the user reads in the conversation row at `row`: its labels and the
// text of its text boxes.
std::string shown_text(const std::string& row) {
    std::string out = tk_label_texts(row);
    for (const std::string& p : widget_paths(row))
        if (tk::call({"winfo", "class", p}).str() == "Text") out += tk::call({p, "get", "1.0", "end-1c"}).str() + "\n";
    return out;
}

bool popup_open() {
    auto popup = agent_picker::open_agent_popup();
    return popup && popup->exists();
}

std::string active_agent(App& app) {
    return pavo_base::text_form(app.conversation().app_state().tree().get("active_agent"));
}

class OpenCodeWindow : public test_support::AgentProcessCheck, public test_support::PavoWindowTest {
protected:
    testing_support::ScopedEnv env;
    testing_support::HttpServer billing;
    test_support::ScopedDialogs dialogs;
    ModelServer model;
    skills_testing::GitServer mirror;

    void SetUp() override {
        if (!fs::exists(peer_cli::opencode())) GTEST_SKIP() << "scripts/install-deps installs opencode-ai";
        PavoWindowTest::SetUp();
        use_account_service(billing.base_url());
        env.set("PAVO_MEDIA_MCP_ROOT", (home.home() / "media").string());
        // Nobody signed in: OpenCode's route is the model server of the environment.
        env.set("PAVO_API_KEY", "sk-opencode-window");
        env.set("PAVO_MODEL_BASE_URL", model.server.url("/v1"));
        env.set("PAVO_OPENCODE_API_MODE", std::nullopt);
        env.set("PAVO_OPENCODE_PROVIDER_NPM", std::nullopt);
        // The picker's update check asks a closed loopback port, not the npm registry.
        env.set("PAVO_NPM_MIRROR_REGISTRY", "https://127.0.0.1:9");
        env.set("PAVO_NODE_MIRROR_BASE", "https://127.0.0.1:9/node");
        install_opencode();
        mirror.commit("blader/humanizer",
                      {{"SKILL.md", std::string("---\nname: humanizer\n---\n") + SKILL_MARKER + "\n"}});
        testing_support::write_file(home.home() / ".gitconfig",
                                    "[url \"" + mirror.base_url() + "/\"]\n\tinsteadOf = https://github.com/\n");
        fs::create_directories(program);
        fs::copy_file(fs::path(PAVO_BIN_DIR) / "skill_catalog.json", program / "skill_catalog.json",
                      fs::copy_options::overwrite_existing);
        // Codex is the window's first agent; a stand-in here, so that only OpenCode runs.
        register_agent_provider("codex", [](pavo_runtime::core::ConversationApp& a) {
            return std::make_shared<test_support::StandInAgent>(a);
        });
        register_agent_provider("opencode", [](pavo_runtime::core::ConversationApp& a) {
            auto adapter = std::make_shared<pavo_runtime::opencode::OpenCodeAgentAdapter>(a, FAKE_MEDIA_MCP_SERVER);
            share_provider_package_cache(*adapter);
            return adapter;
        });
    }
    void TearDown() override {
        for (const char* id : {"codex", "opencode"}) register_agent_provider(id, nullptr);
    }

    // OpenCode as the picker's install leaves it: its manifest names the
    // executable of the peer npm folder.
    static void install_opencode() {
        const fs::path executable = peer_cli::opencode();
        pavo_runtime::installs::agents::write_json_atomic(
            pavo_runtime::installs::agents::current_manifest_path("opencode"),
            Dict{{"install_dir", executable.parent_path().parent_path().string()},
                 {"executable", executable.string()},
                 {"version", "1.19.5"}});
    }

    // OpenCode fetches its provider package through npm into its home; the
    // fetched copy is kept beside the peer npm folder for the next tests.
    static void share_provider_package_cache(const pavo_runtime::opencode::OpenCodeAgentAdapter& adapter) {
        const fs::path kept = peer_cli::npm_dir().parent_path() / "opencode-npm-cache";
        const fs::path link = adapter.home_root() / ".npm";
        std::error_code ec;
        fs::create_directories(kept, ec);
        fs::create_directories(adapter.home_root(), ec);
        if (!fs::is_symlink(link, ec)) fs::create_directory_symlink(kept, link, ec);
    }

    // The whole session: the window as the program builds it, OpenCode
    // chosen, the skill downloaded and selected, one message answered.
    void run_session(const std::string& label) {
        tk::Interp interp;
        App::Options with_store = options();
        with_store.skill_store.folders = {program, pavo_data::PavoDataPaths::defaults().skills};
        App app(with_store);
        install_extensions(app.faces());
        use_program_composer(app);
        app.build();
        // The composer's build leaves a plain agent menu that the picker's
        // selector replaces in its next refresh.
        ASSERT_TRUE(wait_until([&] {
            return app.chrome().revealed() &&
                   std::dynamic_pointer_cast<agent_picker::AgentSelectorMenu>(app.composer().agent_menu());
        }));
        tk::settle();

        // The agent picker: OpenCode is listed as installed; a click makes it the agent.
        click(app.composer().agent_menu()->path());
        ASSERT_TRUE(wait_until(popup_open));
        tk::settle();
        const std::string popup = agent_picker::open_agent_popup()->path();
        EXPECT_FALSE(widgets_showing(popup, "已安装 · 1.19.5").empty()) << tk_label_texts(popup);
        const auto rows = widgets_showing(popup, "OpenCode");
        ASSERT_FALSE(rows.empty()) << tk_label_texts(popup);
        for (int i = 0; i < 20; ++i) tk::pump(25);
        save_screenshot("opencode-window-picker-" + label + ".png");
        click(rows.front()->path());
        ASSERT_TRUE(wait_until(
            [&] {
                return !popup_open() && active_agent(app) == "OpenCode" &&
                       app.conversation().agent_runtime()->current_agent() == "opencode" &&
                       app.composer().agent_menu()->get() == "OpenCode";
            },
            runtime_window::kTurnLimit));

        // The skills page: the shipped catalog's categories by their names; the
        // writing category's humanizer card downloads from the mirror and is selected.
        app.pages().show_skills();
        auto* page = skills_page::store::skills_catalog_page(app.extensions());
        ASSERT_TRUE(page);
        ASSERT_TRUE(wait_until([&] {
            return !page_switch::page_switch_covered(app.extensions()) &&
                   page->nav_rows().contains("writing_optimization");
        }));
        tk::settle();
        for (const auto& [id, name] :
             std::vector<std::pair<std::string, std::string>>{{"academic", "学术"},
                                                              {"writing_optimization", "写作优化"},
                                                              {"design", "设计"},
                                                              {"style_modeling", "风格建模"},
                                                              {"academic_tools", "学术工具"}}) {
            ASSERT_TRUE(page->nav_rows().contains(id)) << id;
            EXPECT_TRUE(contains(label_texts(page->nav_rows().at(id)->path()), name)) << id;
        }
        click(page->nav_rows().at("writing_optimization")->path());
        std::shared_ptr<ctk::CTkButton> download;
        ASSERT_TRUE(wait_until([&] {
            download = find_text<ctk::CTkButton>(page->current_frame()->path(), "下载");
            return download != nullptr;
        })) << ::testing::PrintToString(label_texts(page->current_frame()->path()));
        click(download->path());
        ASSERT_TRUE(wait_until([&] { return download->text() == "选择"; }, std::chrono::seconds(90)));
        click(download->path());
        ASSERT_TRUE(wait_until([&] { return download->text() == "✓ 已选择"; }));
        screenshot(app, "opencode-window-skill-" + label + ".png");

        // The message, typed as a user does; the answer shows in the conversation.
        app.pages().show_chat();
        ASSERT_TRUE(wait_until([&] { return !page_switch::page_switch_covered(app.extensions()); }));
        const std::size_t before = runtime_window::message_count(app);
        ASSERT_NO_FATAL_FAILURE(runtime_window::type_and_send(app, "Polish this line for me"));
        ASSERT_TRUE(runtime_window::wait_for_turn([&] { return runtime_window::finished(app, before); }))
            << pavo_base::to_json(Value(runtime_window::last_message(app)));
        const Dict answer = runtime_window::last_message(app);
        EXPECT_EQ(answer.get("content"), Value(ANSWER)) << pavo_base::to_json(Value(answer));
        ChatPage& chat = app.chat_page();
        ASSERT_TRUE(wait_until([&] {
            const auto keys = chat.drawn_keys();
            return !keys.empty() && shown_text(chat.row_path(keys.back())).find(ANSWER) != std::string::npos;
        })) << (chat.drawn_keys().empty() ? "" : shown_text(chat.row_path(chat.drawn_keys().back())));
        screenshot(app, "opencode-window-answer-" + label + ".png");
        // The turn went to the model server, with the selected skill's SKILL.md in the prompt.
        EXPECT_TRUE(model.received({"Polish this line for me"}));
        EXPECT_TRUE(model.received({"Polish this line for me", SKILL_MARKER}))
            << model.bodies_with("Polish this line for me");
        app.destroy();
        app.wait_turns();
    }
};

} // namespace

TEST_F(OpenCodeWindow, ChosenInThePickerItAnswersATypedMessageWithTheSelectedSkill) {
    run_session("bare");
}

// The same on a user's desktop, under a window manager.
TEST_F(OpenCodeWindow, UnderAWindowManagerItAnswersATypedMessageWithTheSelectedSkill) {
    testing_support::WindowManager openbox;
    run_session("openbox");
}
