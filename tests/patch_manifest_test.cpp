/*
 * Tests for parse_manifest and validate_manifest, which run in that order: parsing turns a JSON
 * body into a Manifest and reports shape errors with a line and column, then validation checks
 * each parsed entry in turn. A document may be an object with named fields or an array holding
 * them by position, and each file entry likewise. The cases compare whole error messages, so any
 * change to their wording or to the reported column fails these tests. Entries are also checked to
 * own their text, living on after the body and the parse result are gone.
 */
#include "patch_manifest.hpp"

#include <gtest/gtest.h>

#include "support/manifest_builder.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace launcher {
namespace {

// Sixty-four lowercase hex characters, the form validation accepts; kDigest2 is a second valid
// digest so that neighbouring entries differ.
const std::string kDigest(64, 'a');
const std::string kDigest2 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Called only with well-formed 64-character lowercase hex, so a value is always there to take.
Digest bytes(const std::string& hex) { return Digest::from_hex(hex).value(); }

// Success becomes the marker "(parsed)" so that a case expecting an error still has a string to
// compare, and the failure shows which body parsed when it should not have.
std::string parse_error(std::string_view body) {
    Result<Manifest> r = parse_manifest(body);
    if (r) return "(parsed)";
    return r.error().long_form();
}

// Unknown keys such as "comment" and "extra" are skipped whatever their value, "url" may be left
// out, and the JSON escape in "data\\big.dat" arrives as a single backslash in the parsed path.
TEST(PatchManifestTest, ParsesTheTypicalDocument) {
    const std::string body = R"({
  "version": "1.2.3",
  "baseUrl": "https://cdn.example/client/",
  "comment": "ignored",
  "files": [
    {"path": "system/l2.exe", "size": 123456, "sha256": ")" + kDigest + R"("},
    {"path": "data\\big.dat", "size": 0, "sha256": ")" + kDigest2 + R"(", "url": "https://other.example/big.dat", "extra": [1, {"x": null}]}
  ]
})";
    Result<Manifest> r = parse_manifest(body);
    ASSERT_TRUE(r) << r.error().long_form();
    const Manifest want{"1.2.3",
                        "https://cdn.example/client/",
                        {ManifestFile{"system/l2.exe", 123456, bytes(kDigest), std::nullopt},
                         ManifestFile{"data\\big.dat", 0, bytes(kDigest2), "https://other.example/big.dat"}}};
    EXPECT_EQ(*r, want);
}

// If the manifest's strings pointed into the body or into the parse result, the checks after the
// inner block would read freed memory.
TEST(PatchManifestTest, EntriesOutliveTheBodyAndTheManifestTheyCameFrom) {
    // Paths long and short, and more of them than fit in one block of text.
    std::vector<testing::ManifestEntry> entries;
    for (int i = 0; i < 3000; ++i) {
        // Path lengths vary with i: for i = 6 the suffix is 6 * 9 = 54 x's, for i = 7 it is none.
        std::string path = "dir/" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 9, 'x');
        if (i == 1500) path = std::string(40000, 'p');  // longer than a block
        entries.push_back({path, static_cast<std::uint64_t>(i), i % 2 ? kDigest : kDigest2,
                           i % 3 ? std::nullopt : std::optional<std::string>("https://h/" + std::to_string(i))});
    }
    std::optional<Manifest> copy;
    {
        auto body = std::make_unique<std::string>(testing::manifest_json(entries));
        Result<Manifest> r = parse_manifest(*body);
        ASSERT_TRUE(r) << r.error().long_form();
        // The body is freed before the copy is made, so any view into its text would already be
        // dangling when the manifest is copied.
        body.reset();
        // The parse result is destroyed at the closing brace, and every check below reads only
        // this copy.
        copy = *r;
    }
    ASSERT_EQ(copy->files.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const ManifestFile& f = copy->files[i];
        EXPECT_EQ(f.path, entries[i].path);
        EXPECT_EQ(f.size, entries[i].size);
        EXPECT_EQ(f.sha256.hex(), entries[i].sha256);
        EXPECT_EQ(f.url, entries[i].url);
    }
}

