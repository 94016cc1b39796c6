/*
 * Copies the sample files into the data folder, builds messages that point at the copies, and puts
 * them into a conversation that becomes the active one. ensure_media_demo_session drives this: it
 * first checks whether the demo is already in place, then prepares the files, and only then writes
 * the conversation and the account's marker. A failure with the files therefore leaves no
 * half-made conversation behind.
 */
#include "pavo_runtime/core/media_demo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "pavo_data/data_paths.h"
#include "pavo_runtime/core/demo_support.h"
#include "pavo_version/pavo_version.h"
#include "pavo_runtime/core/state_names.h"

namespace fs = std::filesystem;

namespace pavo_runtime::core::media_demo {

namespace {

// `kind` is the key under which the copy's path appears in the AssetMap; `file` is the name used
// in both folders.
struct Sample {
    const char* kind;
    const char* file;
};
constexpr std::array<Sample, 3> kSamples = {
    {{"image", "pavo_media_demo.png"}, {"video", "pavo_media_demo.mp4"}, {"poster", "pavo_media_demo_poster.png"}}};

// A copy is fresh when it is a regular file of the source's size whose
// modification time is not earlier than the source's (compared in nanoseconds).
bool copy_is_fresh(const fs::path& source, const fs::path& copy) {
    struct stat src {
    }, dst{};
    // A missing copy just means one has to be made, whereas a source that cannot be read is an
    // error and throws.
    if (::stat(copy.c_str(), &dst) != 0 || !S_ISREG(dst.st_mode)) return false;
    if (::stat(source.c_str(), &src) != 0)
        throw fs::filesystem_error("stat", source, std::error_code(errno, std::generic_category()));
    if (src.st_size != dst.st_size) return false;
    // Both parts go into one integer so that fractions of a second count: 5 s and 20 ns become
    // 5000000020.
    const auto ns = [](const struct timespec& t) { return static_cast<__int128>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    // Equal times must count as fresh, because copy_with_times gives the copy the source's own
    // time.
    return ns(dst.st_mtim) >= ns(src.st_mtim);
}

// Replaces any existing copy, then carries over the source's access and modification times.
// Without the times, the copy would be dated by when it was made rather than by the sample it
// holds.
void copy_with_times(const fs::path& source, const fs::path& destination) {
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
    struct stat src {};
    if (::stat(source.c_str(), &src) != 0)
        throw fs::filesystem_error("stat", source, std::error_code(errno, std::generic_category()));
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (::utimensat(AT_FDCWD, destination.c_str(), times, 0) != 0)
        throw fs::filesystem_error("set times", destination, std::error_code(errno, std::generic_category()));
}

} // namespace

MediaDemoFolders MediaDemoFolders::defaults() {
    return in_program(pavo_version::app_root());
}

MediaDemoFolders MediaDemoFolders::in_program(const fs::path& program) {
    return {(program.empty() ? pavo_version::app_root() : program) / "assets" / "media_demo",
            pavo_data::local_appdata() / "Pavo" / "artifacts" / "demo"};
}

// Works in two passes. The first collects every missing sample, so that one error names them all
// and nothing is created when the set is incomplete; the second refreshes only the copies that are
// stale.
AssetMap ensure_demo_assets(const MediaDemoFolders& folders) {
    std::string missing;
    for (const Sample& s : kSamples) {
        const fs::path source = folders.package_asset_root / s.file;
        if (!fs::is_regular_file(source)) missing += (missing.empty() ? "" : "，") + source.string();
    }
    if (!missing.empty()) throw MediaDemoError("测试素材缺失：" + missing);
    fs::create_directories(folders.demo_artifact_root);
    AssetMap assets;
    for (const Sample& s : kSamples) {
        const fs::path source = folders.package_asset_root / s.file;
        const fs::path destination = folders.demo_artifact_root / s.file;
        if (!copy_is_fresh(source, destination)) copy_with_times(source, destination);
        // canonical() needs an existing file, so it has to come after the copying; it also
        // resolves symbolic links.
        assets[s.kind] = fs::canonical(fs::absolute(destination)).string();
    }
    return assets;
}

namespace {

// Sets only what the samples have in common; status, source and the video's extras are added by
// demo_messages.
MediaItemRef sample(const char* id, const char* type, const char* name, const std::string& local_path) {
    MediaItemRef item = MediaItemRef::make();
    item.set(&MediaItem::id, id);
    item.set(&MediaItem::type, type);
    item.set(&MediaItem::name, name);
    item.set(&MediaItem::local_path, local_path);
    return item;
}

MessageRef said(const char* role, const char* content, double ts) {
    MessageRef message = MessageRef::make();
    message.set(&Message::role, role);
    message.set(&Message::content, content);
    message.set(&Message::ts, ts);
    return message;
}

// A reply that shows one completed sample.
MessageRef showing(const char* content, double ts, const char* kind, const MediaItemRef& item) {
    MessageRef message = said("assistant", content, ts);
    message.set(&Message::media_kind, kind);
    message.set(&Message::media_status, "completed");
    // Starts the media list anew, so the message shows this one item.
    message.reset_rows(&Message::media).append(item);
    return message;
}

} // namespace

// `paths` must hold all three kinds: at() throws std::out_of_range for a missing one. The messages
// are stamped 0.001 s apart to keep their order, so with now = 1000 the last is at 1000.003.
pavo_state::RefList<Message> demo_messages(const AssetMap& paths, double now) {
    MediaItemRef image = sample("pavo-demo-image-v1", "image", "Pavo 图片显示测试.png", paths.at("image"));
    image.set(&MediaItem::status, "completed");
    image.set(&MediaItem::source, "local-demo");
    MediaItemRef video = sample("pavo-demo-video-v1", "video", "Pavo 视频显示测试.mp4", paths.at("video"));
    // The poster gets no message of its own; it is only the video item's cover.
    video.set(&MediaItem::poster_path, paths.at("poster"));
    video.set(&MediaItem::status, "completed");
    video.set(&MediaItem::duration_seconds, 4);
    video.set(&MediaItem::source, "local-demo");
    auto messages = pavo_state::RefList<Message>::make();
    messages.append(said("user", "生成一张图片和一段视频，用来测试 Pavo 会话内的媒体显示。", now));
    messages.append(showing("图片模拟结果：下方图片应直接显示在聊天记录中。点击图片或“打开”可查看原文件。", now + 0.001,
                            "image", image));
    messages.append(
        showing("视频模拟结果：下方应显示带封面的播放卡片。点击播放会使用系统默认播放器打开这段 4 秒测试视频。",
                now + 0.002, "video", video));
    messages.append(said("assistant", "以上均为本地模拟素材，不调用图片或视频模型，也不会产生费用。", now + 0.003));
    return messages;
}

bool ensure_media_demo_session(StateRef state, const MediaDemoFolders& folders) {
    if (!state) throw MediaDemoError("Pavo 会话状态不可用。");
    pavo_state::RefList<Conversation> sessions = demo_support::sessions_of(state);
    const ConversationRef demo = sessions.find(&Conversation::id, DEMO_SESSION_ID);
    // Both conditions are needed to stop here. A demo that was deleted is made again although the
    // marker is set, and one that exists without the marker is repaired.
    if (demo && state.flag(&AccountState::media_display_demo_v1_created)) return false;
    // Comes before the conversation, the active session and the marker are touched, as it may
    // throw.
    const AssetMap assets = ensure_demo_assets(folders);
    const double now = demo_support::now_seconds();
    // A handle to the stored conversation when there is one, so the edits below need no writing
    // back.
    ConversationRef conversation = demo;
    if (!demo) {
        conversation = ConversationRef::make();
        conversation.set(&Conversation::id, DEMO_SESSION_ID);
        conversation.set(&Conversation::title, DEMO_SESSION_TITLE);
        conversation.set(&Conversation::created_at, now);
        conversation.set(&Conversation::updated_at, now);
        conversation.reset_rows(&Conversation::messages);
        // Goes to the front of the list, before its messages are set; they reach the stored
        // conversation through the same handle.
        sessions.insert(0, conversation);
    } else {
        conversation.set(&Conversation::title, DEMO_SESSION_TITLE);
        // A repair keeps the original creation time and fills it in only when absent.
        if (!conversation.has(&Conversation::created_at)) conversation.set(&Conversation::created_at, now);
        conversation.set(&Conversation::updated_at, now);
    }
    // Both branches meet here: a repaired demo also gets a full new set of messages, discarding
    // what it held.
    conversation.set(&Conversation::messages, demo_messages(assets, now));
    state.set(&AccountState::active_session_id, DEMO_SESSION_ID);
    // With the conversation present, this marker makes later calls return false, so they no longer
    // change the active session.
    state.set(&AccountState::media_display_demo_v1_created, true);
    return true;
}

} // namespace pavo_runtime::core::media_demo
