// A second process of the desktop program's billing client, for tests that
// need a restart: signs in or reports the stored login, then exits.
//   billing_login_peer login <0|1>   sign in ("remember" off or on), print the token
//   billing_login_peer show          print the token load_auth finds
#include "billing_client/account.h"
#include "billing_client/auth.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    try {
        std::string step = argc > 1 ? argv[1] : "";
        if (step == "login" && argc > 2) {
            billing_client::login("13800000000", "Secret123", std::string(argv[2]) == "1");
        } else if (step != "show") {
            std::fprintf(stderr, "usage: billing_login_peer login <0|1> | show\n");
            return 2;
        }
        std::printf("token=%s\n", billing_client::current_access_token().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
}
