// The loopback media server over real sockets: the byte-range table for GET
// and HEAD, tokens and ids, changed and deleted files, clients that leave
// mid-stream and idle connections beside a real request; web pictures the
// view announced, fetched over TLS from a loopback site with a test CA within
// their bounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pavo_base/public_address.h"
#include "pavo_jobs/executor.h"
#include "pavo_ui/web_view/codec.h"
#include "pavo_ui/web_view/media_server.h"
#include "pavo_ui/web_view/page_records.h"
#include "testing/http_server.h"
#include "testing/loopback_peer.h"
#include "testing/png_bytes.h"
#include "testing/temp_env.h"
#include "testing/tls_front.h"

namespace fs = std::filesystem;
using pavo_ui::web_view::LocalMediaServer;
using testing_support::ScriptedResponse;

namespace {

// A parsed answer. A status of 0 means no usable answer came back, for example after a refused
// connection or a receive timeout, so any status check in the tests then fails.
struct Reply {
    int status = 0;
    std::string head, body;
    // Matches the name exactly, case included, after a line break, so the status line and the
    // middle of another header can't match. The 4 added to the name's length covers the line break
    // before it and the colon and space after: for Content-Length, 14 + 4 steps onto the first
    // digit. A missing header and an empty one both read as "".
    std::string header(const std::string& name) const {
        auto at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "";
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

// Returns a connected loopback socket that the caller must close, or -1 when nothing listens on
// the port; ClosingStopsServing relies on that -1.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // Bounds each read at 30 seconds, so a server that holds a request back makes a test fail with
    // a short or empty reply instead of hanging the run.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends one request and reads until the server closes the connection or the receive timeout ends
// the loop. An empty range sends no Range header at all, which is how the tables ask for the whole
// file.
Reply request(int port, const std::string& method, const std::string& target, const std::string& range = "") {
    int fd = connect_to(port);
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!range.empty()) text += "Range: " + range + "\r\n";
    text += "\r\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    Reply r;
    auto end = all.find("\r\n\r\n");
    // The extra 2 keeps the last header's own line break in the head, so header() finds that value
    // ended like the others.
    r.head = all.substr(0, end + 2);
    r.body = end == std::string::npos ? "" : all.substr(end + 4);
    // In "HTTP/1.1 206 ..." the code starts at offset 9. The length check makes sure three digits
    // can be there before they are parsed.
    if (all.size() > 12) r.status = std::stoi(all.substr(9, 3));
    return r;
}

// The path part of a media URL ("/TOKEN/ID/NAME").
std::string target_of(const std::string& url) {
    return url.substr(url.find('/', std::string("http://").size()));
}

// Replaces the file's contents. The stream is a temporary, so it is flushed and closed when the
// statement ends, and the bytes are on disk before the next line registers or requests the file.
void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The letters run from A to Z and start over, so neighbouring bytes differ and a slice that is off
// by one shows: byte 50 is 'Y', byte 99 is 'V'.
std::string hundred_bytes() {
    std::string s;
    for (int i = 0; i < 100; ++i) s += static_cast<char>('A' + i % 26);
    return s;
}

// Each test gets its own folder and server. The folder is declared first, so it is removed only
// after the server that reads from it has been destroyed.
class MediaServer : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    LocalMediaServer server;
};

// Each case names the slice of the 100 bytes to expect, and an empty content_range means the
// header must be absent.
TEST_F(MediaServer, AnswersTheRangeTableForGetAndHead) {
    const std::string data = hundred_bytes();
    write(dir.path() / "clip.mp4", data);
    const std::string target = target_of(server.register_file(dir.path() / "clip.mp4"));
    struct Case {
        std::string range;
        int status;
        std::string content_range;
        std::size_t start, length;
    };
    // An end past the file is cut to the last byte, a start past it yields just the last byte
    // (99-99), and a suffix longer than the file yields all of it. A reversed range or a zero
    // suffix is a 416. Several ranges, or a unit spelled with a capital, are ignored, and the
    // whole file comes with a 200.
    const std::vector<Case> cases{
        {"", 200, "", 0, 100},
        {"bytes=0-49", 206, "bytes 0-49/100", 0, 50},
        {"bytes=50-", 206, "bytes 50-99/100", 50, 50},
        {"bytes=90-500", 206, "bytes 90-99/100", 90, 10},
        {"bytes=500-", 206, "bytes 99-99/100", 99, 1},
        {"bytes=-20", 206, "bytes 80-99/100", 80, 20},
        {"bytes=-500", 206, "bytes 0-99/100", 0, 100},
        {"bytes=-", 206, "bytes 0-99/100", 0, 100},
        {"bytes=0-0", 206, "bytes 0-0/100", 0, 1},
        {"bytes=60-10", 416, "", 0, 0},
        {"bytes=-0", 416, "", 0, 0},
        {"bytes=0-9,20-29", 200, "", 0, 100},
        {"Bytes=0-9", 200, "", 0, 100},
    };
    for (const Case& c : cases) {
        // HEAD must carry the same status and headers as GET, including the length of the slice it
        // does not send, so both run through the same checks and differ only in the body.
        for (const std::string method : {"GET", "HEAD"}) {
            SCOPED_TRACE(method + " " + c.range);
            Reply r = request(server.port(), method, target, c.range);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.header("Content-Range"), c.content_range);
            // A refused range has no slice to compare. It must also lack the cross-origin header
            // that the successful answers carry, and the remaining checks are skipped.
            if (c.status == 416) {
                EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "");
                continue;
            }
            EXPECT_EQ(r.header("Content-Type"), "video/mp4");
            EXPECT_EQ(r.header("Content-Length"), std::to_string(c.length));
            EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
            EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
            EXPECT_EQ(r.header("Cache-Control"), "private, max-age=3600");
            EXPECT_EQ(r.body, method == "HEAD" ? "" : data.substr(c.start, c.length));
        }
    }
}

