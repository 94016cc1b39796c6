#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/message_box.h"
#include "pavo_base/errors.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include "billing_client/account.h"
#include "pavo_app/account/auth_panel.h"
#include "pavo_app/agent_picker/install_dialog.h"
#include "pavo_app/settings/settings_page.h"
#include "pavo_app/skills_page/fallback/base_page.h"
#include "billing_client/auth.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/look/internal.h"
#include "pavo_ui/palette.h"
#include "pavo_app/update_panel/update_panel.h"
#include "pavo_app/web_chat/web_chat.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_data/disk_space.h"
#include "pavo_data/legacy_migration.h"
#include "pavo_jobs/executor.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/codex/codex_skills.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_runtime/media/mcp/turn_hooks.h"
#include "pavo_runtime/media/mcp/turn_login.h"
#include "platform_window/desktop.h"
#include "platform_window/window.h"
#include "tk/dialogs.h"
#include "tk/timers.h"
#include "tk/ui.h"

namespace fs = std::filesystem;
using pavo_base::Value;
using pavo_state::AccountState;
using pavo_state::StateRef;

namespace palette = pavo_ui::palette;

namespace pavo_app::main_window {
using look::S;
App::App(Options options)
    : options_(std::move(options)),
      chrome_(window::WindowChrome::Actions{.close = [this] { close(); }, .minimize = [this] { minimize(); }}),
      conversation_(conversation_needs()), documents_(window::DocumentFeature::Needs{.app_dir = options_.app_dir}),
      sidebar_(conversation_.services(), sidebar_actions(), options_.app_dir / "assets" / "pavo-trademark.png"),
      chat_(conversation_.services(), [this](const std::string& text) { composer().set_text(text); }),
      composer_slot_(conversation_.services(), composer_actions(), options_.app_dir / "pavo_ui" / "web_markdown_assets",
                     options_.ime_probe),
      attachment_input_(attachment_needs()), search_(
                                                 conversation_.services(), [this] { return conversation_.skills(); },
                                                 [this](const std::string& id) { sessions_.select(id); }),
      turns_(turn_needs()), sessions_(session_needs()), accounts_(account_needs()),
      agent_controls_(agent_control_needs()), pages_(page_needs()) {
    wire_views();
    add_base_components();
}

// The chat page and the composer hear the conversation; what is typed into
// a message goes on in the composer, and 打开全文 writes where the web view's does.
void App::wire_views() {
    conversation_.view().subscribe(chat_);
    conversation_.view().subscribe(composer());
    chat_.set_typing_target(
        [this](const std::string& key, const std::string& text) { composer().take_typed(key, text); });
    chat_.set_whole_texts([this]() -> std::optional<std::filesystem::path> {
        const std::optional<std::string> owner = conversation_.document_owner();
        if (!owner) return std::nullopt;
        return web_chat::account_texts_folder(*owner);
    });
}

// The window's own pages and panels, which extensions may put theirs in place of.
void App::add_base_components() {
    window::WindowSlots& slots = registry_.slots;
    slots.minimize = [this] { platform_window::minimize_frameless(chrome_.root()->path()); };
    // The window's own chat page; the chat view extension puts the
    // conversation view in its place.
    auto base_chat = std::make_unique<chat_base::BaseChatPage>(faces());
    base_chat_ = base_chat.get();
    slots.show_chat = [page = base_chat_] { page->show_chat(); };
    registry_.add_component(chat_base::BASE_CHAT_PAGE, std::move(base_chat));
    slots.build_composer = [this](ctk::CTkFrame& page) { composer().build_plain(page); };
    slots.show_search = [this] { pages_.build_search_page(); };
    slots.ingest_chat_paths = [this](const std::vector<std::string>& paths) { sessions_.ingest(paths); };
    registry_.add_component(account::AUTH_PANEL, std::make_unique<account::AuthPanel>(faces(), options_.account));
    // The window's own skills page; the skills-page extensions put theirs in place.
    auto base_skills =
        std::make_unique<skills_page::fallback::BaseSkillsPage>(faces(), [this] { attachment_input_.pick_files(); });
    slots.show_skills = [page = base_skills.get()] { page->show_skills(); };
    registry_.add_component(skills_page::fallback::BASE_SKILLS_PAGE, std::move(base_skills));
    registry_.add_component(settings::SETTINGS_PAGE, settings::make_settings_page(registry_, pages_));
    registry_.add_component(
        std::string(update_panel::UPDATE_PANEL),
        std::make_unique<update_panel::UpdatePanel>(chrome_, conversation_.state_paths(),
                                                    billing_client::Client(options_.update_check_transport)));
}

sidebar::Sidebar::Actions App::sidebar_actions() {
    return sidebar::Sidebar::Actions{.new_task = [this] { sessions_.new_task(); },
                                     .show_search = [this] { pages_.show_search(); },
                                     .show_skills = [this] { pages_.show_skills(); },
                                     .pick_workspace = [this] { pick_workspace(); },
                                     .select_session = [this](const std::string& id) { sessions_.select(id); },
                                     .delete_session = [this](const std::string& id) { sessions_.remove(id); }};
}

composer::Composer::Actions App::composer_actions() {
    return composer::Composer::Actions{
        .send = [this] { turns_.submit(); },
        .stop = [this] { return stop_current_task(); },
        .add_file = [this] { attachment_input_.pick_files(); },
        .new_task = [this] { sessions_.new_task(); },
        .model_changed = [this](const std::string& v) { conversation_.model_changed(v); },
        .agent_changed = [this](const std::string& v) { conversation_.agent_changed(v); },
        .attachment_records = [this] { return sessions_.attachments(); },
        .delete_attachment = [this](const std::string& id) { sessions_.delete_attachment(id); },
        .show_attachment_summary = [this](const std::string& id) { sessions_.show_attachment_summary(id); }};
}

attachment_input::AttachmentInput::Needs App::attachment_needs() {
    return attachment_input::AttachmentInput::Needs{
        .services = conversation_.services(),
        .composer = composer(),
        .chat = chat_,
        .ingest = [this](const std::vector<std::string>& paths) { registry_.slots.ingest_chat_paths(paths); },
        .chat_on_show = [this] { return pages_.page() == "chat"; },
        .pictures_folder = [] { return pavo_data::local_appdata() / "Pavo" / "clipboard-attachments"; },
    };
}

TurnController::Needs App::turn_needs() {
    return TurnController::Needs{
        .window = conversation_,
        .agent_window = agent_controls_,
        .services = conversation_.services(),
        .chat = chat_,
        .render_messages = [this] { render_messages(); },
        .composer = composer(),
        .sidebar = sidebar_,
        .set_running = [this](const std::string& id, bool running) { set_conversation_running(id, running); },
        .documents = [this] { return documents(); },
        .media_clock = options_.media_clock,
    };
}

session_controller::SessionController::Needs App::session_needs() {
    return session_controller::SessionController::Needs{
        .services = conversation_.services(),
        .sidebar = sidebar_,
        .show_chat =
            [this] {
                registry_.slots.show_chat();
                turns_.conversation_shown(conversation_.services().state().text(&AccountState::active_session_id));
            },
        .chat_on_show = [this] { return pages_.page() == "chat"; },
        .documents = [this] { return documents(); },
        .start_worker = [this](std::function<void()> body) { start_worker(std::move(body)); },
        .render_attachments = [this] { render_chat_attachments(); },
        .before_switch = [this] { composer().send_pending_enter(); },
    };
}

composer::AgentControls::Needs App::agent_control_needs() {
    return composer::AgentControls::Needs{
        .composer = composer(),
        .toast = [this](const std::string& text) { return chrome_.toast(text); },
        .start_ended = [this](bool ok) { turns_.agent_start_ended(ok); },
        .turn_ended = [this](const pavo_runtime::core::TurnEnded& end) { turns_.turn_ended(end); },
        .install_dialog =
            [this](const std::string& agent_id, std::function<void()> on_installed) {
                agent_picker::download_controller().open_install_dialog(faces(), agent_id, std::move(on_installed));
            },
        .permission_banner =
            [this](const pavo_base::Dict& request, std::function<void()> on_yes, std::function<void()> on_no) {
                const auto& show = registry_.slots.show_permission_banner;
                if (show) return show(request, std::move(on_yes), std::move(on_no));
                return composer().show_permission_banner(request, std::move(on_yes), std::move(on_no));
            },
        .alive = alive_,
    };
}

page_host::PageHost::Needs App::page_needs() {
    return page_host::PageHost::Needs{
        .extensions = registry_,
        .chrome = chrome_,
        .sidebar = sidebar_,
        .chat = chat_,
        .composer = composer(),
        .search = search_,
        .attachment_input = attachment_input_,
        .render_attachments = [this] { render_chat_attachments(); },
        .agent_busy =
            [this] { return agent_controls_.agent_switching.load() || agent_controls_.agent_starting.load(); },
        .cached_pages =
            [this] {
                std::vector<std::string> out;
                auto* page = settings::settings_page(registry_);
                if (page && page->built()) out.push_back(page->frame()->path());
                if (page && page->transition().covered()) out.push_back(page->transition().cover()->path());
                return out;
            },
        .hide_cached_pages =
            [this] {
                if (auto* page = settings::settings_page(registry_); page && page->built())
                    page->frame()->grid_forget();
            },
        .show_settings =
            [this](ctk::CTkFrame& content, const std::string& section, bool from_other_page) {
                auto* page = settings::settings_page(registry_);
                if (!page) return false;
                auto show = [&] {
                    // The page it replaces goes first, a cached one too:
                    // left mapped under this page it would keep the keyboard.
                    if (!page->built() || from_other_page) pages_.clear_content();
                    page->show(content, section);
                };
                if (from_other_page) page->transition().run(content, show);
                else show();
                return true;
            },
    };
}

App::~App() {
    *alive_ = false;
    // Turn workers and manager workers save through the window: they end
    // before it goes (the managers were shut down by destroy()).
    const auto& agents = conversation_.agents().current();
    if (agents && !agents->shutting_down()) agents->shutdown();
    wait_turns();
    conversation_.flush_saves_at_close();
}

window::WindowConversation::Needs App::conversation_needs() {
    const auto& p = options_.paths;
    return window::WindowConversation::Needs{
        .paths = window_state::StatePaths{p.data, p.settings, options_.app_dir, p.projects / "Pavo"},
        .app_dir = options_.app_dir,
        .program_folder = options_.program_folder,
        .skill_store = options_.skill_store,
        .save_retry_interval = options_.save_retry_interval,
        .log = options_.log,
        .frame = chrome_,
        .set_notice = [this](const std::string& text,
                             std::function<void()> on_click) { chrome_.set_notice(text, std::move(on_click)); },
        .make_manager =
            [this](pavo_runtime::core::ConversationApp& window) {
                return pavo_runtime::core::create_agent_runtime_manager(
                    window, agent_controls_, {},
                    window::agent_manager_services(
                        window, [this] { sidebar_.render_sessions(); }, options_.media_clock));
            },
        .agent_window = agent_controls_,
        .chat = chat_,
    };
}

void App::build() {
    // Message boxes are the window's own themed dialogs, file choosers the desktop's.
    if (options_.dialogs) tk::set_default_dialogs(options_.dialogs);
    else
        tk::set_default_dialogs(
            [folder = options_.program_folder] { return std::make_unique<DesktopDialogs>(folder); });
    // With input methods on, Tk gives every X window an input context as it
    // comes up, one round trip to the display each: hundreds for this window,
    // most of its time before the first paint. They are off while the window
    // is hidden; once it is shown each window gets its context with its next
    // event, as usual (the composer's with the exposure of the shown window).
    input_methods_ = tk::call({"tk", "useinputmethods"}).to_bool();
    if (input_methods_) tk::call({"tk", "useinputmethods", 0});
    // The theme and the font family come before the first widget: every font
    // is then opened once, in its final family (opening one is slow).
    ctk::set_appearance_mode("dark");
    ctk::set_default_color_theme("blue");
    ctk::set_theme_font_family(S(palette::FONT));
    for (const char* name : {"TkDefaultFont", "TkTextFont", "TkMenuFont", "TkHeadingFont", "TkCaptionFont",
                             "TkSmallCaptionFont", "TkIconFont", "TkTooltipFont"})
        tk::try_call({"font", "configure", name, "-family", S(palette::FONT)});
    chrome_.create();
    chrome_.conceal();
    chrome_.place();
    // The frame of the window needs nothing from the disk: it is built while a
    // long state document may still be read. Its panels first, which open no
    // font: the reveal's first check measures them.
    chrome_.build_panels();
    chrome_.set_on_revealed([this] {
        if (input_methods_) tk::try_call({"tk", "useinputmethods", 1});
    });
    // The reveal's checks begin as soon as the panels stand, the first one
    // now: the bar, the sidebar and the pages are built, and laid out by the
    // main loop's idle work, in the first 24 ms wait between checks, where the
    // window thread would otherwise only wait. Their widths are the panels',
    // so the next checks find the layout as the first one did.
    chrome_.reveal_when_layout_stable(
        [this]() -> std::optional<std::string> {
            if (pages_.page() != "chat") return std::string();
            // Measured once the conversation's layout (the web view's native
            // window, too) has caught up with the window's size.
            chat_.scroll().flush_layout(true);
            std::optional<std::string> signature = chat_.layout_signature();
            // The conversation canvas's content box too: rows still being
            // laid out move it while the canvas keeps its size.
            if (signature && chat_.shown() && chat_.messages_frame()) {
                const tk::Value box = tk::call({chat_.messages_frame()->parent_canvas_path(), "bbox", "all"});
                *signature += "|" + box.str();
            }
            return signature;
        },
        [this] { return chat_.scroll().layout_refresh_pending(); });
    chrome_.build_bar();
    DiskStart disk = options_.disk_start ? options_.disk_start->get() : read_disk_start(options_)->get();
    if (disk.migration_error) options_.log("[pavo-migration] " + *disk.migration_error);
    if (disk.full_disk) chrome_.when_shown([this, words = *disk.full_disk] { chrome_.toast(words); });

    conversation_.take_document(std::move(disk.account_key), std::move(disk.state_file), std::move(disk.state),
                                std::move(disk.unused));
    // A set-up that fails reaches the build's caller.
    documents_.init();
    // Normalises the chosen agent (the model is settled as the document is
    // taken), resets the turn flags and saves;
    // no agent starts before the bootstrap.
    conversation_.agents().start();

    pages_.set_page("chat");
    sidebar_.build(chrome_.sidebar_frame());
    registry_.build_all();
    registry_.slots.show_chat();

    auto root = chrome_.root();
    tk::bind(root->path(), "<Control-n>", [this](const tk::Event&) { sessions_.new_task(); });
    tk::bind(root->path(), "<Control-k>", [this](const tk::Event&) { pages_.show_search(); });
    // Work that waits for the main loop, in this order of queueing.
    // Each runs only while this window lives and is not closing (a test or a
    // quick close may end the window before the main loop reaches them).
    auto later = [this](int ms, std::function<void()> step) {
        tk::after(ms, [this, step = std::move(step), alive = alive_] {
            if (*alive && !chrome_.destroy_started()) step();
        });
    };
    // Tk's default fonts, for widgets made later outside the widget layer.
    chrome_.when_shown([] { ctk::keep_default_fonts(); });
    later(160, [this] { accounts_.refresh_profile(); });
    later(0, [this] { accounts_.bootstrap_agent_if_authenticated(); });
}

App::DiskRead App::read_disk_start(const Options& options) {
    const pavo_data::PavoDataPaths paths = options.paths;
    const fs::path app_dir = options.app_dir;
    auto started = std::make_shared<std::promise<DiskStart>>();
    auto disk = std::make_shared<std::future<DiskStart>>(started->get_future());
    // The data folders and the one-time move of an earlier edition's data,
    // here on the window's thread before anything reads them.
    std::optional<std::string> migration_error;
    try {
        paths.ensure();
        try {
            pavo_data::migrate_legacy_user_data(app_dir, paths);
        } catch (const std::exception& e) {
            migration_error = e.what();
        }
    } catch (...) {
        started->set_exception(std::current_exception());
        return disk;
    }
    // The rest is a job of the pool: the disk's answer comes back through the future.
    pavo_jobs::run([started, paths, app_dir, migration_error] {
        try {
            // The font configuration and its cache are read beside the
            // state: the first font the window opens (while the state
            // may still be read) would otherwise wait for them.
            auto fonts_read = std::make_shared<std::promise<void>>();
            std::future<void> fonts = fonts_read->get_future();
            pavo_jobs::run([fonts_read] {
                FcInit();
                fonts_read->set_value();
            });
            DiskStart d;
            d.migration_error = migration_error;
            // The id is not needed for the window: a full disk is said in it.
            try {
                pavo_data::get_or_create_device_id(paths);
            } catch (const std::system_error& e) {
                // A full disk, from the file layer's write or a folder it makes.
                if (!pavo_data::disk_full(e)) throw;
                d.full_disk = pavo_data::full_disk_words(paths.device_id_file());
            }
            const window_state::StatePaths state_paths{paths.data, paths.settings, app_dir, paths.projects / "Pavo"};
            d.account_key = window_state::account_key(Value(billing_client::load_auth()));
            d.state_file = window_state::account_state_file(state_paths, d.account_key);
            d.state = window_state::load_state(state_paths, d.state_file, d.account_key, &d.unused).hand_over();
            fonts.wait();
            started->set_value(std::move(d));
        } catch (...) {
            started->set_exception(std::current_exception());
        }
    });
    return disk;
}

// ---- window ----

void App::minimize() {
    registry_.slots.minimize();
}

void App::close() {
    if (chrome_.destroy_started()) return;
    conversation_.submit_deferred_save();
    // Nothing failed: the close is at once, the save in flight waited for unseen.
    while (conversation_.save_failing()) {
        if (conversation_.flush_saves()) break; // saved meanwhile
        const std::string failure = conversation_.save_failure();
        const std::string file =
            conversation_.state_file() ? conversation_.state_file()->string() : options_.paths.data.string();
        const std::string why =
            pavo_data::names_full_disk(failure) ? "磁盘空间已满" : "无法写入（请检查磁盘和文件夹权限）";
        const std::string answer = tk::dialogs().message_box(
            "会话尚未保存",
            "有会话还没能保存到 " + file + "：" + why + "。现在关闭窗口，这些会话就会丢失。\n" +
                "请清理出空间或修正权限后点“重试”，保存成功后窗口随即关闭；点“取消”回到窗口，Pavo 会继续自动重试。",
            tk::MessageIcon::Warning, tk::MessageButtons::RetryCancel, chrome_.root()->path());
        if (answer != "retry") return;
        conversation_.save_state();
    }
    destroy();
}

void App::destroy() {
    if (chrome_.destroy_started()) return;
    // The window vanishes first; the clean-up runs unseen.
    chrome_.hide();
    if (input_methods_ && !chrome_.revealed()) tk::try_call({"tk", "useinputmethods", 1});
    tk::quit();
    // An agent waiting for an approval gets its answer: no.
    composer().decline_pending_approval();
    if (const auto& agents = conversation_.agents().current()) agents->shutdown();
    // A turn cut short by the close hands its login back too.
    pavo_runtime::media::mcp::withdraw_turn_logins();
    // Media workers outlive the agents that started them: the ones still
    // polling for this window's turns are asked to stop.
    try {
        pavo_runtime::media::mcp::cancel_prepared_media_tasks();
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) {
            options_.log(std::string("[media] cancelling unfinished media tasks failed: ") + error.what());
        });
    }
    // The components close last: the update panel hands a staged update to
    // the background updater there. A save that fails only now is kept
    // aside for the next start.
    conversation_.flush_saves_at_close();
    sidebar_.stop();
    registry_.stop();
    registry_.close_all();
    chrome_.root()->destroy();
}

