#include "json.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "utf8.hpp"

// RapidJSON 1.1's scratch stack starts as a null pointer and its first push
// adds an offset to it before allocating: harmless, but clang's UBSan stops
// there, so its pointer-overflow check is left out of the library's code.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace launcher::json {
namespace {

// A float the way serde_json names it in "floating point `{}`" (ryu's
// layout): plain digits with ".0" up to 16 digits, else exponent form.
std::string float_text(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    if (ec != std::errc()) return "NaN";
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    if (sci == "inf" || sci == "-inf") return std::string(sci);
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp10 = 0;
    std::string_view es = sci.substr(e + 1);
    if (!es.empty() && es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int k = exp10 - (length - 1);  // value = digits * 10^k
    const int kk = length + k;
    if (0 <= k && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += fmt::format("e{}", kk - 1);
    } else {
        out += digits.front();
        out += '.';
        out += digits.substr(1);
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";

// A message and the number of bytes read when it arose; the line and column
// are worked out from that count only when the message is made.
struct Failure {
    std::string message;
    std::size_t at = 0;
};

using detail::FieldSpec;
using detail::Kind;
using detail::RecordSpec;

// RapidJSON's view of the body. It reads the caller's bytes until a skipped
// value has to be rewritten (Reader::prepare_skipped); from then on it reads
// the reader's copy, at the same offsets.
struct Input {
    using Ch = char;
    const char* begin;
    const char* src;
    const char* end;

    Ch Peek() const {
        if (src == end) [[unlikely]]
            return '\0';
        return *src;
    }
    Ch Take() {
        if (src == end) [[unlikely]]
            return '\0';
        return *src++;
    }
    std::size_t Tell() const { return static_cast<std::size_t>(src - begin); }
    void rebase(const char* to) {
        src = to + Tell();
        end = to + (end - begin);
        begin = to;
    }
    // An input stream only; RapidJSON never writes to it without kParseInsituFlag.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }
};

struct Frame {
    enum class Type : std::uint8_t { Record, Sequence, Skip };
    Type type = Type::Skip;
    bool array_form = false;
    int pending = -1;        // object form: field whose value comes next; -1 skips it
    std::size_t index = 0;   // array form: next field
    std::uint64_t seen = 0;  // fields given so far
    std::size_t depth = 0;   // Skip: open containers
    const RecordSpec* spec = nullptr;
    const FieldSpec* field = nullptr;  // Sequence: the field that owns the elements
    void* obj = nullptr;
};

// Where the value that starts now goes.
struct Slot {
    enum class Kind : std::uint8_t { Ignore, Field, Element, Root, Extra };
    Kind kind = Kind::Ignore;
    const FieldSpec* field = nullptr;
    void* obj = nullptr;
};

class Reader {
public:
    Reader(std::string_view body, const RecordSpec& root, void* out) : data_(body.data()), size_(body.size()), root_(root), out_(out) {}

    Status run() {
        Input stream{data_, data_, data_ + size_};
        stream_ = &stream;
        rapidjson::Reader reader;
        const rapidjson::ParseResult result =
            reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(stream, *this);
        if (result.IsError()) {
            Failure f = result.Code() == rapidjson::kParseErrorTermination && failure_
                            ? std::move(*failure_)
                            : diagnose(result.Code(), result.Offset());
            return fail(with_position(f));
        }
        // RapidJSON takes a NUL byte for the end of the input.
        if (stream.Tell() < size_) return fail(with_position({"trailing characters", stream.Tell() + 1}));
        return {};
    }

    // SAX events.
    bool Null() {
        const Slot slot = take_slot();
        if (slot.kind == Slot::Kind::Extra) return extra();
        if (slot.kind == Slot::Kind::Field && slot.field->kind == Kind::NullableString) {
            slot.field->set_nullable_string(slot.obj, std::nullopt);
        } else if (slot.kind != Slot::Kind::Ignore) {
            return invalid_type("null", slot, tell());
        }
        mark(tell());
        return true;
    }

    bool Bool(bool b) {
        const Slot slot = take_slot();
        if (slot.kind == Slot::Kind::Extra) return extra();
        if (slot.kind != Slot::Kind::Ignore) return invalid_type(b ? "boolean `true`" : "boolean `false`", slot, tell());
        mark(tell());
        return true;
    }

    bool Uint(unsigned u) { return unsigned_number(u); }
    bool Uint64(std::uint64_t u) { return unsigned_number(u); }
    bool Int(int i) { return negative_number(i); }
    bool Int64(std::int64_t i) { return negative_number(i); }

    bool Double(double d) {
        const Slot slot = take_slot();
        if (slot.kind == Slot::Kind::Extra) return extra();
        if (!after_number()) return false;
        if (slot.kind != Slot::Kind::Ignore) {
            // An integer past 64 bits arrives here too; it is one the field
            // cannot hold rather than a floating point number.
            const std::size_t start = number_start();
            const std::string_view text(data_ + start, tell() - start);
            const bool integral = text.find_first_of(".eE") == std::string_view::npos;
            if (integral && slot.kind == Slot::Kind::Field && slot.field->kind == Kind::U64)
                return fail_at("number out of range", start + 1);
            return invalid_type("floating point `" + float_text(d) + "`", slot, tell());
        }
        mark(tell());
        return true;
    }

    bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }  // not asked for

    bool String(const char* s, rapidjson::SizeType len, bool) {
        const Slot slot = take_slot();
        if (slot.kind == Slot::Kind::Extra) return extra();
        if (decoded_surrogate(s, len)) return string_failure();
        if (slot.kind == Slot::Kind::Field && slot.field->kind == Kind::String) {
            slot.field->set_string(slot.obj, std::string(s, len));
        } else if (slot.kind == Slot::Kind::Field && slot.field->kind == Kind::NullableString) {
            slot.field->set_nullable_string(slot.obj, std::string(s, len));
        } else if (slot.kind != Slot::Kind::Ignore) {
            return invalid_type("string " + quoted(std::string_view(s, len)), slot, tell());
        }
        mark(tell());
        return true;
    }

    bool Key(const char* s, rapidjson::SizeType len, bool) {
        if (decoded_surrogate(s, len)) return string_failure();
        Frame& top = stack_.back();
        if (top.type == Frame::Type::Record) {
            const std::string_view key(s, len);
            top.pending = -1;
            const auto& fields = top.spec->fields;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != key) continue;
                const std::uint64_t bit = std::uint64_t{1} << i;
                if ((top.seen & bit) != 0) return fail_at(fmt::format("duplicate field `{}`", key), skip_ws(tell()));
                top.seen |= bit;
                top.pending = static_cast<int>(i);
                break;
            }
            if (top.pending < 0) prepare_skipped(tell());
        }
        mark(tell());
        return true;
    }

    bool StartObject() { return start(false); }
    bool StartArray() { return start(true); }

    bool EndObject(rapidjson::SizeType) {
        Frame& top = stack_.back();
        if (top.type == Frame::Type::Record) {
            const auto& fields = top.spec->fields;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].need == Need::Required && (top.seen & (std::uint64_t{1} << i)) == 0)
                    return fail_at(fmt::format("missing field `{}`", fields[i].key), tell() + 1);
            }
        }
        return end();
    }

    bool EndArray(rapidjson::SizeType) {
        Frame& top = stack_.back();
        if (top.type == Frame::Type::Record) {
            const auto& fields = top.spec->fields;
            for (std::size_t i = top.index; i < fields.size(); ++i) {
                if (fields[i].need == Need::Required)
                    return fail_at(fmt::format("invalid length {}, expected struct {} with {} elements", i,
                                               top.spec->name, fields.size()),
                                   tell() + 1);
            }
        }
        return end();
    }

