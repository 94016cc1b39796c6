// Prints the conversation page a view with a media server on 127.0.0.1:PORT
// (address prefix /TOKEN/) loads, for the page tests in headless chromium.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "pavo_ui/web_view/page_document.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: print_page ASSET_DIR PORT TOKEN\n");
        return 2;
    }
    try {
        const std::string page = pavo_ui::web_view::page_html_for_media(argv[1], std::atoi(argv[2]), argv[3]);
        std::fwrite(page.data(), 1, page.size(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "print_page: %s\n", e.what());
        return 1;
    }
}