void App::set_conversation_running(const std::string& id, bool running) {
    auto apply = [this, id, running, alive = alive_] {
        if (*alive) sidebar_.set_running(id, running);
    };
    if (tk::on_ui_thread()) apply();
    else tk::post(apply);
}

void App::pick_workspace() {
    std::string current = conversation_.app_state().text(&AccountState::workspace_path);
    tk::FileDialogOptions o;
    o.title = "选择工作区";
    o.initial_dir = current;
    auto folder = tk::dialogs().choose_folder(o);
    if (!folder || folder->empty()) return;
    fs::path chosen(*folder);
    std::string name =
        chosen.filename().empty() ? chosen.parent_path().filename().string() : chosen.filename().string();
    if (name.empty()) name = "Workspace"; // a root folder has no name of its own
    {
        StateRef state = conversation_.app_state();
        state.set(&AccountState::workspace_path, *folder);
        state.set(&AccountState::workspace_name, name);
    }
    conversation_.save_state();
    sidebar_.set_workspace_name(name);
}

// ---- sign-in switching (the decisions are the account switcher's) ----

void App::show_account_document(bool signed_in) {
    if (signed_in) {
        sidebar_.show_state_workspace();
        conversation_.update_notice();
    }
    documents_.init();
    if (sidebar_.built()) sidebar_.render_sessions();
    pages_.drop_chat_page();
    if (chrome_.built()) registry_.slots.show_chat();
}

