/*
 * Turns an agent's permission request into a yes or no by showing it to the user in a banner.
 * decide_agent_permission grants at once under "完全控制" and otherwise calls request_native_approval,
 * which posts a call to the window and blocks on a shared Decision until a button, a failure or
 * the stop test settles it. The posted call builds a display copy first, in which approval_summary
 * reduces the raw patch or command to a short Chinese label and the raw text becomes the detail.
 * PermissionBanner keeps the one visible request together with its two callbacks and declines the
 * old request when a new one takes its place.
 */
#include "pavo_runtime/core/native_approval.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/agent_values.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/event_stream_get.h"
#include "pavo_security/pattern.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::core {

using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;
using pavo_security::detail::Pattern;

namespace {

// Where several listed extensions fit at one dot, the longest is tried first.
#define PAVO_APPROVAL_EXTENSIONS "pyw|py|jsx|json|js|tsx|ts|html|htm|css|toml|yaml|yml|md|txt|ps1|bat|cmd"

// Group 1 is the verb and group 2 the path without trailing blanks. The m flag lets ^ and $ match
// at each line, so one patch can yield many headers.
const Pattern& file_header_re() {
    static const Pattern p(R"((?im)^\*\*\*\s+(Update|Add|Delete)\s+File:\s*(.+?)\s*$)");
    return p;
}
// Two alternatives: a path that starts with a drive letter may hold blanks, any other path ends at
// white space. So C:\My Docs\a.py is found whole, while "del notes.txt" yields just notes.txt. The
// literal is split so that the extension list lands in both groups.
const Pattern& generic_file_re() {
    static const Pattern p(R"((?i)(?:[A-Za-z]:\\[^\r\n"'<>|]+?\.(?:)" PAVO_APPROVAL_EXTENSIONS
                           R"()|(?:\.{0,2}[/\\])?[^\s\r\n"'<>|]+\.(?:)" PAVO_APPROVAL_EXTENSIONS R"()))");
    return p;
}
const Pattern& deletion_re() {
    static const Pattern p(R"((?i)\b(?:rm|del|erase)\b)");
    return p;
}
const Pattern& script_re() {
    static const Pattern p(R"((?i)\bpython(?:\.exe)?\s+([^\s\r\n]+\.py)\b)");
    return p;
}
// The captured package list ends at a line end or at ; & |, so a command chained after the install
// is not taken for a package.
const Pattern& install_re() {
    static const Pattern p(R"((?i)\b(?:npm|pnpm|yarn|pip|pip3)\s+(?:install|add)\s+([^\r\n;&|]+))");
    return p;
}
const Pattern& network_re() {
    static const Pattern p(R"((?i)\b(?:invoke-webrequest|invoke-restmethod|curl(?:\.exe)?|wget)\b)");
    return p;
}

// An optional group that took no part in the match gives an empty string, not a slice at an unset
// position.
std::string group_text(std::string_view text, const Pattern::Match& m, std::size_t i) {
    const auto& g = m.group(i);
    if (!g.matched()) return {};
    return std::string(text.substr(g.begin, g.size()));
}

void add_unique(std::vector<std::string>& paths, std::string path) {
    if (path.empty()) return;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
}

// The lower-cased extension with its dot: "src/A.PY" gives ".py". Names such as ".env" or "a."
// have none and give an empty string.
std::string extension_of(std::string_view path) {
    const auto sep = path.find_last_of("/\\");
    std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
    // Without a separator a drive prefix may still be there, as in "C:.env"; dropping it makes the
    // leading-dot test below see the bare name.
    if (sep == std::string_view::npos && last.size() >= 2 && last[1] == ':' &&
        ((last[0] >= 'A' && last[0] <= 'Z') || (last[0] >= 'a' && last[0] <= 'z')))
        last.remove_prefix(2);
    const auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return {};
    return pavo_base::lower(last.substr(dot));
}

std::string with_count(std::size_t n) {
    return std::to_string(n);
}

} // namespace

// Makes a matched path fit for display: outer blanks and quotes go, each doubled backslash becomes
// one (C:\\dir\\a.py is shown as C:\dir\a.py), and the result is cut to 260 characters.
std::string approval_clean_path(std::string_view value) {
    std::string_view s = pavo_base::strip(value);
    s = pavo_base::strip_chars(s, "\"'` ");
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return std::string(pavo_base::cp_slice(out, 0, 260));
}

// Names the kind of code for the label. The tests run from web to configuration and the first hit
// wins, so index.html together with app.py is reported as web code. HTML markup in the text counts
// even when no path has a web extension.
std::string approval_code_kind(const std::vector<std::string>& paths, std::string_view text) {
    const std::string lower = pavo_base::lower(text);
    std::set<std::string> ext;
    for (const auto& p : paths)
        if (!p.empty()) ext.insert(extension_of(p));
    auto any = [&](std::initializer_list<const char*> list) {
        for (const char* e : list)
            if (ext.contains(e)) return true;
        return false;
    };
    if (any({".css", ".html", ".htm"}) || lower.find("<!doctype html") != std::string::npos ||
        lower.find("<html") != std::string::npos)
        return "网页代码";
    if (any({".py", ".pyw"})) return "Python 代码";
    if (any({".jsx", ".tsx", ".ts", ".js"})) return "前端代码";
    if (any({".yaml", ".yml", ".json", ".toml"})) return "配置内容";
    return "代码";
}

// Tries the cases from most to least specific and returns at the first that fits: patch headers,
// deletion, Python script, file write, package install, network access. Patch headers come first
// because a patch body may itself contain words that the later command tests look for.
std::string approval_summary(std::string_view raw) {
    std::string no_cr;
    no_cr.reserve(raw.size());
    for (char c : raw)
        if (c != '\r') no_cr.push_back(c);
    const std::string text(pavo_base::strip(no_cr));
    if (text.empty()) return "执行受保护操作";

    // Patch headers.
    std::vector<std::string> header_paths;
    std::set<std::string> kinds;
    for (std::size_t offset = 0; offset <= text.size();) {
        auto m = file_header_re().search(text, offset);
        if (!m) break;
        std::string path = approval_clean_path(group_text(text, *m, 2));
        if (!path.empty()) {
            kinds.insert(pavo_base::lower(group_text(text, *m, 1)));
            add_unique(header_paths, std::move(path));
        }
        // An empty match would leave the offset where it was and repeat forever, so the search
        // then steps on by one character.
        offset = m->end() > m->begin() ? m->end() : pavo_security::detail::next_char(text, m->end());
    }
    if (!header_paths.empty()) {
        // The verb changes only when all headers agree. A patch with one Add and one Delete has
        // two kinds, meets neither test and stays "修改文件".
        std::string action = "修改文件";
        if (kinds == std::set<std::string>{"delete"}) action = "删除文件";
        if (kinds == std::set<std::string>{"add"}) action = "创建文件";
        const std::string kind = approval_code_kind(header_paths, text);
        const std::size_t n = header_paths.size();
        if (n == 1) {
            if (action == "删除文件") return action + "：" + header_paths[0];
            return action + "：" + header_paths[0] + "\n写入" + kind;
        }
        std::string out = action + "（" + with_count(n) + " 个）\n";
        // At most four paths are listed and the rest are counted: six files give four bullets and
        // "另有 2 个文件".
        for (std::size_t i = 0; i < std::min<std::size_t>(n, 4); ++i) {
            if (i) out += "\n";
            out += "• " + header_paths[i];
        }
        if (n > 4) out += "\n• 另有 " + with_count(n - 4) + " 个文件";
        if (action != "删除文件") out += "\n写入" + kind;
        return out;
    }

    // File paths inside a command.
    std::vector<std::string> paths;
    // The paths are gathered before the command is classified, because both the deletion and the
    // write labels choose their wording by how many distinct ones there are.
    for (std::size_t offset = 0; offset < text.size();) {
        auto m = generic_file_re().search(text, offset);
        if (!m) break;
        add_unique(paths, approval_clean_path(group_text(text, *m, 0)));
        offset = m->end() > m->begin() ? m->end() : pavo_security::detail::next_char(text, m->end());
    }
    const std::string lower = pavo_base::lower(text);
    const std::size_t n = paths.size();

    // Deletion is tested before writing, so a command that does both is announced by its deletion.
    if (lower.find("remove-item") != std::string::npos || deletion_re().matches(text)) {
        if (n == 0) return "删除文件或目录";
        if (n == 1) return "删除文件：" + paths[0];
        return "删除 " + with_count(n) + " 个文件";
    }
    if (auto m = script_re().search(text)) return "运行 Python 脚本：" + approval_clean_path(group_text(text, *m, 1));
    for (const char* marker : {"set-content", "add-content", "out-file", "apply_patch", "new-item", "cat >", ">>"}) {
        if (lower.find(marker) == std::string::npos) continue;
        const std::string kind = approval_code_kind(paths, text);
        if (n == 0) return "写入" + kind;
        if (n == 1) return "写入" + kind + "：" + paths[0];
        return "写入" + kind + "（" + with_count(n) + " 个文件）";
    }
    if (auto m = install_re().search(text)) {
        std::string package;
        const std::string words = group_text(text, *m, 1);
        for (auto word : pavo_base::split_whitespace(words)) {
            if (!package.empty()) package.push_back(' ');
            package += word;
        }
        package = std::string(pavo_base::cp_slice(package, 0, 120));
        // The captured text can be blanks alone, which leaves no package name; the general wording
        // is used then.
        if (!package.empty()) return "安装依赖：" + package;
        return "安装项目依赖";
    }
    if (network_re().matches(text)) return "访问网络资源";
    // Text with more than 220 characters or more than four line breaks gets a general label. Five
    // short lines have four breaks and are still returned as they are.
    if (pavo_base::cp_length(text) > 220 || std::count(text.begin(), text.end(), '\n') > 4) return "运行较长命令";
    return text;
}

// A request that is not a dict gives an empty copy, whose reason becomes the general "执行受保护操作" and
// which gets no detail.
Dict approval_display_request(const Value& request) {
    Dict copy;
    if (const auto* d = request.if_dict())
        for (const auto& [key, value] : *d) copy.set(key, value);
    std::string raw;
    // The first non-empty field supplies the raw text; the order puts a stated reason before the
    // command and the message.
    for (std::string_view key : {"reason", "command", "message"}) {
        raw = text_form(copy.get(key));
        if (!raw.empty()) break;
    }
    raw = std::string(pavo_base::strip(raw));
    const std::string summary = approval_summary(raw);
    copy.set("reason", summary);
    // When the summary is the raw text itself, a detail would show the same words twice, so none
    // is set.
    if (!raw.empty() && raw != summary) {
        // The banner shows the whole command; only one past what its box
        // lays out in a moment is cut, and says so.
        constexpr std::size_t kDetailMaxChars = std::size_t{1} << 18;
        std::string detail(pavo_base::cp_slice(raw, 0, kDetailMaxChars));
        if (pavo_base::cp_length(raw) > kDetailMaxChars) detail += "\n…（详情已截断）";
        copy.set("detail", detail);
    }
    return copy;
}

namespace {
// The meeting point of the waiting worker and the banner's callbacks. approved has a meaning only
// once finished is true, and both are written under the mutex.
struct Decision {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    bool approved = false;
    void resolve(bool yes) {
        {
            std::lock_guard lock(mutex);
            if (finished) return; // the first answer counts
            approved = yes;
            finished = true;
        }
        // Notified after the lock is released, so the woken worker does not at once block on the
        // mutex.
        cv.notify_all();
    }
};
} // namespace

bool request_native_approval(AgentWindow& window, const Value& request, bool auto_approve,
                             const std::function<bool()>& stop_requested) {
    if (auto_approve) return true;
    // Shared ownership, because a stop can end this function while the posted call or the banner
    // still holds callbacks that resolve the decision later.
    auto decision = std::make_shared<Decision>();
    // Held by plain address, so the window must outlive the posted call.
    AgentWindow* win = &window;
    // The caller's request is never changed; the banner gets its own copy.
    auto show = [decision, own = request, win] {
        try {
            const Dict display = approval_display_request(own);
            const auto presented = win->show_permission_banner(
                display, [decision] { decision->resolve(true); }, [decision] { decision->resolve(false); });
            // Callbacks of a request that was not shown will not be pressed; without this answer
            // the worker would wait on.
            if (presented != AgentWindow::Presented::shown) decision->resolve(false);
        } catch (...) {
            pavo_base::drop_error(std::current_exception(),
                                  "a banner that fails declines instead of leaving the agent waiting");
            decision->resolve(false); // a banner that fails declines instead of leaving the agent waiting
        }
    };
    bool posted = false;
    try {
        posted = window.post(std::move(show));
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a request that cannot be shown is declined");
        posted = false;
    }
    // With nothing posted no callback can ever resolve the decision, so waiting would not end.
    if (!posted) return false;
    std::unique_lock lock(decision->mutex);
    while (true) {
        // Wakes at once on an answer, and otherwise every 100 ms so that the stop test gets its
        // turn.
        if (decision->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return decision->finished; })) break;
        if (stop_requested) {
            // stop_requested is the caller's code and may take time or lock things itself; holding
            // the mutex through it would block resolve on the other thread.
            lock.unlock();
            const bool stop = stop_requested();
            lock.lock();
            // An answer that came in while the lock was open takes precedence over a stop seen in
            // the same round.
            if (decision->finished) break;
            if (stop) return false;
        }
    }
    return decision->approved;
}

