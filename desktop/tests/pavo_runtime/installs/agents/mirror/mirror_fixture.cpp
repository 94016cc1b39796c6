/*
 * Builds the one HTTPS mirror that the test program shares and names it to the installers through
 * environment variables. The first call of program_front() makes it; the MirrorTest constructor
 * makes that call, then turns the front to its own server. The free functions turn a thrown
 * InstallError into text and make npm tarballs with their integrity strings.
 */
#include "mirror_fixture.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "pavo_runtime/installs/agents/install_layout.h"
#include "tests/support/runtime_failure.h"

namespace installs_test {

namespace {

// Made at the first test, gone with the test program.
struct ProgramMirror {
    testing_support::ProgramHome home;  // first: HOME points into it before the front starts
    testing_support::HttpServer unused; // the front's first backend, until a test puts its own
    // Members are built in order of declaration, so `unused` must stay above this line: its port
    // is read here.
    testing_support::TlsFront front{unused.port()};
    testing_support::ScopedEnv env;
    ProgramMirror() {
        env.set("PAVO_NPM_MIRROR_REGISTRY", front.base_url());
        env.set("PAVO_NODE_MIRROR_BASE", front.base_url() + "/-/binary/node");
        env.set("PAVO_INSTALLER_CA_FILE", front.ca_file().string());
        env.set("PAVO_HERMES_INSTALLER_URL", front.base_url() + "/install.ps1");
        env.set("npm_config_update_notifier", "false");
    }
};

ProgramMirror& program_mirror() {
    static ProgramMirror mirror;
    return mirror;
}

} // namespace

testing_support::TlsFront& program_front() {
    return program_mirror().front;
}

std::string error_of(const std::function<void()>& f) {
    return test_support::failure_text<pavo_runtime::installs::agents::InstallError>(f);
}

std::string pack_npm_package(const std::filesystem::path& folder) {
    const std::filesystem::path out = folder.parent_path() / (folder.filename().string() + ".tgz");
    // The transform renames the top folder inside the tar: for a folder `demo`, `demo/index.js` is
    // stored as `package/index.js`.
    const std::string cmd = "tar czf '" + out.string() + "' -C '" + folder.parent_path().string() +
                            "' --transform 's,^" + folder.filename().string() + ",package,' '" +
                            folder.filename().string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("tar failed");
    return testing_support::read_file(out);
}

std::string npm_integrity(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha512(), nullptr);
    // SHA-512 gives n = 64, so the buffer is 4 * 22 + 1 = 89 bytes: 88 characters and the NUL that
    // EVP_EncodeBlock adds, which the resize drops.
    std::string b64(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(n));
    b64.resize(static_cast<std::size_t>(len));
    return "sha512-" + b64;
}

} // namespace installs_test
