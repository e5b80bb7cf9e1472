// The parts of the platform layer that are the same on every OS.
#include "platform.hpp"

#include <cstdint>
#include <string>

namespace launcher::platform {
namespace {

void push_code_point(std::vector<char16_t>& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    const char32_t v = cp - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::vector<char16_t> to_wide_nul(std::string_view text) {
    std::vector<char16_t> out;
    out.reserve(text.size() + 1);
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        }
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if (!is_continuation(s[i + k])) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Surrogates encoded on their own are kept: that is how a Windows
        // name with an unpaired surrogate travels as 8-bit text.
        if (ok && cp >= min && cp <= 0x10FFFF) {
            push_code_point(out, cp);
            i += len;
        } else {
            out.push_back(0xFFFD);
            ++i;
        }
    }
    out.push_back(0);
    return out;
}

namespace {

[[maybe_unused]] std::vector<char16_t> wide_of_native(const std::string& native) { return to_wide_nul(std::string_view(native)); }

// A Windows path is already UTF-16, lone surrogates and all.
[[maybe_unused]] std::vector<char16_t> wide_of_native(const std::wstring& native) {
    std::vector<char16_t> out(native.begin(), native.end());
    out.push_back(0);
    return out;
}

}  // namespace

std::vector<char16_t> to_wide_nul(const std::filesystem::path& path) { return wide_of_native(path.native()); }

}  // namespace launcher::platform
