// Opens one native dialog of the Windows build in a process of its own, so
// that a test on the Linux side can drive it under Wine on a display of its
// own, and prints the outcome (UTF-8, one line each):
//   dialog_probe pick <title> <start>      "picked <path>" or "cancelled"
//   dialog_probe message <caption> <text>  "shows <what the box shows>",
//                                                 then "returned" once answered
// Arguments are read as UTF-16 from the command line: the C runtime's argv
// passes through the ANSI code page and would lose the em dash of the text.
// Afterwards it waits for its standard input to close before it exits.
#include "platform_gui.hpp"
#include "platform_win32.hpp"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using launcher::platform::win32::utf8_of;

std::vector<std::string> arguments() {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(utf8_of(wide[i]));
    LocalFree(wide);
    return out;
}

std::string window_text(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return utf8_of(text);
}

struct BoxSearch {
    std::wstring caption;
    HWND found = nullptr;
};

// A dialog box of this process with the caption: the message box once it is
// up. Its children are made before it shows, so what they say is final.
HWND find_own_box(const std::wstring& caption) {
    BoxSearch search{caption};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<BoxSearch*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            wchar_t cls[16] = {};
            GetClassNameW(window, cls, 16);
            std::wstring title(256, L'\0');
            title.resize(static_cast<std::size_t>(GetWindowTextW(window, title.data(), 256)));
            if (pid == GetCurrentProcessId() && std::wstring(cls) == L"#32770" && title == s.caption &&
                IsWindowVisible(window)) {
                s.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// What the box shows: its caption, its text (the static control a message
// box gives the id 0xFFFF), whether it carries the system's information icon,
// and the labels of its buttons.
std::string describe_box(HWND box) {
    std::string out = "caption=" + window_text(box);
    out += " text=" + window_text(GetDlgItem(box, 0xFFFF));
    struct Children {
        bool information_icon = false;
        std::string buttons;
    } children;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM param) -> BOOL {
            auto& c = *reinterpret_cast<Children*>(param);
            wchar_t cls[16] = {};
            GetClassNameW(child, cls, 16);
            const std::wstring name(cls);
            if (name == L"Button" && IsWindowVisible(child)) {
                c.buttons += (c.buttons.empty() ? "" : ",") + window_text(child);
            } else if (name == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                const auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
                if (icon != nullptr && icon == LoadIconW(nullptr, IDI_INFORMATION)) c.information_icon = true;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    out += std::string(" icon=") + (children.information_icon ? "information" : "other");
    out += " buttons=" + children.buttons;
    return out;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    using namespace launcher;
    const std::vector<std::string> args = arguments();
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "pick" && args.size() == 4) {
        auto picked = platform::pick_folder(args[2], std::filesystem::u8path(args[3]));
        if (picked) {
            const std::u8string path = picked->u8string();
            say("picked " + std::string(path.begin(), path.end()));
        } else {
            say("cancelled");
        }
    } else if (mode == "message" && args.size() == 4) {
        // The box blocks this thread; another one reports what it shows.
        std::atomic<bool> returned{false};
        const std::vector<char16_t> caption = platform::to_wide_nul(std::string_view(args[2]));
        std::thread watcher([&] {
            const std::wstring wanted(platform::win32::wide(caption));
            while (!returned.load()) {
                if (HWND box = find_own_box(wanted)) {
                    say("shows " + describe_box(box));
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        platform::message_box(args[2], args[3]);
        returned = true;
        watcher.join();
        say("returned");
    } else {
        std::fputs("usage: dialog_probe pick TITLE START | message CAPTION TEXT\n", stderr);
        return 2;
    }
    while (std::getchar() != EOF) {
    }
    return 0;
}