// Token and id decide what is served. The name after them, further path parts, a query and a
// fragment change nothing, while a wrong token, a missing id or an unknown id is a 404.
TEST_F(MediaServer, ServesOnlyTheRightTokenAndId) {
    write(dir.path() / "a b#?%é.png", "png!");
    // The name holds a space, characters with a meaning in URLs and a non-ASCII letter. Each must
    // be percent-encoded, with é as its two UTF-8 bytes, or the URL would be cut at the # or the
    // ?.
    const std::string url = server.register_file(dir.path() / "a b#?%é.png");
    EXPECT_TRUE(url.ends_with("/a%20b%23%3F%25%C3%A9.png")) << url;
    EXPECT_EQ(server.token().size(), 27u);
    const std::string target = target_of(url);
    const std::string token = server.token();
    // The target is a slash, the token, a slash and a 24-character id, so the id starts at the
    // token's length plus 2, here 29.
    const std::string id = target.substr(token.size() + 2, 24);
    // Swaps the case of every letter to show that the token is compared exactly. A token without
    // letters would come out unchanged, which is why the table expects 200 if the two are equal.
    std::string other_case = token;
    for (char& c : other_case) c = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
    struct Case {
        std::string target;
        int status;
    };
    for (const Case& c : std::vector<Case>{{target, 200},
                                           {"/" + token + "/" + id, 200},
                                           {"/" + token + "/" + id + "/other.txt/extra", 200},
                                           {target + "?x=1#frag", 200},
                                           {"/" + token, 404},
                                           {"/wrongtoken/" + id + "/x", 404},
                                           {"/" + other_case + "/" + id + "/x", other_case == token ? 200 : 404},
                                           {"/" + token + "/000000000000000000000000/x", 404}}) {
        SCOPED_TRACE(c.target);
        Reply r = request(server.port(), "GET", c.target);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(r.body, "png!");
        }
    }
    // The target is valid here, so the 405 comes from the method alone.
    EXPECT_EQ(request(server.port(), "POST", target).status, 405);
    EXPECT_EQ(request(server.port(), "DELETE", target).status, 405);
}

// A URL stands for a path that is read anew at each request, not for a copy of the bytes taken at
// registration.
TEST_F(MediaServer, FollowsFilesThatChangeOrGo) {
    write(dir.path() / "empty.bin", "");
    // An empty file has no byte that a range could name, so the range is ignored and the answer is
    // a plain 200 of length 0, not a 206 or a 416.
    Reply empty = request(server.port(), "GET", target_of(server.register_file(dir.path() / "empty.bin")), "bytes=0-5");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("Content-Length"), "0");
    EXPECT_EQ(empty.body, "");

    write(dir.path() / "note.txt", "old");
    const std::string first = server.register_file(dir.path() / "note.txt");
    // Registering an unchanged file again keeps its URL, but the type given last takes effect for
    // it: the first URL now answers with text/x-other.
    EXPECT_EQ(server.register_file(dir.path() / "note.txt", "text/x-other"), first);
    EXPECT_EQ(request(server.port(), "GET", target_of(first)).header("Content-Type"), "text/x-other");
    // The pause lets the rewritten file get a later modification time. Its length changes as well,
    // from 3 to 10 bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write(dir.path() / "note.txt", "newer text");
    const std::string second = server.register_file(dir.path() / "note.txt");
    // A changed file gets a new URL, so a client that cached the old answer asks again. The old
    // URL still works and serves the new bytes.
    EXPECT_NE(second, first);
    EXPECT_EQ(request(server.port(), "GET", target_of(first)).body, "newer text");
    EXPECT_EQ(request(server.port(), "GET", target_of(second)).body, "newer text");

    fs::remove(dir.path() / "note.txt");
    Reply gone = request(server.port(), "GET", target_of(first));
    // The id is still registered, so a deleted file is a 500 and not the 404 of an unknown id. The
    // old contents must not turn up in the error's body.
    EXPECT_EQ(gone.status, 500);
    EXPECT_EQ(gone.body.find("newer"), std::string::npos);
    EXPECT_THROW(server.register_file(dir.path() / "missing.png"), fs::filesystem_error);
}

