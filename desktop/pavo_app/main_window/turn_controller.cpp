// The composer's send: the text steers the turn that runs in the shown
// conversation, or starts a new turn there.
//
// Turns run per conversation. Each conversation that runs a turn has a
// ConversationHost and a runtime manager of its own, registered on the window's
// manager; they are kept from turn to turn while the active agent stays the
// same (the adapter keeps its session and its prepared route), and replaced
// when the agent changed. A new turn puts the user message and the running
// answer into the conversation, shows them, marks the conversation running and
// hands the turn to a worker (pavo_runtime::core::run_composer_turn), whose outcome
// is completed on the UI thread.
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/main_window/turn_controller.h"
#include "pavo_jobs/executor.h"

#include "pavo_app/account/auth_panel.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_app/chat_page/chat_page.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/sidebar/sidebar.h"
#include "pavo_documents/service.h"
#include "pavo_runtime/core/agent_window.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_app/attachments/attachments.h"
#include "pavo_app/look/internal.h"
#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_data/disk_space.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/codex/message_bound.h"
#include "pavo_runtime/codex_route/codex_route_schedule.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/model_route.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/composer_turn.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_runtime/core/turn_worker.h"
#include "pavo_runtime/media/mcp/context.h"
#include "pavo_runtime/media/mcp/turn_hooks.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "pavo_runtime/media/mcp/turn_login.h"
#include "pavo_state/refs.h"
#include "tk/ui.h"

using pavo_base::Dict;
using pavo_runtime::core::AgentRuntimeManager;
using pavo_runtime::core::ConversationHost;
using pavo_state::AccountState;
using pavo_state::Attachment;
using pavo_state::AttachmentRef;
using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::Message;
using pavo_state::MessageRef;
using pavo_state::StateRef;

