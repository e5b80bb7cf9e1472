// UTF-8 as the launcher reads outside text: well-formed sequences only (no
// overlong forms, no surrogates, nothing past U+10FFFF), and a lossy decode
// that replaces each maximal invalid subpart with one U+FFFD, as standard
// lossy decoders do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace launcher::utf8 {

struct Step {
    std::size_t length;  // bytes taken: the sequence, or its maximal invalid subpart
    char32_t code_point;  // U+FFFD when not valid
    bool valid;
};

// The sequence at the start of `bytes`, which must not be empty.
[[nodiscard]] Step next(std::string_view bytes);
[[nodiscard]] bool is_valid(std::string_view bytes);
[[nodiscard]] std::string decode_lossy(std::string_view bytes);

}  // namespace launcher::utf8
