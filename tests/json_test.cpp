#include "json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {
namespace {

using namespace std::string_view_literals;

// A two-level record shaped like the documents the launcher reads: a list of
// items with a required string, a required u64 and a nullable string.
struct Item {
    std::string name;
    std::uint64_t count = 0;
    std::optional<std::string> note;
};

struct Doc {
    std::optional<std::string> label;
    std::vector<Item> items;
};

// The record is static, so it is built once, and doc_record keeps a reference to it for the items
// list. The order of the fields is also the array form's order: name, count, note.
const json::Record<Item>& item_record() {
    static const json::Record<Item> r{"Item",
                                      {
                                          json::field("name", &Item::name),
                                          json::field("count", &Item::count),
                                          json::field("note", &Item::note),
                                      }};
    return r;
}

const json::Record<Doc>& doc_record() {
    static const json::Record<Doc> r{"Doc",
                                     {
                                         json::field("label", &Doc::label),
                                         json::field("items", &Doc::items, item_record()),
                                     }};
    return r;
}

// A success returns "(parsed)", which matches no expected message, so a body that should fail
// cannot pass.
std::string error_of(std::string_view body) {
    Result<Doc> r = json::parse(body, doc_record());
    if (r) return "(parsed)";
    return r.error().long_form();
}

struct ErrorCase {
    std::string_view body;
    const char* message;
};

void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        // The quoted body names the failing case and shows NUL and control bytes in visible form.
        SCOPED_TRACE(json::quoted(c.body));
        EXPECT_EQ(error_of(c.body), c.message);
    }
}

