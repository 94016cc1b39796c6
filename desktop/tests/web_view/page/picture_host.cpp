// A view's server side for the page tests: a loopback picture site behind TLS
// (a test CA; the site is "pictures.test"), the view's media server trusting
// that CA, and an answer's record built as the view builds it. Prints one JSON
// line {"page", "record", "media"} (the page, the answer's record, the media
// server's address prefix); then each line read prints the paths the site was
// asked for, as a JSON list. Ends when its input does.
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <string>

#include "pavo_base/json.h"
#include "pavo_ui/web_view/media_server.h"
#include "pavo_ui/web_view/page_document.h"
#include "pavo_ui/web_view/page_records.h"
#include "testing/http_server.h"
#include "testing/loopback_peer.h"
#include "testing/tls_front.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using testing_support::ScriptedResponse;
namespace mc = pavo_ui::web_view;

namespace {

// A PNG of 1 x 1 pixel.
std::string small_png() {
    const unsigned char bytes[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                   0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                   0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                   0xda, 0x63, 0xfc, 0xcf, 0xc0, 0x50, 0x0f, 0x00, 0x04, 0x85, 0x01, 0x80, 0x84, 0xa9,
                                   0x8c, 0x21, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return {reinterpret_cast<const char*>(bytes), sizeof bytes};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: picture_host ASSET_DIR ANSWER_MARKDOWN\n");
        return 2;
    }
    try {
        testing_support::HttpServer site;
        const std::string png = small_png();
        site.on("GET", "/ok.png", ScriptedResponse::text(200, png, "image/png"));
        site.on("GET", "/tag.png", ScriptedResponse::text(200, png, "image/png"));
        site.on("GET", "/secret.png", ScriptedResponse::text(200, png, "image/png"));
        // 21 MiB that start as a PNG: over the 20 MiB bound.
        site.on("GET", "/big.png", ScriptedResponse::text(200, png + std::string(21u << 20, '\0'), "image/png"));
        site.on("GET", "/vector.svg",
                ScriptedResponse::text(200,
                                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\">"
                                       "<rect width=\"40\" height=\"40\" fill=\"red\"/></svg>",
                                       "image/svg+xml"));
        testing_support::TlsFront tls(site.port(), {"pictures.test"});
        mc::LocalMediaServer server(
            mc::PictureFetch{.limits = {},
                             .reach = {.protocols = "https",
                                       .ca_file = tls.ca_file().string(),
                                       .connect_to = {"pictures.test:443:127.0.0.1:" + std::to_string(tls.port())},
                                       .resolve = {},
                                       .may_connect = testing_support::only_loopback_port(tls.port())}});
        mc::EventRows events;
        std::map<std::string, std::vector<pavo_state::MediaItemRef>> media;
        mc::RecordContext context{server, events, media};
        Dict record = mc::serialize_message(
            pavo_state::MessageRef(Dict{{"message_id", "a1"}, {"role", "assistant"}, {"content", argv[2]}}), 0,
            context);
        const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port()) + "/" + server.token() + "/";
        Dict out{{"page", mc::page_html_for_media(argv[1], server.port(), server.token())},
                 {"record", record},
                 {"media", prefix}};
        std::cout << pavo_base::to_json(Value(out)) << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            List paths;
            for (const auto& r : site.requests()) paths.push_back(r.path());
            std::cout << pavo_base::to_json(Value(paths)) << std::endl;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "picture_host: %s\n", e.what());
        return 1;
    }
}
