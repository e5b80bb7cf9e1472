// The launcher's process entry. The window comes later; for now it sets up
// logging and ends.
#include "log.hpp"

int main() {
    launcher::log::install_from_env();
    return 0;
}
