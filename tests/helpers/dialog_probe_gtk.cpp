// Opens one native dialog in a process of its own, so that a test can drive it
// on a display of its own, and prints the outcome.
//   dialog_probe pick <title> <start>      "picked <path>" or "cancelled"
//   dialog_probe message <caption> <text>  "returned"
//   dialog_probe user-locale               adopts the environment's locale
//                                          as a plain GTK program would
// Each then prints "number <14.375 formatted> <the text "14.375" parsed,
// formatted>" and waits for its standard input to close before it exits.
#include "platform_gui.hpp"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

int main(int argc, char** argv) {
    using namespace launcher;
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "pick" && argc == 4) {
        auto picked = platform::pick_folder(argv[2], argv[3]);
        if (picked) std::printf("picked %s\n", picked->c_str());
        else std::printf("cancelled\n");
    } else if (mode == "message" && argc == 4) {
        platform::message_box(argv[2], argv[3]);
        std::printf("returned\n");
    } else if (mode == "user-locale" && argc == 2) {
        std::setlocale(LC_ALL, "");
    } else {
        std::fprintf(stderr, "usage: dialog_probe pick TITLE START | message CAPTION TEXT | user-locale\n");
        return 2;
    }
    std::printf("number %g %g\n", 14.375, std::strtod("14.375", nullptr));
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
