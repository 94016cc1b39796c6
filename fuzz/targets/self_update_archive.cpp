// The executable taken out of a downloaded release archive, from any bytes:
// refused, or written to the one place beside the archive and nowhere else.
#include <filesystem>

#include "fuzz.h"
#include "self_update/update.h"

namespace fs = std::filesystem;

FUZZ_TARGET(self_update_archive) {
    const fs::path dir = fuzz::empty_scratch_folder("download");
    const fs::path archive = dir / "brindle-linux-x86_64.zip";
    {
        FILE* f = std::fopen(archive.c_str(), "wb");
        if (!f) return;
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    auto binary = brindle::self_update::extract_binary_from_zip(archive);
    if (binary) {
        FUZZ_CHECK(binary->parent_path() == dir / "extracted", binary->string());
        FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(*binary)), binary->string());
    }
    fuzz::check_all_inside(dir);
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path() != archive;
    FUZZ_CHECK(entries <= 1, std::to_string(entries));
}
