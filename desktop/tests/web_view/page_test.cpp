// What the page is given: the assembled document (inlined assets, head
// injection, the policy's script hashes), page records and the assistant
// filters with their token counts.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pavo_ui/web_view/codec.h"
#include "pavo_ui/web_view/content_filter.h"
#include "pavo_ui/web_view/media_server.h"
#include "pavo_ui/web_view/page_document.h"
#include "pavo_ui/web_view/page_records.h"
#include "pavo_ui/web_view/view.h"
#include "testing/png_bytes.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
namespace mc = pavo_ui::web_view;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// Checks what the page receives at each stage, from template and asset files through message
// records down to the encoders and number readers. The document tests share a fixture that fills a
// temporary asset directory afresh for each test. The record tests build a context from a media
// server, a callback that supplies event rows and a media map, then serialize messages seeded as
// maps. Serializing also fills that map and registers pictures with the server, so the addresses
// in a record go with that server's port and token. The writer here replaces a whole file in
// binary mode, which lets a carriage return reach the code unchanged.
void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The page record of a message seeded as a map.
Dict serialize(const Dict& message, std::int64_t index, mc::RecordContext& context) {
    return mc::serialize_message(pavo_state::MessageRef(message), index, context);
}

// The file contents are picked to strain the inlining: a style end inside the sheet, script ends
// in both cases inside a script, and a CRLF line end.
class PageDocument : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    void SetUp() override {
        write(dir.path() / "github-dark.min.css", "a{}</style>");
        write(dir.path() / "marked.umd.js", "var m='</script>';var u='</SCRIPT>';");
        write(dir.path() / "purify.min.js", "var p=1;");
        write(dir.path() / "highlight.min.js", "var h=1;\r\n");
    }
};

TEST_F(PageDocument, InlinesEveryMarkerAndEscapesScriptEnds) {
    // The style sheet is named twice to show that each marker is replaced, not just the first.
    const std::string doc =
        R"(<link rel="stylesheet" href="github-dark.min.css"><link rel="stylesheet" href="github-dark.min.css">)"
        R"(<script src="marked.umd.js"></script><script src="highlight.min.js"></script>)";
    const std::string out = mc::inline_page_assets(doc, dir.path());
    // Inside a JavaScript string "<\/script>" means the same as "</script>", but the HTML parser
    // no longer ends the element there. The escape matches either case and keeps the letters as
    // written. The style sheet's text goes in as it is, and the CRLF comes out as a single
    // newline.
    EXPECT_EQ(out, "<style>a{}</style></style><style>a{}</style></style>"
                   "<script>var m='<\\/script>';var u='<\\/SCRIPT>';</script><script>var h=1;\n</script>");
    // The document does not name purify.min.js, yet its absence throws: this library must be
    // present even where no marker asks for it.
    fs::remove(dir.path() / "purify.min.js");
    EXPECT_THROW(mc::inline_page_assets(doc, dir.path()), fs::filesystem_error);
}

// The page's own style sheet and scripts stand inline where the template
// names them, each script in the policy; one the template does not name
// need not exist.
TEST_F(PageDocument, InlinesThePagesOwnFilesWhereTheTemplateNamesThem) {
    write(dir.path() / "marked_chat.css", "p{}");
    write(dir.path() / "marked_chat_bridge.js", "post('</script>');");
    const std::string doc = R"(<link rel="stylesheet" href="marked_chat.css"><script src="marked.umd.js"></script>)"
                            R"(<script src="marked_chat_bridge.js"></script>)";
    EXPECT_EQ(mc::inline_page_assets(doc, dir.path()),
              "<style>p{}</style><script>var m='<\\/script>';var u='<\\/SCRIPT>';</script>"
              "<script>post('<\\/script>');</script>");
    // page_html reads its template from this file name in the asset directory.
    write(dir.path() / "marked_chat.html", "<html><head></head><body>" + doc + "</body></html>");
    const std::string page = mc::page_html(dir.path());
    std::size_t hashes = 0;
    // Starting again one character past the last match counts each hash source once.
    for (std::size_t at = page.find("'sha256-"); at != std::string::npos; at = page.find("'sha256-", at + 1)) ++hashes;
    // The style sheet adds no sha256 source, so two scripts give two.
    EXPECT_EQ(hashes, 2u) << "the parser's and the page's own script";
    fs::remove(dir.path() / "marked_chat_bridge.js");
    // Asks inline_page_assets directly, because page_html would hand back the page it has already
    // built for this directory.
    EXPECT_THROW(mc::inline_page_assets(doc, dir.path()), fs::filesystem_error);
}