TEST_F(MediaServer, TypesComeFromTheExtensionUnlessGiven) {
    // The capital extension checks that the type lookup ignores case; an extension without a known
    // type falls back to application/octet-stream.
    write(dir.path() / "v.MP4", "x");
    write(dir.path() / "data.unknownext", "x");
    EXPECT_EQ(
        request(server.port(), "HEAD", target_of(server.register_file(dir.path() / "v.MP4"))).header("Content-Type"),
        "video/mp4");
    EXPECT_EQ(request(server.port(), "HEAD", target_of(server.register_file(dir.path() / "data.unknownext")))
                  .header("Content-Type"),
              "application/octet-stream");
    fs::create_directories(dir.path() / "tree/sub");
    write(dir.path() / "tree/sub/a.css", "a");
    write(dir.path() / "tree/b.js", "b");
    // The result maps each file's path relative to the folder, with forward slashes, to its URL.
    // Subfolders are walked too, and a path that is a file and not a folder gives an empty map
    // instead of an error.
    auto urls = server.register_tree(dir.path() / "tree");
    EXPECT_EQ(urls.size(), 2u);
    EXPECT_TRUE(urls.count("sub/a.css"));
    EXPECT_TRUE(server.register_tree(dir.path() / "tree/b.js").empty());
}

TEST_F(MediaServer, AClientLeavingMidStreamStopsOnlyItsOwnAnswer) {
    // 8 MiB is far more than the single 4096-byte read below takes, so the server is likely still
    // sending when the client closes. The server runs in this process, where an unhandled SIGPIPE
    // from such a send would end the whole test run.
    std::string big(8 * 1024 * 1024, 'v');
    write(dir.path() / "big.webm", big);
    const std::string target = target_of(server.register_file(dir.path() / "big.webm"));
    for (int round = 0; round < 3; ++round) {
        int fd = connect_to(server.port());
        std::string text = "GET " + target + " HTTP/1.1\r\n\r\n";
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        char buf[4096];
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
        ::close(fd); // gone with most of the body unread
    }
    // After three broken answers the server must still serve the same file. The suffix range asks
    // for its last 4 bytes, so this check need not read all 8 MiB.
    Reply r = request(server.port(), "GET", target, "bytes=-4");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, "vvvv");
}

// The 50 connections stay open until the real reply is in. If they used up the server's workers,
// the request would run into its receive timeout and come back without a status.
TEST_F(MediaServer, IdleAndHalfSentConnectionsDoNotHoldARealRequest) {
    write(dir.path() / "p.png", "picture");
    const std::string target = target_of(server.register_file(dir.path() / "p.png"));
    std::vector<int> idle;
    for (int i = 0; i < 50; ++i) {
        int fd = connect_to(server.port());
        ASSERT_GE(fd, 0);
        // Odd rounds send 9 bytes of a request line and stop, even rounds send nothing, so 25
        // connections wait in each state.
        if (i % 2) ::send(fd, "GET /half", 9, MSG_NOSIGNAL); // a head never finished
        idle.push_back(fd);
    }
    Reply r = request(server.port(), "GET", target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "picture");
    for (int fd : idle) ::close(fd);
}

// The program's end stops the server's workers and joins them though the
// web view never closed it: none waits for requests for good.
TEST_F(MediaServer, TheProgramsEndStopsAndJoinsItsWorkers) {
    write(dir.path() / "p.png", "picture");
    const std::string target = target_of(server.register_file(dir.path() / "p.png"));
    EXPECT_EQ(request(server.port(), "GET", target).status, 200);
    // Checks that workers are running at all. Without it, the shutdown below could succeed just
    // because there was nothing to stop.
    EXPECT_GT(pavo_jobs::background_running(), 0u);
    EXPECT_TRUE(pavo_jobs::end_background_for(std::chrono::seconds(30))) << "a worker still waited for requests";
    EXPECT_EQ(pavo_jobs::background_running(), 0u);
}

TEST_F(MediaServer, ClosingStopsServing) {
    write(dir.path() / "p.png", "picture");
    const std::string target = target_of(server.register_file(dir.path() / "p.png"));
    // The port is read while the server is open, so the last check tries the very port that was
    // being served.
    const int port = server.port();
    server.close();
    // The second call checks that closing twice is harmless.
    server.close();
    EXPECT_LT(connect_to(port), 0);
}

} // namespace