account::AccountSwitcher::Needs App::account_needs() {
    return account::AccountSwitcher::Needs{
        .open_document =
            [this](const std::optional<std::string>& key) { return conversation_.open_account_document(key); },
        .show_document = [this](bool signed_in) { show_account_document(signed_in); },
        .replace_agent_runtime = [this] { conversation_.agents().replace(); },
        .bootstrap_agent = [this] { conversation_.agents().current()->bootstrap(); },
        .start_worker = [this](std::function<void()> body) { start_worker(std::move(body)); },
        .window_live = [this] { return !chrome_.destroy_started(); },
        .take_profile =
            [this](const Value& profile, const Value& wallets) {
                if (!registry_.slots.set_me) return false;
                registry_.slots.set_me(profile, wallets);
                return true;
            },
        .redraw_account_button =
            [this] {
                if (auto* panel = account::auth_panel(registry_)) panel->update_account_button();
            },
        .log = options_.log,
    };
}

// ---- composer commands ----

bool App::stop_current_task() {
    return conversation_.agents().current()->abort_current();
}

void App::render_messages() {
    if (base_chat_ && base_chat_->shown()) base_chat_->render_messages();
    else if (registry_.slots.render_messages) registry_.slots.render_messages();
    else chat_.render_messages();
}

void App::render_chat_attachments() {
    // The composer's chips show the attachments; it has no attachment row of its own.
    if (composer().shown()) composer().render_file_chips();
}

void App::wait_turns() {
    turns_.wait();
    conversation_.agents().wait_idle();
}

} // namespace pavo_app::main_window