TEST_F(PageDocument, InjectsBeforeTheLastClosingHead) {
    // With nothing to inject the document comes back unchanged, without even the newline that
    // otherwise follows the injected text.
    EXPECT_EQ(mc::inject_before_closing_head("<head></head>", ""), "<head></head>");
    // The search takes the last closing tag, matches it in either case and keeps its spelling.
    EXPECT_EQ(mc::inject_before_closing_head("<head></head><HEAD></HEAD>", "<m>"), "<head></head><HEAD><m>\n</HEAD>");
    // A document with no closing head gets the text at its very front.
    EXPECT_EQ(mc::inject_before_closing_head("<p>", "<m>"), "<m>\n<p>");
}

// Adds one condition at a time, so each refusal has a single cause. The first check uses
// /bin/true, a helper that can run, to leave the template as the only thing absent.
TEST_F(PageDocument, AViewCanBeBuiltOnlyWithTheTemplateAndARunnableHelper) {
    const fs::path helper = dir.path() / "pavo-webview";
    EXPECT_FALSE(mc::marked_runtime_available(dir.path(), "/bin/true")); // no template
    write(dir.path() / "marked_chat.html", "<html></html>");
    EXPECT_FALSE(mc::marked_runtime_available(dir.path(), helper)); // no helper
    write(helper, "#!/bin/sh\n");
    EXPECT_FALSE(mc::marked_runtime_available(dir.path(), helper)); // not runnable
    // Adding the bit keeps the read and write permissions the file already has.
    fs::permissions(helper, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_TRUE(mc::marked_runtime_available(dir.path(), helper));
}

TEST_F(PageDocument, IsBuiltOnceWithAPolicyOfItsScriptsHashes) {
    // One script comes from an asset and one is written in the template, so the hashes must be
    // taken after inlining and cover both kinds.
    write(dir.path() / "marked_chat.html",
          "<html><head></head><body><script src=\"purify.min.js\"></script><script>go()</script></body></html>");
    const std::string page = mc::page_html(dir.path());
    EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
    // One hash for each inline script: the sanitiser and the page's own.
    std::size_t hashes = 0;
    for (std::size_t at = page.find("'sha256-"); at != std::string::npos; at = page.find("'sha256-", at + 1)) ++hashes;
    EXPECT_EQ(hashes, 2u);
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
    // Without a connect-src the policy falls back to default-src 'none', so the page's scripts can
    // open no connection of their own.
    EXPECT_EQ(page.find("connect-src"), std::string::npos);
    EXPECT_NE(page.find("; worker-src blob:;"), std::string::npos) << "the parsing workers, and only from blob:";
    EXPECT_EQ(page.find("127.0.0.1"), std::string::npos) << "no media server named";
    // A view's page lets in its own media server and no other loopback port.
    const std::string view_page = mc::page_html_for_media(dir.path(), 40123, "tok");
    // Pictures of the web come through that server: the page itself reaches no https address.
    EXPECT_NE(view_page.find("img-src http://127.0.0.1:40123 data: file:;"), std::string::npos) << view_page;
    // Looks through the whole page, not only the policy, so an https address anywhere in the
    // template or the assets would fail here too.
    EXPECT_EQ(view_page.find("https:"), std::string::npos);
    EXPECT_NE(view_page.find("media-src http://127.0.0.1:40123 data: file:;"), std::string::npos);
    // The meta element tells the page's scripts the address prefix, made of port and token, under
    // which the media server answers.
    EXPECT_NE(view_page.find(R"(<meta name="pavo-media" content="http://127.0.0.1:40123/tok/">)"), std::string::npos);
    EXPECT_EQ(view_page.find("127.0.0.1:*"), std::string::npos);
    write(dir.path() / "marked_chat.html", "changed");
    // The template on disk has changed but the page has not: page_html keeps the first page it
    // built for a directory. A test that needs another template must use another directory.
    EXPECT_EQ(mc::page_html(dir.path()), page);
    // Extra head text gives a page of its own, so the kept page is not handed out in its place.
    EXPECT_NE(mc::page_html_with_head(dir.path(), "<x>"), page);
}

TEST(AssistantContent, HidesTheCodexConsoleFraming) {
    // Shown when the console framing is recognised but no answer can be found in it, or only blank
    // lines.
    const std::string fallback = "Codex 执行完成，但没有输出内容。";
    struct Case {
        std::string in, out;
    };
    // Only text with the "OpenAI Codex" header is unwrapped; "session id" and "workdir" lines
    // alone do not count, and plain text changes only in its line ends. The answer follows the
    // last line that reads "codex", trimmed and in any case, so " Codex " restarts it and "second"
    // wins over "first". A "user" line ends it, as does "tokens used" with the count on the next
    // line. "codex: not a marker" and "tokens used 5" are ordinary text. Of the log lines, the
    // ERROR and the OutputTextDelta ones are dropped and the WARN one stays.
    const std::vector<Case> cases{
        {"", ""},
        {"\n plain answer  \r\n", "\n plain answer  \n"},
        {"session id: 1\nworkdir: /w\n", "session id: 1\nworkdir: /w\n"},
        {"OpenAI Codex v1\nno marker", fallback},
        {"OpenAI Codex v0.1\nsession id: x\nworkdir: /w\nprovider: p\nuser\nhi\ncodex\n  The answer\n  more  \ntokens "
         "used\n12",
         "The answer\n  more"},
        {"OpenAI Codex v1\ncodex\nfirst\n Codex \nsecond\nUSER\nthird", "second"},
        {"OpenAI Codex v1\ncodex\ncodex: not a marker\ntokens used 5", "codex: not a marker\ntokens used 5"},
        {"OpenAI Codex v1\ncodex\nx OutputTextDelta without active item\n2026-01-01T10:00:00Z ERROR codex_core::x "
         "boom\n"
         "2026-01-01T10:00:00Z WARN codex_core::x kept",
         "2026-01-01T10:00:00Z WARN codex_core::x kept"},
        {"OpenAI Codex v1\ncodex\n   \n", fallback},
    };
    for (const Case& c : cases) EXPECT_EQ(mc::visible_assistant_content(c.in), c.out) << c.in;
    EXPECT_EQ(mc::visible_assistant_content(""), "");
}

TEST(AssistantContent, LeavesStreamedCommentaryToTheEventRows) {
    // None of these rows counts as commentary: a bare string, a type in the wrong case and a row
    // without a type. The answer therefore stays in the content.
    List rows{Value("x"), Dict{{"type", "AgentMessage"}}, Dict{{"text", "t"}}};
    EXPECT_EQ(mc::content_outside_event_timeline("answer", rows), "answer");
    // A single row of the exact type empties the content, since the page would otherwise show the
    // same text twice.
    rows.push_back(Dict{{"type", "agentMessage"}});
    EXPECT_EQ(mc::content_outside_event_timeline("answer", rows), "");
    EXPECT_EQ(mc::content_outside_event_timeline("", List{}), "");
}

// The keys are tried in the order token_usage, tokens_used, tokens, and the message text comes
// last. Null, an empty string or a map without a readable count passes on to the next, while 0 and
// an empty map settle the matter with "0".
TEST(AssistantContent, FindsTheTokenCount) {
    struct Case {
        Dict message;
        std::string content, out;
    };
    // In a map the total wins, so 900 is shown and the input of 5 ignored. Otherwise input and
    // output are added: an input_tokens of 0 gives way to prompt_tokens, and 120 + 30 makes 150.
    // "1,000" cannot be read as a number but "1_000" can, and true counts as 1, which makes 1001.
    const std::vector<Case> cases{
        {Dict{{"token_usage", Dict{{"total_tokens", 900}, {"input_tokens", 5}}}}, "", "900"},
        {Dict{{"token_usage", Dict{{"input_tokens", 0}, {"prompt_tokens", 120}, {"output_tokens", 30}}}}, "", "150"},
        // A map with no count it can read gives way to the next key, and
        // with none left to the count the text names.
        {Dict{{"token_usage", Dict{{"input_tokens", "1,000"}}}}, "tokens used 4", "4"},
        {Dict{{"token_usage", Dict{{"input_tokens", "1,000"}}}, {"tokens_used", " 31 "}, {"tokens", 12}},
         "tokens used 4", "31"},
        {Dict{{"token_usage", Dict{{"input_tokens", "1,000"}}}, {"tokens", 12}}, "tokens used 4", "12"},
        {Dict{{"token_usage", ""}, {"tokens_used", Dict{{"input_tokens", "x"}}}, {"tokens", Dict{{"total", 8}}}}, "",
         "8"},
        {Dict{{"token_usage", Dict{}}}, "", "0"},
        {Dict{{"token_usage", Value()}, {"tokens_used", "  77 "}}, "", "77"},
        {Dict{{"token_usage", 0}}, "", "0"},
        {Dict{{"token_usage", Dict{{"input_tokens", "1_000"}, {"output_tokens", true}}}}, "", "1001"},
        // Digits of other scripts count by their value: Devanagari 12, mathematical bold 34.
        {Dict{{"token_usage", Dict{{"input_tokens", "\u0967\u0968"}, {"output_tokens", "\U0001D7D1\U0001D7D2"}}}}, "",
         "46"},
        {Dict{}, "done\ntokens used\n12,345", "12,345"},
        {Dict{},
         "tokens used: 7 then TOKENS USED\xef\xbc\x9a"
         "9",
         "9"},
        {Dict{}, "mytokens used 5", ""},
        {Dict{}, "", ""},
    };
    // In the text the last mention wins, so 9 is shown and not 7. The phrase must begin a word,
    // which rules out "mytokens used 5", and the count keeps its comma, as in "12,345".
    for (const Case& c : cases)
        EXPECT_EQ(mc::message_tokens(pavo_state::MessageRef(c.message), c.content), c.out) << c.content;
}

TEST(PageRecords, TurnsAMessageIntoItsRecord) {
    testing_support::TempDir dir;
    write(dir.path() / "clip.mp4", "12345");
    write(dir.path() / "thumb.png", "p");
    mc::LocalMediaServer server;
    // Only a message marked as running gets a row from this callback.
    mc::EventRows events = [](pavo_state::MessageRef m) {
        return m.has(&pavo_state::Message::_running) ? List{Dict{{"type", "note"}}} : List();
    };
    std::map<std::string, std::vector<pavo_state::MediaItemRef>> media;
    // The context works on this media map itself: serializing a message stores its kept items
    // there under the record's id, as checked further down.
    mc::RecordContext context{server, events, media};
    // A local video without a poster of its own shows none.
    write(dir.path() / "bare.mp4", "v");
    Dict bare = serialize(
        Dict{{"media", List{Dict{{"type", "video"}, {"local_path", (dir.path() / "bare.mp4").string()}}}}}, 0, context);
    EXPECT_EQ(pavo_base::to_str(bare.get("media").as_list()[0].get("poster")), "");
    // The message has no message_id, and its fields are untidy on purpose: a role in capitals,
    // numbers as padded strings, and a media list with entries that must be dropped.
    Dict msg{
        {"role", "USER"},
        {"content", "hi"},
        {"ts", " 12.5 "},
        {"media",
         List{Value("x"),
              Dict{{"type", "Video"},
                   {"local_path", (dir.path() / "clip.mp4").string()},
                   {"poster_path", (dir.path() / "gone.png").string()},
                   {"thumbnail_path", (dir.path() / "thumb.png").string()},
                   {"duration_ms", "1500.9"}},
              Dict{{"type", "image"}, {"local_path", "  "}, {"path", "/etc/hostname"}, {"url", " https://x/y.png "}},
              Dict{{"type", "sound"}}}}};
    Dict r = serialize(msg, 3, context);
    // Without a message_id the id is made from the index passed in, here 3.
    EXPECT_EQ(pavo_base::to_str(r.get("id")), "runtime-message-3");
    EXPECT_EQ(pavo_base::to_str(r.get("role")), "user");
    EXPECT_DOUBLE_EQ(r.get("ts").as_double(), 12.5);
    // The comparison covers the order of the keys as well as their names, so a new or moved field
    // in the record has to be changed here too.
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"id", "role", "content", "ts", "running", "events", "approval",
                                                  "tokens", "media", "pictures"}));
    List entries = r.get("media").as_list();
    // Two of four entries remain: the bare string and the type "sound" are dropped, while "Video"
    // is accepted despite its capital.
    ASSERT_EQ(entries.size(), 2u);
    Dict video = entries[0].as_dict();
    EXPECT_EQ(video.keys(), (std::vector<std::string>{"type", "location", "poster", "title", "messageId", "index",
                                                      "durationMs", "size", "local"}));
    EXPECT_TRUE(pavo_base::to_str(video.get("location")).starts_with("http://127.0.0.1:"));
    // The poster_path names a file that does not exist, so the thumbnail_path is used.
    EXPECT_TRUE(pavo_base::to_str(video.get("poster")).ends_with("/thumb.png"));
    // An item without a title is given its type as one.
    EXPECT_EQ(pavo_base::to_str(video.get("title")), "video");
    // The fraction is cut off, not rounded: "1500.9" gives 1500.
    EXPECT_EQ(video.get("durationMs").as_int(), 1500);
    // The size is that of the file on disk, whose content "12345" has five bytes.
    EXPECT_EQ(video.get("size").as_int(), 5);
    EXPECT_TRUE(video.get("local").as_bool());
    Dict image = entries[1].as_dict();
    // A blank local_path counts as absent and the "path" key is not used, so the item is shown
    // from its url, with the spaces trimmed.
    EXPECT_EQ(pavo_base::to_str(image.get("location")), "https://x/y.png");
    EXPECT_FALSE(image.get("local").as_bool());
    // The index counts the kept items. The image is third in the message's list but second among
    // those kept, hence 1, which is also its place in the media map's entry.
    EXPECT_EQ(image.get("index").as_int(), 1);
    EXPECT_EQ(media["runtime-message-3"].size(), 2u);
    // The media item's web picture is announced to the media server.
    EXPECT_EQ(r.get("pictures").as_dict().keys(), std::vector<std::string>{"https://x/y.png"});

    Dict running{{"message_id", "a1"},
                 {"role", " user"},
                 {"content", "x"},
                 {"_running", true},
                 {"native_approval", Dict{{"id", "r"}}},
                 {"token_usage", 5}};
    Dict rr = serialize(running, 0, context);
    // The role is lower-cased but not trimmed, so " user" is not recognised and falls back to
    // "assistant".
    EXPECT_EQ(pavo_base::to_str(rr.get("role")), "assistant");
    // The message does carry a token_usage of 5, but no count is shown while it is still running.
    EXPECT_EQ(pavo_base::to_str(rr.get("tokens")), "");
    EXPECT_TRUE(rr.get("approval").is_dict());
    // Taking away this one key turns both results round: the approval disappears, as it is offered
    // only during a run, and the token count appears.
    running.erase("_running");
    Dict done = serialize(running, 0, context);
    EXPECT_TRUE(done.get("approval").is_null());
    EXPECT_EQ(pavo_base::to_str(done.get("tokens")), "5");
}