namespace pavo_app::main_window {
using look::now_seconds;

namespace {

constexpr std::string_view kSwitching = "Agent 正在切换，请稍候。";
// The second line of an answer that failed while nobody is signed in.
constexpr std::string_view kSignInFirst = "尚未登录：请点击左下角的“登录/注册”，登录后再发送一次（消息已放回输入框）。";

// Why `text` cannot go to the agent `agent_id` as one message, in the user's
// words; nothing when it can. Counted with the most the program adds to it on
// its way to the agent, against what that agent's side takes.
std::optional<std::string> too_long_for_agent(const std::string& agent_id, const std::string& text,
                                              bool with_documents) {
    return pavo_runtime::codex::message_refusal(agent_id, text, with_documents);
}

// Whether a signed-out turn of `agent_id` has no model key to go with: the
// developer's key (the environment, a .env file) is the only one then. The
// lookup is recorded in `runtime`, the turn's conversation's runtime state.
bool signed_out_model_key_missing(pavo_runtime::core::ConversationRuntimeState& runtime, const std::string& agent_id,
                                  const std::string& model) {
    try {
        if (agent_id.empty() || agent_id == "codex") return pavo_runtime::codex_route::read_api_key(runtime).empty();
        pavo_runtime::core::direct_model_credentials(model);
        return false;
    } catch (const pavo_runtime::core::AgentRuntimeError&) {
        return true;
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the failed turn's own text stands without the sign-in hint");
        return false;
    }
}

// What a new turn takes from the conversation: the user message and the
// running answer (both in the conversation once prepared), and the
// attachments it goes without.
struct PreparedTurn {
    pavo_runtime::core::ComposerTurn turn;
    std::vector<std::string> left_out;
};

// A new message of conversation `id` as every message begins: its role, its
// text and its time, then its identity.
MessageRef new_message(std::string_view role, const std::string& content, const std::string& id) {
    MessageRef message = MessageRef::make();
    message.set(&Message::role, role);
    message.set(&Message::content, content);
    message.set(&Message::ts, pavo_runtime::core::codex_event_stream::epoch_seconds());
    pavo_runtime::core::message_model::ensure_message_identity(message, id);
    return message;
}

// The running answer of a new turn, before its first event.
MessageRef running_answer(const std::string& id, const std::string& run_id, const std::string& agent_id,
                          const std::string& model, const std::string& language, const std::string& access,
                          const std::string& analysis, const pavo_runtime::core::OfficeTaskRoute& office_route,
                          Dict media_context) {
    MessageRef running = new_message("assistant", "", id);
    running.set(&Message::_running, true);
    running.set(&Message::_transient_run_segment, true);
    running.set(&Message::run_id, run_id);
    running.set(&Message::root_run_id, run_id);
    running.set(&Message::agent_id, agent_id);
    running.set(&Message::agent_name, pavo_state::agent_display_name(agent_id));
    running.set(&Message::model_id, model);
    running.set(&Message::agent_event_open, true);
    running.reset_rows(&Message::agent_events);
    running.set(&Message::execution_log, "");
    running.set(&Message::raw_output, "");
    running.set(&Message::thinking, analysis);
    running.set(&Message::access_mode, access);
    running.set(&Message::change_approved, access == "完全控制");
    running.reset_rows(&Message::codex_events);
    running.set(&Message::office_task, office_route.record());
    running.set(&Message::transient_skills, office_route.required_skills);
    running.set(&Message::media_context, std::move(media_context));
    running.set(&Message::response_language, language);
    pavo_runtime::core::codex_event_stream::adapt_optional_event(running, pavo_runtime::core::agent_events::STARTED,
                                                                 Dict{{"agent", agent_id}});
    return running;
}

// The lines naming the attachments the turn goes without.
void read_attachments(const attachments::Records& records, PreparedTurn& prepared) {
    if (records.present()) prepared.left_out = attachments::left_out_of_turn(records);
}

// Puts the user message and the running answer into the conversation (its
// title from the text when it has none yet).
void append_turn_messages(ConversationRef session, const MessageRef& user, const MessageRef& running,
                          const std::string& text) {
    pavo_state::RefList<Message> messages = session.ensure_rows(&Conversation::messages);
    messages.append(user);
    messages.append(running);
    if (session.text(&Conversation::title) == window_state::kNewTaskTitle)
        session.set(&Conversation::title, std::string(pavo_base::cp_slice(text, 0, 24)));
    session.set(&Conversation::updated_at, now_seconds());
}

void remove_turn_messages(const ConversationRef& session, const MessageRef& user, const MessageRef& running) {
    session.rows(&Conversation::messages).erase_if([&](const MessageRef& m) {
        return m.same(user) || m.same(running);
    });
}

// Whether the agent is being switched, for the window or for the
// conversation's own manager: no turn is sent meanwhile.
bool agent_switching(const pavo_runtime::core::AgentWindow& window, const AgentRuntimeManager& root,
                     const AgentRuntimeManager* conversation) {
    return window.agent_switching.load() || root.switching() || (conversation && conversation->switching());
}

// The text goes to the turn that runs in the conversation, as guidance.
void steer_running_turn(composer::Composer& composer, AgentRuntimeManager& running, const std::string& id,
                        const std::string& text) {
    composer.clear();
    composer.refresh_send_action();
    running.steer_running_turn(id, text);
}

// Where a new turn runs and what it starts from: the conversation's host and
// manager, the conversation, its id, the text and the composer's access mode.
struct TurnStart {
    std::shared_ptr<ConversationHost> host;
    std::shared_ptr<AgentRuntimeManager> manager;
    ConversationRef session;
    std::string id;
    std::string text;
    std::string access;
};

// The ids of the conversation's parsed documents, in list order.
std::vector<std::string> parsed_document_ids(const ConversationRef& session) {
    std::vector<std::string> ids;
    const attachments::Records records = session.rows(&Conversation::attachments);
    if (!records.present()) return ids;
    for (const AttachmentRef r : records) {
        const std::string status = r.text(&Attachment::status);
        if (status == "parsed" || status == "needs_ocr") ids.push_back(r.text(&Attachment::file_id));
    }
    return ids;
}

// The passages of the conversation's parsed documents that answer the
// question, read here before the turn is handed over; empty without any. An
// error of the document service goes on to the caller: nothing is sent and
// the composer keeps the question.
std::string document_context(const TurnController::Needs& needs, const ConversationRef& session, const std::string& id,
                             const std::string& question) {
    const std::vector<std::string> ids = parsed_document_ids(session);
    if (ids.empty()) return "";
    const auto service = needs.documents();
    return service ? service->build_agent_context(id, question, ids) : std::string();
}

// The model the turn runs on and the language its answer is to be in.
std::pair<std::string, std::string> model_and_language(const window::WindowServices& services,
                                                       const std::string& text) {
    const StateRef state = services.state();
    return {pavo_model_catalog::normalize_model(state.text(&AccountState::active_model)),
            pavo_runtime::core::detect_response_language(text, state)};
}

// What the turn takes from the conversation's attachments, before the send
// empties the list: the Office route they call for and the attachments
// themselves; the parsed documents answer the question from their passages.
struct TurnAttachments {
    pavo_runtime::core::OfficeTaskRoute office_route;
    attachments::Records attached;
};

TurnAttachments take_turn_attachments(const ConversationRef& session, const std::string& text, PreparedTurn& prepared) {
    TurnAttachments files;
    files.attached = session.rows(&Conversation::attachments);
    files.office_route = pavo_runtime::core::detect_office_task(text, files.attached);
    read_attachments(files.attached, prepared);
    return files;
}

// The media MCP server of this conversation's agent reads the file written
// here, in the conversation's own folders; it takes the attachments the turn
// started with.
std::shared_ptr<const pavo_runtime::core::MediaTurnContext>
prepare_media_context(const window::WindowServices& services, const TurnStart& start,
                      const attachments::Records& attached, pavo_runtime::media::mcp::TurnContextRequest request) {
    ConversationRef turn_files = ConversationRef::make();
    turn_files.set(&Conversation::attachments, attached);
    return std::make_shared<const pavo_runtime::core::MediaTurnContext>(
        pavo_runtime::media::mcp::prepare_media_turn_context(
            pavo_runtime::agent_tools::media_context_file(*start.host->conversation_runtime_state()), services.state(),
            turn_files, request));
}

// The new turn's user message and running answer put into the conversation
// (`user` and `running` name them once they are there), and the turn built
// around them.
void build_turn(const window::WindowServices& services, const TurnStart& start, PreparedTurn& prepared,
                MessageRef& user, MessageRef& running) {
    const std::string& id = start.id;
    const std::string& text = start.text;
    const std::string agent_id = start.manager->current_agent();
    const auto [model, language] = model_and_language(services, text);
    // A document context in the text stays out of the message and the title.
    const std::string shown = pavo_runtime::core::message_model::visible_user_text(start.session, text);
    MessageRef user_message = new_message("user", shown, id);
    user_message.set(&Message::response_language, language);
    const TurnAttachments files = take_turn_attachments(start.session, text, prepared);
    const std::string run_id = pavo_runtime::core::codex_event_stream::new_uuid4();
    // No media kind is forced on a turn: the media tools judge the text.
    auto media_context =
        prepare_media_context(services, start, files.attached, {text, run_id, id, agent_id, "", language});
    pavo_runtime::core::consume_composer_files(*start.host, start.session);
    const std::string analysis = pavo_runtime::core::task_analysis(text, model);
    MessageRef answer = running_answer(id, run_id, agent_id, model, language, start.access, analysis,
                                       files.office_route, pavo_runtime::core::to_dict(*media_context));
    user = user_message;
    running = answer;
    append_turn_messages(start.session, user_message, answer, shown);
    // The worker carries the running answer by its identity alone.
    const pavo_runtime::core::RunningMessage running_id = pavo_runtime::core::running_message_of(running, id);
    prepared.turn = {start.manager, id,           text,
                     run_id,        model,        language,
                     media_context, running_id,   files.office_route,
                     agent_id,      start.access, pavo_runtime::core::turn_context_of(*start.host, id, running_id)};
}

// The words for a write that found no room, naming the file it wrote (the
// data folder when the error names none).
std::string full_disk_words_for(const std::exception& error) {
    const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
    if (file && !file->path1().empty()) return pavo_data::full_disk_words(file->path1());
    return pavo_data::full_disk_words(pavo_data::PavoDataPaths::defaults().root);
}

// The new turn, ready to start; nothing when it could not be prepared: the
// conversation stays as it was and the text comes back into the composer.
std::optional<PreparedTurn> prepare_new_turn(const window::WindowServices& services, composer::Composer& composer,
                                             const TurnStart& start) {
    PreparedTurn prepared;
    MessageRef user, running;
    try {
        build_turn(services, start, prepared, user, running);
    } catch (const std::exception& e) {
        remove_turn_messages(start.session, user, running);
        if (composer.text().empty()) composer.set_text(start.text);
        pavo_base::report_error(e, [&](const std::exception& error) {
            const bool full = pavo_data::disk_full(error) || pavo_data::names_full_disk(error.what());
            services.toast("发送失败：" + (full ? full_disk_words_for(error) : std::string(error.what())));
        });
        return std::nullopt;
    }
    return prepared;
}

// The send empties the attachment list: what it could not take is said.
void say_left_out(const window::WindowServices& services, const std::vector<std::string>& left_out) {
    if (left_out.empty()) return;
    std::string notice = "以下附件未随本条消息发送：";
    for (const std::string& line : left_out) notice += "\n" + line;
    services.toast(notice);
}

// The new turn drawn (at the bottom, once), its conversation marked running
// and the send button a stop button.
void show_turn_running(const TurnController::Needs& needs, const pavo_runtime::core::ComposerTurn& turn,
                       ConversationHost& host) {
    const std::string& id = turn.conversation_id;
    try {
        needs.services.save();
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the turn goes on; the next save writes the whole state");
    }
    needs.chat.scroll().request_scroll_once();
    needs.render_messages();
    needs.sidebar.render_sessions(); // the conversation may have its title now
    needs.chat.schedule_scroll_bottom(true);
    needs.set_running(id, true);
    host.turn().begin_turn({id, turn.agent_id});
    needs.composer.set_send_running(true);
}

// What the media tools add to the turn.
pavo_runtime::core::TurnHooks turn_hooks() {
    pavo_runtime::core::TurnHooks hooks;
    pavo_runtime::media::mcp::add_media_turn_hooks(hooks);
    return hooks;
}

// Whether a failed turn failed on a write that found no room: as the
// write's own error says it, in the agent's result, its log or the late
// error of the turn's own stores.
bool met_full_disk(const pavo_runtime::core::TurnOutcome& outcome) {
    return pavo_data::names_full_disk(outcome.result.content) || pavo_data::names_full_disk(outcome.result.run_log) ||
           pavo_data::names_full_disk(outcome.late_error);
}

// What the model answered before the disk filled stays the answer, the
// full disk said under it (the answer alone is a failed turn's words); the
// conversation's saves write it once there is room again.
void keep_answer_on_full_disk(const pavo_runtime::core::ComposerTurn& turn, pavo_runtime::core::TurnOutcome& shown) {
    const MessageRef running = pavo_runtime::core::find_running_message(turn.manager->app(), turn.running_message);
    const std::string came = running ? running.text(&Message::content) : std::string();
    const std::string full = pavo_data::full_disk_words(pavo_data::PavoDataPaths::defaults().root);
    shown.result.content =
        pavo_base::strip(came).empty()
            ? pavo_runtime::core::localized(turn.response_language, "execution_failed", {{"detail", full}})
            : came + "\n\n" + full;
}

// The turn's end on the window thread, after its last event: the outcome
// applied and the running state cleared; the composer's send action is
// redrawn when the turn's conversation is the one shown.
void complete_turn(const TurnController::Needs& needs, const pavo_runtime::core::ComposerTurn& turn,
                   const pavo_runtime::core::TurnHooks& hooks, const pavo_runtime::core::TurnOutcome& outcome,
                   bool key_missing) {
    pavo_runtime::core::TurnOutcome shown = outcome;
    pavo_runtime::core::end_composer_turn(turn, hooks, shown);
    // A turn that failed on a full disk keeps what the model already
    // answered, says the disk, and gives the message back to the composer.
    const bool full_disk = !shown.result.ok && !shown.stopped && met_full_disk(shown);
    if (full_disk) keep_answer_on_full_disk(turn, shown);
    // Signed out, a turn that failed for want of a model key says that
    // signing in is the way on, and the text is ready to send again. One
    // that had a key (a developer's) failed for another reason, which its
    // own text names.
    const bool signed_out = !shown.result.ok && !account::login_stored();
    if (signed_out && key_missing) shown.result.content += "\n\n" + std::string(kSignInFirst);
    pavo_runtime::core::finish_composer_turn(turn, shown, needs.set_running,
                                             [&needs] { needs.sidebar.render_sessions(); });
    std::string active;
    {
        const StateRef state = needs.services.state();
        active = state.text(&AccountState::active_session_id);
    }
    if (active != turn.conversation_id) return;
    needs.composer.refresh_send_action();
    if ((full_disk || (signed_out && key_missing)) && needs.composer.text().empty()) {
        needs.composer.set_text(pavo_documents::visible_part(turn.prompt));
        needs.composer.refresh_send_action();
    }
}

} // namespace

struct TurnController::RunningTurn {
    pavo_runtime::core::ComposerTurn turn;
    pavo_runtime::core::TurnHooks hooks;
    // Held until the end: the turn's host stands for the window to its manager.
    std::shared_ptr<ConversationHost> host;
};

TurnController::TurnController(Needs needs) : needs_(std::move(needs)) {}

TurnController::~TurnController() {
    *alive_ = false;
    if (idle_timer_) tk::after_cancel(idle_timer_);
}

std::pair<std::shared_ptr<ConversationHost>, std::shared_ptr<AgentRuntimeManager>>
TurnController::conversation_runtime(const std::string& id) {
    auto root = needs_.services.agent_runtime();
    auto child = root->conversation_manager(id);
    auto it = hosts_.find(id);
    end_unused_bridges(id);
    // Every turn on a host, manager and agents of its own: nothing of an
    // earlier turn's agents carries over.
    auto host = std::make_shared<ConversationHost>(needs_.window, id);
    auto manager = AgentRuntimeManager::create(*host, needs_.agent_window, {},
                                               window::agent_manager_services(*host, {}, needs_.media_clock));
    if (child) retire_conversation_runtime(child, it != hosts_.end() ? it->second : nullptr, *host);
    prune_retired_hosts();
    if (it != hosts_.end()) retired_hosts_.push_back(it->second);
    hosts_[id] = host;
    host->set_agent_runtime(manager);
    root->set_conversation_manager(id, manager);
    return {host, manager};
}

void TurnController::retire_conversation_runtime(const std::shared_ptr<AgentRuntimeManager>& manager,
                                                 const std::shared_ptr<ConversationHost>& host,
                                                 ConversationHost& next) {
    // Its bridge's stop waits up to two seconds: off the window. The next
    // host prepares on the same folders, so its turn waits for the end here.
    auto stopped = std::make_shared<std::promise<void>>();
    next.follow(stopped->get_future().share());
    start_worker([manager, host, stopped] {
        struct Told {
            std::promise<void>& stopped;
            ~Told() { stopped.set_value(); }
        } told{*stopped};
        if (host)
            if (auto preparation = host->turn().route_preparation()) preparation->retire();
        manager->shutdown();
    });
}

void TurnController::submit() {
    auto root = needs_.services.agent_runtime();
    composer::Composer& composer = needs_.composer;
    if (!root || !composer.shown()) return;
    ConversationRef session = needs_.services.session();
    std::string id = session.text(&Conversation::id);
    auto running_child = root->conversation_manager(id);
    const bool steering = running_child && running_child->app().turn().request_running();
    if (agent_switching(needs_.agent_window, *root, running_child.get())) {
        needs_.services.toast(std::string(kSwitching));
        return;
    }
    const std::string text = composer.text();
    if (text.empty()) return;
    if (needs_.agent_window.agent_starting.load() && !steering) {
        // The agent chosen earlier is still starting (no switch): the message
        // stays in the box, and goes once the agent runs.
        waiting_send_ = id;
        composer.show_waiting(std::string(composer::WAITING_FOR_START));
        return;
    }
    // A message the agent cannot take stays in the box, and the user is told why.
    auto refused = [&](const std::string& agent_id, const std::string& sent, bool with_documents) {
        const auto why = too_long_for_agent(agent_id, sent, with_documents);
        if (why) needs_.services.toast(*why);
        return why.has_value();
    };
    if (steering) {
        if (refused(running_child->current_agent(), text, false)) return;
        return steer_running_turn(composer, *running_child, id, text);
    }

    // The agent reads the question, a blank line and the documents' passages.
    const std::string context = document_context(needs_, session, id, text);
    TurnStart start{{}, {}, session, id, context.empty() ? text : text + "\n\n" + context, ""};
    if (refused(root->current_agent(), start.text, !context.empty())) return;
    // From now on the conversation's user messages keep only what the user wrote.
    if (!context.empty()) session.set(&Conversation::_visible_messages, true);
    try {
        std::tie(start.host, start.manager) = conversation_runtime(id);
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) {
            needs_.services.toast(std::string("无法为当前会话准备 Agent：\n") + error.what());
        });
        return; // the composer keeps the text
    }
    start.access = composer.current_access_mode();
    composer.clear();
    const std::optional<PreparedTurn> prepared = prepare_new_turn(needs_.services, composer, start);
    if (!prepared) return;
    start_turn(prepared->turn, start.host);
    say_left_out(needs_.services, prepared->left_out);
}

