// The chat media runtime: accepting a request, the job, the window's steps.
#include "pavo_runtime/media/chat_media_runtime.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "pavo_base/text.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_runtime/media/image_generation.h"
#include "pavo_runtime/media/media_preferences.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/core/state_names.h"

namespace pavo_runtime::media::generation {
using namespace pavo_runtime::core;

// Carries one chat request from prompt to finished message. submit() claims the runtime, builds
// the flow's request, adds the two messages and starts the job; run_flow turns whatever the flow
// does into an Outcome; finish() writes that outcome back and frees the runtime. The running flag
// and the cancel flag are shared between these steps under one lock, while the messages are
// written by the window's steps alone. An error before the job starts goes through abandon()
// instead, so the runtime becomes idle on that path as well.
ChatMediaFlows default_chat_media_flows(MediaClock clock) {
    return ChatMediaFlows{.image = [clock](const ImageGenerationRequest& r) { return generate_image(r, clock); },
                          .video =
                              [clock](const VideoGenerationRequest& r, const VideoCallbacks& c) {
                                  // The callbacks arrive as const, so a copy takes the clock; the
                                  // cancel and status callbacks in it stay those of the caller.
                                  VideoCallbacks timed = c;
                                  timed.clock = clock;
                                  return generate_video(r, timed);
                              }};
}

// One accepted request. The window's steps hold it; the job gets copies of
// the flow's request and the cancel flag, never the refs into the state.
struct MediaGenerationRuntime::Request {
    std::string kind;
    // Fixed when the request is accepted: the outcome is written to this conversation even if the
    // app has moved to another one by then.
    ConversationRef session;
    // Empty until submit() has built the assistant message; abandon() tests it to learn whether
    // there is a message to close.
    MessageRef assistant;
    // Exactly one of `image` and `video` is filled, the one `kind` names, and run_flow
    // dereferences it on the strength of `kind` alone.
    std::optional<ImageGenerationRequest> image;
    std::optional<VideoGenerationRequest> video;
    std::shared_ptr<CancelEvent> cancel;
};

namespace {

using Outcome = MediaGenerationRuntime::Outcome;

// The job's whole work: the flow, on its copies, and how it ended.
Outcome run_flow(const ChatMediaFlows& flows, const std::string& kind,
                 const std::optional<ImageGenerationRequest>& image, const std::optional<VideoGenerationRequest>& video,
                 const std::shared_ptr<CancelEvent>& cancel, const std::function<void(const std::string&)>& on_status) {
    try {
        MediaGenerationResult result;
        // The image flow is given no cancel flag, so an image request that was asked to stop can
        // still end "completed".
        if (kind == "image") {
            result = flows.image(*image);
        } else {
            // The callbacks hold the shared flag by value. They keep asking about this request's
            // flag, even after submit() has put a new one into cancel_event_.
            VideoCallbacks callbacks{.cancelled = [cancel] { return cancel->is_set(); },
                                     .wait_cancelled = [cancel](double seconds) { return cancel->wait(seconds); },
                                     .on_status = on_status};
            result = flows.video(*video, callbacks);
        }
        const std::string label = kind == "image" ? "图片已生成。使用模型：" : "视频已生成。使用模型：";
        return {label + result.model, "completed", std::move(result)};
    } catch (const MediaCancelled& e) {
        // Stands before the std::exception handler; placed after it, a stop by the user could be
        // reported as "failed".
        return {e.what(), "cancelled", std::nullopt};
    } catch (const std::exception& e) {
        return {std::string("媒体生成失败：\n") + e.what(), "failed", std::nullopt};
    } catch (...) {
        // The message says it: the failure is the answer.
        pavo_base::drop_error(std::current_exception(), "the answer tells of the unknown failure");
        return {"媒体生成失败：\n未知错误", "failed", std::nullopt};
    }
}

} // namespace

namespace {

std::string entry_or(const prefs::ParameterChoice& parameters, std::string_view key, std::string_view fallback) {
    const auto found = parameters.find(key);
    // A key stored with an empty value returns that empty value; the fallback serves absent keys
    // only.
    return found != parameters.end() ? found->second : std::string(fallback);
}

std::string running_text(const std::string& kind, const std::string& model) {
    std::string name(prefs::media_model_display_name(model));
    // A model without a display name is shown by its id.
    if (name.empty()) name = model;
    return "正在使用 " + name + " " + (kind == "image" ? "生成图片…" : "提交视频任务…");
}

MediaItemRef media_record(const MediaGenerationResult& result) {
    MediaItemRef item = MediaItemRef::make();
    item.set(&MediaItem::id, codex_event_stream::new_uuid4());
    item.set(&MediaItem::type, result.kind);
    item.set(&MediaItem::name, std::filesystem::path(result.local_path).filename().string());
    item.set(&MediaItem::local_path, result.local_path);
    item.set(&MediaItem::url, result.source_url);
    item.set(&MediaItem::poster_path, result.poster_path);
    // A constant is enough here, because finish() builds a record only when the outcome carries a
    // result.
    item.set(&MediaItem::status, "completed");
    item.set(&MediaItem::model, result.model);
    item.set(&MediaItem::task_id, result.task_id);
    item.set(&MediaItem::duration_seconds, result.duration_seconds);
    item.set(&MediaItem::source, "newapi-volcengine");
    return item;
}

// The final fields of the assistant message, written in one step.
void close_message(MessageRef& assistant, const std::string& content, const std::string& status,
                   MediaItemRef media = {}) {
    assistant.set(&Message::content, content);
    assistant.set(&Message::_running, false);
    assistant.set(&Message::media_status, status);
    // The list is reset even without a file, so a cancelled or failed message ends with an empty
    // media list, and a completed one holds a single record.
    pavo_state::RefList<MediaItem> items = assistant.reset_rows(&Message::media);
    if (media) items.append(media);
}

// Holds back std::exception only; anything else that `step` throws passes on to the caller.
template <class Step>
void quietly(Step&& step) {
    try {
        step();
    } catch (const std::exception& caught) {
        // Each view step ignores its own error; the next one still runs.
        pavo_base::drop_error(caught, "a view step that fails is left out");
    }
}

} // namespace

MediaGenerationRuntime::MediaGenerationRuntime(ConversationApp& app, std::function<void()> render_sessions,
                                               ChatMediaFlows flows)
    : app_(app), render_sessions_(std::move(render_sessions)), flows_(std::move(flows)),
      owner_([app = &app](pavo_jobs::Job step) { app->post_to_ui(std::move(step)); }) {}

MediaGenerationRuntime::~MediaGenerationRuntime() {
    // The flag has to be set before the wait: in the other order the destructor would sit through
    // the whole video flow instead of asking it to stop.
    abort();
    wait_idle();
}

bool MediaGenerationRuntime::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

bool MediaGenerationRuntime::abort() {
    std::lock_guard guard(lock_);
    // While idle the flag is left alone. After a successful abort running_ stays true until
    // finish() has run, so a new submit() is still refused in between.
    if (!running_) return false;
    cancel_event_->set();
    return true;
}

void MediaGenerationRuntime::wait_idle() {
    // Waits for the job, not for the window's steps: running() can still be true afterwards, until
    // the posted finish() has been carried out.
    owner_.wait_jobs();
}

bool MediaGenerationRuntime::submit(const std::string& prompt, const std::string& kind, const RenderPair& render_pair,
                                    const std::vector<std::string>& reference_videos) {
    if (kind != "video" && kind != "image") return false;
    auto request = std::make_shared<Request>();
    request->kind = kind;
    {
        // Test and claim happen under one lock, so two calls cannot both be accepted. The fresh
        // flag is set in the same block: abort() sees either no request or this one's flag, and an
        // earlier stop does not carry over.
        std::lock_guard guard(lock_);
        if (running_) return false;
        running_ = true;
        cancel_event_ = std::make_shared<CancelEvent>();
        request->cancel = cancel_event_;
    }
    try {
        const double now = codex_event_stream::epoch_seconds();
        std::string model;
        std::string conversation_id;
        {
            request->session = ConversationRef(app_.session());
            const StateRef state(app_.app_state());
            const std::string selected = prefs::selected_media_model(state, kind);
            const prefs::ParameterChoice parameters = prefs::selected_media_parameters(state, kind);
            if (kind == "video") {
                request->video.emplace(VideoGenerationRequest::for_chat(
                    prompt, selected, reference_videos, entry_or(parameters, "resolution", ""),
                    entry_or(parameters, "aspect_ratio", ""), entry_or(parameters, "output_format", "")));
                // Taken from the built request, not from `selected`, because for_chat may replace
                // the chosen model, and the message must name the one that is used.
                model = request->video->model_id;
            } else {
                request->image.emplace(ImageGenerationRequest::for_chat(
                    prompt, selected,
                    prefs::image_size_for(entry_or(parameters, "quality", "2K"),
                                          entry_or(parameters, "aspect_ratio", "16:9"))));
                model = request->image->model_id;
            }
            conversation_id = request->session.text(&Conversation::id);
        }
        MessageRef user_fields = MessageRef::make();
        user_fields.set(&Message::ts, now);
        // The request goes with the whole prompt; the bubble and the title
        // keep what the user wrote, without a document context.
        const std::string shown = message_model::visible_user_text(request->session, prompt);
        const MessageRef user = message_model::new_message("user", shown, conversation_id, {}, user_fields);
        MessageRef running = MessageRef::make();
        running.set(&Message::ts, now);
        running.set(&Message::_running, true);
        running.set(&Message::run_id, codex_event_stream::new_uuid4());
        running.set(&Message::model_id, model);
        running.set(&Message::media_kind, kind);
        running.set(&Message::media_status, "running");
        running.reset_rows(&Message::media);
        // Both messages are complete before either is appended, so an error while building them
        // leaves neither in the conversation.
        request->assistant =
            message_model::new_message("assistant", running_text(kind, model), conversation_id, {}, running);
        {
            pavo_state::RefList<Message> messages = request->session.ensure_rows(&Conversation::messages);
            messages.append(user);
            messages.append(request->assistant);
            // Only the placeholder title is replaced, so a title given earlier stays. A first
            // prompt of 30 characters gives a title made of its first 24.
            if (request->session.text(&Conversation::title) == "新建任务")
                request->session.set(&Conversation::title, std::string(pavo_base::cp_slice(shown, 0, 24)));
            request->session.set(&Conversation::updated_at, now);
        }
        // A failed save does not stop the request; finish() saves again at its end.
        quietly([&] { app_.save_state(); });
        // Not wrapped in quietly: an error from render_pair abandons the request, although both
        // messages are already in the conversation by then.
        if (render_pair) render_pair(user, request->assistant);
    } catch (const std::exception& e) {
        abandon(request, e.what());
        throw;
    } catch (...) {
        abandon(request, "未知错误");
        throw;
    }
    // Posted before the job starts, so that it is queued ahead of the job's own steps and the view
    // hears "running" before it hears "ended". The outer guard covers the posting, the inner one
    // the step itself.
    quietly([&] { owner_.post([this] { quietly([&] { tell_running(app_.view(), true); }); }); });
    // finish() takes this back. abandon() need not, since its callers fail before this point.
    app_.turn().set_request_running(true);
    start_job(request);
    return true;
}

void MediaGenerationRuntime::abandon(const std::shared_ptr<Request>& request, const std::string& text) {
    // Nothing runs: the runtime takes the next request, and a message already
    // added does not stay "running" for ever.
    if (request->assistant) {
        close_message(request->assistant, "媒体生成失败：\n" + text, "failed");
        quietly([&] { app_.save_state(); });
        refresh(request, true);
    }
    // Done on every path, with or without a message; otherwise submit() would refuse each later
    // request.
    set_running(false);
}

void MediaGenerationRuntime::start_job(const std::shared_ptr<Request>& request) {
    // Status texts and the outcome come back as posts; a post runs only while
    // the runtime lives, so the steps below may use `this`.
    const pavo_jobs::Post to_window = owner_.poster();
    auto on_status = [to_window, this, request](const std::string& text) {
        to_window([this, request, text] { show_status(request, text); });
    };
    // Shared by the job, which fills it, and the closing step, which reads it. The closing step
    // follows the end of the job, so the two do not touch it at once and no lock is needed.
    auto outcome = std::make_shared<Outcome>();
    // The init-captures copy the flows and the request's data here on the window thread, so
    // run_flow reads neither the runtime's members nor the Request.
    owner_.run([flows = flows_, kind = request->kind, image = request->image, video = request->video,
                cancel = request->cancel, on_status,
                outcome] { *outcome = run_flow(flows, kind, image, video, cancel, on_status); },
               [this, request, outcome] { finish(request, *outcome); });
}

void MediaGenerationRuntime::show_status(const std::shared_ptr<Request>& request, const std::string& text) {
    // Each status text replaces the one before. It is not saved here; finish() saves the final
    // text.
    request->assistant.set(&Message::content, text);
    refresh(request, false);
}

void MediaGenerationRuntime::finish(const std::shared_ptr<Request>& request, const Outcome& outcome) {
    MediaItemRef media;
    if (outcome.result) media = media_record(*outcome.result);
    close_message(request->assistant, outcome.content, outcome.status, media);
    request->session.set(&Conversation::updated_at, codex_event_stream::epoch_seconds());
    // Saved after the message is closed, so the stored state holds the final status and not
    // "running".
    quietly([&] { app_.save_state(); });
    // Cleared before the view is told, so a view step that asks running() already finds the
    // runtime idle.
    set_running(false);
    refresh(request, true);
    quietly([&] { tell_running(app_.view(), false); });
    app_.turn().set_request_running(false);
}

void MediaGenerationRuntime::set_running(bool running) {
    std::lock_guard guard(lock_);
    running_ = running;
}

// Window thread.
void MediaGenerationRuntime::refresh(const std::shared_ptr<Request>& request, bool full) {
    ConversationObserver& view = app_.view();
    try {
        // A status text redraws one message; the start of a failure or the end of a request
        // redraws the list.
        if (full) tell_list_changed(view);
        else view.message_changed(request->assistant, MessageChange::content);
    } catch (...) {
        // The whole list is drawn instead; each step ignores its own error.
        pavo_base::drop_error(std::current_exception(), "a full redraw stands in for the partial one");
        // After a failed full redraw this is a second attempt at the same step, this time with its
        // std::exception held back.
        quietly([&] { tell_list_changed(view); });
    }
    if (render_sessions_) quietly(render_sessions_);
    quietly([&] { tell(view, TurnChange::scroll_to_end); });
}

} // namespace pavo_runtime::media::generation
