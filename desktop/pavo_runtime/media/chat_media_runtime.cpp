// The chat media runtime: accepting a request, the worker, the view updates.
#include "pavo_runtime/media/chat_media_runtime.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "pavo_base/text.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_runtime/media/image_generation.h"
#include "pavo_runtime/media/media_preferences.h"

namespace pavo_runtime::media_generation {

using pavo_base::Dict;
using pavo_base::List;
using pavo_state::MediaItem;
using pavo_state::MediaItemRef;
using pavo_state::Message;
using pavo_state::MessageRef;
using pavo_state::Session;
using pavo_state::SessionRef;
using pavo_state::StateRef;

ChatMediaFlows default_chat_media_flows(MediaClock clock) {
    return ChatMediaFlows{.image = [clock](const ImageGenerationRequest& r) { return generate_image(r, clock); },
                          .video =
                              [clock](const VideoGenerationRequest& r, const VideoCallbacks& c) {
                                  VideoCallbacks timed = c;
                                  timed.clock = clock;
                                  return generate_video(r, timed);
                              }};
}

// One accepted request: what the worker and the view steps share.
struct MediaGenerationRuntime::Request {
    std::string kind;
    SessionRef session;
    MessageRef assistant;
    std::optional<ImageGenerationRequest> image;
    std::optional<VideoGenerationRequest> video;
    std::shared_ptr<CancelEvent> cancel;
};

namespace {

std::string entry_or(const Dict& parameters, std::string_view key, std::string_view fallback) {
    return parameters.contains(key) ? text_of(parameters.get(key)) : std::string(fallback);
}

std::string running_text(const std::string& kind, const std::string& model) {
    std::string name(prefs::media_model_display_name(model));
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
    item.set(&MediaItem::status, "completed");
    item.set(&MediaItem::model, result.model);
    item.set(&MediaItem::task_id, result.task_id);
    item.set_or_erase(&MediaItem::duration_seconds, pavo_state::number_of(result.duration_seconds));
    item.set(&MediaItem::source, "newapi-volcengine");
    return item;
}

// The final fields of the assistant message, written in one step.
void close_message(MessageRef& assistant, const std::string& content, const std::string& status,
                   MediaItemRef media = {}) {
    AppStateLock lock;
    assistant.set(&Message::content, content);
    assistant.set(&Message::_running, false);
    assistant.set(&Message::media_status, status);
    List items;
    if (media) items.push_back(media.value());
    assistant.set_rows(&Message::media, std::move(items));
}

template <class Step>
void quietly(Step&& step) {
    try {
        step();
    } catch (const std::exception& caught) {
        std::fprintf(stderr, "[pavo-media] chat media step failed: %s\n", caught.what());
    }
}

} // namespace

MediaGenerationRuntime::MediaGenerationRuntime(ConversationApp& app, std::function<void()> render_sessions,
                                               ChatMediaFlows flows)
    : app_(app), render_sessions_(std::move(render_sessions)), flows_(std::move(flows)) {}

MediaGenerationRuntime::~MediaGenerationRuntime() {
    abort();
    wait_idle();
}

bool MediaGenerationRuntime::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

bool MediaGenerationRuntime::abort() {
    std::lock_guard guard(lock_);
    if (!running_) return false;
    cancel_event_->set();
    return true;
}

void MediaGenerationRuntime::wait_idle() {
    std::lock_guard guard(worker_mutex_);
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

bool MediaGenerationRuntime::submit(const std::string& prompt, const std::string& kind, const RenderPair& render_pair,
                                    const std::vector<std::string>& reference_videos) {
    if (kind != "video" && kind != "image") return false;
    auto request = std::make_shared<Request>();
    request->kind = kind;
    {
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
            AppStateLock lock;
            request->session = SessionRef(app_.session());
            const StateRef state(app_.app_state());
            const std::string selected = prefs::selected_media_model(state, kind);
            const Dict parameters = prefs::selected_media_parameters(state, kind);
            if (kind == "video") {
                request->video.emplace(VideoGenerationRequest::for_chat(
                    prompt, selected, reference_videos, entry_or(parameters, "resolution", ""),
                    entry_or(parameters, "aspect_ratio", ""), entry_or(parameters, "output_format", "")));
                model = request->video->model_id;
            } else {
                request->image.emplace(ImageGenerationRequest::for_chat(
                    prompt, selected,
                    prefs::image_size_for(entry_or(parameters, "quality", "2K"),
                                          entry_or(parameters, "aspect_ratio", "16:9"))));
                model = request->image->model_id;
            }
            conversation_id = request->session.text(&Session::id);
        }
        MessageRef user_fields = MessageRef::make();
        user_fields.set(&Message::ts, now);
        const MessageRef user = message_model::new_message("user", prompt, conversation_id, {}, user_fields.tree());
        MessageRef running = MessageRef::make();
        running.set(&Message::ts, now);
        running.set(&Message::_running, true);
        running.set(&Message::run_id, codex_event_stream::new_uuid4());
        running.set(&Message::model_id, model);
        running.set(&Message::media_kind, kind);
        running.set(&Message::media_status, "running");
        running.reset_rows(&Message::media);
        request->assistant =
            message_model::new_message("assistant", running_text(kind, model), conversation_id, {}, running.tree());
        {
            AppStateLock lock;
            pavo_state::RefList<Message> messages = request->session.ensure_rows(&Session::messages);
            messages.append(user);
            messages.append(request->assistant);
            if (request->session.text(&Session::title) == "新建任务")
                request->session.set(&Session::title, std::string(pavo_base::cp_slice(prompt, 0, 24)));
            request->session.set(&Session::updated_at, now);
        }
        quietly([&] { app_.save_state(); });
        if (render_pair) render_pair(user, request->assistant);
    } catch (const std::exception& e) {
        abandon(request, e.what());
        throw;
    } catch (...) {
        abandon(request, "未知错误");
        throw;
    }
    ConversationApp* app = &app_;
    quietly([&] { app->post_to_ui([app] { quietly([&] { tell_running(app->view(), true); }); }); });
    app_.turn().agent_request_running = true;
    start_worker(std::move(request));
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
    set_running(false);
}

void MediaGenerationRuntime::start_worker(std::shared_ptr<Request> request) {
    std::lock_guard guard(worker_mutex_);
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this, request = std::move(request)] { work(request); });
}