void TurnController::agent_start_ended(bool ok) {
    const std::string id = std::exchange(waiting_send_, std::string());
    if (id.empty()) return;
    needs_.composer.show_waiting("");
    if (!ok) return; // the notice says why; the text stays to be sent again
    std::string shown = needs_.services.session().text(&Conversation::id);
    // Sent where it was written: another conversation shown meanwhile keeps
    // the text in its box instead.
    if (shown == id) submit();
}

void TurnController::start_turn(const pavo_runtime::core::ComposerTurn& turn,
                                const std::shared_ptr<ConversationHost>& host) {
    show_turn_running(needs_, turn, *host);
    const pavo_runtime::core::TurnHooks hooks = turn_hooks();
    running_[turn.run_id] = std::make_unique<RunningTurn>(RunningTurn{turn, hooks, host});
    start_worker([turn, hooks, host] {
        host->wait_for_predecessor();
        pavo_runtime::core::TurnEnded end{turn.conversation_id, turn.run_id,
                                          pavo_runtime::core::run_composer_turn(turn, hooks)};
        // The media helpers had the login for this turn only.
        pavo_runtime::media::mcp::withdraw_turn_login(turn.run_id);
        // Read here, off the window: the lookup reads the environment and files.
        end.model_key_missing =
            !end.outcome.result.ok &&
            signed_out_model_key_missing(*host->conversation_runtime_state(), turn.agent_id, turn.model);
        // The end goes the way of the turn's events, so it follows the last
        // of them; with the window gone it is dropped: no widget is touched.
        turn.manager->events().end_turn(std::move(end));
    });
}

