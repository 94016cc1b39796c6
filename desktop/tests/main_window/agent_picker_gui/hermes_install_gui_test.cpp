// Installing Hermes from the agent picker under a real Tk on Xvfb, clicked
// with xdotool, against a loopback community mirror: the dialog's progress,
// current.json appearing only after the start check, the installed row, and
// choosing Hermes, which starts the installed command (the mirror's Hermes
// runs the in-tree fake gateway) through the Hermes adapter.
#include <gtest/gtest.h>

#include <fstream>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/agent_picker/agent_picker.h"
#include "pavo_app/agent_picker/agent_popup.h"
#include "pavo_app/agent_picker/install_dialog.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/main_window/app.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/hermes/hermes_adapter.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "testing/child_process.h"
#include "tests/main_window/agent_picker_gui/picker_gui_support.h"
#include "tests/support/gui_window.h"
#include "testing/hermes_mirror/hermes_mirror.h"
#include "testing/http_server.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
namespace dm = pavo_runtime::installs::agents;
using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::window::register_agent_provider;
using namespace picker_gui;
using pavo_base::Dict;
using testing_support::write_file;

namespace {

// Drives the agent picker through one whole Hermes install and first start, with stub agents
// standing in for the other providers. SetUp points the account, billing and provider hooks at
// test doubles; the test then opens the pop-up, clicks the Hermes row, watches the download dialog
// until it finishes, opens the pop-up again and chooses the installed row. The Hermes provider's
// factory keeps its adapter in the fixture, so the test can read its files and stop it. TearDown
// takes the hooks back out, and the destructor then checks that no started process is left.
class HermesInstallGui : public testing_support::GuiTest {
protected:
    testing_support::TempHome home;
    testing_support::StartedProcesses processes;
    testing_support::HttpServer billing;
    // Built from `home`, so it has to stay declared after it.
    testing_support::HermesMirror mirror{home.home() / "mirror", FAKE_HERMES_GATEWAY};
    testing_support::ScopedEnv env;
    std::unique_ptr<RecordingDialogs> recorded = std::make_unique<RecordingDialogs>();
    // Read from `recorded`, which owns the recorder and must therefore be declared first.
    RecordingDialogs* dialogs = recorded.get();
    // Null until the provider's factory runs; each run of the factory replaces it.
    std::shared_ptr<pavo_runtime::hermes::HermesAgentAdapter> hermes;

    std::function<Dict()> saved_credentials;

    void SetUp() override {
        // The signed-in account's model key, as the account service would give it.
        saved_credentials = pavo_runtime::core::account_access().get_model_credentials;
        pavo_runtime::core::account_access().get_model_credentials = [] {
            return Dict{{"api_key", "sk-test-secret-key-123"}, {"base_url", "http://127.0.0.1:9/v1"}};
        };
        billing_client::reload_data_paths();
        // The JSON is joined by hand and the URL goes in unescaped, so it must hold no quote or
        // backslash.
        write_file(pavo_data::PavoDataPaths::defaults().settings / "billing_settings.json",
                   R"({"billing_api_url": ")" + billing.base_url() + "\"}");
        billing_client::save_auth(Dict{{"access_token", "t"}, {"user", Dict{{"id", 5}}}});
        // StubAgent counts codex as installed at once, but opencode only if its current.json says
        // so.
        for (auto [id, name] : {std::pair{"codex", "Codex"}, {"opencode", "OpenCode"}})
            register_agent_provider(
                id, [id = std::string(id), name = std::string(name)](pavo_runtime::core::ConversationApp& a) {
                    return std::make_shared<StubAgent>(a, id, name);
                });
        register_agent_provider("hermes", [this](pavo_runtime::core::ConversationApp& a) {
            hermes = std::make_shared<pavo_runtime::hermes::HermesAgentAdapter>(a);
            return hermes;
        });
    }
    void TearDown() override {
        pavo_runtime::core::account_access().get_model_credentials = saved_credentials;
        tk::set_default_dialogs(nullptr); // the windows left the recorder in place
        // The hermes factory captures `this`, so it must not stay registered once the fixture is
        // gone.
        for (const char* id : {"codex", "opencode", "hermes"}) register_agent_provider(id, nullptr);
    }
    ~HermesInstallGui() override {
        // Runs after TearDown and after the test's own App and Interp are gone, but while the
        // servers and the temporary home still exist.
        const auto left = processes.survivors();
        EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
    }

