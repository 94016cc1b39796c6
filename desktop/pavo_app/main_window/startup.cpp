#include "pavo_app/main_window/startup.h"

#include "pavo_app/account/wallets_dialog.h"
#include "pavo_app/agent_picker/agent_picker.h"
#include "pavo_app/skills_page/store/install.h"
#include "pavo_app/skills_page/categories/install.h"
#include "pavo_app/skills_page/actions/install.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include <fmt/format.h>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "ctk/widget.h"
#include "pavo_app/chat_page/chat_page.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/font_hook/font_hook.h"
#include "pavo_app/frameless_restore/frameless_restore.h"
#include "pavo_app/page_switch/page_switch.h"
#include "pavo_app/web_chat/web_chat.h"
#include "pavo_app/media_selector/selector.h"
#include "pavo_ui/markdown_message.h"
#include "pavo_base/test_switch.h"
#include "tk/tk.h"

namespace fs = std::filesystem;

namespace pavo_app::main_window {
namespace {} // namespace

bool should_run_update_guard(const std::vector<std::string>& argv) {
    if (argv.size() < 2) return true;
    return argv[1] != kMediaMcpServerTask && argv[1] != kMediaWorkerTask && argv[1] != kHermesDownloadGatewayTask;
}

GuiStaError::GuiStaError(unsigned long code)
    : std::runtime_error(fmt::format("Pavo GUI STA initialization failed: 0x{:08X}", code & 0xFFFFFFFFul)),
      code_(code) {}

void initialize_gui_sta(const StaInitializer& initializer) {
    long hr = initializer();
    if (hr < 0) throw GuiStaError(static_cast<unsigned long>(hr));
}

std::optional<int> run_compiled_subprocess(const std::vector<std::string>& argv, const AuxiliaryTasks& tasks) {
    if (argv.size() < 2) return std::nullopt;
    std::string name = pavo_base::casefold(fs::path(argv[1]).filename().string());
    for (std::string_view task : {kMediaMcpServerTask, kMediaWorkerTask, kHermesDownloadGatewayTask}) {
        if (name != task) continue;
        std::vector<std::string> task_argv{argv[0]};
        task_argv.insert(task_argv.end(), argv.begin() + 2, argv.end());
        const auto it = tasks.find(task);
        if (it == tasks.end() || !it->second) {
            std::fprintf(stderr, "pavo: the auxiliary task %s is not part of this build\n", std::string(task).c_str());
            return 2;
        }
        return it->second(task_argv);
    }
    // The media tasks are started by their file names; without ".py" the
    // name is none of the program's, and the window must not open for it.
    for (std::string_view task : {kMediaMcpServerTask, kMediaWorkerTask}) {
        if (name + ".py" != task) continue;
        std::fprintf(stderr, "pavo: unknown auxiliary task %s; its name is %s\n", name.c_str(),
                     std::string(task).c_str());
        return 2;
    }
    return std::nullopt;
}

std::optional<int> smoke_test_delay(const char* value) {
    if (!value) return std::nullopt;
    std::string_view text = pavo_base::strip(value);
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    long long n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<int>(std::clamp<long long>(n, 250, 24LL * 3600 * 1000));
}

namespace {

void install_widget_markdown();

// The conversation view's extension: the paged conversation view in place of
// the window's own chat page, and a click into any text box (a message's
// or the composer's) gives it the keyboard focus, so its selection can be
// copied with the keyboard at once. The widget view draws answers with the
// Markdown renderer (also when it stands in for the web view).
void install_chat_focus() {
    install_widget_markdown();
    // Every text box and entry made from now on takes the keyboard focus on
    // a left press and again on its release: a press that opened or closed a
    // pop-up elsewhere can leave the focus behind, the release wins it back.
    // The bindings are added after the widget's own, so the caret and the
    // selection follow the click as usual.
    for (const auto& [kind, inner_name] : {std::pair{"textbox", "._textbox"}, std::pair{"entry", "._entry"}})
        ctk::add_creation_hook(kind, [inner_name](ctk::Widget& w) {
            const std::string inner = w.path() + inner_name;
            for (const char* sequence : {"<Button-1>", "<ButtonRelease-1>"})
                tk::bind(
                    inner, sequence,
                    [inner](const tk::Event&) {
                        tk::try_call({"focus", "-force", inner});
                    },
                    true);
        });
}

// Assistant answers with Markdown are drawn by the Markdown renderer: inline
// ones as a light text, complex ones (headings, lists, code, tables) as the full
// view, fitted to their content once placed. A renderer failure leaves the
// plain box.
void install_widget_markdown() {
    chat_page::ChatPage::set_body_factory([](ctk::CTkFrame& parent, const std::string& text, const std::string& kind,
                                             std::shared_ptr<ctk::Widget> current) -> std::shared_ptr<ctk::Widget> {
        namespace md = pavo_ui::markdown_message;
        auto finalize_when_placed = [](const std::shared_ptr<md::MarkdownMessageView>& view) {
            std::weak_ptr<md::MarkdownMessageView> weak = view;
            tk::after_idle([weak] {
                if (auto v = weak.lock(); v && v->exists()) v->finalize_layout();
            });
        };
        // The live view of a running answer is updated in place, and kept for
        // the finished answer when that is a full Markdown reply too.
        if (auto live = std::dynamic_pointer_cast<md::MarkdownMessageView>(current);
            live && (kind == "stream" || kind == "complex")) {
            try {
                live->set_markdown(text);
                if (kind == "complex") finalize_when_placed(live);
                return live;
            } catch (const std::exception& e) {
                // A live view that cannot take the text would keep what it
                // held, the finished answer too: it is drawn afresh instead.
                std::printf("[pavo-markdown] live update failed, drawn afresh: %s\n", e.what());
                std::fflush(stdout);
            }
        }
        const std::vector<std::string> before = parent.winfo_children();
        try {
            // The row places the view among its parts.
            if (kind == "inline") return md::create_inline_markdown_message(parent, text);
            if (kind == "stream") return md::create_streaming_markdown_message(parent, text);
            auto view = md::create_markdown_message(parent, text);
            finalize_when_placed(view);
            return view;
        } catch (const std::exception& e) {
            std::printf("[pavo-markdown] fallback to plain text: %s\n", e.what());
            std::fflush(stdout);
            // Only what the renderer made goes; the row's other parts stay.
            for (const std::string& child : parent.winfo_children())
                if (std::find(before.begin(), before.end(), child) == before.end() &&
                    (!current || child != current->path()))
                    tk::try_call({"destroy", child});
            return nullptr;
        }
    });
}

// The page-switching half (the skills page kept, page changes behind a cover)
// and the window half (taskbar style, restore bindings) of one extension.
void install_window_transition_taskbar(
    window::WindowFaces<window::WindowExtensions, window::WindowPages, window::OwnerWindow> window) {
    skills_page::store::install_skills_page_transition(window);
    page_switch::install_page_switch(window);
    frameless_restore::install_transition_taskbar(window);
    std::printf("[pavo-window-transition-taskbar-v5] installed\n");
    std::fflush(stdout);
}

} // namespace

const std::vector<Extension>& ui_patches() {
    // The window's extensions join this list as their modules arrive, each in
    // its place of this fixed order:
    //   pavo_drag_font_patch, pavo_skill_categories_patch, pavo_skill_layout_patch,
    //   pavo_skill_round_font_patch, pavo_skill_ui_actions_patch,
    //   pavo_skill_nav_align_patch, pavo_chat_scroll_focus_layout_patch,
    //   pavo_marked_chat_patch, pavo_access_button_final_fix_patch,
    //   pavo_restore_skills_catalog_patch, pavo_remove_claude_ui_patch,
    //   pavo_model_media_selector_patch, pavo_window_transition_taskbar_fix,
    //   pavo_recharge_entry_patch, pavo_native_minimize_frameless_fix,
    //   pavo_restore_atomic_redraw_fix.
    // Each wraps what the earlier ones left, so the later installation wins.
    // The chat page's show (slots.show_chat, which names its chain in
    // order()) stands after the whole list as, from the outermost in:
    //   page_switch     (pavo_window_transition_taskbar_fix)  a change of page
    //                   runs behind the cover;
    //   media_selector  (pavo_model_media_selector_patch)  its pop-ups close
    //                   first, the selector takes its shape after;
    //   agent_picker    (pavo_remove_claude_ui_patch)  its pop-up closes first,
    //                   the agent selector replaces the plain menu after;
    //   marked_chat     (pavo_marked_chat_patch)  the web view scrolls and
    //                   takes its size after;
    //   window          the window's own: the page built, or shown again.
    static const std::vector<Extension> list{
        {"pavo_drag_font_patch", [](window::WindowParts) { font_hook::install_drag_font(); }},
        {"pavo_skill_categories_patch", skills_page::categories::install_compact_rows},
        {"pavo_skill_layout_patch", skills_page::categories::install_tall_rows},
        {"pavo_skill_round_font_patch", skills_page::categories::install_round_cards},
        {"pavo_skill_ui_actions_patch", skills_page::actions::install},
        {"pavo_skill_nav_align_patch", skills_page::actions::install_nav_align},
        {"pavo_chat_scroll_focus_layout_patch",
         [](window::WindowParts window) {
             page_host::install_chat_view(window);
             install_chat_focus();
         }},
        {"pavo_marked_chat_patch", web_chat::install},
        {"pavo_access_button_final_fix_patch", composer::install_access_composer},
        {"pavo_restore_skills_catalog_patch", skills_page::store::install_skills_page},
        {"pavo_remove_claude_ui_patch", agent_picker::install},
        {"pavo_model_media_selector_patch", media_selector::install},
        {"pavo_window_transition_taskbar_fix", install_window_transition_taskbar},
        {"pavo_recharge_entry_patch", account::install_recharge_entry},
        {"pavo_native_minimize_frameless_fix", frameless_restore::install_frameless_repair},
        {"pavo_restore_atomic_redraw_fix", frameless_restore::install_atomic_restore},
    };
    return list;
}

namespace {

// A test aid: PAVO_TEST_FAIL_EXTENSIONS=name,name makes the named extensions
// fail at install, as a missing or broken module would, so that tests can see
// the window that the earlier extensions leave. Read once per process; a
// packaged build has no such aid.
const std::set<std::string, std::less<>>& failing_for_test() {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> out;
        const char* value = pavo_base::test_switch("PAVO_TEST_FAIL_EXTENSIONS");
        if (!value) return out;
        std::string_view rest(value);
        while (!rest.empty()) {
            const std::size_t comma = std::min(rest.find(','), rest.size());
            if (std::string_view name = pavo_base::strip(rest.substr(0, comma)); !name.empty()) out.emplace(name);
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
        return out;
    }();
    return names;
}

} // namespace

int install_extensions(window::WindowParts window, const std::vector<Extension>& list) {
    int count = 0;
    for (const Extension& e : list) {
        // Once on each window (the program has one): a second window of the
        // same process gets its own.
        if (!window.extensions().mark_installed(e.name)) continue;
        try {
            if (failing_for_test().contains(e.name))
                throw std::runtime_error("made to fail by PAVO_TEST_FAIL_EXTENSIONS");
            e.install(window);
            ++count;
        } catch (const std::exception& error) {
            std::fprintf(stdout, "[%s] install failed: %s\n", e.name.c_str(), error.what());
            std::fflush(stdout);
        }
    }
    return count;
}

} // namespace pavo_app::main_window
