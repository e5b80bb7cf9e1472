// Moves one verified part file into place in a process of its own, so that a
// test can kill it in the middle of the copy that a move across file systems
// becomes.
// Usage: move_probe PART TARGET
// Prints "ok" or "error: <long form>".
#include <cstdio>

#include "patch.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: move_probe PART TARGET\n");
        return 2;
    }
    const auto moved = launcher::move_into_place(argv[1], argv[2]);
    std::printf("%s\n", moved ? "ok" : ("error: " + moved.error().long_form()).c_str());
    return 0;
}
