// The update manifest as the account service sends it, and the package
// address it names: any JSON either reads to a configuration or is refused
// with the manifest's own error; what reads gives a decision, and the last
// path segment of its address never holds a separator or the query.
#include "fuzz.h"
#include "pavo_base/json.h"
#include "pavo_update/version_config.h"

FUZZ_TARGET(update_manifest) {
    const std::string segment = pavo_update::last_path_segment(data);
    FUZZ_CHECK(segment.find('/') == std::string::npos, segment);
    FUZZ_CHECK(segment.find('?') == std::string::npos && segment.find('#') == std::string::npos, segment);
    auto parsed = pavo_base::parse_json(data);
    if (!parsed) return;
    try {
        const pavo_update::VersionConfig c = pavo_update::VersionConfig::from_payload(*parsed);
        (void)pavo_update::decide_update("1.0.2", c);
        (void)pavo_update::compare_versions(c.latest_version, c.min_supported_version);
        FUZZ_CHECK(pavo_update::compare_versions(c.latest_version, c.latest_version) == 0, c.latest_version);
        (void)pavo_update::last_path_segment(c.package_url);
    } catch (const pavo_update::InvalidValueError&) {
        // The manifest's own refusal.
    }
}