TEST(Codec, DigestsAndEncodesAsTheStandardsSay) {
    struct Case {
        std::string in, hex;
    };
    // The lengths test the padding of SHA-256, which works in blocks of 64 bytes. The 56-byte text
    // leaves no room for the length field in its first block, 64 bytes fill a block exactly, and a
    // million bytes run through many blocks.
    for (const Case& c : std::vector<Case>{
             {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
             {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
             {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
             {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
             {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}})
        EXPECT_EQ(mc::sha256_hex(c.in), c.hex) << c.in.size();
    EXPECT_EQ(mc::base64("ab"), "YWI=");
    // These two bytes encode to the two characters in which the alphabets differ. The URL form
    // writes "-" and "_" for "+" and "/" and leaves out the "=" padding.
    EXPECT_EQ(mc::base64(std::string("\xfb\xff", 2)), "+/8=");
    EXPECT_EQ(mc::base64url(std::string("\xfb\xff", 2)), "-_8");
    // 20 bytes are 160 bits; at 6 bits a character that takes 27 characters without padding.
    EXPECT_EQ(mc::base64url(mc::random_bytes(20)).size(), 27u);
}

TEST(PageRecords, AnnouncesTheWebPicturesAMessageNames) {
    mc::LocalMediaServer server;
    // Only the message with the id "e" has event rows, so the first record takes its pictures from
    // its content and the second from its row.
    mc::EventRows events = [](pavo_state::MessageRef m) {
        if (m.text(&pavo_state::Message::message_id) != "e") return List();
        return List{Dict{{"type", "agentMessage"}, {"text", "![e](https://e.example/row.png)"}}};
    };
    std::map<std::string, std::vector<pavo_state::MediaItemRef>> media;
    mc::RecordContext context{server, events, media};
    Dict r = serialize(Dict{{"role", "assistant"},
                            {"content", "![a](https://a.example/p.png) <img src=\"https://b.example/q.png\"> "
                                        "[页](http://plain.example/x.png)"}},
                       0, context);
    Dict pictures = r.get("pictures").as_dict();
    // A closing bracket may belong to the address or end the Markdown, so both readings are
    // announced. The plain http link is not in the list.
    EXPECT_EQ(pictures.keys(), (std::vector<std::string>{"https://a.example/p.png)", "https://a.example/p.png",
                                                         "https://b.example/q.png"}));
    // An answer told in its event rows: the rows' pictures.
    Dict rows = serialize(Dict{{"message_id", "e"}, {"role", "assistant"}, {"content", "x"}}, 0, context);
    EXPECT_EQ(rows.get("pictures").as_dict().keys(),
              (std::vector<std::string>{"https://e.example/row.png)", "https://e.example/row.png"}));
    const std::string url = pavo_base::to_str(pictures.get("https://a.example/p.png"));
    // Registering an address again gives the same URL, so this call can be used to check the one
    // in the record.
    EXPECT_EQ(url, server.register_picture("https://a.example/p.png"));
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(server.port()) + "/" + server.token() + "/"));
}

// What the page gets for the addresses of an answer's pictures: a picture
// still arriving is the empty data: address in its closed construct, a long
// data: picture and a picture file the media server's URL (one past the
// page's box its stand-in's), anything else the empty address; links and
// short finished data: pictures stay as they are.
TEST(PageRecords, GivesThePageOnlyPictureAddressesItMayLoad) {
    mc::LocalMediaServer server;
    const testing_support::TempDir dir;
    const fs::path small = dir.path() / "small.png", big = dir.path() / "big.png", huge = dir.path() / "huge.png",
                   heavy = dir.path() / "heavy.png";
    testing_support::write_file(small, testing_support::large_png(64, 64, 100));
    testing_support::write_file(big, testing_support::large_png(5000, 5000, 100));
    // Past the pixels a picture may have once decoded, and past its bytes too.
    testing_support::write_file(huge, testing_support::large_png(10000, 10000, 100));
    testing_support::write_file(heavy, testing_support::large_png(10000, 10000, 21u << 20));
    const std::string served = "http://127.0.0.1:" + std::to_string(server.port()) + "/" + server.token() + "/";
    // 70,000 bytes grow by a third in base64, to over 93,000 characters, which is long enough to
    // be moved to the media server. The short data: picture in the cases below stays in the text.
    const std::string long_picture =
        "data:image/png;base64," + mc::base64(testing_support::large_png(100, 100, 70'000));
    // The row's text breaks off inside a picture address, as it does while an answer is streaming.
    mc::EventRows events = [](pavo_state::MessageRef m) {
        if (m.text(&pavo_state::Message::message_id) != "rows") return List();
        return List{Dict{{"type", "agentMessage"}, {"id", "a"}, {"text", "行内 ![r](data:image/png;base64,iVBO"}}};
    };
    std::map<std::string, std::vector<pavo_state::MediaItemRef>> media;
    mc::RecordContext context{server, events, media};
    // An address cut off in a running message becomes "data:," and its bracket or tag is closed,
    // even at "![a](dat" or when the part so far already names a real file. A finished file:
    // address must have no host or "localhost", and the file must exist; one on example.com
    // becomes "data:,". The text around the picture and the kind of quote stay as they were.
    struct Case {
        std::string content;
        bool running;
        std::string shown_start, shown_end; // what the page gets begins and ends so
    } cases[] = {
        {"看 ![a](data:image/png;base64,iVBORw0KGgo", true, "看 ![a](data:,)", "data:,)"},
        {"<img alt=\"a\" src=\"data:image/png;base64,iVBOR", true, "<img alt=\"a\" src=\"data:,\">", "\">"},
        {"![a](dat", true, "![a](data:,)", ")"},
        {"![a](", true, "![a](data:,)", ")"},
        {"![a](data:image/png;base64,iVBORw0KGgo)", false, "![a](data:image/png;base64,iVBORw0KGgo)", ")"},
        {"[链接](file:///x/y.png)", false, "[链接](file:///x/y.png)", ")"},
        {"![图](file://example.com/x.png)", false, "![图](data:,)", ")"},
        {"![图](file:///nonexistent/x.png)", false, "![图](data:,)", ")"},
        {"![图](file://" + small.string() + ") 后", false, "![图](" + served, "/picture) 后"},
        {"<img src='file://localhost" + small.string() + "'>", false, "<img src='" + served, "/picture'>"},
        {"![图](file://" + big.string() + ")", false, "![图](" + served, "/oversized-5000x5000)"},
        {"![图](file://" + huge.string() + ")", false, "![图](" + served, "/oversized-10000x10000)"},
        {"![图](file://" + heavy.string() + ")", false, "![图](" + served, "/oversized-10000x10000)"},
        {"![图](file://" + small.string(), true, "![图](data:,)", "data:,)"},
        {"![长](" + long_picture + ")", false, "![长](" + served, "/picture)"},
        {"![长](" + long_picture + ")", true, "![长](" + served, "/picture)"},
    };
    for (const Case& c : cases) {
        // The trace is cut to 80 bytes, as the long pictures would otherwise flood a failure
        // message.
        SCOPED_TRACE(c.content.substr(0, 80));
        const Dict r =
            serialize(Dict{{"role", "assistant"}, {"message_id", "m"}, {"_running", c.running}, {"content", c.content}},
                      0, context);
        const std::string shown = pavo_base::to_str(r.get("content"));
        // Only the two ends are compared. The part of a served address between the prefix and the
        // last segment is not fixed by this test.
        EXPECT_TRUE(shown.starts_with(c.shown_start)) << shown;
        EXPECT_TRUE(shown.ends_with(c.shown_end)) << shown;
    }
    // The streamed answer's rows alike.
    const Dict rows =
        serialize(Dict{{"role", "assistant"}, {"message_id", "rows"}, {"_running", true}, {"content", ""}}, 0, context);
    EXPECT_EQ(pavo_base::to_str(rows.get("events").as_list()[0].as_dict().get("text")), "行内 ![r](data:,)");
    // The stand-in of a picture file opens the file itself.
    const Dict record =
        serialize(Dict{{"role", "assistant"}, {"content", "![图](file://" + big.string() + ")"}}, 0, context);
    const std::string content = pavo_base::to_str(record.get("content"));
    // The content has the form "![图](URL)". The start skips the two characters "](", and the
    // length takes off those two and the final bracket, which leaves the bare URL.
    const std::string url = content.substr(content.find("](") + 2, content.size() - content.find("](") - 3);
    // The result is the path of the original file, not of a copy at the "saved" path passed in.
    EXPECT_EQ(server.save_picture(url, dir.path() / "saved"), big);
}

TEST(PageRecords, FindsEveryFormOfAWebPictureAddress) {
    struct Case {
        std::string text;
        std::vector<std::string> addresses;
    };
    const std::vector<Case> cases{
        {"无图片 http://a.example/x.png", {}},
        {"![a](HTTPS://A.example/x.png 'title')", {"HTTPS://A.example/x.png"}},
        {"<img src='https://a.example/x.png'>", {"https://a.example/x.png"}},
        {"![w](https://w.example/a_(1).png)",
         {"https://w.example/a_(1).png)", "https://w.example/a_(1", "https://w.example/a_(1).png"}},
        {R"(<img src="https://a.example/x?a=1&amp;b=&#x32;">)",
         {"https://a.example/x?a=1&amp;b=&#x32;", "https://a.example/x?a=1&b=2"}},
        {R"(![e](https://a.example/a\_b.png))",
         {R"(https://a.example/a\_b.png))", "https://a.example/a_b.png)", R"(https://a.example/a\_b.png)",
          "https://a.example/a_b.png"}},
        {"https://", {}},
        {"`https://a.example/x.png`", {"https://a.example/x.png"}},
    };
    for (const Case& c : cases) EXPECT_EQ(mc::picture_addresses(c.text), c.addresses) << c.text;
    // Bounded on any text: so many addresses, none beyond 4096 bytes, and a
    // text of nothing but address starts costs a bounded amount of work.
    std::string many;
    // The number makes each address different, so the limit of 256 is reached by distinct
    // addresses and not by repeats.
    for (int i = 0; i < 1000; ++i) many += "https://m.example/" + std::to_string(i) + ".png\n";
    EXPECT_EQ(mc::picture_addresses(many).size(), 256u);
    // An address that is too long is left out altogether; a shortened one would point somewhere
    // else.
    EXPECT_TRUE(mc::picture_addresses("https://a.example/" + std::string(5000, 'a')).empty());
    std::string starts;
    for (int i = 0; i < 100000; ++i) starts += "https://";
    EXPECT_LE(mc::picture_addresses(starts).size(), 256u);
}

TEST(PageRecords, ReadsNumbersTolerantly) {
    struct Case {
        std::string text;
        std::int64_t out;
    };
    // A readable number loses its fraction. Everything else gives 0 and no exception: negative
    // values, words, an empty text, hexadecimal, infinity, and "1e400", which is beyond the range
    // of a double.
    for (const Case& c : std::vector<Case>{{"1500", 1500},
                                           {"1500.9", 1500},
                                           {" 1500 ", 1500},
                                           {"-5", 0},
                                           {"x", 0},
                                           {"", 0},
                                           {"0x10", 0},
                                           {"1e400", 0},
                                           {"inf", 0},
                                           {"True", 0}})
        EXPECT_EQ(mc::safe_int(c.text), c.out) << c.text;
    // The exact comparison is sound because .25 is a power of two, so a double holds this value
    // without rounding.
    EXPECT_EQ(mc::safe_double(" 1767000000.25 "), 1767000000.25);
    EXPECT_EQ(mc::safe_double("nan?"), 0.0);
    // The slashes stay as separators, "é" is escaped as its two UTF-8 bytes, and "#" has to be
    // escaped because it would otherwise begin a fragment and cut the path short.
    EXPECT_EQ(mc::file_uri("/tmp/a b/é#.png"), "file:///tmp/a%20b/%C3%A9%23.png");
}

} // namespace
