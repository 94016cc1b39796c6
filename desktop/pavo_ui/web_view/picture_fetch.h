// How a web view's media server fetches the web pictures announced to it.
#pragma once

#include "ctk_markdown/picture.h"

namespace pavo_ui::web_view {

struct PictureFetch {
    ctk_markdown::PictureLimits limits;
    // https only; the CA bundle and host mappings are the system's unless set.
    ctk_markdown::WebPictureReach reach{.protocols = "https", .ca_file = {}, .connect_to = {}};
};

} // namespace pavo_ui::web_view
