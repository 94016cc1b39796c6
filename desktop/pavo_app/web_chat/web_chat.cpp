#include "pavo_app/web_chat/web_chat.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "pavo_app/chat_page/chat_page.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/chat_page/conversation_paging.h"
#include "pavo_app/media_cards/message_media.h"
#include "pavo_base/local_time.h"
#include "pavo_runtime/media/video_preview.h"
#include "pavo_base/value.h"
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_ui/text_window.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::ActivityRow;
using pavo_state::ActivityRowRef;
using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::MediaItemRef;
using pavo_state::MessageRef;

namespace pavo_app::web_chat {
namespace {

// The kind of a failure as the fallback lines name it: a missing file, another
// failure of the system, or any other error of the view.
std::string error_kind(const std::exception& error) {
    if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error))
        return fs_error->code() == std::errc::no_such_file_or_directory ? "FileNotFoundError" : "OSError";
    if (dynamic_cast<const std::system_error*>(&error)) return "OSError";
    return "RuntimeError";
}

std::string error_repr(const std::exception& error) {
    return error_kind(error) + "(" + pavo_base::to_repr(error.what()) + ")";
}

} // namespace

List page_event_rows(MessageRef message) {
    List rows = pavo_runtime::core::codex_event_stream::public_events(message);
    for (Value& row : rows) {
        // The kind read from the map: a streamed answer's row (its whole
        // text) is not copied into a record to learn it.
        const Dict* map = row.if_dict();
        if (!map || pavo_base::text_form(map->get(pavo_state::key_of(&ActivityRow::type))) == "agentMessage") continue;
        const ActivityRowRef shown = ActivityRowRef::of(row);
        // The rows are new maps made for the page: the label is the page's own.
        row.as_dict().set("label", chat_page::conversation::event_text(shown));
    }
    return rows;
}

WebChat::View::Options view_options(const fs::path& program_folder) {
    return {
        .asset_dir = program_folder / "pavo_ui" / "web_markdown_assets",
        .helper = program_folder / "pavo-webview",
        .events = page_event_rows,
        .open_media = [](const MediaItemRef& item) { media_cards::open_media_item(item); },
        .open_location = [](const MediaItemRef& item) { media_cards::open_media_location(item); },
        .data_folder = pavo_runtime::bridge::get_pavo_data_dir() / "WebView2",
        .video_still = [](const fs::path& video) { return pavo_runtime::media::local::ensure_video_preview(video); },
    };
}

fs::path account_texts_folder(const std::string& account) {
    return pavo_ui::text_window::account_texts_folder(
        pavo_ui::web_view::user_data_folder(pavo_runtime::bridge::get_pavo_data_dir() / "WebView2"), account);
}

std::string fallback_line(const std::exception& error, std::time_t when) {
    return pavo_base::local_time_text("%Y-%m-%dT%H:%M:%S", when) + " " + error_kind(error) + ": " + error_repr(error) +
           "\n";
}

namespace {

// The widget view's own callers (the turn's start, its observers, the
// window's reveal) reach the web view while it lives.
// The window's chat page may outlive this component (its timers fire
// while the window closes): each route first asks whether it still is.
chat_page::ChatPage::Routes chat_page_routes(WebChat* chat, const std::shared_ptr<bool>& alive) {
    return {
        .render_messages =
            [chat, alive] {
                if (!*alive || !chat->view()) return false;
                chat->render_messages();
                return true;
            },
        .schedule_scroll_bottom =
            [chat, alive] {
                if (!*alive || !chat->view()) return false;
                chat->schedule_scroll_bottom();
                return true;
            },
        .scroll =
            {
                .capture_scroll_anchor =
                    [chat, alive](std::optional<double>& top_px) {
                        if (!*alive || !chat->view()) return false;
                        top_px = chat->capture_scroll_anchor();
                        return true;
                    },
                .restore_scroll_anchor =
                    [chat, alive](std::optional<double> top_px) {
                        if (!*alive || !chat->view()) return false;
                        chat->restore_scroll_anchor(top_px);
                        return true;
                    },
                .schedule_restore_scroll_anchor =
                    [chat, alive](std::optional<double> top_px) {
                        if (!*alive || !chat->view()) return false;
                        chat->schedule_restore_scroll_anchor(top_px);
                        return true;
                    },
                .near_bottom =
                    [chat, alive](bool& near) {
                        if (!*alive || !chat->view()) return false;
                        near = chat->is_near_bottom();
                        return true;
                    },
                .flush_layout =
                    [chat, alive](bool scroll_to_bottom) {
                        return *alive && chat->flush_chat_layout(scroll_to_bottom);
                    },
                .schedule_layout_refresh =
                    [chat, alive](bool scroll_to_bottom) {
                        if (!*alive || !chat->view()) return false;
                        chat->schedule_layout_refresh(scroll_to_bottom);
                        return true;
                    },
            },
    };
}

} // namespace

