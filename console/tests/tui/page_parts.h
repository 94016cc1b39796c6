// The tests reach every page's part of what the pages remember, and the open
// overlay, as no page can.
#pragma once

#include "cli/tui/data/pages_state.h"
#include "cli/tui/navigation/app.h"

namespace brindle::cli::tui::navigation {
struct TestPageParts {
    template <class Part>
    static Part& of(App& app) {
        return PageReach<Part>::of(app);
    }
    template <class Part>
    static const Part& of(const App& app) {
        return PageReach<Part>::of(app);
    }
    static Overlay& overlay(App& app) { return app.overlay_; }
};
} // namespace brindle::cli::tui::navigation

namespace brindle::cli::tui {
template <class Part>
Part& test_part(navigation::App& app) {
    return navigation::TestPageParts::of<Part>(app);
}
template <class Part>
const Part& test_part(const navigation::App& app) {
    return navigation::TestPageParts::of<Part>(app);
}
inline navigation::Overlay& test_overlay(navigation::App& app) {
    return navigation::TestPageParts::overlay(app);
}
} // namespace brindle::cli::tui
