// The skills page's download and update actions, without the widgets: which
// downloads run, the update-check cache (900 s), the callbacks waiting for a
// check in flight, and the skills updated since start. Work runs on worker
// threads; every step that touches a card is posted to the UI thread through
// `post`, and a card is reached only through its view's slots (each may be
// empty; `exists` tells whether the card is still there).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/skills/store_install.h"
#include "pavo_runtime/skills/store_settings.h"

namespace pavo_runtime::skills {

inline constexpr const char* DOWNLOAD_TEXT = "下载";
inline constexpr const char* DOWNLOADING_TEXT = "下载中";
inline constexpr int DONE_TEXT_HIDE_MS = 1800;

// One card's widgets as the actions drive them.
struct SkillCardView {
    enum class ButtonStyle { Downloading, Download, Select, Update, Updated };
    std::function<bool()> exists;
    std::function<void(ButtonStyle)> style_button; // empty: the card has no button
    // The select button's command after a download: selects the skill only when clicked.
    std::function<void(const std::string& skill_key)> bind_select;
    std::function<void(const std::string&)> set_status; // empty: no status label
    std::function<void(bool)> show_status;
    std::function<void(bool)> show_progress; // shown and animated, or stopped and hidden
};

class SkillPageActions {
public:
    using Post = std::function<void(int delay_ms, std::function<void()>)>;
    using Clock = std::function<double()>; // monotonic seconds
    using CheckCallback = std::function<void(pavo_base::Dict)>;
    // The two store operations; empty ones are download_skill and
    // check_github_skill_update (tests replace them). Each is handed the
    // page's stop: a watch that throws once the page has gone, called while
    // its git runs wait; an operation ends when it throws.
    struct Operations {
        std::function<DownloadResult(const pavo_base::Dict&, const LineCallback&, bool, const RunWatch& stop)> download;
        std::function<pavo_base::Dict(const pavo_base::Dict&, const RunWatch& stop)> check;
    };

    // `store` is where the default operations and the checks read and install.
    explicit SkillPageActions(Post post, StoreSettings store = {});
    SkillPageActions(Post post, Operations operations, Clock clock = {}, StoreSettings store = {});
    // Stops the downloads and checks still running (their git children are
    // ended, their lines refused) and waits for their workers: none is left
    // running past the page, which the window closes as it goes.
    ~SkillPageActions();
    SkillPageActions(const SkillPageActions&) = delete;
    SkillPageActions& operator=(const SkillPageActions&) = delete;

    // UI thread. `page_record` is the page's record: the worker reads a copy of it
    // taken now, and a successful download marks the record itself installed.
    void download(pavo_base::SharedDict page_record, SkillCardView view, bool update = false);
    void check_update(const pavo_base::Dict& skill, CheckCallback callback, bool force = false);

    bool downloading(const std::string& skill_key) const;
    bool updated_this_session(const std::string& skill_key) const;
    std::optional<pavo_base::Dict> cached(const std::string& cache_key) const;
    // Waits for the workers still running.
    void join();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace pavo_runtime::skills
