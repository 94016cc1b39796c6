// Using the Markdown view with the mouse (xdotool) and loading its pictures from
// a loopback server and from files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <Magick++.h>
#include <filesystem>
#include <fstream>

#include "ctk_markdown/ctk_markdown.h"
#include "ctk_markdown/picture.h"
#include "md_fixture.h"
#include "testing/http_server.h"
#include "testing/loopback_peer.h"
#include "testing/temp_env.h"

namespace {

using ctk_markdown::CTkMarkdown;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

// The result is raw PNG data that contains zero bytes, so it is built from pointer and length, and
// a file made from it must be opened in binary mode. Encoding happens in memory, which lets a test
// choose the exact pixel size that it later checks after reduction.
std::string png_bytes(int w, int h) {
    Magick::InitializeMagick(nullptr);
    Magick::Image img(Magick::Geometry(static_cast<size_t>(w), static_cast<size_t>(h)), Magick::Color("#3366cc"));
    img.magick("PNG");
    Magick::Blob blob;
    img.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

class Interact : public MdTest {
protected:
    // Screen position of a text index of the view.
    std::pair<int, int> screen_of(const std::string& tb, const std::string& index) {
        // Tk's bbox answers with an empty list for an index that is not displayed, and box.at(0)
        // would then throw. Scrolling first and letting Tk settle gives the index a box.
        tk::call({tb, "see", index});
        settle();
        auto box = tk::call({tb, "bbox", index}).list();
        // bbox counts from the widget's corner while xdotool needs screen coordinates, so the
        // widget's root position is added. The extra 2 pixels move the point off the character's
        // edge: root x 10 and box x 5 give 17.
        int x = static_cast<int>(tk::call({"winfo", "rootx", tb}).to_int() + box.at(0).to_int() + 2);
        int y = static_cast<int>(tk::call({"winfo", "rooty", tb}).to_int() + box.at(1).to_int() + 2);
        return {x, y};
    }
    // Each run() pumps Tk until xdotool exits and then settles, so the click's bindings have
    // normally run by the time this returns and callers can check the result at once.
    void click_at(int x, int y) {
        run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
        run({"xdotool", "click", "1"});
    }
};

TEST_F(Interact, AFragmentLinkScrollsToItsHeadingAndWebLinksGoToTheOpener) {
    std::vector<std::string> opened;
    // The opener is global and holds a reference to the local vector, so it has to be reset before
    // the test ends; otherwise a later click would write to a vector that is gone.
    ctk_markdown::set_url_opener([&](const std::string& url) { opened.push_back(url); });
    std::string doc = "[Go to end](#the-end) and [site](https://example.test/a b)\n";
    for (int i = 0; i < 120; ++i) doc += "filler line " + std::to_string(i) + "\n";
    doc += "## The End\nlast";
    auto view = CTkMarkdown::create(root_, doc, {{"height", 300}});
    view->pack({{"fill", "both"}, {"expand", true}});
    settle(200);
    const std::string tb = view->textbox_path();
    // The filler pushes the heading below the 300-high view. An empty bbox here proves it starts
    // out of sight, without which the check after the click would mean nothing.
    EXPECT_EQ(tk::call({tb, "bbox", view->_anchors.at("the-end")}).str(), "");
    auto [lx, ly] = screen_of(tb, "1.1");
    run({"xdotool", "mousemove", std::to_string(lx), std::to_string(ly)});
    EXPECT_EQ(tk::call({tb, "cget", "-cursor"}).str(), "hand2");
    run({"xdotool", "click", "1"});
    settle(100);
    EXPECT_NE(tk::call({tb, "bbox", view->_anchors.at("the-end")}).str(), "") << "heading not scrolled into view";

    tk::call({tb, "see", "1.0"});
    settle();
    // A tag with one range yields two indices, start and end. The first is where the second link's
    // text begins, and the assertion guards that access.
    auto ranges = tk::call({tb, "tag", "ranges", "_lnk_1"}).str_list();
    ASSERT_EQ(ranges.size(), 2u);
    auto [sx, sy] = screen_of(tb, ranges[0]);
    click_at(sx, sy);
    // Comparing the whole list also shows that the earlier click on the fragment link never
    // reached the opener, and that the space in the address arrives unchanged.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.test/a b"}));
    ctk_markdown::set_url_opener(nullptr);
}

TEST_F(Interact, TheCopyButtonFillsTheClipboardAndComesBack) {
    auto view = CTkMarkdown::create(root_, "```python\nprint('-n x')\n```", {{"height", 300}});
    view->pack({{"fill", "both"}, {"expand", true}});
    settle(200);
    ASSERT_EQ(view->code_blocks().size(), 1u);
    const std::string button = view->code_blocks()[0].button;
    EXPECT_EQ(tk::call({button, "cget", "-text"}).str(), "\u2398 Copiar");
    int x = static_cast<int>(tk::call({"winfo", "rootx", button}).to_int() + 5);
    int y = static_cast<int>(tk::call({"winfo", "rooty", button}).to_int() + 5);
    click_at(x, y);
    // The label changes back by itself after a while, so this check has to come straight after the
    // click.
    EXPECT_EQ(tk::call({button, "cget", "-text"}).str(), "\u2713 Copiado!");
    // This process owns the clipboard after the click, so Tk must answer xclip's request while
    // xclip runs. run() pumps events for that reason; a plain blocking wait would leave both sides
    // waiting.
    EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-o"}), "print('-n x')");
    EXPECT_TRUE(pump_until([&] { return tk::call({button, "cget", "-text"}).str() == "\u2398 Copiar"; }));
    EXPECT_EQ(tk::call({button, "cget", "-background"}).str(), "#e9ecef");
}

TEST_F(Interact, WheelOverATableScrollsTheDocument) {
    std::string doc = "| a | b |\n|---|---|\n| 1 | 2 |\n";
    for (int i = 0; i < 80; ++i) doc += "line " + std::to_string(i) + "\n";
    auto view = CTkMarkdown::create(root_, doc, {{"height", 300}});
    view->pack({{"fill", "both"}, {"expand", true}});
    settle(200);
    // Cells are stored row by row with the header first: 0 and 1 are "a" and "b", so 2 is the body
    // cell "1".
    const auto& cell = view->label_tables().at(0).cells.at(2).first;
    int x = static_cast<int>(tk::call({"winfo", "rootx", cell}).to_int() + 5);
    int y = static_cast<int>(tk::call({"winfo", "rooty", cell}).to_int() + 5);
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    std::string before = tk::call({view->textbox_path(), "yview"}).str();
    // X11 reports a wheel step down as button 5. The view is still at its top, so down is the only
    // direction that can change yview.
    run({"xdotool", "click", "5"});
    EXPECT_NE(tk::call({view->textbox_path(), "yview"}).str(), before);
}

class Pictures : public MdTest {};

TEST_F(Pictures, WebPicturesAreReducedOrReplacedByThePlaceholder) {
    HttpServer server;
    server.on("GET", "/big.png", ScriptedResponse::text(200, png_bytes(1600, 1200), "image/png"));
    server.on("GET", "/tall.png", ScriptedResponse::text(200, png_bytes(400, 1200), "image/png"));
    server.on("GET", "/small.png", ScriptedResponse::text(200, png_bytes(300, 200), "image/png"));
    server.on("GET", "/page.png", ScriptedResponse::text(200, "<html>not a picture</html>", "text/html"));
    server.on("GET", "/huge.png", ScriptedResponse::text(200, std::string(21u << 20, 'x'), "image/png"));
    server.on("GET", "/svg", ScriptedResponse::text(200, "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"));
    auto view = CTkMarkdown::create(root_);
    // Set before any picture is named, since set_markdown starts the fetching. The last address in
    // the document gives no port, which for http means 80 and not the server's port.
    view->picture_reach.may_connect = testing_support::only_loopback_port(server.port());
    const std::string doc = "![a](" + server.url("/big.png") + ") ![b](" + server.url("/tall.png") + ") ![c](" +
                            server.url("/small.png") + ")\n![gone](" + server.url("/missing.png") + ") ![html](" +
                            server.url("/page.png") + ") ![huge](" + server.url("/huge.png") + ") ![svg](" +
                            server.url("/svg") + ") ![up](HTTP://127.0.0.1/x.png)";
    view->set_markdown(doc);
    // Of eight pictures three succeed. The assertion stops the test before the indexing below
    // could run past the end.
    ASSERT_EQ(view->_images.size(), 3u);
    EXPECT_EQ(std::make_pair(view->_images[0]->width(), view->_images[0]->height()), std::make_pair(800, 600));
    // Height is the tighter bound here: 600/1200 gives 0.5, so 400 wide becomes 200. The picture
    // before it halves on both sides, and the one after already fits.
    EXPECT_EQ(std::make_pair(view->_images[1]->width(), view->_images[1]->height()), std::make_pair(200, 600));
    EXPECT_EQ(std::make_pair(view->_images[2]->width(), view->_images[2]->height()), std::make_pair(300, 200));
    EXPECT_EQ(
        runs(view->textbox_path()),
        "[win] [win] [win]\n<italic>\U0001F5BC\uFE0F [gone]</> <italic>\U0001F5BC\uFE0F [html]</> "
        "<italic>\U0001F5BC\uFE0F [huge]</> <italic>\U0001F5BC\uFE0F [svg]</> <italic>\U0001F5BC\uFE0F [up]</>\n");
    // A re-render (as while an answer streams) reuses the pictures it already has.
    std::size_t requests = server.request_count();
    view->set_markdown(doc + "\nmore");
    // An equal count covers the failed addresses too: the missing picture is not asked for again
    // either.
    EXPECT_EQ(server.request_count(), requests);
    EXPECT_EQ(view->_images.size(), 3u);
}

TEST_F(Pictures, AStalledServerAndSpecialFilesGiveThePlaceholderWithinTheLimits) {
    HttpServer server;
    server.on("GET", "/stall.png", ScriptedResponse::stall());
    testing_support::TempDir dir;
    auto fifo = dir.path() / "pipe.png";
    // An ordinary open of a pipe for reading blocks until a writer appears, and none ever does
    // here, so a fetch that waited on it would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto svg = dir.path() / "x.png";
    // The temporary stream closes at the end of the statement, so the content is on disk before it
    // is fetched.
    std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg'><image href='url:https://x'/></svg>";
    auto good = dir.path() / "good.png";
    std::ofstream(good, std::ios::binary) << png_bytes(1000, 500);
    ctk_markdown::PictureLimits quick;
    // The stalled request ends only by running out of time, so a short limit keeps this direct
    // call quick.
    quick.total_timeout_ms = 1500;
    EXPECT_FALSE(
        ctk_markdown::fetch_picture_bytes(server.url("/stall.png"), quick,
                                          {.protocols = "http,https",
                                           .ca_file = {},
                                           .connect_to = {},
                                           .resolve = {},
                                           .may_connect = testing_support::only_loopback_port(server.port())}));
    EXPECT_FALSE(ctk_markdown::fetch_picture_bytes(fifo.string()));
    // This device never reaches an end of file, so reading until the end would not finish.
    EXPECT_FALSE(ctk_markdown::fetch_picture_bytes("/dev/zero"));
    EXPECT_FALSE(ctk_markdown::fetch_picture_bytes(dir.path().string()));
    auto svg_bytes = ctk_markdown::fetch_picture_bytes(svg.string());
    ASSERT_TRUE(svg_bytes);
    // The fetch succeeds and the refusal comes from decoding: the .png name does not make SVG
    // content acceptable.
    EXPECT_FALSE(ctk_markdown::decode_picture(*svg_bytes, 800, 600));

    auto view = CTkMarkdown::create(root_);
    view->picture_reach.may_connect = testing_support::only_loopback_port(server.port());
    view->set_markdown("![s](" + server.url("/stall.png") + ") ![p](" + fifo.string() + ") ![z](/dev/zero) ![ok](" +
                       good.string() + ")");
    ASSERT_EQ(view->_images.size(), 1u);
    // Width decides: 800/1000 is 0.8, and 500 times 0.8 gives the height of 400.
    EXPECT_EQ(view->_images[0]->width(), 800);
    EXPECT_EQ(view->_images[0]->height(), 400);
    EXPECT_EQ(runs(view->textbox_path()), "<italic>\U0001F5BC\uFE0F [s]</> <italic>\U0001F5BC\uFE0F [p]</> "
                                          "<italic>\U0001F5BC\uFE0F [z]</> [win]\n");
}

TEST(PictureSize, ReductionKeepsTheAspectAndNeverEnlarges) {
    using ctk_markdown::fitted_size;
    EXPECT_EQ(fitted_size(1600, 1200, 800, 600), std::make_pair(800, 600));
    EXPECT_EQ(fitted_size(1000, 500, 800, 600), std::make_pair(800, 400));
    // The smaller of the two ratios applies: 800/400 is 2 and 600/1200 is 0.5, so both sides are
    // halved. For 300 by 200 both ratios exceed 1 and the size stays.
    EXPECT_EQ(fitted_size(400, 1200, 800, 600), std::make_pair(200, 600));
    EXPECT_EQ(fitted_size(800, 600, 800, 600), std::make_pair(800, 600));
    EXPECT_EQ(fitted_size(300, 200, 800, 600), std::make_pair(300, 200));
    EXPECT_EQ(ctk_markdown::sniff_raster_format("GIF89a..."), "GIF");
    // The format is read from the leading bytes, and an empty string means that they match no
    // accepted raster format.
    EXPECT_EQ(ctk_markdown::sniff_raster_format("%!PS-Adobe"), "");
}

} // namespace
