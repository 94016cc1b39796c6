// The line the fallback log keeps for each failure of the web view: its local
// time, and the failure's kind named twice, the second time with its message.
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "pavo_app/web_chat/web_chat.h"
#include "testing/temp_env.h"

namespace {

// The local time is pinned so that the expected lines can be written out as fixed text.
TEST(FallbackLine, NamesTheFailuresKindAndMessageAtItsLocalTime) {
    testing_support::ScopedEnv env;
    env.set("TZ", "UTC0");
    // The C library takes up a changed TZ through tzset; without it the hour could come out in the
    // machine's own zone.
    tzset();
    const std::time_t when = 1772442927; // 2026-03-02 09:15:27 UTC
    const std::filesystem::filesystem_error missing("the conversation page is missing", "/p/marked_chat.html",
                                                    std::make_error_code(std::errc::no_such_file_or_directory));
    // Same type, words and path as the one before. Only the error code differs, so the expected
    // FileNotFoundError against OSError has to come from the code.
    const std::filesystem::filesystem_error denied("the conversation page is missing", "/p/marked_chat.html",
                                                   std::make_error_code(std::errc::permission_denied));
    const std::system_error socket(std::make_error_code(std::errc::address_in_use), "media server bind");
    const struct {
        // Held by reference so that each failure keeps its own type; a copy into std::exception
        // would slice it. The runtime_error temporary lives as long as the array.
        const std::exception& error;
        std::string line;
    } cases[] = {
        {std::runtime_error("boom"), "2026-03-02T09:15:27 RuntimeError: RuntimeError('boom')\n"},
        {missing, "2026-03-02T09:15:27 FileNotFoundError: FileNotFoundError('" + std::string(missing.what()) + "')\n"},
        {denied, "2026-03-02T09:15:27 OSError: OSError('" + std::string(denied.what()) + "')\n"},
        {socket, "2026-03-02T09:15:27 OSError: OSError('" + std::string(socket.what()) + "')\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(pavo_app::web_chat::fallback_line(c.error, when), c.line);
    tzset();
}

} // namespace