// Null stands for an absent version or baseUrl, keys may come in any order, and in the array form
// the three positions are version, baseUrl and files, while a file array holds path, size, sha256
// and url, the url optional.
TEST(PatchManifestTest, AcceptedForms) {
    struct Case {
        std::string body;
        Manifest want;
    };
    const std::vector<Case> cases = {
        {R"({"files": []})", Manifest{}},
        {R"({"version": null, "baseUrl": null, "files": []})", Manifest{}},
        // A skipped value needs only to be well-formed.
        {R"({"x": 1e400, "files": [], "y": "\ud800"})", Manifest{}},
        {R"(["1.0", null, []])", Manifest{"1.0", std::nullopt, {}}},
        {R"([null, "b", []])", Manifest{std::nullopt, "b", {}}},
        {R"({"files": [["a", 1, ")" + kDigest + R"(", null]]})",
         Manifest{std::nullopt, std::nullopt, {ManifestFile{"a", 1, bytes(kDigest), std::nullopt}}}},
        {R"({"files": [["a", 18446744073709551615, ")" + kDigest + R"(", "u"]]})",
         Manifest{std::nullopt, std::nullopt, {ManifestFile{"a", UINT64_MAX, bytes(kDigest), "u"}}}},
        {R"({"files": [{"sha256": ")" + kDigest + R"(", "url": null, "size": 7, "path": "a"}]})",
         Manifest{std::nullopt, std::nullopt, {ManifestFile{"a", 7, bytes(kDigest), std::nullopt}}}},
        // The same path and the same digest may repeat; nothing merges them.
        {R"({"files": [["a", 1, ")" + kDigest + R"("], ["a", 1, ")" + kDigest + R"("]]})",
         Manifest{std::nullopt,
                  std::nullopt,
                  {ManifestFile{"a", 1, bytes(kDigest), std::nullopt}, ManifestFile{"a", 1, bytes(kDigest), std::nullopt}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Result<Manifest> r = parse_manifest(c.body);
        ASSERT_TRUE(r) << r.error().long_form();
        EXPECT_EQ(*r, c.want);
    }
}

// Fifty thousand levels of brackets in a key the manifest does not use must be skipped without
// failing on depth.
TEST(PatchManifestTest, AcceptsADeeplyNestedUnknownValue) {
    std::string body = R"({"files": [], "nested": )";
    body += std::string(50000, '[') + std::string(50000, ']') + "}";
    Result<Manifest> r = parse_manifest(body);
    ASSERT_TRUE(r) << r.error().long_form();
    EXPECT_TRUE(r->files.empty());
}

// Columns count from 1 and name the character where parsing stopped; in the case with a trailing 5
// after the url, 21 characters of prefix, 64 of digest, then a quote, a comma, a space, null, a
// comma and a space put the 5 at column 95. The empty body is reported at column 0.
TEST(PatchManifestTest, DocumentErrors) {
    const std::string d = kDigest;
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{\"files\": []}", "expected value at line 1 column 1"},
        {"[]", "invalid length 2, expected struct Manifest with 3 elements at line 1 column 2"},
        {R"(["1.0"])", "invalid length 2, expected struct Manifest with 3 elements at line 1 column 7"},
        {R"(["1.0", null])", "invalid length 2, expected struct Manifest with 3 elements at line 1 column 13"},
        {R"(["1.0", null, [], 4])", "trailing characters at line 1 column 19"},
        {"3", "invalid type: integer `3`, expected struct Manifest at line 1 column 1"},
        {R"("files")", R"(invalid type: string "files", expected struct Manifest at line 1 column 7)"},
        {"null", "invalid type: null, expected struct Manifest at line 1 column 4"},
        {R"({})", "missing field `files` at line 1 column 2"},
        {R"({"Files": []})", "missing field `files` at line 1 column 13"},
        {R"({"files": [], "files": []})", "duplicate field `files` at line 1 column 21"},
        {R"({"version": null, "version": "1", "files": []})", "duplicate field `version` at line 1 column 27"},
        {R"({"version": 3, "files": []})", "invalid type: integer `3`, expected a string at line 1 column 13"},
        {R"({"baseUrl": true, "files": []})", "invalid type: boolean `true`, expected a string at line 1 column 16"},
        {R"({"files": {}})", "invalid type: map, expected a sequence at line 1 column 10"},
        {R"({"files": "a"})", R"(invalid type: string "a", expected a sequence at line 1 column 13)"},
        {R"({"files": [3]})", "invalid type: integer `3`, expected struct ManifestFile at line 1 column 12"},
        {R"({"files": ["a"]})", R"(invalid type: string "a", expected struct ManifestFile at line 1 column 14)"},
        {R"({"files": [[]]})", "invalid length 0, expected struct ManifestFile with 4 elements at line 1 column 13"},
        {R"({"files": [["a"]]})", "invalid length 1, expected struct ManifestFile with 4 elements at line 1 column 16"},
        {R"({"files": [["a", 1]]})", "invalid length 2, expected struct ManifestFile with 4 elements at line 1 column 19"},
        {R"({"files": [["a", 1, ")" + d + R"(", null, 5]]})", "trailing characters at line 1 column 95"},
        {R"({"files": [{"size": 1, "sha256": "x"}]})", "missing field `path` at line 1 column 37"},
        {R"({"files": [{"path": "a", "sha256": "x"}]})", "missing field `size` at line 1 column 39"},
        {R"({"files": [{"path": "a", "size": 1}]})", "missing field `sha256` at line 1 column 35"},
        {R"({"files": [{"path": "a", "path": "b"}]})", "duplicate field `path` at line 1 column 31"},
        {R"({"files": [{"path": "a", "size": 10.0, "sha256": "x"}]})",
         "invalid type: floating point `10.0`, expected u64 at line 1 column 37"},
        {R"({"files": [{"path": "a", "size": 1e3, "sha256": "x"}]})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 36"},
        {R"({"files": [{"path": "a", "size": -1, "sha256": "x"}]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 35"},
        {R"({"files": [{"path": "a", "size": 18446744073709551616, "sha256": "x"}]})",
         "number out of range at line 1 column 34"},
        {R"({"files": [{"path": "a", "size": "1", "sha256": "x"}]})",
         R"(invalid type: string "1", expected u64 at line 1 column 36)"},
        {R"({"files": [{"path": 1, "size": 1, "sha256": "x"}]})",
         "invalid type: integer `1`, expected a string at line 1 column 21"},
        {R"({"files": [{"path": "a", "size": 1, "sha256": "x", "url": 5}]})",
         "invalid type: integer `5`, expected a string at line 1 column 59"},
        {R"({"files": []} x)", "trailing characters at line 1 column 15"},
        {R"({"files": []}{"files": []})", "trailing characters at line 1 column 14"},
        {R"({"files": [],})", "trailing comma at line 1 column 14"},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(parse_error(body), message);
    }
}

// Every entry built here has size 1 and no url, so only the path and digest vary between cases.
testing::ManifestEntry entry(std::string path, std::string sha256 = kDigest) {
    return testing::ManifestEntry{std::move(path), 1, std::move(sha256), std::nullopt};
}

// A path is refused when it is empty, is ".", is absolute, starts with a drive letter, or climbs
// above the root through ".." with either kind of separator, while "./a/b" and "a\\b" are
// accepted. The message quotes the path with quotes, newlines and NUL escaped.
TEST(PatchManifestTest, ValidatesEveryEntry) {
    struct Case {
        std::vector<testing::ManifestEntry> files;
        const char* message;  // nullptr: valid
    };
    const std::vector<Case> cases = {
        {{}, nullptr},
        {{entry("system/l2.exe"), entry("./a/b"), entry("a\\b", kDigest2)}, nullptr},
        {{entry("a", std::string(64, 'A'))}, "files[0].sha256 must be 64 lowercase hex characters"},
        {{entry("a"), entry("b", kDigest2.substr(1))}, "files[1].sha256 must be 64 lowercase hex characters"},
        {{entry("a", kDigest2 + "0")}, "files[0].sha256 must be 64 lowercase hex characters"},
        {{entry("a", std::string(63, 'a') + "g")}, "files[0].sha256 must be 64 lowercase hex characters"},
        {{entry("a", "")}, "files[0].sha256 must be 64 lowercase hex characters"},
        {{entry("../x")}, R"(files[0].path "../x" escapes the client root)"},
        {{entry("/x")}, R"(files[0].path "/x" escapes the client root)"},
        {{entry("C:/x")}, R"(files[0].path "C:/x" escapes the client root)"},
        {{entry("")}, R"(files[0].path "" escapes the client root)"},
        {{entry(".")}, R"(files[0].path "." escapes the client root)"},
        {{entry("..\\x")}, R"(files[0].path "..\\x" escapes the client root)"},
        {{entry("a/../../x")}, R"(files[0].path "a/../../x" escapes the client root)"},
        {{entry("a\n\"b\"/../..")}, R"(files[0].path "a\n\"b\"/../.." escapes the client root)"},
        {{entry(std::string("..\0x/evil", 9))}, R"(files[0].path "..\0x/evil" escapes the client root)"},
        // The first bad entry wins, and within an entry the digest is checked first.
        {{entry("../x"), entry("a", "BAD")}, R"(files[0].path "../x" escapes the client root)"},
        {{entry("ok"), entry("../x", "BAD")}, "files[1].sha256 must be 64 lowercase hex characters"},
    };
    // The index names the failing case, since the cases have no names of their own.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // The digest's text is checked as the body is read, and reported by
        // the validation in entry order.
        Result<Manifest> m = parse_manifest(testing::manifest_json(c.files));
        // Even an uppercase, short, long or empty digest parses here; only validation turns it
        // into an error.
        ASSERT_TRUE(m) << m.error().long_form();
        Status st = validate_manifest(*m);
        if (c.message == nullptr) {
            EXPECT_TRUE(st) << st.error().long_form();
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().long_form(), c.message);
        }
    }
}

TEST(PatchManifestTest, ParsedEscapesReachTheValidationMessage) {
    const struct {
        const char* json_path;
        std::string path;
        const char* message;
    } cases[] = {
        // One backslash in the document's value is shown doubled in the message.
        {R"(..\\x)", "..\\x", R"(files[0].path "..\\x" escapes the client root)"},
        {R"(..\u0000x/evil)", std::string("..\0x/evil", 9), R"(files[0].path "..\0x/evil" escapes the client root)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json_path);
        Result<Manifest> r =
            parse_manifest(R"({"files": [{"path": ")" + std::string(c.json_path) + R"(", "size": 1, "sha256": ")" +
                           kDigest + R"("}]})");
        ASSERT_TRUE(r) << r.error().long_form();
        // Checking the decoded path first separates a decoding fault from a fault in how the
        // message quotes it.
        EXPECT_EQ(r->files[0].path, c.path);
        Status st = validate_manifest(*r);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().long_form(), c.message);
    }
}

}  // namespace
}  // namespace launcher
