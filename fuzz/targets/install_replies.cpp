// What the installers read from the npm registry and the Node.js download
// folders: the first byte picks the registry's "latest" document of OpenCode,
// a folder's release index or its SHASUMS256.txt. Each reads or is refused
// with the installers' InstallError (its text valid UTF-8); what reads names
// an npm version that is one (never an address, a path or a range), a
// tarball on the registry asked, a size that is none or positive, a Node.js
// release "v<n>.<n>.<n>" in the folder asked, and archive names that are one
// plain file name.
#include <string>

#include "fuzz.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/mirror_http.h"
#include "pavo_runtime/installs/agents/node_runtime.h"
#include "pavo_runtime/installs/agents/opencode_install.h"

namespace dm = pavo_runtime::installs::agents;

namespace {

constexpr const char* kRegistry = "https://registry.npmmirror.com";
constexpr const char* kDist = "https://npmmirror.com/mirrors/node";

void check_plain_name(const std::string& name) {
    FUZZ_CHECK(pavo_base::is_valid_utf8(name) && !name.empty(), name);
    FUZZ_CHECK(name.find_first_of("/\\") == std::string::npos && name != "." && name != "..", name);
    for (char c : name) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20, name);
}

void check_opencode(std::string_view body) {
    const dm::OpenCodeRelease release = dm::read_opencode_release(kRegistry, dm::read_json_object_reply(body));
    FUZZ_CHECK(release.registry == kRegistry, release.registry);
    FUZZ_CHECK(release.tarball_url.starts_with(std::string(kRegistry) + "/"), release.tarball_url);
    FUZZ_CHECK(pavo_base::is_valid_utf8(release.tarball_url), release.tarball_url);
    FUZZ_CHECK(release.size >= 0, std::to_string(release.size));
    // The version is npm's package spec after "opencode-ai@": only a version.
    const std::string& v = release.version;
    FUZZ_CHECK(!v.empty() && v[0] >= '0' && v[0] <= '9', v);
    FUZZ_CHECK(v.find_first_of("/\\:@ \t\n<>=^~|*") == std::string::npos, v);
    check_plain_name(release.archive_name);
}

void check_node(std::string_view body) {
    for (const char* arch : {"x64", "arm64"}) {
        const dm::NodeRelease release = dm::node_release_in(kDist, arch, dm::read_json_list_reply(body));
        FUZZ_CHECK(dm::is_node_version_text(release.version), release.version);
        FUZZ_CHECK(release.archive_url == std::string(kDist) + "/" + release.version + "/" + release.archive_name,
                   release.archive_url);
        check_plain_name(release.archive_name);
    }
}

void check_sums(std::string_view body) {
    const std::string sum = dm::node_checksum_for(std::string(body), "node-v22.11.0-linux-x64.tar.xz");
    FUZZ_CHECK(sum.find_first_of(" \t\n\r") == std::string::npos, sum);
    FUZZ_CHECK(!dm::is_sha256_hex(sum) || sum.size() == 64, sum);
}

} // namespace

FUZZ_TARGET(install_replies) {
    if (data.empty()) return;
    const unsigned pick = static_cast<unsigned char>(data[0]) % 3;
    const std::string_view body = data.substr(1);
    try {
        if (pick == 0) check_opencode(body);
        else if (pick == 1) check_node(body);
        else check_sums(body);
    } catch (const dm::InstallError& e) {
        FUZZ_CHECK(pavo_base::is_valid_utf8(e.what()), e.what());
    }
}