namespace {

// A PNG header of w x h pixels (enough for its size to be read).
std::string png_header(std::uint32_t w, std::uint32_t h) {
    // The explicit length of 16 is needed because the literal holds zero bytes, at which a plain C
    // string would end: 8 bytes of signature, 4 of chunk length and 4 of chunk name.
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores its sizes with the highest byte first, so a width of 8000 (0x1f40) is written as
    // 00 00 1f 40.
    for (std::uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xff);
    b += std::string("\x08\x02\0\0\0", 5);
    b += std::string("\0\0\0\0", 4); // CRC (not checked by a ping)
    return b;
}

// A real 1 x 1 PNG.
const std::string kPng = [] {
    const unsigned char bytes[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                   0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                   0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                   0xda, 0x63, 0xfc, 0xcf, 0xc0, 0x50, 0x0f, 0x00, 0x04, 0x85, 0x01, 0x80, 0x84, 0xa9,
                                   0x8c, 0x21, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}();

// The loopback site behind TLS and a media server that trusts its CA.
class WebPictures : public ::testing::Test {
protected:
    // The order of these members matters: the TLS front needs the site's port, and the media
    // server needs the front's CA file and port. The server is destroyed first, while both are
    // still there.
    testing_support::HttpServer site;
    testing_support::TlsFront tls{site.port()};
    LocalMediaServer server{
        pavo_ui::web_view::PictureFetch{.limits = {},
                                        .reach = {.protocols = "https",
                                                  .ca_file = tls.ca_file().string(),
                                                  .connect_to = {},
                                                  .resolve = {},
                                                  .may_connect = testing_support::only_loopback_port(tls.port())}}};

    // Takes the page's path to a picture: register the address, then ask the media server for the
    // URL it gave. The site is contacted only by the second step.
    Reply get(const std::string& address) {
        const std::string url = server.register_picture(address);
        EXPECT_FALSE(url.empty()) << address;
        return request(server.port(), "GET", target_of(url));
    }
};

} // namespace

TEST_F(WebPictures, ServesARasterPictureAndRefusesWhatTheWidgetViewRefuses) {
    // 21 MiB of filler, more than the 20 MiB that the slow-site test below sets as its byte limit.
    const std::string big(21u << 20, 'x');
    site.on("GET", "/ok.png", ScriptedResponse::text(200, kPng, "image/png"));
    site.on("GET", "/named.svg", ScriptedResponse::text(200, kPng, "image/svg+xml")); // a PNG in disguise is a PNG
    site.on("GET", "/huge.png", ScriptedResponse::text(200, "\x89PNG\r\n\x1a\n" + big, "image/png"));
    site.on("GET", "/vector.svg",
            ScriptedResponse::text(200, "<svg xmlns='http://www.w3.org/2000/svg'><script>x()</script></svg>",
                                   "image/svg+xml"));
    // The label says PNG but the bytes do not. As with /named.svg, the bytes decide, not the type
    // the site claims.
    site.on("GET", "/page.html", ScriptedResponse::text(200, "<html>not a picture</html>", "image/png"));
    // 8000 x 6000 is 48 million pixels. The body is little more than a header, so the download
    // itself is tiny.
    site.on("GET", "/many-pixels.png", ScriptedResponse::text(200, png_header(8000, 6000), "image/png"));
    site.on("GET", "/missing.png", ScriptedResponse::text(404, "no", "text/plain"));
    // A second site without TLS, kept apart from the first so that its own request count shows
    // whether the redirect to it was followed.
    testing_support::HttpServer plain;
    plain.on("GET", "/ok.png", ScriptedResponse::text(200, kPng, "image/png"));
    site.on("GET", "/to-http", ScriptedResponse::text(302, "").with_header("Location", plain.url("/ok.png")));
    site.on("GET", "/to-https", ScriptedResponse::text(302, "").with_header("Location", tls.base_url() + "/ok.png"));
    struct Case {
        std::string path;
        int status;
    };
    const std::vector<Case> cases{
        {"/ok.png", 200},    {"/named.svg", 200},       {"/to-https", 200},    {"/huge.png", 502}, {"/vector.svg", 502},
        {"/page.html", 502}, {"/many-pixels.png", 502}, {"/missing.png", 502}, {"/to-http", 502},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Reply r = get(tls.base_url() + c.path);
        EXPECT_EQ(r.status, c.status);
        if (c.status != 200) continue;
        // This holds for /named.svg too, so the type sent to the page comes from the picture's
        // bytes and not from the site's header.
        EXPECT_EQ(r.header("Content-Type"), "image/png");
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.body, kPng);
    }
    EXPECT_EQ(plain.request_count(), 0u) << "a redirect to plain http is not followed";
}

