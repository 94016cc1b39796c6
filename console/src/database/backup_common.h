// What the backup files share: the scratch files' name, the checks on an SQL
// text's encoding and head, a list lookup. Only the backup files include it.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "database/backup.h"
#include "text/text.h"

namespace brindle::database::backup {

// The import's scratch databases in the temporary folder begin with this.
inline constexpr std::string_view kScratchPrefix = "brindle-import-";

inline bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) >> 6) != 2) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Whether the text, past byte order marks and leading white space, begins with
// the export header.
inline bool begins_as_export(std::string_view text) {
    while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    text = text::trim_start(text);
    return text.substr(0, std::string_view(kExportHeader).size()) == kExportHeader;
}

inline bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

} // namespace brindle::database::backup