TEST(JsonSyntaxTest, EndOfInputNamesWhatWasOpen) {
    expect_errors({
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\n\n", "EOF while parsing a value at line 3 column 0"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {R"({"items":[)", "EOF while parsing a list at line 1 column 10"},
        {R"({"items":[],)", "EOF while parsing a value at line 1 column 12"},
        {R"({"items":[], "x": [1,)", "EOF while parsing a value at line 1 column 21"},
        {R"({"items":[], "x": [1)", "EOF while parsing a list at line 1 column 20"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"({"a":tru)", "EOF while parsing a value at line 1 column 8"},
        {R"({"a":-)", "EOF while parsing a value at line 1 column 6"},
        {R"({"a":1.)", "EOF while parsing a value at line 1 column 7"},
        {R"({"a":"x)", "EOF while parsing a string at line 1 column 7"},
        {R"({"a":"x\)", "EOF while parsing a string at line 1 column 8"},
        {R"({"a":"\u12)", "EOF while parsing a string at line 1 column 10"},
        {R"({"a":"\ud800)", "EOF while parsing a string at line 1 column 12"},
        {"{\"a\"\n", "EOF while parsing an object at line 2 column 0"},
    });
}

// These faults point at the offending character, counting from 1: in `{"a" 1}` the `1` stands at
// column 6. A trailing comma is reported at the bracket that follows it, column 8 in `{"a":1,}`.
TEST(JsonSyntaxTest, StructuralFaults) {
    expect_errors({
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a":[1,]})", "trailing comma at line 1 column 9"},
        {R"({"a":[1,,2]})", "expected value at line 1 column 9"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
        {R"({"a":x})", "expected value at line 1 column 6"},
        {R"({"a":})", "expected value at line 1 column 6"},
        {R"({"a":nul})", "expected ident at line 1 column 9"},
        {R"({"a":trUe})", "expected ident at line 1 column 8"},
        {R"({"items":[]} x)", "trailing characters at line 1 column 14"},
        {R"({"items":[]}{})", "trailing characters at line 1 column 13"},
        {"{\"items\":[]}\n\n  ]", "trailing characters at line 3 column 3"},
        // A byte-order mark is not whitespace.
        {"\xEF\xBB\xBF{\"items\":[]}", "expected value at line 1 column 1"},
        {"\xFF", "expected value at line 1 column 1"},
        {"{\n  \"items\": [],\n  \"a\": x\n}", "expected value at line 3 column 8"},
    });
}

TEST(JsonSyntaxTest, NumberFaults) {
    // A leading zero may not be followed by digits, so `01` fails at its second digit, column 7.
    // For a field's own value, the range check comes before the type check: label is a string
    // field, yet 1e400 reports out of range at the number's first character, column 10.
    expect_errors({
        {R"({"a":-x})", "invalid number at line 1 column 7"},
        {R"({"a":1.})", "invalid number at line 1 column 8"},
        {R"({"a":1e})", "invalid number at line 1 column 8"},
        {R"({"a":1e+})", "invalid number at line 1 column 9"},
        {R"({"a":01})", "invalid number at line 1 column 7"},
        {R"({"a":-01})", "invalid number at line 1 column 8"},
        // A field's own value keeps every rule.
        {R"({"label":1e400})", "number out of range at line 1 column 10"},
        {R"({"items":[{"name":"a","count":-1e400}]})", "number out of range at line 1 column 31"},
        {R"({"items":[["a",1e999]]})", "number out of range at line 1 column 16"},
    });
}

TEST(JsonSyntaxTest, StringFaults) {
    expect_errors({
        {R"({"a":"\q"})", "invalid escape at line 1 column 8"},
        {R"({"a":"\u12"})", "invalid escape at line 1 column 12"},
        {R"({"a":"\uZZZZ"})", "invalid escape at line 1 column 12"},
        // A field's own string, and a record's key, keep every rule.
        {R"({"label":"\ud800"})", "unexpected end of hex escape at line 1 column 17"},
        {R"({"label":"\ud800\n"})", "unexpected end of hex escape at line 1 column 18"},
        {R"({"label":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 22"},
        // RapidJSON alone would let a lone trailing surrogate through.
        {R"({"label":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 16"},
        {R"({"items":[{"name":"ok\udfff"}]})", "lone leading surrogate in hex escape at line 1 column 27"},
        {R"({"\udc00":1})", "lone leading surrogate in hex escape at line 1 column 8"},
        {R"({"items":[{"\ud800":1}]})", "unexpected end of hex escape at line 1 column 19"},
        {"{\"a\":\"x\x01y\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {"{\"a\":\"x\ny\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{\"a\":\"\xFF\"}", "invalid unicode code point at line 1 column 8"},
        {"{\"a\":\"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 10"},
        {"{\"a\":\"\xC0\xAF\"}", "invalid unicode code point at line 1 column 9"},
        // The first fault in a string wins, as serde reads it: the escape
        // comes before the UTF-8 check at the closing quote.
        {"{\"a\":\"\xFF\\q\"}", "invalid escape at line 1 column 9"},
    });
}

// The sv suffix keeps each embedded NUL inside the string_view; built from a plain literal, the
// body would end at the first NUL. A NUL is treated like any other stray byte: after the document
// it counts as trailing characters, and inside a string as a control character.
TEST(JsonSyntaxTest, NulByteIsNotTheEnd) {
    expect_errors({
        {"{\"items\":[]}\0"sv, "trailing characters at line 1 column 13"},
        {"{\"items\":[]}  \0 "sv, "trailing characters at line 1 column 15"},
        {"\0"sv, "expected value at line 1 column 1"},
        {"{\"items\":[\0]}"sv, "expected value at line 1 column 11"},
        {"{\"items\":[]\0}"sv, "expected `,` or `}` at line 1 column 12"},
        {"{\0}"sv, "key must be a string at line 1 column 2"},
        {"{\"a\"\0:1}"sv, "expected `:` at line 1 column 5"},
        {"{\"a\":[1\0]}"sv, "expected `,` or `]` at line 1 column 8"},
        {"{\"a\":\"x\0\"}"sv, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {"{\"a\":nu\0l}"sv, "expected ident at line 1 column 8"},
    });
}

TEST(JsonRecordTest, ReadsObjectAndArrayForms) {
    // Four spellings of the same document: object form with the keys in any order and a note left
    // out; array form with the trailing optional note left out; both forms mixed in one list; and
    // the object form wrapped in space, tab, CR and LF.
    const char* const forms[] = {
        R"({"label": "L", "items": [{"name": "a", "count": 3, "note": "n"}, {"count": 0, "name": "b"}]})",
        R"(["L", [["a", 3, "n"], ["b", 0]]])",
        R"(["L", [["a", 3, "n"], {"name": "b", "count": 0, "note": null}]])",
        " \t\r\n{\"items\": [[\"a\", 3, \"n\"], [\"b\", 0, null]], \"label\": \"L\"} \n",
    };
    for (const char* body : forms) {
        SCOPED_TRACE(body);
        Result<Doc> r = json::parse(body, doc_record());
        ASSERT_TRUE(r) << r.error().long_form();
        EXPECT_EQ(r->label, "L");
        ASSERT_EQ(r->items.size(), 2u);
        EXPECT_EQ(r->items[0].name, "a");
        EXPECT_EQ(r->items[0].count, 3u);
        EXPECT_EQ(r->items[0].note, "n");
        EXPECT_EQ(r->items[1].name, "b");
        EXPECT_EQ(r->items[1].count, 0u);
        EXPECT_EQ(r->items[1].note, std::nullopt);
    }
}

TEST(JsonRecordTest, OptionalFieldsMayBeLeftOutOrNull) {
    // In array form, a null in the first slot fills the optional label.
    for (const char* body : {R"({"items": []})", R"({"label": null, "items": []})", R"([null, []])"}) {
        SCOPED_TRACE(body);
        Result<Doc> r = json::parse(body, doc_record());
        ASSERT_TRUE(r) << r.error().long_form();
        EXPECT_EQ(r->label, std::nullopt);
        EXPECT_TRUE(r->items.empty());
    }
}

TEST(JsonRecordTest, DecodesEscapesAndKeepsUnicode) {
    // `\/` becomes "/", and the escaped surrogate pair becomes one four-byte UTF-8 sequence next
    // to the raw two-byte é.
    Result<Doc> r = json::parse(R"({"label": "a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00é", "items": []})", doc_record());
    ASSERT_TRUE(r) << r.error().long_form();
    EXPECT_EQ(r->label, "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(JsonRecordTest, SkipsUnknownKeysWithAnyValue) {
    // Keys match exactly, so "Name" and "LABEL" are unknown and skipped. So are values that no
    // field could hold, such as an integer far past the u64 range.
    Result<Doc> r = json::parse(
        R"({"comment": {"a": [1, 2.5, -3, true, false, null, "s", {"items": 7}]}, "items": [{"name": "a", "count": 1, "x": [[]], "Name": 5}], "label": "L", "LABEL": 1e300, "big": 123456789012345678901234567890})",
        doc_record());
    ASSERT_TRUE(r) << r.error().long_form();
    EXPECT_EQ(r->label, "L");
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].name, "a");
}

TEST(JsonRecordTest, SkippedValuesAreJudgedByTheirGrammarOnly) {
    const std::string huge_integer(400, '7');
    // Each body puts its would-be fault in a value no field reads: out-of-range numbers, and lone
    // surrogates in strings and keys, nested in arrays and objects and inside an Item.
    const std::string cases[] = {
        R"({"a": 1e400, "items": []})",
        R"({"a": -1E+400, "items": []})",
        R"({"a": 0e99999999999, "items": []})",
        R"({"a": )" + huge_integer + R"(, "items": []})",
        R"({"a": [1e400, {"b": [-2e400]}, 1.5e-400], "items": []})",
        R"({"a": "\ud800", "items": []})",
        R"({"a": "x\udc00y\ud800\u0041\ud800\ud800\udc00", "items": []})",
        R"({"a": {"\udfff": "\ud800", "k": [1e400]}, "items": []})",
        R"({"items": [{"name": "n", "x": 1e400, "count": 1, "y": "\udc00"}]})",
    };
    for (const std::string& body : cases) {
        SCOPED_TRACE(body);
        Result<Doc> r = json::parse(body, doc_record());
        ASSERT_TRUE(r) << r.error().long_form();
    }
    // A skipped value placed before the known fields leaves them to be read normally.
    Result<Doc> r = json::parse(R"({"a": [1e400, "\ud800"], "label": "kept", "items": [["n", 2]]})", doc_record());
    ASSERT_TRUE(r) << r.error().long_form();
    EXPECT_EQ(r->label, "kept");
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].count, 2u);

    // Grammar still holds inside a skipped value, and so does UTF-8; a fault
    // after it is reported where it stands.
    expect_errors({
        {R"({"a": [1e400 2], "items": []})", "expected `,` or `]` at line 1 column 14"},
        {R"({"a": 1e400.5, "items": []})", "expected `,` or `}` at line 1 column 12"},
        {R"({"a": 01e400, "items": []})", "invalid number at line 1 column 8"},
        {R"({"a": "\ud800\q", "items": []})", "invalid escape at line 1 column 15"},
        {R"({"a": "\ud8", "items": []})", "invalid escape at line 1 column 13"},
        {"{\"a\": \"\\ud800\xFF\", \"items\": []}", "invalid unicode code point at line 1 column 15"},
        {"{\"a\": [\"\\udc00\x01\"], \"items\": []}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
        {R"({"a": [1e400, "\ud800"], "items": [], "label": 1e400})", "number out of range at line 1 column 48"},
        {R"({"a": [1e400, "\ud800"], "label": "\ud800", "items": []})", "unexpected end of hex escape at line 1 column 42"},
    });
}

// Even i opens "[" and odd i opens {"k":. The closing loop runs i down from 99999, so "}" comes
// first and matches the last {"k": opened. All 100000 levels sit under the unknown key "deep", and
// items after them must still be read.
TEST(JsonRecordTest, NeverRefusesADocumentForDepthAlone) {
    constexpr std::size_t kDepth = 100000;
    std::string body = R"({"deep": )";
    for (std::size_t i = 0; i < kDepth; ++i) body += i % 2 == 0 ? "[" : "{\"k\":";
    body += "0";
    for (std::size_t i = kDepth; i-- > 0;) body += i % 2 == 0 ? "]" : "}";
    body += R"(, "items": [{"name": "a", "count": 1}]})";
    Result<Doc> r = json::parse(body, doc_record());
    ASSERT_TRUE(r) << r.error().long_form();
    EXPECT_EQ(r->items.size(), 1u);
}

// A type fault on a scalar points at its last character ("true" ends at column 4). On a map or
// sequence it points at the character before the opening bracket (`{"items": {}}` gives column
// 10). A missing field is reported at the closing brace. A duplicate is reported once its key and
// the whitespace after it are read, so `"items" :` moves the column from 21 to 22.
TEST(JsonRecordTest, RecordLevelMessages) {
    // A negative integer is an invalid value for u64, even the most negative 64-bit one, while -0
    // counts as floating point. In array form a record takes no more elements than it has fields:
    // any further element is trailing characters at its first character, whatever it holds.
    expect_errors({
        {"3", "invalid type: integer `3`, expected struct Doc at line 1 column 1"},
        {"-3", "invalid type: integer `-3`, expected struct Doc at line 1 column 2"},
        {"true", "invalid type: boolean `true`, expected struct Doc at line 1 column 4"},
        {"false", "invalid type: boolean `false`, expected struct Doc at line 1 column 5"},
        {"null", "invalid type: null, expected struct Doc at line 1 column 4"},
        {"1.5", "invalid type: floating point `1.5`, expected struct Doc at line 1 column 3"},
        {R"("a\tb")", R"(invalid type: string "a\tb", expected struct Doc at line 1 column 6)"},
        {R"({})", "missing field `items` at line 1 column 2"},
        {R"({"Items": []})", "missing field `items` at line 1 column 13"},
        {R"({"items": {}})", "invalid type: map, expected a sequence at line 1 column 10"},
        {R"({"items": "x"})", R"(invalid type: string "x", expected a sequence at line 1 column 13)"},
        {R"({"items": null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {R"({"items": [3]})", "invalid type: integer `3`, expected struct Item at line 1 column 12"},
        {R"({"items": [null]})", "invalid type: null, expected struct Item at line 1 column 15"},
        {R"({"items": [], "items": []})", "duplicate field `items` at line 1 column 21"},
        {R"({"items": [], "items" : []})", "duplicate field `items` at line 1 column 22"},
        {R"({"label": null, "label": "x", "items": []})", "duplicate field `label` at line 1 column 23"},
        {R"({"label": 3, "items": []})", "invalid type: integer `3`, expected a string at line 1 column 11"},
        {R"({"label": [], "items": []})", "invalid type: sequence, expected a string at line 1 column 10"},
        {R"({"label": {"a": 1}, "items": []})", "invalid type: map, expected a string at line 1 column 10"},
        {R"({"items": [{"name": "a"}]})", "missing field `count` at line 1 column 24"},
        {R"({"items": [{"count": 1}]})", "missing field `name` at line 1 column 23"},
        {R"({"items": [{"note": "n"}]})", "missing field `name` at line 1 column 24"},
        {R"({"items": [{"name": "a", "count": 1, "name": "b"}]})", "duplicate field `name` at line 1 column 43"},
        {R"({"items": [{"name": 5, "count": 1}]})", "invalid type: integer `5`, expected a string at line 1 column 21"},
        {R"({"items": [{"name": null, "count": 1}]})", "invalid type: null, expected a string at line 1 column 24"},
        {R"({"items": [{"name": "a", "count": "7"}]})", R"(invalid type: string "7", expected u64 at line 1 column 37)"},
        {R"({"items": [{"name": "a", "count": true}]})", "invalid type: boolean `true`, expected u64 at line 1 column 38"},
        {R"({"items": [{"name": "a", "count": null}]})", "invalid type: null, expected u64 at line 1 column 38"},
        {R"({"items": [{"name": "a", "count": -1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 36"},
        {R"({"items": [{"name": "a", "count": -9223372036854775808}]})",
         "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 54"},
        {R"({"items": [{"name": "a", "count": -0}]})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 36"},
        {R"({"items": [{"name": "a", "count": 18446744073709551616}]})", "number out of range at line 1 column 35"},
        {R"({"items": [{"name": "a", "count": [1]}]})", "invalid type: sequence, expected u64 at line 1 column 34"},
        {R"({"items": [{"name": "a", "count": 1, "note": 2}]})", "invalid type: integer `2`, expected a string at line 1 column 46"},
        // Array forms.
        {R"([])", "invalid length 1, expected struct Doc with 2 elements at line 1 column 2"},
        {R"(["x"])", "invalid length 1, expected struct Doc with 2 elements at line 1 column 5"},
        {R"(["x", [], 1])", "trailing characters at line 1 column 11"},
        {R"(["x", [], {}])", "trailing characters at line 1 column 11"},
        {R"(["x", [], "\q"])", "trailing characters at line 1 column 11"},
        {R"(["x", [], ])", "trailing comma at line 1 column 11"},
        {R"(["x", [],)", "trailing characters at line 1 column 9"},
        {R"({"items": [[]]})", "invalid length 0, expected struct Item with 3 elements at line 1 column 13"},
        {R"({"items": [["a"]]})", "invalid length 1, expected struct Item with 3 elements at line 1 column 16"},
        {R"({"items": [["a", 1, null, 4]]})", "trailing characters at line 1 column 27"},
        {R"({"items": [["a", 1, null, ]]})", "trailing comma at line 1 column 27"},
        {R"({"items": [[1, 1]]})", "invalid type: integer `1`, expected a string at line 1 column 13"},
        {R"({"items": [["a", "1"]]})", R"(invalid type: string "1", expected u64 at line 1 column 20)"},
        // A semantic fault stops reading before a later syntax fault.
        {R"({"items": 3, "x": [)", "invalid type: integer `3`, expected a sequence at line 1 column 11"},
    });
}

TEST(JsonRecordTest, FloatingPointSpelling) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0", "10.0"},       {"1e3", "1000.0"},    {"1.5", "1.5"},
        {"-2.5", "-2.5"},       {"0.0", "0.0"},       {"1e15", "1000000000000000.0"},
        {"1e16", "1e16"},       {"1e20", "1e20"},     {"1.25e20", "1.25e20"},
        {"0.001", "0.001"},     {"1e-7", "1e-7"},     {"1.25E-7", "1.25e-7"},
        {"123456.789", "123456.789"}, {"0.1", "0.1"},
    };
    for (const auto& [number, spelled] : cases) {
        SCOPED_TRACE(number);
        const std::string body = std::string(R"({"items": [{"name": "a", "count": )") + number + "}]}";
        const std::string want = std::string("invalid type: floating point `") + spelled + "`, expected u64";
        EXPECT_EQ(error_of(body).substr(0, want.size()), want);
    }
}

TEST(JsonRecordTest, TakesTheWholeU64Range) {
    // 18446744073709551615 is the largest u64 and is accepted; one more is out of range, as
    // RecordLevelMessages shows. 4294967296 lies one past the 32-bit range.
    Result<Doc> r = json::parse(R"({"items": [{"name": "a", "count": 18446744073709551615}, ["b", 4294967296]]})", doc_record());
    ASSERT_TRUE(r) << r.error().long_form();
    EXPECT_EQ(r->items[0].count, UINT64_MAX);
    EXPECT_EQ(r->items[1].count, 4294967296u);
}

// The settings file's shape: every field optional, missing ones filled by the
// finish hook, and an optional field that still refuses null.
struct Settings {
    std::string dir;
    std::optional<std::string> exe;
    // filled_dir records that the hook set dir, not the document.
    bool filled_dir = false;
};

const json::Record<Settings>& settings_record() {
    static const json::Record<Settings> r{
        "Settings",
        {
            json::string_field<Settings>("dir", json::Need::Optional, [](Settings& s, std::string&& v) { s.dir = std::move(v); }),
            json::nullable_string_field<Settings>("exe", json::Need::Optional,
                                                  [](Settings& s, std::optional<std::string>&& v) { s.exe = std::move(v); }),
        },
        [](Settings& s, json::FieldSet seen) {
            if (!seen.contains(0)) {
                s.dir = "default";
                s.filled_dir = true;
            }
        }};
    return r;
}

TEST(JsonRecordTest, FinishHookSeesWhichFieldsWereGiven) {
    struct Case {
        const char* body;
        const char* dir;
        std::optional<std::string> exe;
        bool filled;
    };
    // `[]` is valid here because every field is optional. An empty string for dir counts as given,
    // so the hook leaves it alone, and the unknown "other" is skipped.
    const Case cases[] = {
        {"{}", "default", std::nullopt, true},
        {"[]", "default", std::nullopt, true},
        {R"({"exe": "e", "other": 1})", "default", "e", true},
        {R"(["d"])", "d", std::nullopt, false},
        {R"(["d", null])", "d", std::nullopt, false},
        {R"({"dir": "", "exe": "e"})", "", "e", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Result<Settings> r = json::parse(c.body, settings_record());
        ASSERT_TRUE(r) << r.error().long_form();
        EXPECT_EQ(r->dir, c.dir);
        EXPECT_EQ(r->exe, c.exe);
        EXPECT_EQ(r->filled_dir, c.filled);
    }
}

TEST(JsonRecordTest, OptionalFieldWithoutNullRefusesNull) {
    // Array form takes at most two elements here, one per field, so a third is trailing
    // characters.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"dir": null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"dir": 1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
        {R"({"exe": {}})", "invalid type: map, expected a string at line 1 column 8"},
        {R"(["a", "b", "c"])", "trailing characters at line 1 column 12"},
        {R"({"dir": "a", "dir": "b"})", "duplicate field `dir` at line 1 column 18"},
        {R"("x")", R"(invalid type: string "x", expected struct Settings at line 1 column 3)"},
        {R"({"dir": "a",})", "trailing comma at line 1 column 13"},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(body);
        Result<Settings> r = json::parse(body, settings_record());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().long_form(), message);
    }
}

