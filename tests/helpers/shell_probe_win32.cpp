// The shell probe's Windows half: its arguments as the UTF-16 the system
// gives (a narrow argv would pass through the ANSI code page), and output in
// binary mode.
#include "shell_probe.hpp"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <vector>

int main() {
    // Binary: no \r before each \n, and the bytes of UTF-8 left alone.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::vector<std::filesystem::path> args(wide + (argc > 0 ? 1 : 0), wide + argc);
    LocalFree(wide);
    return launcher::probe::run(args);
}