void install(window::WindowFaces<window::WindowExtensions, window::WindowPages, window::ConversationAccess,
                                 window::ComposerAccess>
                 app) {
    if (app.extensions().component(COMPONENT)) return;
    auto component = std::make_unique<WebChat>(app.conversation(), app.pages(), app.get<window::ComposerAccess>());
    WebChat* chat = component.get();
    auto previous_render = app.extensions().slots.render_messages;
    auto previous_area = app.extensions().slots.build_chat_area;
    app.extensions().slots.show_chat.wrap("marked_chat",
                                          [chat](const std::function<void()>& inner) { chat->show_chat(inner); });
    app.extensions().slots.build_chat_area = [chat, previous_area, app](ctk::CTkFrame& page) {
        chat->build_chat_area(page);
        if (chat->view()) return;
        if (previous_area) previous_area(page);
        else app.conversation().chat_page().build(page);
    };
    app.extensions().slots.render_messages = [chat, previous_render, app] {
        if (chat->view()) return chat->render_messages_route();
        if (previous_render) previous_render();
        else app.conversation().chat_page().render_messages();
    };
    const std::shared_ptr<bool> alive = chat->alive_flag();
    app.conversation().chat_page().set_routes(chat_page_routes(chat, alive));
    // An agent's approval asks in the page while the view lives; without it
    // nothing is shown and the request is declined. The composer extension,
    // installed later, puts its banner in place of this.
    app.extensions().slots.show_permission_banner = [chat, alive](const Dict& request, std::function<void()> on_yes,
                                                                  std::function<void()> on_no) {
        using Presented = pavo_runtime::core::AgentWindow::Presented;
        return *alive && chat->show_native_approval(request, std::move(on_yes), std::move(on_no))
                   ? Presented::shown
                   : Presented::unavailable;
    };
    app.extensions().add_component(COMPONENT, std::move(component));
    std::fprintf(stdout, "[pavo-marked-chat] installed\n");
    std::fflush(stdout);
}

WebChat::WebChat(window::ConversationAccess& conversation, window::WindowPages& pages, window::ComposerAccess& composer)
    : conversation_(conversation), composer_(composer), pages_(pages) {}

WebChat::~WebChat() {
    *alive_ = false;
    view_.reset();
}

void WebChat::build() {
    conversation_.view().subscribe(*this);
}

void WebChat::close() {
    conversation_.view().unsubscribe(*this);
    if (view_) view_->close();
}

WebChat::View* WebChat::view() {
    if (!view_) return nullptr;
    try {
        return view_->exists() ? view_.get() : nullptr;
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a view that cannot be asked is no live view");
        return nullptr;
    }
}

void WebChat::build_chat_area(ctk::CTkFrame& page) {
    view_.reset();
    if (disabled_) return;
    try {
        auto alive = alive_;
        View::Options options = view_options(conversation_.program_folder());
        options.on_failure = [this, alive](const std::runtime_error& e) {
            if (*alive) on_view_failure(e);
        };
        // The page has nothing to edit: what is typed there goes to the composer.
        options.on_typed = [this, alive](const std::string& key, const std::string& text) {
            if (!*alive) return;
            composer_.composer().take_typed(key, text, [this, alive](std::function<void()> done) {
                View* shown = *alive ? view() : nullptr;
                return shown && shown->sync_typing(std::move(done));
            });
        };
        options.account = [this, alive] { return *alive ? conversation_.document_owner().value_or("") : ""; };
        options.when_shown = conversation_.services().when_shown;
        page.grid_rowconfigure(0, {{"weight", 1}});
        page.grid_columnconfigure(0, {{"weight", 1}});
        // From here on a failure of the page being shown is the web view's.
        web_steps_ = showing_;
        view_ = std::make_unique<View>(page.inner_path(), std::move(options));
        tk::call({"grid", view_->path(), "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 0, "-pady",
                  tk::Args{"10", "0"}});
    } catch (const std::exception& e) {
        web_steps_ = false;
        view_.reset();
        pavo_base::report_error(e, [this](const std::exception& error) { disable_and_fallback(error); });
    }
}

