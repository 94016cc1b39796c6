// The window's composer slot: the one composer under the chat page, which the
// extensions that reshape it (the agent picker, the model and media selector)
// and the views that hand typing over to it reach through ComposerAccess. Which
// build of it a new chat page shows is slots.build_composer's choice.
#pragma once

#include <filesystem>
#include <utility>

#include "pavo_app/composer/composer.h"
#include "pavo_app/window/window_parts.h"

namespace pavo_app::composer {

class ComposerSlot final : public window::ComposerAccess {
public:
    ComposerSlot(window::WindowServices services, Composer::Actions actions, std::filesystem::path icon_dir,
                 Composer::ImeProbe ime_probe)
        : composer_(std::move(services), std::move(actions), std::move(icon_dir), std::move(ime_probe)) {}

    Composer& composer() override { return composer_; }

private:
    Composer composer_;
};

} // namespace pavo_app::composer