void TurnController::turn_ended(const pavo_runtime::core::TurnEnded& end) {
    auto it = running_.find(end.run_id);
    if (it == running_.end() || it->second->turn.conversation_id != end.conversation_id) return;
    const std::unique_ptr<RunningTurn> running = std::move(it->second);
    running_.erase(it);
    complete_turn(needs_, running->turn, running->hooks, end.outcome, end.model_key_missing);
}

// ---- workers ----

void TurnController::start_worker(std::function<void()> body) {
    std::lock_guard lock(workers_mutex_);
    const unsigned long token = ++worker_serial_;
    // A turn streams for minutes: a thread of its own, not a pool thread.
    workers_.emplace(token, pavo_jobs::start_thread([this, token, body = std::move(body), alive = alive_] {
                         body();
                         tk::post([this, token, alive] {
                             if (*alive) reap_worker(token);
                         });
                     }));
}

void TurnController::reap_worker(unsigned long token) {
    pavo_jobs::Thread done;
    {
        std::lock_guard lock(workers_mutex_);
        auto it = workers_.find(token);
        if (it == workers_.end()) return;
        done = std::move(it->second);
        workers_.erase(it);
    }
    done.join(); // its body has returned: this is its last instant
}

std::size_t TurnController::worker_count() {
    std::lock_guard lock(workers_mutex_);
    return workers_.size();
}

