// Feeds arbitrary bytes to the manifest step and aborts when a failure's text
// is not one that the player may be shown for a broken manifest.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"
#include "patch_manifest.hpp"

namespace {

using launcher::Manifest;

// Prints which check failed and the message itself, then aborts so the fuzzer keeps the input as a
// crash.
[[noreturn]] void reject(std::string_view why, std::string_view message) {
    std::fprintf(stderr, "unexpected message (%.*s): %.*s\n", static_cast<int>(why.size()), why.data(),
                 static_cast<int>(message.size()), message.data());
    std::abort();
}

// On a mismatch `s` is left as it was, so checks can be tried one after another on the same view.
bool eat(std::string_view& s, std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix) return false;
    s.remove_prefix(prefix.size());
    return true;
}

// Digits without a leading zero (or a lone 0) that fit 64 bits; the value,
// or nullopt.
std::optional<std::uint64_t> eat_number(std::string_view& s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    // Rejects an empty run and "01"; a lone "0" passes.
    if (n == 0 || (n > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    // Values above 2^64 − 1, such as 18446744073709551616, fail here as out of range.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + n, v);
    if (ec != std::errc() || end != s.data() + n) return std::nullopt;
    s.remove_prefix(n);
    return v;
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
    for (std::string_view x : list)
        if (s == x) return true;
    return false;
}

// The part of an "invalid type" message that says what was found: a fixed word, or a number or
// string closed by its own quote, at least one character plus that quote.
bool found_ok(std::string_view f) {
    if (one_of(f, {"null", "map", "sequence", "boolean `true`", "boolean `false`"})) return true;
    if (eat(f, "integer `") || eat(f, "floating point `")) return f.size() >= 2 && f.back() == '`';
    if (eat(f, "string \"")) return !f.empty() && f.back() == '"';
    return false;
}

bool record_message_ok(std::string_view m) {
    // Only these four fields may be reported missing.
    if (eat(m, "missing field `")) return one_of(m, {"files`", "path`", "size`", "sha256`"});
    if (eat(m, "duplicate field `"))
        return one_of(m, {"version`", "baseUrl`", "files`", "path`", "size`", "sha256`", "url`"});
    // "invalid length 1, expected struct ManifestFile with 4 elements" passes; for a Manifest only
    // a length of 2 passes.
    if (eat(m, "invalid length ")) {
        const auto n = eat_number(m);
        if (!n) return false;
        if (m == ", expected struct Manifest with 3 elements") return *n == 2;
        if (m == ", expected struct ManifestFile with 4 elements") return *n <= 2;
        return false;
    }
    // The magnitude of a negative 64-bit integer, 1 to 2^63, that is −1 down to
    // −9223372036854775808.
    if (eat(m, "invalid value: integer `-")) {
        const auto n = eat_number(m);
        return n && *n > 0 && *n <= std::uint64_t{1} << 63 && m == "`, expected u64";
    }
    if (eat(m, "invalid type: ")) {
        // Searched from the end, because the found string itself may contain ", expected "; 11 is
        // the length of that separator.
        const std::size_t comma = m.rfind(", expected ");
        if (comma == std::string_view::npos) return false;
        const std::string_view expected = m.substr(comma + 11);
        if (!one_of(expected, {"a string", "u64", "a sequence", "struct Manifest", "struct ManifestFile"})) return false;
        return found_ok(m.substr(0, comma));
    }
    return false;
}

void check_parse_failure(std::string_view body, const launcher::Error& err) {
    // A chain of one means the parser's own message reached us with no context wrapped around it.
    if (err.chain().size() != 1) reject("context added", err.long_form());
    std::string_view m = err.root();
    // The last " at line " (9 characters) is taken, since quoted text earlier in the message may
    // hold the same words.
    const std::size_t at = m.rfind(" at line ");
    if (at == std::string_view::npos) reject("no position", m);
    std::string_view pos = m.substr(at + 9);
    const auto line = eat_number(pos);
    if (!line || *line < 1 || !eat(pos, " column ")) reject("bad line", m);
    const auto column = eat_number(pos);
    if (!column || !pos.empty()) reject("bad column", m);
    // Lines are newlines plus one, so "a\nb" has 2; the column is only held to the length of the
    // whole body.
    std::uint64_t lines = 1;
    for (char c : body) lines += c == '\n';
    if (*line > lines || *column > body.size()) reject("position past the body", m);

    const std::string_view head = m.substr(0, at);
    static constexpr std::string_view kSyntax[] = {
        "EOF while parsing a list",
        "EOF while parsing an object",
        "EOF while parsing a string",
        "EOF while parsing a value",
        "expected `:`",
        "expected `,` or `]`",
        "expected `,` or `}`",
        "expected ident",
        "expected value",
        "invalid escape",
        "invalid number",
        "number out of range",
        "invalid unicode code point",
        "control character (\\u0000-\\u001F) found while parsing a string",
        "key must be a string",
        "lone leading surrogate in hex escape",
        "trailing comma",
        "trailing characters",
        "unexpected end of hex escape",
        "recursion limit exceeded",
        "expected `\"`",
    };
    // An exact match with a syntax message ends the check; anything else must be a record message.
    for (std::string_view s : kSyntax)
        if (head == s) return;
    if (!record_message_ok(head)) reject("not in the list", m);
}

void check_validation_failure(const Manifest& manifest, const launcher::Error& err) {
    if (err.chain().size() != 1) reject("context added", err.long_form());
    std::string_view m = err.root();
    // Every validation failure names a file, as in "files[0].sha256 must be 64 lowercase hex
    // characters".
    if (!eat(m, "files[")) reject("validation", err.root());
    const auto i = eat_number(m);
    // The index must point at a file the manifest really has.
    if (!i || *i >= manifest.files.size() || !eat(m, "].")) reject("index", err.root());
    if (m == "sha256 must be 64 lowercase hex characters") return;
    // The path is quoted the way the validator quotes it, so the whole message must match byte for
    // byte.
    const std::string want = "path " + launcher::json::quoted(manifest.files[*i].path) +
                             " escapes the client root";
    if (m != want) reject("validation", err.root());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    launcher::Result<Manifest> manifest = launcher::parse_manifest(body);
    if (!manifest) {
        check_parse_failure(body, manifest.error());
        return 0;
    }
    launcher::Status valid = launcher::validate_manifest(*manifest);
    // A failed validation is checked but does not end the case; the wrapping test below runs
    // either way.
    if (!valid) check_validation_failure(*manifest, valid.error());
    // A body that reads as a manifest is well-formed JSON, and a well-formed
    // value under a key the manifest does not know is skipped whatever it holds.
    const std::string wrapped = R"({"skipped": )" + std::string(body) + R"(, "files": []})";
    // A failure here aborts with the full error text.
    launcher::Result<Manifest> outer = launcher::parse_manifest(wrapped);
    if (!outer) reject("well-formed value not skipped", outer.error().long_form());
    return 0;
}
