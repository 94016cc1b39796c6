#include <gtest/gtest.h>

#include "pavo_app/window/agent_providers.h"
#include "pavo_base/json.h"
#include "testing/temp_env.h"
#include "tests/support/quiet_conversation_app.h"

// The window's agent managers reach music generation through their services:
// the music mode reads and sets the user's music model in the state, and the
// turn's stop asks the music runtime to stop.
TEST(MusicWiring, TheManagersServicesReadAndSetTheMusicModelAndStopMusic) {
    testing_support::TempHome home;
    test_support::QuietConversationApp app;
    app.state.set(&pavo_state::AccountState::media_models, pavo_base::Dict{{"music", "agnes-video-v2.0"}});
    pavo_runtime::core::ManagerServices services = pavo_app::window::agent_manager_services(app);
    ASSERT_TRUE(services.abort_music && services.selected_music_model && services.set_music_model);
    EXPECT_EQ(services.selected_music_model(), "tencent-gl-music-3.0-clip");
    EXPECT_EQ(
        pavo_base::to_json(app.state.raw(&pavo_state::AccountState::media_models)),
        R"({"video": "doubao-seedance-2-0-fast-260128", "music": "tencent-gl-music-3.0-clip", "image": "doubao-seedream-5-0-260128"})");
    services.set_music_model("tencent-minimax-music-3.0");
    EXPECT_EQ(app.state.raw(&pavo_state::AccountState::media_models).get("music").as_string(),
              "tencent-minimax-music-3.0");
    EXPECT_EQ(pavo_base::to_json(app.state.raw(&pavo_state::AccountState::media_parameters).get("music")),
              R"({"output_format": "mp3"})");
    EXPECT_FALSE(services.abort_music()) << "no music request runs";
}