// ---- banner state ----

std::string PermissionBanner::key_of(const Dict& request) {
    for (std::string_view k : {"id", "kind", "reason"}) {
        std::string v = text_form(request.get(k));
        if (!v.empty()) return v;
    }
    return "permission";
}

AgentWindow::Presented PermissionBanner::present(const Dict& display_request, std::function<void()> on_yes,
                                                 std::function<void()> on_no) {
    const std::string key = key_of(display_request);
    if (visible_ && key == key_) return AgentWindow::Presented::duplicate;
    if (visible_) {
        // The old callback is moved out and the banner marked hidden before it runs, so an
        // answer() made from inside it finds nothing to do.
        auto displaced = std::move(on_no_);
        on_yes_ = nullptr;
        visible_ = false;
        if (displaced) displaced();
    }
    key_ = key;
    request_ = display_request;
    on_yes_ = std::move(on_yes);
    on_no_ = std::move(on_no);
    visible_ = true;
    return AgentWindow::Presented::shown;
}

std::string PermissionBanner::text() const {
    std::string title = text_form(request_.get("title"));
    if (title.empty()) title = "需要确认";
    std::string reason = text_form(request_.get("reason"));
    if (reason.empty()) reason = "当前操作需要你的确认。";
    return title + "\n" + reason;
}