TEST_F(WebPictures, FetchesOnlyAnnouncedHttpsAddressesOnceEach) {
    site.on("GET", "/a.png", ScriptedResponse::text(200, kPng, "image/png"));
    const std::string address = tls.base_url() + "/a.png";
    const std::string url = server.register_picture(address);
    EXPECT_EQ(server.register_picture(address), url); // the same address keeps its URL
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(server.port()) + "/" + server.token() + "/"));
    EXPECT_EQ(url.find("a.png"), std::string::npos) << "the address is not readable from the URL: " << url;
    // Refused at registration with an empty URL: plain http, two other schemes, an address with a
    // raw space, and one more than 5000 characters long.
    for (const std::string& refused : {site.url("/a.png"), std::string("file:///etc/passwd"), std::string("ftp://x/y"),
                                       std::string("https://x/a b.png"), "https://x/" + std::string(5000, 'a')})
        EXPECT_EQ(server.register_picture(refused), "") << refused;
    // An id nobody announced, the right id under another token, and a
    // guessed address in the path: none reaches the site.
    const std::string target = target_of(url);
    // The id is cut out between the token and the next slash, so the test does not depend on how
    // long a picture's id is.
    const std::string id = target.substr(server.token().size() + 2,
                                         target.find('/', server.token().size() + 2) - server.token().size() - 2);
    for (const std::string& wrong :
         {"/" + server.token() + "/w" + std::string(31, '0') + "/picture",
          "/x" + server.token() + "/" + id + "/picture", "/" + server.token() + "/" + address})
        EXPECT_EQ(request(server.port(), "GET", wrong).status, 404) << wrong;
    // Nothing has reached the site so far, so neither registering an address nor asking for a
    // wrong URL starts a fetch.
    EXPECT_EQ(site.request_count(), 0u);
    for (int i = 0; i < 3; ++i) {
        Reply r = request(server.port(), "GET", target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, kPng);
    }
    EXPECT_EQ(site.request_count(), 1u); // kept after the first fetch
    // A range works on a web picture as on a file; bytes 0-7 are the first 8 of the picture.
    Reply part = request(server.port(), "GET", target, "bytes=0-7");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, kPng.substr(0, 8));
}

TEST_F(WebPictures, ASlowSiteIsCutOffAndHoldsUpNoLocalMedia) {
    testing_support::TempDir files;
    write(files.path() / "clip.mp4", hundred_bytes());
    // A server of its own with short limits: a fetch is given up after 1.5 seconds in total, so
    // the test ends soon and well inside the client's 30-second receive timeout.
    LocalMediaServer quick{pavo_ui::web_view::PictureFetch{
        .limits =
            {.connect_timeout_ms = 1000, .total_timeout_ms = 1500, .max_bytes = 20u << 20, .max_pixels = 40'000'000},
        .reach = {.protocols = "https",
                  .ca_file = tls.ca_file().string(),
                  .connect_to = {},
                  .resolve = {},
                  .may_connect = testing_support::only_loopback_port(tls.port())}}};
    site.on("GET", "/slow.png", ScriptedResponse::stall());
    const std::string slow = target_of(quick.register_picture(tls.base_url() + "/slow.png"));
    std::vector<std::thread> waiting;
    // Sized before the threads start, so each thread writes an element of its own and nothing is
    // moved under them. The values are read only after all threads are joined.
    std::vector<int> statuses(8);
    for (int i = 0; i < 8; ++i)
        waiting.emplace_back([&, i] { statuses[i] = request(quick.port(), "GET", slow).status; });
    // Every picture thread waits on the site; a local file is answered anyway.
    site.wait_for_requests(1);
    // Asked while the slow requests are still outstanding. If local files shared the picture
    // threads, this request would have to wait for them.
    Reply local = request(quick.port(), "GET", target_of(quick.register_file(files.path() / "clip.mp4")));
    EXPECT_EQ(local.status, 200);
    EXPECT_EQ(local.body, hundred_bytes());
    for (auto& t : waiting) t.join();
    for (int status : statuses) EXPECT_EQ(status, 502);
}

