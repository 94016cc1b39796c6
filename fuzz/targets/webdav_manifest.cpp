// The WebDAV sync snapshot's manifest.json as a server holds it (any bytes):
// it reads or is refused with the manifest's JSON error; what reads writes
// back to a text that reads to the same manifest, the compatibility check
// gives a verdict either way, and the snapshot id of its artifacts is a
// SHA-256 in hex. The older layout's manifest reads or counts as absent.
#include "fuzz.h"
#include "services/webdav_sync/webdav_sync.h"

namespace ws = brindle::services::webdav_sync;

namespace {

bool same(const ws::SyncManifest& a, const ws::SyncManifest& b) {
    if (a.format != b.format || a.version != b.version || a.db_compat_version != b.db_compat_version ||
        a.device_name != b.device_name || a.created_at != b.created_at || a.snapshot_id != b.snapshot_id ||
        a.artifacts.size() != b.artifacts.size())
        return false;
    for (const auto& [name, meta] : a.artifacts) {
        auto it = b.artifacts.find(name);
        if (it == b.artifacts.end() || it->second.sha256 != meta.sha256 || it->second.size != meta.size) return false;
    }
    return true;
}

} // namespace

FUZZ_TARGET(webdav_manifest) {
    (void)ws::parse_v1_manifest(data);
    auto m = ws::parse_manifest(data);
    if (!m) return;
    (void)ws::validate_manifest(*m, false);
    (void)ws::validate_manifest(*m, true);
    const std::string text = ws::manifest_to_json(*m);
    auto again = ws::parse_manifest(text);
    FUZZ_CHECK(again.has_value(), text);
    FUZZ_CHECK(same(*m, *again), text);
    FUZZ_CHECK(ws::manifest_to_json(*again) == text, text);
    const std::string id = ws::snapshot_id(m->artifacts);
    FUZZ_CHECK(id.size() == 64 && id.find_first_not_of("0123456789abcdef") == std::string::npos, id);
}
