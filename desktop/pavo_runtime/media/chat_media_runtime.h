// An image or video made straight from the chat of one window (or one
// background conversation), at most one at a time.
//
// submit() adds the user's prompt and a running assistant message to the
// current conversation and returns at once; a pool job runs the image or
// video flow, and the window shows the flow's progress texts in the running
// message and ends it "completed" (with the file as its one media record),
// "cancelled" or "failed". The agent runtime manager owns one runtime and
// calls abort() when the user stops the current task.
//
// Threads. submit() runs on the window thread. The job gets copies of the
// flow's request and hands back texts and its typed outcome through the
// runtime's owner (ConversationApp::post_to_ui): the window thread alone
// writes the message, saves and tells the view, and only while the runtime
// lives.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pavo_jobs/owner.h"
#include "pavo_state/refs.h"
#include "pavo_runtime/core/event_stream_get.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/media/video_generation.h"

namespace pavo_runtime::core {
class ConversationApp;
}

namespace pavo_runtime::media::generation {

// A stop request, set from any thread.
using CancelEvent = pavo_runtime::core::OneShotFlag;

// What the worker calls; tests replace the flows.
struct ChatMediaFlows {
    std::function<MediaGenerationResult(const ImageGenerationRequest&)> image;
    std::function<MediaGenerationResult(const VideoGenerationRequest&, const VideoCallbacks&)> video;
};
// generate_image and generate_video.
ChatMediaFlows default_chat_media_flows(MediaClock clock = {});

// Kept for a chat that makes media without an agent: the window owns one and
// stops it with the current task, but no send routes a prompt to submit() yet.
class MediaGenerationRuntime {
public:
    using RenderPair = std::function<void(pavo_state::MessageRef user, pavo_state::MessageRef assistant)>;

    // `render_sessions` redraws the window's conversation list (UI thread);
    // empty when there is none. `app` outlives the runtime.
    explicit MediaGenerationRuntime(core::ConversationApp& app, std::function<void()> render_sessions = {},
                                    ChatMediaFlows flows = default_chat_media_flows());
    // Asks a request in flight to stop and waits for its job; what the job
    // posted afterwards is dropped.
    ~MediaGenerationRuntime();
    MediaGenerationRuntime(const MediaGenerationRuntime&) = delete;
    MediaGenerationRuntime& operator=(const MediaGenerationRuntime&) = delete;

    bool running() const;
    // True when a request was in flight and has been asked to stop (an image
    // request runs to its end all the same).
    bool abort();
    // Accepts `kind` "image" or "video" while idle: false otherwise, with
    // nothing changed. `render_pair` (may be empty) shows the two new
    // messages on the calling thread before submit returns. When the request
    // cannot be built, the runtime is idle again, the assistant message ends
    // "failed" and the error reaches the caller.
    bool submit(const std::string& prompt, const std::string& kind, const RenderPair& render_pair = {},
                const std::vector<std::string>& reference_videos = {});
    // Waits until the job of the last accepted request has ended (its
    // outcome is posted to the window by then).
    void wait_idle();

    // How a request ended, as the job hands it to the window.
    struct Outcome {
        std::string content;
        std::string status; // "completed", "cancelled" or "failed"
        std::optional<MediaGenerationResult> result;
    };

private:
    struct Request;
    void abandon(const std::shared_ptr<Request>& request, const std::string& text);
    void start_job(const std::shared_ptr<Request>& request);
    void show_status(const std::shared_ptr<Request>& request, const std::string& text);
    void finish(const std::shared_ptr<Request>& request, const Outcome& outcome);
    void refresh(const std::shared_ptr<Request>& request, bool full);
    void set_running(bool running);

    core::ConversationApp& app_;
    std::function<void()> render_sessions_;
    ChatMediaFlows flows_;
    mutable std::recursive_mutex lock_;
    std::shared_ptr<CancelEvent> cancel_event_ = std::make_shared<CancelEvent>();
    bool running_ = false;
    // Last, so that it goes first: nothing posted runs once the runtime is
    // being destroyed.
    pavo_jobs::Owner owner_;
};

} // namespace pavo_runtime::media::generation
