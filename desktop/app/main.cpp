// Process entry of the desktop program.
#include <cstdio>

int main() {
    std::fputs("pavo: the main window is not part of this build yet\n", stderr);
    return 1;
}
