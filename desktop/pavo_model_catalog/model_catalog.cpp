/*
 * Checks the catalog's tables at compile time and turns free-form names into supported ids, from
 * which the menu labels are then found.
 */
#include "pavo_model_catalog/model_catalog.h"

#include "pavo_base/text.h"

namespace pavo_model_catalog {

namespace {

static_assert(MODEL_OPTIONS.size() == 15);
static_assert(MODEL_OPTIONS[7] == DEFAULT_MODEL);
// Four of the 15 labels are already fixed aliases, so 41 + 11 = 52.
static_assert(MODEL_ALIASES.size() == 52);

constexpr bool every_alias_is_supported() {
    for (const Entry& e : MODEL_ALIASES) {
        if (!is_supported_model(e.second)) return false;
    }
    return true;
}
static_assert(every_alias_is_supported(), "one lookup must always give a supported id");

} // namespace

std::string normalize_model(std::string_view value) {
    const std::string_view raw = pavo_base::strip(value);
    // " Kimi " is trimmed and becomes "kimi-k2.6"; a name without an alias is tested as it stands,
    // and an unknown one ends as DEFAULT_MODEL.
    const std::string_view selected = lookup(MODEL_ALIASES, raw).value_or(raw);
    return std::string(is_supported_model(selected) ? selected : DEFAULT_MODEL);
}

std::string display_model_name(std::string_view value) {
    const std::string id = normalize_model(value);
    return std::string(lookup(MODEL_DISPLAY_NAMES, id).value_or(id));
}

} // namespace pavo_model_catalog
