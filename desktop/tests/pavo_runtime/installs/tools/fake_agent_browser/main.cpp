// A scripted agent-browser for the installer's tests: "install" leaves a
// Chrome for Testing build under $HOME/.agent-browser/browsers, "--version"
// prints a version, "open" succeeds when AGENT_BROWSER_EXECUTABLE_PATH names a
// file (FAKE_AGENT_BROWSER_OPEN=fail makes it fail, =garbled fails with a
// byte that is no UTF-8), "close" succeeds.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::string first = argc > 1 ? argv[1] : "";
    if (first == "--version") {
        std::puts("agent-browser 9.9.9");
        return 0;
    }
    if (first == "install") {
        std::filesystem::path dir =
            std::filesystem::path(std::getenv("HOME")) / ".agent-browser" / "browsers" / "chrome-131.0.1";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "chrome") << "#!/bin/sh\n";
        chmod((dir / "chrome").c_str(), 0755);
        std::puts("Downloading Chrome for Testing 131.0.1");
        std::puts("  ");
        std::puts("Done");
        return 0;
    }
    std::string command = argc > 3 ? argv[3] : "";
    if (command == "open") {
        const char* browser = std::getenv("AGENT_BROWSER_EXECUTABLE_PATH");
        const char* mode = std::getenv("FAKE_AGENT_BROWSER_OPEN");
        if (mode && std::string(mode) == "garbled") {
            std::fputs("error: \xff no display\n", stdout);
            return 1;
        }
        if (!browser || !std::filesystem::is_regular_file(browser) || (mode && std::string(mode) == "fail")) {
            std::puts("error: could not launch the browser");
            return 1;
        }
        std::puts("✓ about:blank");
        return 0;
    }
    if (command == "close") return 0;
    return 2;
}
