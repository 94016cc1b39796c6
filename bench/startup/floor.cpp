// A C++ program that does nothing but start with the C++ runtime loaded: the
// floor beside which brindle's start-up is measured.
#include <string>

int main(int argc, char** argv) {
    const std::string name = argc > 0 ? argv[0] : "";
    return name.empty() ? 1 : 0;
}
