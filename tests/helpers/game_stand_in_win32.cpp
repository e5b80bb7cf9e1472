// Stands in for the game: records how it was started, in the file
// "started-game.txt" of its working folder: its own path on the first line,
// the working folder on the second, then each argument on a line of its own,
// all UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    const auto s = std::filesystem::path(text).u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::string record = utf8(self) + "\n" + utf8(std::filesystem::current_path().native()) + "\n";
    for (int i = 1; i < argc; ++i) record += utf8(argv[i]) + "\n";
    LocalFree(argv);
    // Written under another name and renamed: the test never reads half a record.
    {
        std::ofstream out(L"started-game.tmp", std::ios::binary | std::ios::trunc);
        out << record;
    }
    std::filesystem::rename(L"started-game.tmp", L"started-game.txt");
    return 0;
}