namespace {

// A listener on this machine (127.0.0.1 and ::1 on one port) that never
// accepts: a connection anyone made to it waits in its queue, so the test
// sees whether a fetch reached it at all.
class SilentListener {
public:
    // The IPv4 socket binds to port 0, so the kernel picks a free port, which getsockname reads
    // back for the IPv6 socket to share. Both are non-blocking, so that connections() can empty
    // the queues without waiting for more.
    SilentListener() {
        v4_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(v4_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::listen(v4_, 64);
        ::getsockname(v4_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        v6_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in6 b{};
        b.sin6_family = AF_INET6;
        b.sin6_addr = in6addr_loopback;
        b.sin6_port = htons(static_cast<uint16_t>(port_));
        // Where IPv6 loopback can't be bound, the socket is left not listening. Accepting on it
        // then fails at once and it adds nothing to the count.
        if (::bind(v6_, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) ::listen(v6_, 64);
    }
    ~SilentListener() {
        ::close(v4_);
        ::close(v6_);
    }
    int port() const { return port_; }
    // Connections that reached either socket since the last call.
    int connections() {
        int n = 0;
        for (int fd : {v4_, v6_}) {
            // The kernel completes connections by itself up to the backlog, so they can be counted
            // after the fact. Each is accepted and closed until accept4 finds none left, which
            // resets the count for the next call.
            for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(c);
        }
        return n;
    }

private:
    int v4_ = -1, v6_ = -1, port_ = 0;
};

} // namespace

// Every spelling of this machine, a name that resolves to it, and a redirect
// to it are refused before a socket is made, by the media server (the web
// view) and by the widget view's fetch alike; the refusal is the 502 the page
// shows as "🖼️ [alt]".
TEST(PictureAddresses, NoSpellingNameOrRedirectReachesThisMachine) {
    SilentListener here;
    const std::string port = std::to_string(here.port());
    testing_support::HttpServer site;
    testing_support::TlsFront tls{site.port()};
    site.on("GET", "/to-here",
            ScriptedResponse::text(302, "").with_header("Location", "https://127.0.0.1:" + port + "/p.png"));
    site.on("GET", "/to-name",
            ScriptedResponse::text(302, "").with_header("Location", "https://pictures.test:" + port + "/p.png"));
    site.on("GET", "/to-mapped",
            ScriptedResponse::text(302, "").with_header("Location", "https://[::ffff:7f00:1]:" + port + "/p.png"));
    // The site itself is the one local address let through; a name a
    // resolver answers with this machine goes through curl's own resolution.
    const auto site_only = testing_support::only_loopback_port(tls.port());
    // The resolve entry has curl's host:port:address form and gives pictures.test this machine's
    // address without a DNS lookup. The judge sees the socket address about to be used, not the
    // text of the URL. It captures site_only by reference, so site_only must outlive the server.
    ctk_markdown::WebPictureReach reach{
        .protocols = "https",
        .ca_file = tls.ca_file().string(),
        .connect_to = {},
        .resolve = {"pictures.test:" + port + ":127.0.0.1"},
        .may_connect = [&](const sockaddr* a) { return site_only(a) || pavo_base::is_public_address(a); }};
    LocalMediaServer server{pavo_ui::web_view::PictureFetch{.limits = {}, .reach = reach}};
    const std::vector<std::string> addresses{
        "https://127.0.0.1:" + port + "/p.png",
        "https://localhost:" + port + "/p.png",
        "https://pictures.test:" + port + "/p.png",
        "https://2130706433:" + port + "/p.png",
        "https://0x7f000001:" + port + "/p.png",
        "https://0177.0.0.1:" + port + "/p.png",
        "https://0x7f.0.0.1:" + port + "/p.png",
        "https://127.1:" + port + "/p.png",
        "https://0:" + port + "/p.png",
        "https://0.0.0.0:" + port + "/p.png",
        "https://[::1]:" + port + "/p.png",
        "https://[::]:" + port + "/p.png",
        "https://[::ffff:127.0.0.1]:" + port + "/p.png",
        "https://[::ffff:7f00:1]:" + port + "/p.png",
        "https://[0:0:0:0:0:ffff:127.0.0.1]:" + port + "/p.png",
        tls.base_url() + "/to-here",
        tls.base_url() + "/to-name",
        tls.base_url() + "/to-mapped",
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        const std::string url = server.register_picture(address);
        // Registering succeeds for all of them, since the refusal belongs to the connection. That
        // lets the same check cover names and redirects, whose target isn't known from the
        // address.
        ASSERT_FALSE(url.empty());
        EXPECT_EQ(request(server.port(), "GET", target_of(url)).status, 502);
        EXPECT_FALSE(ctk_markdown::fetch_picture_bytes(address, {}, reach));
        EXPECT_EQ(here.connections(), 0);
    }
    // Three of the addresses lead to the site, and each is fetched once by the media server and
    // once directly, which makes 6.
    EXPECT_EQ(site.request_count(), 6u) << "each redirect was asked once by each view";
    // The product's own judge, with nothing let through, refuses the names
    // and spellings the same way.
    for (std::size_t i = 0; i < 15; ++i) {
        // Only the 15 direct entries are tried here, with the default limits and reach. The three
        // redirects are left out because their first step is the loopback site itself.
        SCOPED_TRACE(addresses[i]);
        EXPECT_FALSE(ctk_markdown::fetch_picture_bytes(addresses[i]));
        EXPECT_EQ(here.connections(), 0);
    }
    // The control: the same listener is reachable when the judge allows it.
    EXPECT_FALSE(ctk_markdown::fetch_picture_bytes("https://127.0.0.1:" + port + "/p.png",
                                                   {.connect_timeout_ms = 300, .total_timeout_ms = 500},
                                                   {.protocols = "https",
                                                    .ca_file = {},
                                                    .connect_to = {},
                                                    .resolve = {},
                                                    .may_connect = testing_support::only_loopback_port(here.port())}));
    // The fetch fails because the listener never answers the TLS handshake, but its connection is
    // counted. This shows that the zeros above mean no attempt was made, not that the listener
    // missed it.
    EXPECT_EQ(here.connections(), 1);
}

// A real RGB picture of w x h pixels, its pixels stored without compression
// (so it is as long as it is large).
std::string stored_png(std::uint32_t w, std::uint32_t h) {
    using testing_support::png_be32, testing_support::png_chunk;
    auto chunk = png_chunk;
    auto be32 = png_be32;
    std::string raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        // Each PNG row starts with a filter byte, here 0 for none, followed by 3 bytes per pixel.
        // A 200 x 150 picture thus has 150 x 601 = 90150 raw bytes.
        raw += '\0';
        for (std::uint32_t x = 0; x < w; ++x) raw += std::string{static_cast<char>(x), static_cast<char>(y), '\x40'};
    }
    std::string z = "\x78\x01";
    // A stored deflate block holds at most 65535 bytes, so the rows are split without regard to
    // where one ends: 90150 bytes become blocks of 65535 and 24615.
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // The block header is 1 for the last block and 0 before it, then come the length, low byte
        // first, and its complement. A decoder rejects the stream if these two disagree.
        z += static_cast<char>(at + n == raw.size() ? 1 : 0);
        z += std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(~n),
                         static_cast<char>(~n >> 8)};
        z += raw.substr(at, n);
    }
    // The Adler-32 checksum that ends a zlib stream, taken over the raw rows and not the stored
    // blocks. It is written highest byte first, with b in the upper half.
    std::uint32_t a = 1, b = 0;
    for (unsigned char ch : raw) {
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    z += be32((b << 16) | a);
    return testing_support::png_head(w, h) + chunk("IDAT", z) + chunk("IEND", "");
}

// A long data: picture never reaches the page as text: the record names the
// media server's URL for its bytes, within a web picture's bounds, and the
// page's empty data: address (its "🖼️ [alt]") for anything past them.
TEST(InlinePictures, ALongDataPictureComesThroughTheMediaServerWithinTheBounds) {
    LocalMediaServer server;
    pavo_ui::web_view::EventRows events;
    std::map<std::string, std::vector<pavo_state::MediaItemRef>> media;
    pavo_ui::web_view::RecordContext context{server, events, media};
    const std::string picture = stored_png(200, 150);
    auto data = [](const std::string& type, const std::string& bytes) {
        return "data:" + type + ";base64," + pavo_ui::web_view::base64(bytes);
    };
    struct Case {
        std::string address;
        bool served;
    };
    // An upper-case type is accepted. 9000 x 2 passes because the total of pixels counts, not one
    // side. 8000 x 6000 has too many pixels, and 3000 x 2400 has few enough but takes 2400 x 9001
    // bytes, about 21.6 million. The prefix is 22 characters long, so the replaced character 40
    // lies in the base64 data. The filler makes the bad pictures long enough not to stay in the
    // text.
    const std::vector<Case> cases{
        {data("image/png", picture), true},
        {data("IMAGE/PNG", picture), true},
        {data("image/png", png_header(8000, 6000) + std::string(100000, '\x01')), false},
        {data("image/png", stored_png(9000, 2)), true},
        {data("image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'>" + std::string(100000, ' ') + "</svg>"),
         false},
        {data("image/png", std::string(100000, 'x')), false},
        {data("image/png", picture).replace(40, 1, "%"), false},
        {data("image/png", stored_png(3000, 2400)), false}, // 21 MB

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.substr(0, 30));
        pavo_base::Dict record = pavo_ui::web_view::serialize_message(
            pavo_state::MessageRef(
                pavo_base::Dict{{"role", "assistant"}, {"content", "图：![大图](" + c.address + ") 完"}}),
            0, context);
        const std::string content = pavo_base::to_str(record.get("content"));
        EXPECT_EQ(content.find(";base64,"), std::string::npos);
        const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port()) + "/" + server.token() + "/";
        if (!c.served) {
            // Only the address is replaced; the alt text and the words around the picture must
            // come through unchanged.
            EXPECT_EQ(content, "图：![大图](data:,) 完");
            continue;
        }
        ASSERT_TRUE(content.starts_with("图：![大图](" + prefix)) << content;
        const std::string url = content.substr(content.find('(') + 1, content.find(')') - content.find('(') - 1);
        Reply r = request(server.port(), "GET", target_of(url));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "image/png");
        // The served bytes are encoded again and compared with the original payload, so the
        // picture must arrive byte for byte and not re-encoded.
        EXPECT_EQ(pavo_ui::web_view::base64(r.body), c.address.substr(c.address.find(',') + 1));
    }
    // A short one stays in the text: the page bounds it itself.
    const std::string small = data("image/png", png_header(3, 2));
    pavo_base::Dict record = pavo_ui::web_view::serialize_message(
        pavo_state::MessageRef(pavo_base::Dict{{"role", "assistant"}, {"content", "![小](" + small + ")"}}), 0,
        context);
    EXPECT_EQ(pavo_base::to_str(record.get("content")), "![小](" + small + ")");
}

