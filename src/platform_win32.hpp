// What the Win32 halves of the platform layer (platform_win32.cpp and
// platform_gui_win32.cpp) share: owners for Windows handles and COM
// references, COM set up for one call, and UTF-16 as the API wants it.
#pragma once

#include "platform.hpp"

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace launcher::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

// The API takes wchar_t; to_wide_nul gives char16_t, the same units.
[[nodiscard]] inline const wchar_t* wide(const std::vector<char16_t>& units) {
    return reinterpret_cast<const wchar_t*>(units.data());
}

// UTF-16 from the system as UTF-8; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string utf8_of(std::wstring_view text);

// GetLastError() as an error value.
[[nodiscard]] Error last_error();

// The call behind platform::move_file: MoveFileExW, unless a test put a
// stand-in in its place to see which flags reach it and to answer as Windows
// does where Wine cannot (a move to another volume). Null puts the system's
// call back; returns the call that was in place.
using MoveFileCall = BOOL(WINAPI*)(LPCWSTR from, LPCWSTR to, DWORD flags);
MoveFileCall exchange_move_file_call(MoveFileCall call);

// A kernel handle, closed when it goes.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] HANDLE get() const { return handle_; }
    void reset() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

// A COM reference, released when it goes.
struct ComRelease {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class T>
using ComRef = std::unique_ptr<T, ComRelease>;

// Memory the shell hands out and the caller frees with CoTaskMemFree.
struct CoTaskMemFreer {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};
using CoTaskString = std::unique_ptr<wchar_t, CoTaskMemFreer>;

// COM for the current thread while the object lives, as the shell's calls
// want it (single-threaded apartment). A thread that already runs COM in
// another mode keeps it; only a successful initialisation is undone.
class ComScope {
public:
    ComScope() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (initialised_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool initialised_;
};

}  // namespace launcher::platform::win32
