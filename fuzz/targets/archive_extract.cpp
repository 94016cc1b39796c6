// The one archive extractor, ZIP and tar, with small bounds: any bytes are
// either refused with an ArchiveError or unpacked with every member inside
// the destination (links included) and no more than the bound written.
#include "fuzz.h"
#include "pavo_download/extract.h"

namespace fs = std::filesystem;

namespace {

std::uintmax_t bytes_below(const fs::path& root) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && !it->is_symlink()) total += it->file_size();
    return total;
}

} // namespace

FUZZ_TARGET(archive_extract) {
    const fs::path archive = fuzz::write_scratch("archive.bin", data);
    const pavo_download::ExtractLimits limits{1u << 20, 64};
    for (bool zip : {true, false}) {
        const fs::path out = fuzz::empty_scratch_folder(zip ? "zip-out" : "tar-out");
        try {
            if (zip) pavo_download::extract_zip(archive, out, pavo_download::general_archive_messages(), limits);
            else pavo_download::extract_tar(archive, out, pavo_download::general_archive_messages(), limits);
        } catch (const pavo_download::ArchiveError&) {
            // Refused: what it may have begun is the caller's to remove.
        } catch (const fs::filesystem_error&) {
            // A member the file system refuses (a name too long, say).
        }
        fuzz::check_all_inside(out);
        FUZZ_CHECK(bytes_below(out) <= limits.max_bytes, std::to_string(bytes_below(out)));
    }
    try {
        for (const auto& [name, bytes] :
             pavo_download::read_named_entries(archive, {"manifest.json", "ffmpeg"}, 1u << 16, "too large", 64))
            FUZZ_CHECK(bytes.size() <= (1u << 16), name);
    } catch (const pavo_download::ArchiveError&) {
        // Not a tar, or a named member refused.
    }
}