// A picture far past what its 800 x 600 box needs (in pixels or in bytes) is
// never served to the page: its URL names its size for the page's stand-in,
// and its bytes are written to a file that the system's viewer opens.
TEST(InlinePictures, AnOversizedPictureIsKeptForOpeningOutsideThePage) {
    LocalMediaServer server;
    const testing_support::TempDir folder;
    struct Case {
        std::string bytes;
        std::string ending; // of the URL
    };
    // Bytes and pixels count separately. 2000 x 1500 is only 3 million pixels but 1500 x 6001
    // bytes, about 9 million, while the two large_png pictures go over by their pixels. 1600 x
    // 1200 takes about 5.8 million bytes and is still served.
    const std::vector<Case> cases{
        {stored_png(2000, 1500), "/oversized-2000x1500"},                           // 9 MB
        {testing_support::large_png(5000, 4000, 100000), "/oversized-5000x4000"},   // 20 M pixels
        {testing_support::large_png(10000, 10000, 1000), "/oversized-10000x10000"}, // past a decoded picture's bound
        {stored_png(1600, 1200), "/picture"},                                       // within both
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        const std::string url =
            server.register_inline_picture("data:image/png;base64," + pavo_ui::web_view::base64(c.bytes));
        ASSERT_TRUE(url.ends_with(c.ending)) << url;
        // The same picture registered again must get the same URL, so a message that is serialized
        // twice names one picture.
        EXPECT_EQ(server.register_inline_picture("data:image/png;base64," + pavo_ui::web_view::base64(c.bytes)), url);
        const Reply r = request(server.port(), "GET", target_of(url));
        if (c.ending == "/picture") {
            EXPECT_EQ(r.status, 200);
            continue;
        }
        // A 403 and not a 404: the server knows the picture and holds its bytes, but won't hand
        // them to the page.
        EXPECT_EQ(r.status, 403) << "the page was handed an oversized picture";
        // The pictures folder does not exist yet in the first round, so save_picture has to create
        // it. It takes the full URL, as the page would hand it back.
        const auto file = server.save_picture(url, folder.path() / "pictures");
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->extension(), ".png");
        EXPECT_EQ(testing_support::read_file(*file), c.bytes);
        EXPECT_EQ(server.save_picture(url, folder.path() / "pictures"), file) << "written once";
    }
    // A URL is turned into a file only if its port, token and id all belong to this server. Each
    // of the three calls below gets one of them wrong and must return nothing.
    const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_FALSE(server.save_picture(prefix + "not-the-token/wabc/picture", folder.path()));
    EXPECT_FALSE(server.save_picture("http://127.0.0.1:1/" + server.token() + "/wabc/picture", folder.path()));
    EXPECT_FALSE(server.save_picture(prefix + server.token() + "/wunknown/oversized-1x1", folder.path()));
}

