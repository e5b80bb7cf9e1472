#include "utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>

namespace launcher::utf8 {

namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

constexpr CodeRange kNonPrintable[] = {
#include "utf8_printable.inc"
};

}  // namespace

Step next(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char b = s[0];
    if (b < 0x80) return {1, b, true};
    std::size_t need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2, cp = b & 0x0Fu;
        if (b == 0xE0) lo = 0xA0;  // overlong
        if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3, cp = b & 0x07u;
        if (b == 0xF0) lo = 0x90;  // overlong
        if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return {1, U'\uFFFD', false};
    }
    std::size_t j = 1;
    for (; j <= need && j < bytes.size(); ++j) {
        const unsigned char c = s[j];
        if (c < (j == 1 ? lo : 0x80) || c > (j == 1 ? hi : 0xBF)) break;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    if (j == need + 1) return {j, cp, true};
    return {j, U'\uFFFD', false};
}

bool is_valid(std::string_view bytes) {
    while (!bytes.empty()) {
        const Step step = next(bytes);
        if (!step.valid) return false;
        bytes.remove_prefix(step.length);
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Step step = next(bytes);
        if (step.valid)
            out.append(bytes.substr(0, step.length));
        else
            out += "\xEF\xBF\xBD";
        bytes.remove_prefix(step.length);
    }
    return out;
}

std::string from_utf16_lossy(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    const auto put = [&out](char32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put(U'\uFFFD');
        } else {
            put(u);
        }
    }
    return out;
}

bool printable(char32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp != 0x7F;
    const auto* end = std::end(kNonPrintable);
    const auto* it = std::upper_bound(std::begin(kNonPrintable), end, cp,
                                      [](char32_t c, const CodeRange& r) { return c < r.first; });
    if (it == std::begin(kNonPrintable)) return true;
    --it;
    return cp > it->last;
}

void append_escaped(std::string& out, std::string_view text, Escape what) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const Step step = next(text.substr(i));
        const char32_t cp = step.code_point;
        if (!step.valid) {
            out += fmt::format("\\x{:02X}", s[i]);
            ++i;
            continue;
        }
        switch (cp) {
        case U'\t': out += "\\t"; break;
        case U'\r': out += "\\r"; break;
        case U'\n': out += "\\n"; break;
        case U'\0': out += "\\0"; break;
        case U'"':
        case U'\\':
            if (what == Escape::Quoted) out += '\\';
            out += static_cast<char>(cp);
            break;
        default:
            if (printable(cp))
                out.append(text.substr(i, step.length));
            else
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        }
        i += step.length;
    }
}

}  // namespace launcher::utf8

namespace launcher {

namespace {

// Only the branch of this system's kind of name compiles.
template <class Path>
std::string text_of(const Path& path) {
    using Unit = typename Path::value_type;
    if constexpr (std::is_same_v<Unit, char>) {
        return utf8::decode_lossy(path.native());
    } else {
        static_assert(sizeof(Unit) == sizeof(char16_t), "wide names are UTF-16");
        const auto& native = path.native();
        std::u16string units(native.begin(), native.end());
        return utf8::from_utf16_lossy(units);
    }
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return text_of(path); }

}  // namespace launcher
