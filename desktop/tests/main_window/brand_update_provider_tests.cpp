// The brand mark, the version comparison of the update check and the agent
// adapters a window falls back on when this build has none (no display needed).
#include <gtest/gtest.h>

#include <stdexcept>

#include "pavo_app/window/agent_providers.h"
#include "pavo_app/sidebar/brand_mark.h"
#include "tests/support/quiet_conversation_app.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/conversation_host.h"

using namespace pavo_app;
using pavo_app::sidebar::brand_mark, pavo_app::sidebar::brand_mark_threshold;
using pavo_app::window::has_agent_provider, pavo_app::window::make_agent_providers,
    pavo_app::window::register_agent_provider, pavo_app::window::UnavailableAgentProvider;
using pavo_base::Dict;

namespace {

// An opaque picture of a single grey. The fill also writes the grey into the alpha bytes, so the
// loop then sets every fourth byte, from index 3 on, to 255.
ctk::Pixmap picture(int w, int h, std::uint8_t grey) {
    ctk::Pixmap p;
    p.width = w, p.height = h;
    p.rgba.assign(static_cast<size_t>(w) * h * 4, grey);
    for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
    return p;
}

// Pixels lie row by row, four bytes each, so (x, y) starts at (y * width + x) * 4. The point must
// be inside the picture.
void paint(ctk::Pixmap& p, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    std::uint8_t* q = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
    q[0] = r, q[1] = g, q[2] = b, q[3] = a;
}

// The least of a window an adapter is built on.
struct BareApp : test_support::QuietConversationApp {
    // The model's name is the one piece of state set here; the rest comes from the quiet base.
    BareApp() { state = Dict{{"active_model", "glm-5.3"}}; }
};

const std::uint8_t* at(const ctk::Pixmap& p, int x, int y) {
    return &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
}

} // namespace

// Values from 24 up pass unchanged and are not stretched, so soft edges of the mark keep their
// partial opacity.
TEST(BrandMark, ThresholdDropsOnlyFaintValues) {
    EXPECT_EQ(brand_mark_threshold(23), 0);
    EXPECT_EQ(brand_mark_threshold(24), 24);
    EXPECT_EQ(brand_mark_threshold(255), 255);
}

TEST(BrandMark, DarkMarkOnLightGroundBecomesALightSilhouetteCroppedToTheMark) {
    ctk::Pixmap p = picture(10, 8, 255); // white ground
    paint(p, 2, 3, 0, 0, 0);             // black: fully opaque in the mask
    paint(p, 6, 5, 128, 128, 128);       // mid grey: half opaque
    paint(p, 8, 1, 240, 240, 240);       // faint (inverted 15): dropped, not in the box
    paint(p, 4, 4, 0, 0, 0, 0);          // transparent black still counts: alpha is ignored
    // Opacity is 255 minus the grey value: black gives 255, 128 gives 127, and 240 gives 15, which
    // falls below the threshold. The box therefore runs from (2, 3) to (6, 5). With the faint
    // point at (8, 1) it would be 7 by 5.
    ctk::Pixmap mark = brand_mark(p);
    ASSERT_EQ(mark.width, 5);  // x 2..6
    ASSERT_EQ(mark.height, 3); // y 3..5
    EXPECT_EQ(at(mark, 0, 0)[0], 237);
    EXPECT_EQ(at(mark, 0, 0)[2], 239);
    EXPECT_EQ(at(mark, 0, 0)[3], 255);
    // Positions are now relative to the box: (4, 2) is the grey point at (6, 5), and (2, 1) the
    // transparent black one at (4, 4).
    EXPECT_EQ(at(mark, 4, 2)[3], 127);
    EXPECT_EQ(at(mark, 2, 1)[3], 255);
    EXPECT_EQ(at(mark, 1, 1)[3], 0) << "white ground is transparent";
}

TEST(BrandMark, APictureWithNothingDarkEnoughHasNoSilhouette) {
    // 255 - 240 = 15 is under the threshold at every pixel, so no box can be formed and an error
    // is thrown instead of an empty picture being returned.
    ctk::Pixmap p = picture(6, 6, 240);
    try {
        brand_mark(p);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "empty trademark silhouette");
    }
}

TEST(AgentProviders, AgentsWithoutAnAdapterRefuseToStartAndToRunATurn) {
    BareApp app;
    auto providers = make_agent_providers(app);
    // The order is fixed, and the tests here pick an agent by its index in it.
    ASSERT_EQ(providers.size(), 3u);
    EXPECT_EQ(providers[0].first, "codex");
    EXPECT_EQ(providers[1].first, "opencode");
    EXPECT_EQ(providers[2].first, "hermes");
    auto& hermes = *providers[2].second;
    EXPECT_FALSE(hermes.is_installed());
    auto [ok, error] = hermes.start(pavo_runtime::core::TurnContext{});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Hermes 运行时尚未安装，暂时无法运行任务。");
    // A turn that can't run gives the reason from start() as its content, so the conversation
    // shows the same text either way.
    auto turn = hermes.send_message("c1", "hi");
    EXPECT_FALSE(turn.ok);
    EXPECT_EQ(turn.content, error);
    EXPECT_FALSE(hermes.abort("c1"));
}

TEST(AgentProviders, ARegisteredAdapterIsBuiltForEachAppThatAsks) {
    // Differs from the fallback only in is_installed(), which is enough to tell which of the two
    // was built.
    struct Named : UnavailableAgentProvider {
        using UnavailableAgentProvider::UnavailableAgentProvider;
        bool is_installed() override { return true; }
    };
    int built = 0;
    // The registration outlives this call and the function refers to the local counter, so it must
    // be removed before the test ends.
    register_agent_provider("opencode", [&built](pavo_runtime::core::ConversationApp& app) {
        ++built;
        return std::make_shared<Named>(app, "opencode");
    });
    BareApp a, b;
    auto pa = make_agent_providers(a);
    auto pb = make_agent_providers(b);
    EXPECT_EQ(built, 2);
    EXPECT_TRUE(pa[1].second->is_installed());
    // Each app gets an adapter of its own, tied to that app, so two windows do not share one.
    EXPECT_NE(pa[1].second, pb[1].second);
    EXPECT_EQ(&pa[1].second->app(), &a);
    EXPECT_FALSE(pa[0].second->is_installed()) << "codex still has none";
    // A null function removes the registration, so later tests find opencode without an adapter
    // again.
    register_agent_provider("opencode", nullptr);
    EXPECT_FALSE(has_agent_provider("opencode"));
}
