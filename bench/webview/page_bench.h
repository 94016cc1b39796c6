// What the benches of the conversation page in the real helper set up alike:
// a display of their own, where the build put the helper and the page's
// assets, the page as a view with a media server loads it, long answers of
// Markdown and the figures the page reports. The benches' code stands in
// this namespace, so the names below are theirs too.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "pavo_base/value.h"
#include "pavo_ui/web_view/media_server.h"
#include "pavo_ui/web_view/page_document.h"
#include "testing/xvfb.h"

namespace bench_webview {

namespace fs = std::filesystem;
namespace mc = pavo_ui::web_view;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using Clock = std::chrono::steady_clock;

// An Xvfb display of its own (DISPLAY names it for the helpers started),
// and the build's folders of programs and of the page's assets.
class PageBench {
public:
    PageBench() : display_(true) {
        ::setenv("DISPLAY", display_.display().c_str(), 1);
        bin_ = fs::canonical("/proc/self/exe").parent_path() / ".." / ".." / "bin";
        assets_ = bin_ / "pavo_ui" / "web_markdown_assets";
    }
    // Whether the page's npm assets are installed; when they are not, says
    // that the bench `name` is skipped.
    bool runnable(const char* name) const {
        if (fs::exists(assets_ / "marked.umd.js")) return true;
        std::printf("%s: skipped (the page's npm assets are not installed)\n", name);
        return false;
    }
    const fs::path& bin() const { return bin_; }
    const fs::path& assets() const { return assets_; }

private:
    testing_support::XvfbDisplay display_;
    fs::path bin_, assets_;
};

// The page as a view loads it whose media server is `server`: `probe` first
// in its head, the server's address prefix in its "pavo-media" meta.
inline std::string page_with_media(const fs::path& assets, const char* probe, const mc::LocalMediaServer& server) {
    std::string page = mc::page_html_with_head(assets, probe);
    const std::string empty = "name=\"pavo-media\" content=\"\"";
    page.replace(page.find(empty), empty.size(),
                 "name=\"pavo-media\" content=\"http://127.0.0.1:" + std::to_string(server.port()) + "/" +
                     server.token() + "/\"");
    return page;
}

// The opening of one section, numbered `i`, of the answers below: a heading,
// a paragraph of mixed scripts with inline styles and a link, and a list up
// to its second item's number, which the section goes on with.
inline std::string section_opening(int i) {
    const std::string n = std::to_string(i);
    return "## 第 " + n + " 节\n\n这是一段**粗体**文字，含有 `code span` 和 [链接](https://example.com/" + n +
           ")，还有更多的普通文字用来填充。Plain English words follow here.\n\n- 列表项 " + n +
           ".1 带 *斜体*\n- 列表项 " + n;
}

// An answer of at least `bytes`: `block(0)`, `block(1)`, ... up to that size,
// then the line the page's probe waits for, "END-OF-ANSWER".
inline std::string answer_of(std::size_t bytes, const std::function<std::string(int)>& block) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += block(i);
    return text + "END-OF-ANSWER\n";
}

// The figure under `key` of a page's report; 0 when it gave none.
inline double num(const Dict& d, const char* key) {
    const Value v = d.get(key);
    return v.is_number() ? v.as_double() : 0.0;
}

} // namespace bench_webview
