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

// Lossy, as the system converts: a name with an unpaired surrogate (a
// folder may have one) still gets a record, with U+FFFD in its place.
std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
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