void MediaGenerationRuntime::work(const std::shared_ptr<Request>& request) {
    try {
        MediaGenerationResult result;
        if (request->kind == "image") {
            result = flows_.image(*request->image);
        } else {
            std::shared_ptr<CancelEvent> cancel = request->cancel;
            VideoCallbacks callbacks{.cancelled = [cancel] { return cancel->is_set(); },
                                     .wait_cancelled = [cancel](double seconds) { return cancel->wait(seconds); },
                                     .on_status =
                                         [this, request](const std::string& text) {
                                             {
                                                 AppStateLock lock;
                                                 request->assistant.set(&Message::content, text);
                                             }
                                             refresh(request, false);
                                         }};
            result = flows_.video(*request->video, callbacks);
        }
        const std::string label = request->kind == "image" ? "图片已生成。使用模型：" : "视频已生成。使用模型：";
        close_message(request->assistant, label + result.model, "completed", media_record(result));
    } catch (const MediaCancelled& e) {
        close_message(request->assistant, e.what(), "cancelled");
    } catch (const std::exception& e) {
        close_message(request->assistant, std::string("媒体生成失败：\n") + e.what(), "failed");
    } catch (...) {
        close_message(request->assistant, "媒体生成失败：\n未知错误", "failed");
    }
    finish(request);
}

void MediaGenerationRuntime::finish(const std::shared_ptr<Request>& request) {
    {
        AppStateLock lock;
        request->session.set(&Session::updated_at, codex_event_stream::epoch_seconds());
    }
    quietly([&] { app_.save_state(); });
    set_running(false);
    refresh(request, true);
    ConversationApp* app = &app_;
    quietly([&] { app->post_to_ui([app] { quietly([&] { tell_running(app->view(), false); }); }); });
    app_.turn().agent_request_running = false;
}

void MediaGenerationRuntime::set_running(bool running) {
    std::lock_guard guard(lock_);
    running_ = running;
}

void MediaGenerationRuntime::refresh(const std::shared_ptr<Request>& request, bool full) {
    // The posted step holds no pointer to the runtime: it may run after the
    // runtime is gone (a window drops posts once it is destroyed itself).
    ConversationApp* app = &app_;
    const MessageRef message = request->assistant;
    std::function<void()> render_sessions = render_sessions_;
    auto update = [app, message, render_sessions, full] {
        try {
            if (full) tell_list_changed(app->view());
            else app->view().message_changed(message, MessageChange::content);
        } catch (...) {
            quietly([&] { tell_list_changed(app->view()); });
        }
        if (render_sessions) quietly(render_sessions);
        quietly([&] { tell(app->view(), TurnChange::scroll_to_end); });
    };
    quietly([&] { app->post_to_ui(std::move(update)); });
}

} // namespace pavo_runtime::media_generation
