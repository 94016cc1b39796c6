/*
 * Makes the chat-model button, whose set passes the value through the model catalog to get a
 * display name before the base menu shows it.
 */
#include "pavo_app/media_selector/model_button.h"

#include "pavo_model_catalog/model_catalog.h"

namespace pavo_app::media_selector {

std::shared_ptr<CategorizedModelMenu> CategorizedModelMenu::create(const ctk::Parent& parent, const ctk::Options& o) {
    return make<CategorizedModelMenu>(o, parent);
}

void CategorizedModelMenu::set(const std::string& value) {
    CTkOptionMenu::set(pavo_model_catalog::display_model_name(value));
}

} // namespace pavo_app::media_selector