std::string PermissionBanner::detail() const {
    return text_form(request_.get("detail"));
}

// A request without "actions" has buttons; only the exact value "none" removes them.
bool PermissionBanner::has_buttons() const {
    return text_form(request_.get("actions")) != "none";
}

void PermissionBanner::answer(bool yes) {
    if (!visible_) return;
    visible_ = false;
    key_.clear();
    // Both callbacks leave the object before one of them runs. A callback that presents a new
    // request therefore does not have its callbacks cleared afterwards.
    auto yes_fn = std::move(on_yes_);
    auto no_fn = std::move(on_no_);
    on_yes_ = nullptr;
    on_no_ = nullptr;
    if (yes ? yes_fn : no_fn) (yes ? yes_fn : no_fn)();
}

bool decide_agent_permission(ConversationApp& app, const Value& request, std::string_view access_mode,
                             const OneShotFlag* abort_event) {
    if (access_mode == "完全控制") return true;
    std::function<bool()> stop_check;
    if (abort_event) stop_check = [abort_event] { return abort_event->is_set(); };
    // The local shared pointer keeps the manager alive for as long as the approval blocks. Without
    // a manager there is nobody to ask and the request is declined.
    std::shared_ptr<AgentRuntimeManager> manager = app.agent_runtime();
    return manager ? request_native_approval(manager->window(), request, false, stop_check) : false;
}

} // namespace pavo_runtime::core
