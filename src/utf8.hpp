// UTF-8 as the launcher reads outside text: well-formed sequences only (no
// overlong forms, no surrogates, nothing past U+10FFFF), and a lossy decode
// that replaces each maximal invalid subpart with one U+FFFD, as standard
// lossy decoders do.
#pragma once

#include <cstddef>
#include <filesystem>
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
// UTF-16 as UTF-8, each unpaired surrogate replaced by one U+FFFD: the form
// in which a Windows name that is not valid text can still be shown.
[[nodiscard]] std::string from_utf16_lossy(std::u16string_view units);

// Whether a character shows as itself: not a control, format, surrogate,
// private-use or unassigned character, nor a separator other than the ASCII
// space.
[[nodiscard]] bool printable(char32_t cp);

enum class Escape : bool {
    Unprintable,  // only what does not print
    Quoted,       // also a backslash before " and \, for text between double quotes
};

// Appends `text` so that it shows on one line and cannot pass for anything
// else: \t \r \n \0 for those characters, \u{…} in lower-case hex for any
// other character that does not print, \xNN for a byte that is not UTF-8,
// and every printable character (non-ASCII included) unchanged.
void append_escaped(std::string& out, std::string_view text, Escape what);

}  // namespace launcher::utf8

namespace launcher {

// A path as text for the player or the log; never fails. A name that is not
// valid text (bytes that are not UTF-8 here, an unpaired surrogate on
// Windows) shows U+FFFD where it is broken and every other character as it
// is. Every path that becomes text goes through this, never through
// path::string(), which throws on such a Windows name.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace launcher