    App::Options options() { return window_options(home.home(), *dialogs); }
    // Returns an empty path when no pop-up is open, so a wait that timed out shows up at the
    // caller.
    static std::string open_popup(App& app) {
        click(app.composer().agent_menu()->path());
        pump_until(
            [] {
                auto p = agent_picker::open_agent_popup();
                return p && p->exists();
            },
            30000);
        tk::settle();
        // Asked for again, because the events run while settling may have closed the pop-up.
        auto p = agent_picker::open_agent_popup();
        return p ? p->path() : "";
    }
    // The state holds the display name ("Hermes"), while the runtime manager's current_agent()
    // gives the id ("hermes").
    std::string active_agent(App& app) {
        return pavo_base::text_form(app.conversation().app_state().tree().get("active_agent"));
    }
};

TEST_F(HermesInstallGui, TheHermesRowInstallsFromTheMirrorAndHermesThenStarts) {
    // Declared before the App, so that it outlives it.
    tk::Interp interp;
    App app(options());
    agent_picker::install(app.faces());
    test_support::PavoWindowTest::use_program_composer(app);
    app.build();
    ASSERT_TRUE(pump_until([&] { return app.chrome().revealed() && app.composer().agent_menu(); }, 30000));

    const std::string popup = open_popup(app);
    ASSERT_FALSE(popup.empty());
    // with_text compares the whole -text, so the spaces before the arrow count too.
    ASSERT_EQ(with_text(popup, "约 300 MB+    ↓").size(), 1u);
    click(with_text(popup, "Hermes").front());
    ASSERT_TRUE(pump_until([] { return agent_picker::download_controller().dialog("hermes") != nullptr; }, 30000));
    auto dialog = agent_picker::download_controller().dialog("hermes");
    std::set<std::string> statuses;
    // Stays true once set: a manifest seen at progress 0.80 in an unfinished dialog sets it, one
    // seen at 0.99 does not.
    bool early_switch = false;
    ASSERT_TRUE(pump_until(
        [&] {
            // Sampled once per poll, so a status shown only between two polls is missed.
            statuses.insert(dialog->status_text());
            // current.json appears only once the start check (at 0.99) passed
            if (fs::exists(dm::current_manifest_path("hermes")) && dialog->progress_value() < 0.99 &&
                !dialog->finished())
                early_switch = true;
            // Only ends the wait; the texts checked below tell whether the install succeeded.
            return dialog->finished();
        },
        480000));
    EXPECT_FALSE(early_switch);
    EXPECT_EQ(dialog->status_text(), "Hermes 安装完成") << dialog->detail_text();
    EXPECT_EQ(dialog->detail_text(), "现在已出现在“已安装”区域。");
    EXPECT_EQ(dialog->action_text(), "完成");
    for (const char* s : {"下载 Hermes Python", "安装 Hermes 依赖"}) EXPECT_TRUE(statuses.contains(s)) << s;
    const auto manifest = dm::read_installed_manifest("hermes");
    ASSERT_TRUE(manifest);
    // The commit ties the installed copy to this test's mirror.
    EXPECT_EQ(manifest->get("mirror_commit").as_string(), mirror.commit());
    dialog->cancel_or_close();

    // The installed row, then choosing it: the adapter starts the installed Hermes.
    const std::string second = open_popup(app);
    ASSERT_EQ(with_text(second, "已安装 · " + mirror.mirror_version()).size(), 1u);
    click(with_text(second, "Hermes").front());
    ASSERT_TRUE(pump_until(
        [&] {
            // Both must hold: the manager has switched and the composer's button shows the new
            // name.
            return app.conversation().agent_runtime()->current_agent() == "hermes" &&
                   app.composer().agent_menu()->get() == "Hermes";
        },
        120000))
        << "agent " << app.conversation().agent_runtime()->current_agent()
        << ", pop-up still open: " << (agent_picker::open_agent_popup() != nullptr) << "\n"
        << (dialogs->boxes.empty() ? "" : dialogs->boxes.back()) << "\n"
        << (hermes && fs::exists(hermes->stderr_path()) ? testing_support::read_file(hermes->stderr_path()) : "");
    // The streamed front() is evaluated only when the expectation fails, and then there is a box
    // to read.
    EXPECT_TRUE(dialogs->boxes.empty()) << dialogs->boxes.front();
    EXPECT_EQ(active_agent(app), "Hermes");
    ASSERT_TRUE(hermes);
    const fs::path requests = hermes->hermes_home() / "fake-gateway-requests.jsonl";
    EXPECT_TRUE(fs::is_regular_file(requests)) << "the installed hermes ran the gateway";
    // Stopped here, while Tk and the App still live, so that the destructor finds no Hermes
    // process left over.
    app.conversation().agent_runtime()->shutdown();
    hermes->stop();
}

} // namespace