void WebChat::on_view_failure(const std::runtime_error& error) {
    disable_and_fallback(error);
    // The failed view's page goes; the widget view takes the chat page over.
    auto alive = alive_;
    tk::after_idle([this, alive] {
        if (!*alive) return;
        pages_.reload_chat_page();
    });
}

void WebChat::disable_and_fallback(const std::exception& error) {
    disabled_ = true;
    std::fprintf(stdout, "[pavo-marked-chat] falling back to CTk Markdown: %s\n", error_repr(error).c_str());
    std::fflush(stdout);
    try {
        fs::path logs = pavo_runtime::bridge::get_pavo_data_dir() / "logs";
        fs::create_directories(logs);
        std::ofstream out(logs / "marked-fallback.log", std::ios::app | std::ios::binary);
        out << fallback_line(error, std::time(nullptr));
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "the hand-over to the widget view goes on; the line above is the record");
    }
}

void WebChat::show_chat(const std::function<void()>& previous) {
    const bool web = !disabled_;
    showing_ = true;
    web_steps_ = false;
    try {
        if (previous) previous();
        showing_ = false;
        show_in_view();
    } catch (const std::exception& e) {
        showing_ = false;
        // What fails before the page is built or drawn (marking the page,
        // clearing the content) and what the widget view does is the
        // caller's; a failure of the web view's own steps hands the page over.
        if (!web || !web_steps_) throw;
        pavo_base::report_error(e, [&](const std::exception& error) { hand_page_to_widget_view(error, previous); });
    } catch (...) {
        showing_ = false;
        throw;
    }
}

void WebChat::show_in_view() {
    View* v = view();
    if (!v) return;
    web_steps_ = true;
    // Coming back to the chat page scrolls to the end only when the
    // conversation differs from the one shown last time.
    prune_whole_texts();
    const std::string key = current_key();
    v->resize_native();
    schedule_layout_refresh(key != last_visible_key_);
    last_visible_key_ = key;
}

void WebChat::hand_page_to_widget_view(const std::exception& error, const std::function<void()>& previous) {
    disable_and_fallback(error);
    // The half-shown page goes with its view; the widget view builds its own
    // in the same call, so the user is never left with an empty chat page.
    try {
        pages_.drop_chat_page();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a page that cannot be destroyed is given up all the same");
    }
    view_.reset();
    if (previous) previous();
}

ConversationRef WebChat::shown_session() {
    try {
        return conversation_.session();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "no conversation to read shows as an empty one");
        return ConversationRef::make();
    }
}

std::string WebChat::current_key() {
    const ConversationRef session = shown_session();
    return chat_page::conversation::render_key(session);
}

void WebChat::render_messages_route() {
    if (showing_) web_steps_ = true;
    // The page shown again keeps what it shows while the conversation is the
    // one it last received in full.
    if (showing_ && !render_key_.empty() && render_key_ == current_key()) return;
    render_messages();
}

void WebChat::render_messages() {
    View* v = view();
    if (!v) return;
    const ConversationRef session = shown_session();
    // The identities the page matches records by are saved before it sees them.
    if (pavo_runtime::core::message_model::ensure_session_message_ids(session)) {
        try {
            conversation_.save_state();
        } catch (...) {
            pavo_base::drop_error(std::current_exception(),
                                  "the new identities stay in memory and go with the next save");
        }
    }
    const std::string key = chat_page::conversation::render_key(session);
    v->bridge().set_messages(session, key != last_visible_key_);
    render_key_ = key;
    prune_whole_texts();
}

void WebChat::prune_whole_texts() {
    View* v = view();
    const std::optional<std::string> owner = conversation_.document_owner();
    if (!v || !owner) return;
    std::map<std::string, std::vector<std::string>> named;
    try {
        const auto sessions = conversation_.app_state().rows(&pavo_state::AccountState::sessions);
        const std::pair<std::string, std::size_t> now{*owner, sessions.size()};
        if (pruned_ == now) return;
        pruned_ = now;
        for (const ConversationRef session : sessions) {
            auto& ids = named[session.text(&Conversation::id)];
            for (const MessageRef message : session.rows(&Conversation::messages))
                ids.push_back(message.text(&pavo_state::Message::message_id));
        }
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the whole texts are pruned at a later drawing");
        return;
    }
    pavo_ui::text_window::prune_whole_texts(v->whole_texts_of(*owner), named);
}