void TurnController::prune_retired_hosts() {
    // A replaced conversation's host may go once nothing but itself and this
    // list holds its manager (no turn, abort or guidance worker uses it).
    std::erase_if(retired_hosts_, [](const std::shared_ptr<ConversationHost>& host) {
        auto manager = host->agent_runtime();
        return host.use_count() == 1 && (!manager || manager.use_count() <= 2);
    });
}

void TurnController::end_unused_bridges(const std::string& id) {
    // Switching between a few conversations keeps their bridges warm; a bridge
    // started again costs its conversation's next turn about a second.
    constexpr std::size_t kBridgesKept = 3;
    std::erase(recent_turns_, id);
    recent_turns_.insert(recent_turns_.begin(), id);
    if (recent_turns_.size() > kBridgesKept) recent_turns_.resize(kBridgesKept);
    const auto conversations = needs_.services.state().rows(&AccountState::sessions);
    end_bridges_unless([&](const std::string& conversation) {
        const bool exists = static_cast<bool>(conversations.find(&Conversation::id, conversation));
        return exists && std::ranges::find(recent_turns_, conversation) != recent_turns_.end();
    });
}

void TurnController::conversation_shown(const std::string& id) {
    // A bridge holds some 40 MB of its own: one the reader has left behind
    // for this long goes, and comes back with that conversation's next turn.
    constexpr int kIdleBridgeMs = 10000;
    shown_ = id;
    if (idle_timer_) tk::after_cancel(idle_timer_);
    auto alive = alive_;
    idle_timer_ = tk::after(kIdleBridgeMs, [this, alive] {
        if (!*alive) return;
        idle_timer_ = 0;
        end_bridges_unless([this](const std::string& conversation) { return conversation == shown_; });
    });
}

void TurnController::end_bridges_unless(const std::function<bool(const std::string& conversation)>& kept) {
    for (const auto& [conversation, host] : hosts_) {
        if (kept(conversation)) continue;
        if (host->turn().request_running()) continue;
        auto manager = host->agent_runtime();
        auto codex = manager ? manager->provider("codex") : nullptr;
        auto* takeover = dynamic_cast<pavo_runtime::core::RouteTakeover*>(codex.get());
        if (!takeover || !takeover->takeover_running()) continue;
        // Its stop waits up to two seconds for the bridge to go: off the window.
        start_worker([codex, takeover] { takeover->stop_takeover(); });
    }
}

void TurnController::wait() {
    std::map<unsigned long, pavo_jobs::Thread> threads;
    {
        std::lock_guard lock(workers_mutex_);
        threads.swap(workers_);
    }
    for (auto& [token, t] : threads) t.join();
    for (auto& [id, host] : hosts_)
        if (auto m = host->agent_runtime()) m->wait_idle();
}

} // namespace pavo_app::main_window
