// Asio and Beast stay on the proxy's Asio side: the listener's header, the
// server's face and the lanes' face read none of them, so the server's
// lifecycle and the proxy's users compile without them; the headers of a
// connection and of the lanes' insides hold them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/compile_probe.h"

namespace fs = std::filesystem;

namespace {

fs::path console_src() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return fs::path(source ? source : ".") / "console" / "src";
}

// Every Asio header reads Asio's configuration first, and every Beast header
// Beast's: their guards are set once either has been read.
constexpr const char* kRefusal = "Asio or Beast was read";

std::string reading(const std::string& header) {
    return "#include \"" + header +
           "\"\n"
           "#if defined(BOOST_ASIO_DETAIL_CONFIG_HPP) || defined(BOOST_BEAST_CORE_DETAIL_CONFIG_HPP)\n"
           "#error " +
           kRefusal + "\n#endif\n";
}

TEST(ProxyAsio, OnlyTheAsioSidesHeadersReadAsio) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    struct Case {
        const char* what;
        const char* source; // under console/src, read as
        const char* header;
        bool reads_asio;
    };
    const Case cases[] = {
        {"the server's lifecycle reads the listener", "proxy/server/server.cpp", "proxy/server/listener.h", false},
        {"a user reads the server's face", "proxy_service/service.cpp", "proxy/server/server.h", false},
        {"the router reads the lanes' face", "proxy/routing/provider_router.cpp", "proxy/outbound/event_loop.h", false},
        {"the listener reads a connection's session", "proxy/server/listener.cpp", "proxy/server/session.h", true},
        {"the server reads the lanes' insides", "proxy/server/server.cpp", "proxy/outbound/event_loop_impl.h", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto probe = testing_support::compile_text_as(binary, console_src() / c.source, reading(c.header));
        ASSERT_TRUE(probe) << "no compile command for " << c.source;
        EXPECT_EQ(probe->compiled, !c.reads_asio) << probe->diagnostics;
        if (c.reads_asio) {
            EXPECT_NE(probe->diagnostics.find(kRefusal), std::string::npos) << probe->diagnostics;
        }
    }
}

} // namespace
