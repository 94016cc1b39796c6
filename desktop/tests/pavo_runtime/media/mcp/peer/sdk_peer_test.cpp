// The media MCP server under the official MCP SDK client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "pavo_base/json.h"
#include "server_fixture.h"
#include "tests/support/peer_cli.h"
#include "testing/ci_skip.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

// Runs the SDK client script under node with the built pavo as its argument, then checks the one
// JSON object the script prints. The context for turn-sdk is prepared before the child starts,
// because the listing in that object has to name this turn. When the SDK package is not installed
// the test ends at the skip macro before any process is started.
TEST(MediaMcpSdkPeer, TheSdkClientConnectsListsPingsAndCalls) {
    const fs::path sdk = peer_cli::package("@modelcontextprotocol/sdk");
    if (!fs::exists(sdk)) SKIP_UNLESS_CI() << "scripts/install-deps installs the MCP SDK";
    mcp_fixture::Media media;
    media.prepare("turn-sdk");
    testing_support::ChildOptions o;
    o.argv = {"node",
              (fs::path(std::getenv("PROJECT_SOURCE_DIR")) / "desktop/tests/pavo_runtime/media/mcp/peer/sdk_client.mjs")
                  .string(),
              mcp_fixture::pavo()};
    o.env = {{"MCP_SDK_DIR", sdk.string()}};
    const auto run = testing_support::run_process(o, {}, std::chrono::seconds(120));
    // Stops before the JSON parse when the script failed, and shows its stderr, which says more
    // than a parse failure would.
    ASSERT_EQ(run.status.code, 0) << run.err;
    const Dict seen = pavo_base::parse_json(run.out).value().as_dict();
    EXPECT_EQ(seen.get("version"), Value(Dict{{"name", "pavo-media"}, {"version", "2.0.0"}}));
    EXPECT_TRUE(pavo_base::text_form(seen.get("instructions")).starts_with("Pavo Media MCP uses"));
    const List tools = seen.get("tools").as_list();
    ASSERT_EQ(tools.size(), 8U);
    for (const Value& t : tools) EXPECT_TRUE(t.get("annotations").is_dict());
    EXPECT_EQ(seen.get("ping"), Value(Dict()));
    EXPECT_EQ(seen.get("listing").get("structuredContent").get("turn_id"), Value("turn-sdk"));
    EXPECT_EQ(seen.get("listing").get("isError"), Value(false));
    EXPECT_EQ(seen.get("unknown").get("isError"), Value(true));
}