// An empty task lets go of the pictures kept for the page: their URLs are
// refused, and the same address registers anew.
TEST(InlinePictures, DroppedPicturesAreRefusedAndRegisterAnew) {
    LocalMediaServer server;
    const std::string address = "data:image/png;base64," + pavo_ui::web_view::base64(stored_png(1600, 1200));
    const std::string url = server.register_inline_picture(address);
    ASSERT_EQ(request(server.port(), "GET", target_of(url)).status, 200);
    // Forgets the bytes as well as the ids, so the next request is a 404, as for an id that was
    // never given out.
    server.drop_inline_pictures();
    EXPECT_EQ(request(server.port(), "GET", target_of(url)).status, 404);
    // The URL comes out the same as before the drop, so a record that still holds it works again
    // once the picture is registered.
    EXPECT_EQ(server.register_inline_picture(address), url);
    EXPECT_EQ(request(server.port(), "GET", target_of(url)).status, 200);
}

TEST(InlinePictures, Base64IsReadStrictlyAndWithinItsBound) {
    EXPECT_EQ(pavo_ui::web_view::from_base64("YWI=", 10), "ab");
    // A line break inside the data is skipped and missing padding is accepted: without the break
    // this is YWI, which is "ab".
    EXPECT_EQ(pavo_ui::web_view::from_base64("YW\nI", 10), "ab");
    // Covers the two non-alphanumeric characters, + and /, whose bits give the bytes fb and ff.
    EXPECT_EQ(pavo_ui::web_view::from_base64("+/8=", 10), std::string("\xfb\xff", 2));
    EXPECT_FALSE(pavo_ui::web_view::from_base64("YW*I", 10));
    // Data after the padding is refused, where a lenient decoder might join the two parts.
    EXPECT_FALSE(pavo_ui::web_view::from_base64("YQ==YQ", 10));
    // The bound counts decoded bytes: the 8 characters stand for the 6 bytes "abcdef", one more
    // than the 5 allowed, and the result is a refusal, not a shortened string.
    EXPECT_FALSE(pavo_ui::web_view::from_base64("YWJjZGVm", 5));
}
