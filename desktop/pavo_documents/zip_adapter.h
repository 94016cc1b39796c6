// Unpacks one attached ZIP archive into a folder under strict limits: nesting
// depth, member count, total declared size, per-member compression ratio, and
// member names that are absolute, climb with "..", carry a drive, are symbolic
// links, or would resolve outside the folder. Every check is made from the
// central directory before any byte of the member is written; while a member is
// copied, the bytes that really come out are counted, so headers that lie about
// sizes stop at the member's declared size and at the archive's limit.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "pavo_documents/limits.h"

namespace pavo_documents {

// True when `name` has more than one code point and its second is ":".
bool re_drive(std::string_view name);

class ZipAdapter {
public:
    ZipAdapter() = default;
    static constexpr std::string_view name = "pavo-safe-zip";

    // Returns the regular files written, in the archive's member order.
    std::vector<std::filesystem::path> safe_extract(const std::filesystem::path& archive,
                                                    const std::filesystem::path& destination,
                                                    const DocumentLimits& limits, int depth = 0) const;
};

} // namespace pavo_documents