void WebChat::upsert(const MessageRef& message) {
    View* v = view();
    if (!v) return;
    // A conversation that cannot be read gives no id: the message keeps its own.
    const std::string conversation = shown_session().text(&Conversation::id);
    pavo_runtime::core::message_model::ensure_message_identity(message, conversation);
    v->bridge().upsert_message(message);
}

void WebChat::scroll_to_bottom(bool force) {
    if (View* v = view(); v && force) v->bridge().scroll_to_bottom();
}

bool WebChat::is_near_bottom(double) {
    View* v = view();
    return v ? v->near_bottom() : true;
}

std::optional<double> WebChat::capture_scroll_anchor() {
    View* v = view();
    if (!v) return conversation_.chat_page().scroll().capture_scroll_anchor();
    return v->scroll_top();
}

void WebChat::restore_scroll_anchor(std::optional<double> top_px) {
    View* v = view();
    if (!v) return conversation_.chat_page().scroll().restore_scroll_anchor(top_px);
    if (top_px) v->bridge().restore_scroll(*top_px);
}

void WebChat::schedule_restore_scroll_anchor(std::optional<double> top_px) {
    View* v = view();
    if (!v) return conversation_.chat_page().scroll().schedule_restore_scroll_anchor(top_px);
    if (!top_px) return;
    // The view live now gets it; one closed meanwhile sends nothing.
    auto alive = alive_;
    try {
        tk::after_idle([this, alive, v, top = *top_px] {
            if (*alive && view() == v) v->bridge().restore_scroll(top);
        });
    } catch (const tk::Error&) {
        v->bridge().restore_scroll(*top_px); // no idle queue (the window closes): now
    }
}

bool WebChat::flush_chat_layout(bool scroll) {
    View* v = view();
    if (!v) return false;
    try {
        v->resize_native();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the view reports its own failures; the page still scrolls");
    }
    if (scroll) v->bridge().scroll_to_bottom();
    return true;
}

void WebChat::schedule_layout_refresh(bool scroll_to_bottom) {
    // Each request its own pass; the pass looks for the live view again, and
    // with the view gone the widget view's flush runs instead.
    auto alive = alive_;
    auto flush = [this, alive, scroll_to_bottom] {
        if (*alive) conversation_.chat_page().scroll().flush_layout(scroll_to_bottom);
    };
    try {
        tk::after(chat_page::conversation::kChatLayoutSettleMs, flush);
    } catch (const tk::Error&) {
        flush();
    }
}

bool WebChat::show_native_approval(const Dict& request, std::function<void()> on_yes, std::function<void()> on_no) {
    View* v = view();
    if (!v) return false;
    return v->bridge().request_approval(request, std::move(on_yes), std::move(on_no));
}

// ---- what the runtime tells the shown conversation ----

void WebChat::message_added(const MessageRef& message) {
    upsert(message);
}

void WebChat::message_changed(const pavo_state::MessageRef& message, pavo_runtime::core::MessageChange change) {
    if (!view()) return;
    if (change == pavo_runtime::core::MessageChange::list) return; // the chat page's route resets
    upsert(message);
    // An answer redrawn in place is no content the page lacks; a moved-on
    // event stream leaves the key, and the page shown again is reset.
    if (change == pavo_runtime::core::MessageChange::content) render_key_ = current_key();
}

void WebChat::turn_state_changed(const pavo_runtime::core::TurnState&) {
    // scroll_to_end reaches the page through the chat page's route.
}

void WebChat::schedule_scroll_bottom() {
    View* v = view();
    if (!v) return;
    // The view live now gets it; one closed meanwhile sends nothing.
    auto alive = alive_;
    try {
        tk::after_idle([this, alive, v] {
            if (*alive && view() == v) v->bridge().scroll_to_bottom();
        });
    } catch (const tk::Error&) {
        v->bridge().scroll_to_bottom(); // no idle queue (the window closes): now
    }
}

} // namespace pavo_app::web_chat
