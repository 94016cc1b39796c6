// What the self-update reads from the release host, on any text: the update
// manifest (and the asset it picks), a release record, a checksum list and a
// digest. Each reads or is refused; an asset's file name is one plain name.
#include "fuzz.h"
#include "self_update/update.h"

namespace su = brindle::self_update;

namespace {

void check_file_name(const su::Result<std::string>& name) {
    if (!name) return;
    FUZZ_CHECK(!name->empty() && name->find('/') == std::string::npos && *name != "." && *name != "..", *name);
}

} // namespace

FUZZ_TARGET(self_update_manifest) {
    if (auto m = su::parse_update_manifest(data)) {
        (void)su::manifest_tag(*m);
        for (auto pref : {su::LinuxLibcPreference::Auto, su::LinuxLibcPreference::Glibc, su::LinuxLibcPreference::Musl})
            if (auto candidates = su::manifest_asset_candidates(*m, su::kPlatformKey, pref))
                for (const auto& c : *candidates) check_file_name(su::asset_file_name_from_url(c.url));
        if (auto picked = su::select_manifest_asset(*m)) check_file_name(su::asset_file_name_from_url(picked->url));
    }
    if (auto release = su::parse_release_info(data))
        for (const auto& a : release->assets) check_file_name(su::asset_file_name(a.name));
    check_file_name(su::asset_file_name_from_url(data));
    (void)su::find_sha256_in_checksums(data, "brindle-linux-x86_64.zip");
    if (auto digest = su::parse_sha256_digest(data)) FUZZ_CHECK(digest->size() == 64, *digest);
    (void)su::normalize_tag(data);
    (void)su::validate_version_tag(data);
    (void)su::tag_from_release_page_url(data);
}
