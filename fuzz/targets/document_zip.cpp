// The document service's ZIP reader (attached archives), with small limits:
// any bytes are refused with a document error or unpacked with every file
// inside the destination, no more files than allowed, and only files listed.
#include "fuzz.h"
#include "pavo_base/errors.h"
#include "pavo_documents/zip_adapter.h"

namespace fs = std::filesystem;

FUZZ_TARGET(document_zip) {
    const fs::path archive = fuzz::write_scratch("attached.zip", data);
    const fs::path out = fuzz::empty_scratch_folder("attached");
    pavo_documents::DocumentLimits limits;
    limits.max_archive_depth = 2;
    limits.max_archive_files = 32;
    limits.max_archive_uncompressed_mb = 1;
    limits.max_compression_ratio = 100;
    try {
        const auto files = pavo_documents::ZipAdapter().safe_extract(archive, out, limits);
        FUZZ_CHECK(files.size() <= 32, std::to_string(files.size()));
        for (const fs::path& f : files) {
            std::error_code ec;
            FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(f, ec)), f.string());
        }
    } catch (const pavo_base::RuntimeError&) {
        // Refused (a document error) or unreadable (libzip's reason).
    } catch (const fs::filesystem_error&) {
        // A member the file system refuses.
    }
    fuzz::check_all_inside(out);
}
