#include "services/web_request/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace brindle::services::web_request::text {

std::string unicode_lower(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace brindle::services::web_request::text
