// `proxy serve` as a process of its own, for the tests of the foreground run:
// serve_helper [--takeover APP]... [--listen-address A] [--listen-port N]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database/database.h"
#include "proxy_service/serve.h"

int main(int argc, char** argv) {
    brindle::proxy_service::ServeOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--takeover") options.takeover.push_back(value);
        else if (flag == "--listen-address") options.listen_address = value;
        else if (flag == "--listen-port") options.listen_port = static_cast<std::uint16_t>(std::stoi(value));
    }
    auto db = brindle::database::Database::init();
    if (!db) {
        std::fprintf(stderr, "open database failed\n");
        return 2;
    }
    auto r = brindle::proxy_service::serve_foreground(*db, options, [](const auto& line) {
        std::printf("%s\n", line.english.c_str());
        std::fflush(stdout);
    });
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    return 0;
}