private:
    std::size_t tell() const { return stream_->Tell(); }
    void mark(std::size_t end) { prev_end_ = end; }

    std::size_t skip_ws(std::size_t i) const {
        while (i < size_ && is_ws(data_[i])) ++i;
        return i;
    }

    // First byte of the token after the last event: past blanks and at most
    // one comma or colon.
    std::size_t token_start() const {
        std::size_t i = skip_ws(prev_end_);
        if (i < size_ && (data_[i] == ',' || data_[i] == ':')) i = skip_ws(i + 1);
        return i;
    }

    char byte_before(std::size_t i) const {
        while (i > 0 && is_ws(data_[i - 1])) --i;
        return i > 0 ? data_[i - 1] : '\0';
    }

    std::size_t number_start() const {
        std::size_t i = tell();
        while (i > 0 && (is_digit(data_[i - 1]) || std::strchr("+-.eE", data_[i - 1]) != nullptr)) --i;
        return i;
    }

    std::string with_position(const Failure& f) const {
        const std::size_t at = std::min(f.at, size_);
        std::size_t line_start = 0;
        std::size_t line = 1;
        for (std::size_t i = 0; i < at; ++i) {
            if (data_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return fmt::format("{} at line {} column {}", f.message, line, at - line_start);
    }

    bool fail_at(std::string message, std::size_t at) {
        failure_ = Failure{std::move(message), at};
        return false;
    }

    static std::string expected(const Slot& slot, const RecordSpec& root) {
        switch (slot.kind) {
        case Slot::Kind::Root: return "struct " + root.name;
        case Slot::Kind::Element: return "struct " + slot.field->element->name;
        case Slot::Kind::Field:
            switch (slot.field->kind) {
            case Kind::String:
            case Kind::NullableString: return "a string";
            case Kind::U64: return "u64";
            case Kind::Sequence: return "a sequence";
            }
            break;
        default: break;
        }
        return "a value";
    }

    bool invalid_type(std::string_view found, const Slot& slot, std::size_t at) {
        return fail_at(fmt::format("invalid type: {}, expected {}", found, expected(slot, root_)), at);
    }

    // An element past the last field of a record in array form.
    bool extra() { return fail_at("trailing characters", token_start() + 1); }

    Slot take_slot() {
        if (stack_.empty()) return {Slot::Kind::Root, nullptr, out_};
        Frame& top = stack_.back();
        switch (top.type) {
        case Frame::Type::Skip: return {};
        case Frame::Type::Sequence: return {Slot::Kind::Element, top.field, top.obj};
        case Frame::Type::Record:
            if (top.array_form) {
                if (top.index >= top.spec->fields.size()) return {Slot::Kind::Extra};
                const std::size_t i = top.index++;
                top.seen |= std::uint64_t{1} << i;
                return {Slot::Kind::Field, &top.spec->fields[i], top.obj};
            }
            if (top.pending < 0) return {};
            return {Slot::Kind::Field, &top.spec->fields[static_cast<std::size_t>(top.pending)], top.obj};
        }
        return {};
    }

    bool start(bool array) {
        const Slot slot = take_slot();
        switch (slot.kind) {
        case Slot::Kind::Extra: return extra();
        case Slot::Kind::Ignore:
            if (!stack_.empty() && stack_.back().type == Frame::Type::Skip) {
                ++stack_.back().depth;
            } else {
                Frame f;
                f.type = Frame::Type::Skip;
                f.depth = 1;
                stack_.push_back(f);
            }
            break;
        case Slot::Kind::Root: push_record(&root_, out_, array); break;
        case Slot::Kind::Element: push_record(slot.field->element.get(), slot.field->append(slot.obj), array); break;
        case Slot::Kind::Field:
            if (!array || slot.field->kind != Kind::Sequence)
                return invalid_type(array ? "sequence" : "map", slot, tell());
            {
                Frame f;
                f.type = Frame::Type::Sequence;
                f.field = slot.field;
                f.obj = slot.obj;
                stack_.push_back(f);
            }
            break;
        }
        // The iterative reader reports a bracket before it takes it.
        mark(tell() + 1);
        return true;
    }

    void push_record(const RecordSpec* spec, void* obj, bool array) {
        Frame f;
        f.type = Frame::Type::Record;
        f.array_form = array;
        f.spec = spec;
        f.obj = obj;
        stack_.push_back(f);
    }

    bool end() {
        Frame& top = stack_.back();
        if (top.type == Frame::Type::Skip) {
            if (--top.depth == 0) stack_.pop_back();
        } else {
            if (top.type == Frame::Type::Record && top.spec->finish) top.spec->finish(top.obj, FieldSet(top.seen));
            stack_.pop_back();
        }
        mark(tell() + 1);
        return true;
    }

    // A value under a key that the record does not know is judged by its
    // grammar alone, but RapidJSON also refuses numbers beyond a double and
    // surrogate escapes that do not pair. So before it reads such a value,
    // each of those is rewritten in a copy of the body to a neutral token of
    // the same length: a number to "0" and blanks, a surrogate escape to
    // \u0020. Offsets, and every verdict on what is really wrong, stay as
    // they were. `i` is just past the key; the scan stops at the end of the
    // value or at the first thing it does not take, which RapidJSON then
    // reports itself.
    void prepare_skipped(std::size_t i) {
        i = skip_ws(i);
        if (i >= size_ || data_[i] != ':') return;
        ++i;
        std::size_t depth = 0;
        for (;;) {
            i = skip_ws(i);
            if (i >= size_) return;
            const char c = data_[i];
            if (c == '{' || c == '[') {
                ++depth;
                ++i;
                continue;
            }
            const bool punctuation = c == '}' || c == ']' || c == ',' || c == ':';
            if (punctuation && depth == 0) return;
            if (c == '}' || c == ']') {
                ++i;
                if (--depth == 0) return;
                continue;
            }
            if (punctuation) {
                ++i;
                continue;
            }
            std::optional<std::size_t> next;
            if (c == '"') {
                next = neutralise_string(i);
            } else if (c == '-' || is_digit(c)) {
                next = neutralise_number(i);
            } else if (c >= 'a' && c <= 'z') {
                next = i;
                while (*next < size_ && data_[*next] >= 'a' && data_[*next] <= 'z') ++*next;
            }
            if (!next) return;
            i = *next;
            if (depth == 0) return;
        }
    }

    // The string token at `i`; the offset past it, or nullopt at a fault.
    std::optional<std::size_t> neutralise_string(std::size_t i) {
        std::size_t j = i + 1;
        while (j < size_) {
            const auto b = static_cast<unsigned char>(data_[j]);
            if (b == '"') return j + 1;
            if (b < 0x20) return std::nullopt;
            if (b != '\\') {
                ++j;
                continue;
            }
            if (j + 1 >= size_) return std::nullopt;
            if (data_[j + 1] != 'u') {
                j += 2;
                continue;
            }
            if (size_ - j < 6) return std::nullopt;
            int value = 0;
            for (std::size_t k = 2; k < 6; ++k) {
                const int h = hex_value(data_[j + k]);
                if (h < 0) return std::nullopt;
                value = value * 16 + h;
            }
            if (value >= 0xD800 && value <= 0xDFFF) rewrite(j + 2, "0020");
            j += 6;
        }
        return std::nullopt;
    }

    // The number token at `i` by JSON's grammar; the offset past it, or
    // nullopt when it is malformed.
    std::optional<std::size_t> neutralise_number(std::size_t i) {
        const std::size_t start = i;
        const auto digits = [&] {
            const std::size_t from = i;
            while (i < size_ && is_digit(data_[i])) ++i;
            return i - from;
        };
        if (data_[i] == '-') ++i;
        if (i >= size_ || !is_digit(data_[i])) return std::nullopt;
        std::size_t whole = 1;
        if (data_[i] == '0')
            ++i;
        else
            whole = digits();
        if (i < size_ && data_[i] == '.') {
            ++i;
            if (digits() == 0) return std::nullopt;
        }
        bool exponent = false;
        if (i < size_ && (data_[i] == 'e' || data_[i] == 'E')) {
            exponent = true;
            ++i;
            if (i < size_ && (data_[i] == '+' || data_[i] == '-')) ++i;
            if (digits() == 0) return std::nullopt;
        }
        // Without an exponent only a very long integer can be beyond a double;
        // anything past 64 bits is taken to be one.
        if (exponent || whole > 19) {
            std::string neutral(i - start, ' ');
            neutral[0] = '0';
            rewrite(start, neutral);
        }
        return i;
    }

    void rewrite(std::size_t at, std::string_view text) {
        if (copy_.empty()) {
            copy_.assign(data_, size_);
            data_ = copy_.data();
            stream_->rebase(copy_.data());
        }
        copy_.replace(at, text.size(), text);
    }

    // RapidJSON stops a number at a leading zero ("01"); serde calls that an
    // invalid number, and so do we, before the value is used.
    bool after_number() {
        const std::size_t at = tell();
        if (at < size_ && is_digit(data_[at])) return fail_at("invalid number", at + 1);
        return true;
    }

    bool unsigned_number(std::uint64_t u) {
        const Slot slot = take_slot();
        if (slot.kind == Slot::Kind::Extra) return extra();
        if (!after_number()) return false;
        if (slot.kind == Slot::Kind::Field && slot.field->kind == Kind::U64) {
            slot.field->set_u64(slot.obj, u);
        } else if (slot.kind != Slot::Kind::Ignore) {
            return invalid_type(fmt::format("integer `{}`", u), slot, tell());
        }
        mark(tell());
        return true;
    }

    bool negative_number(std::int64_t i) {
        const Slot slot = take_slot();
        if (slot.kind == Slot::Kind::Extra) return extra();
        if (!after_number()) return false;
        if (slot.kind != Slot::Kind::Ignore) {
            // "-0" comes as Int(0); serde reads it as the float -0.0.
            if (i == 0) return invalid_type("floating point `-0.0`", slot, tell());
            if (slot.kind == Slot::Kind::Field && slot.field->kind == Kind::U64)
                return fail_at(fmt::format("invalid value: integer `{}`, expected u64", i), tell());
            return invalid_type(fmt::format("integer `{}`", i), slot, tell());
        }
        mark(tell());
        return true;
    }

    // RapidJSON lets a lone trailing surrogate escape (\udc00) through and
    // encodes it as ED B0..BF; raw input cannot hold those bytes after its
    // UTF-8 check, so finding them means such an escape.
    static bool decoded_surrogate(const char* s, std::size_t len) {
        const auto* p = reinterpret_cast<const unsigned char*>(s);
        for (std::size_t i = 0; i + 1 < len; ++i)
            if (p[i] == 0xED && p[i + 1] >= 0xA0) return true;
        return false;
    }

    bool string_failure() {
        std::optional<Failure> f = scan_string(token_start());
        if (!f) f = Failure{"lone leading surrogate in hex escape", tell()};
        failure_ = std::move(f);
        return false;
    }

    // Reads the string token at `start` the way serde does, to name the
    // first fault in it; nullopt when there is none.
    std::optional<Failure> scan_string(std::size_t start) const {
        if (start >= size_ || data_[start] != '"') return std::nullopt;
        std::size_t i = start + 1;
        std::size_t segment = i;
        bool bad_utf8 = false;
        const auto hex4 = [&](int& value) -> std::optional<Failure> {
            if (size_ - i < 4) return Failure{std::string(kEofString), size_};
            value = 0;
            bool ok = true;
            for (int k = 0; k < 4; ++k) {
                const int h = hex_value(data_[i + static_cast<std::size_t>(k)]);
                if (h < 0) ok = false;
                value = value * 16 + std::max(h, 0);
            }
            i += 4;
            if (!ok) return Failure{"invalid escape", i};
            return std::nullopt;
        };
        for (;;) {
            if (i >= size_) return Failure{std::string(kEofString), size_};
            const auto b = static_cast<unsigned char>(data_[i]);
            if (b == '"' || b == '\\') {
                if (!utf8::is_valid(std::string_view(data_ + segment, i - segment))) bad_utf8 = true;
            }
            if (b == '"') {
                ++i;
                if (bad_utf8) return Failure{"invalid unicode code point", i};
                return std::nullopt;
            }
            if (b == '\\') {
                ++i;
                if (i >= size_) return Failure{std::string(kEofString), size_};
                const char e = data_[i++];
                if (e == 'u') {
                    int first = 0;
                    if (auto f = hex4(first)) return f;
                    if (first >= 0xDC00 && first <= 0xDFFF) return Failure{"lone leading surrogate in hex escape", i};
                    if (first >= 0xD800 && first <= 0xDBFF) {
                        if (i >= size_) return Failure{std::string(kEofString), size_};
                        if (data_[i++] != '\\') return Failure{"unexpected end of hex escape", i};
                        if (i >= size_) return Failure{std::string(kEofString), size_};
                        if (data_[i++] != 'u') return Failure{"unexpected end of hex escape", i};
                        int second = 0;
                        if (auto f = hex4(second)) return f;
                        if (second < 0xDC00 || second > 0xDFFF)
                            return Failure{"lone leading surrogate in hex escape", i};
                    }
                } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
                    return Failure{"invalid escape", i};
                }
                segment = i;
                continue;
            }
            if (b < 0x20) return Failure{std::string(kControl), i + 1};
            ++i;
        }
    }

    // Turns RapidJSON's error code and offset into serde's message.
    Failure diagnose(rapidjson::ParseErrorCode code, std::size_t offset) const {
        using namespace rapidjson;
        const bool eof = offset >= size_;
        const std::size_t peek = eof ? size_ : offset + 1;

        // A record in array form that has all its fields, then a comma: the
        // element after it is the fault, whatever is wrong inside it.
        if (!stack_.empty()) {
            const Frame& top = stack_.back();
            if (top.type == Frame::Type::Record && top.array_form && top.index >= top.spec->fields.size()) {
                const std::size_t comma = skip_ws(prev_end_);
                if (comma < size_ && comma < offset && data_[comma] == ',') {
                    const std::size_t next = skip_ws(comma + 1);
                    const bool close = next < size_ && data_[next] == ']';
                    return {close ? "trailing comma" : "trailing characters", std::min(next + 1, size_)};
                }
            }
        }

        const std::size_t token = token_start();
        switch (code) {
        case kParseErrorDocumentEmpty:
            return {std::string(eof ? kEofValue : "expected value"), peek};
        case kParseErrorDocumentRootNotSingular:
            return {"trailing characters", peek};
        case kParseErrorObjectMissName:
            if (eof) return {std::string(byte_before(offset) == ',' ? kEofValue : kEofObject), peek};
            return {data_[offset] == '}' ? "trailing comma" : "key must be a string", peek};
        case kParseErrorObjectMissColon:
            return {eof ? std::string(kEofObject) : "expected `:`", peek};
        case kParseErrorObjectMissCommaOrCurlyBracket:
            return {eof ? std::string(kEofObject) : "expected `,` or `}`", peek};
        case kParseErrorArrayMissCommaOrSquareBracket:
            return {eof ? std::string(kEofList) : "expected `,` or `]`", peek};
        case kParseErrorValueInvalid:
            if (token < offset && token < size_) {
                const char first = data_[token];
                if (first == 'n' || first == 't' || first == 'f')
                    return {eof ? std::string(kEofValue) : "expected ident", peek};
                if (first == '-') return {eof ? std::string(kEofValue) : "invalid number", peek};
            }
            if (eof) return {std::string(byte_before(offset) == '[' ? kEofList : kEofValue), peek};
            if (data_[offset] == ']' && byte_before(offset) == ',') return {"trailing comma", peek};
            return {"expected value", peek};
        case kParseErrorNumberTooBig:
            return {"number out of range", peek};
        case kParseErrorNumberMissFraction:
        case kParseErrorNumberMissExponent:
            return {eof ? std::string(kEofValue) : "invalid number", peek};
        case kParseErrorStringUnicodeEscapeInvalidHex:
        case kParseErrorStringUnicodeSurrogateInvalid:
        case kParseErrorStringEscapeInvalid:
        case kParseErrorStringMissQuotationMark:
        case kParseErrorStringInvalidEncoding:
            if (auto f = scan_string(token)) return *f;
            return {eof ? std::string(kEofString) : "invalid escape", peek};
        default:
            return {eof ? std::string(kEofValue) : "expected value", peek};
        }
    }

    const char* data_;
    std::size_t size_;
    const RecordSpec& root_;
    void* out_;
    Input* stream_ = nullptr;
    std::string copy_;  // the body once a skipped value was rewritten in it
    std::size_t prev_end_ = 0;
    std::vector<Frame> stack_;
    std::optional<Failure> failure_;
};

}  // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    utf8::append_escaped(out, text, utf8::Escape::Quoted);
    out += '"';
    return out;
}

namespace detail {

Status parse_record(std::string_view body, const RecordSpec& spec, void* out) {
    Reader reader(body, spec, out);
    return reader.run();
}

}  // namespace detail
}  // namespace launcher::json