TEST(JsonQuotedTest, EscapesOnlyWhatDoesNotPrint) {
    // The last literal is split after \xFF because a hex escape takes every hex digit that follows
    // it; unsplit, "\xFFa" would be read as one escape.
    const std::pair<std::string_view, const char*> cases[] = {
        {"", R"("")"},
        {"a/b c", R"("a/b c")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {"..\\x", R"("..\\x")"},
        {"\t\r\n\0"sv, R"("\t\r\n\0")"},
        {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},
        {"\xC2\x85", R"("\u{85}")"},              // C1 control
        {"\xC2\xA0", R"("\u{a0}")"},              // no-break space
        {"\xC2\xAD", R"("\u{ad}")"},              // soft hyphen
        {"\xE2\x80\x8B", R"("\u{200b}")"},        // zero-width space
        {"\xE2\x80\xA8", R"("\u{2028}")"},        // line separator
        {"\xEF\xBB\xBF", R"("\u{feff}")"},        // byte-order mark
        {"\xEE\x80\x80", R"("\u{e000}")"},        // private use
        {"\xF3\xA0\x80\x81", R"("\u{e0001}")"},   // language tag
        {"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80 ~", "\"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80 ~\""},
        {"'", R"("'")"},
        {"\xFF" "a\xE2\x82", R"("\xFFa\xE2\x82")"},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(want);
        EXPECT_EQ(json::quoted(text), want);
    }
}

}  // namespace
}  // namespace launcher
