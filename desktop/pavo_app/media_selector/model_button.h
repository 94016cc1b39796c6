// The composer's chat-model button. The rest of the window drives it as the
// option menu of model ids it replaces; it shows the display name of the id it
// is given, and a click opens the categorised model pop-up instead of a list.
#pragma once

#include <memory>
#include <string>

#include "ctk/ctk.h"

namespace pavo_app::media_selector {

class CategorizedModelMenu : public ctk::CTkOptionMenu {
public:
    static std::shared_ptr<CategorizedModelMenu> create(const ctk::Parent& parent, const ctk::Options& o);
    // A model id, a legacy alias of one or a display name: shows its display name.
    void set(const std::string& value) override;

protected:
    friend class ctk::Widget;
    explicit CategorizedModelMenu(const ctk::Parent& parent) : CTkOptionMenu(parent) {}
};

} // namespace pavo_app::media_selector
