#include "utf8.hpp"

namespace launcher::utf8 {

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

}  // namespace launcher::utf8
