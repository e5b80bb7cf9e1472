// The JSON reader shared by the manifest and the settings file: RapidJSON's
// SAX reader underneath, serde-style messages with their position on top,
// and a small record layer that maps a JSON object (or an array of the
// fields in order) onto a C++ struct declared once as a table of fields.
//
//   const json::Record<Entry> entry{"Entry", {
//       json::field("path", &Entry::path),         // required string
//       json::field("size", &Entry::size),         // required u64
//       json::field("url", &Entry::url),           // optional string, null = absent
//   }};
//   Result<Entry> e = json::parse(body, entry);
//
// Every error reads like "missing field `size` at line 1 column 17".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace launcher::json {

// `text` between double quotes, made unambiguous for a message or a log line:
// a backslash before " and \, \t \r \n \0 for those characters, \u{…} in
// lower-case hex for any other character that does not print, and every
// printable character (non-ASCII included) unchanged. Bytes that are not
// UTF-8 appear as \xNN.
[[nodiscard]] std::string quoted(std::string_view text);

// Whether a field may be left out of a document. An optional field that is
// left out keeps the value the struct was constructed with (a finish hook
// may fill it in).
enum class Need { Required, Optional };

// The fields that a document gave for one record, by index in field order
// (a null for a nullable field counts as given).
class FieldSet {
public:
    FieldSet() = default;
    explicit FieldSet(std::uint64_t bits) : bits_(bits) {}
    [[nodiscard]] bool contains(std::size_t index) const { return index < 64 && ((bits_ >> index) & 1u) != 0; }
    [[nodiscard]] std::uint64_t bits() const { return bits_; }

private:
    std::uint64_t bits_ = 0;
};

namespace detail {

enum class Kind : std::uint8_t { String, NullableString, U64, Sequence };

struct RecordSpec;

// One field with its setter; the object is passed type-erased.
struct FieldSpec {
    std::string key;
    Need need = Need::Required;
    Kind kind = Kind::String;
    std::function<void(void*, std::string&&)> set_string;
    std::function<void(void*, std::optional<std::string>&&)> set_nullable_string;
    std::function<void(void*, std::uint64_t)> set_u64;
    // Sequence of records: appends a default element and returns it.
    std::function<void*(void*)> append;
    std::shared_ptr<const RecordSpec> element;
};

struct RecordSpec {
    std::string name;  // "Manifest": messages say "struct Manifest"
    std::vector<FieldSpec> fields;
    std::function<void(void*, FieldSet)> finish;
};

// Reads `body` into `out`, an object of the record that `spec` describes.
[[nodiscard]] Status parse_record(std::string_view body, const RecordSpec& spec, void* out);

}  // namespace detail

template <class T>
class Record;

// One field of a record of type T. Made by the factories below.
template <class T>
class Field {
public:
    explicit Field(detail::FieldSpec spec) : spec_(std::move(spec)) {}
    [[nodiscard]] const detail::FieldSpec& spec() const { return spec_; }

private:
    detail::FieldSpec spec_;
};

// A record: its name (for "struct {name}" in messages), its fields in order,
// and an optional hook that runs once the record's object or array closed
// without error, told which fields the document gave.
template <class T>
class Record {
public:
    Record(std::string name, std::initializer_list<Field<T>> fields,
           std::function<void(T&, FieldSet)> finish = {}) {
        auto spec = std::make_shared<detail::RecordSpec>();
        spec->name = std::move(name);
        for (const Field<T>& f : fields) spec->fields.push_back(f.spec());
        // A FieldSet holds one bit per field.
        if (spec->fields.size() > 64) std::abort();
        if (finish) {
            spec->finish = [finish = std::move(finish)](void* obj, FieldSet seen) {
                finish(*static_cast<T*>(obj), seen);
            };
        }
        spec_ = std::move(spec);
    }

    [[nodiscard]] const std::shared_ptr<const detail::RecordSpec>& spec() const { return spec_; }

private:
    std::shared_ptr<const detail::RecordSpec> spec_;
};

// A JSON string ("expected a string").
template <class T>
[[nodiscard]] Field<T> string_field(std::string key, Need need, std::function<void(T&, std::string&&)> set) {
    detail::FieldSpec s;
    s.key = std::move(key);
    s.need = need;
    s.kind = detail::Kind::String;
    s.set_string = [set = std::move(set)](void* obj, std::string&& v) { set(*static_cast<T*>(obj), std::move(v)); };
    return Field<T>(std::move(s));
}

// A JSON string or null; null arrives as nullopt.
template <class T>
[[nodiscard]] Field<T> nullable_string_field(std::string key, Need need,
                                             std::function<void(T&, std::optional<std::string>&&)> set) {
    detail::FieldSpec s;
    s.key = std::move(key);
    s.need = need;
    s.kind = detail::Kind::NullableString;
    s.set_nullable_string = [set = std::move(set)](void* obj, std::optional<std::string>&& v) {
        set(*static_cast<T*>(obj), std::move(v));
    };
    return Field<T>(std::move(s));
}

// A JSON integer from 0 to 2^64-1 without fraction or exponent ("expected u64").
template <class T>
[[nodiscard]] Field<T> u64_field(std::string key, Need need, std::function<void(T&, std::uint64_t)> set) {
    detail::FieldSpec s;
    s.key = std::move(key);
    s.need = need;
    s.kind = detail::Kind::U64;
    s.set_u64 = [set = std::move(set)](void* obj, std::uint64_t v) { set(*static_cast<T*>(obj), v); };
    return Field<T>(std::move(s));
}

// A JSON array of records ("expected a sequence").
template <class T, class E>
[[nodiscard]] Field<T> sequence_field(std::string key, Need need, const Record<E>& element,
                                      std::function<std::vector<E>&(T&)> items) {
    detail::FieldSpec s;
    s.key = std::move(key);
    s.need = need;
    s.kind = detail::Kind::Sequence;
    s.element = element.spec();
    s.append = [items = std::move(items)](void* obj) -> void* {
        std::vector<E>& v = items(*static_cast<T*>(obj));
        v.emplace_back();
        return &v.back();
    };
    return Field<T>(std::move(s));
}

// Shorthands over data members: a plain member is required, an optional one
// may be left out and takes null as absent.
template <class T>
[[nodiscard]] Field<T> field(std::string key, std::string T::*member, Need need = Need::Required) {
    return string_field<T>(std::move(key), need, [member](T& obj, std::string&& v) { obj.*member = std::move(v); });
}

template <class T>
[[nodiscard]] Field<T> field(std::string key, std::optional<std::string> T::*member, Need need = Need::Optional) {
    return nullable_string_field<T>(std::move(key), need,
                                    [member](T& obj, std::optional<std::string>&& v) { obj.*member = std::move(v); });
}

template <class T>
[[nodiscard]] Field<T> field(std::string key, std::uint64_t T::*member, Need need = Need::Required) {
    return u64_field<T>(std::move(key), need, [member](T& obj, std::uint64_t v) { obj.*member = v; });
}

template <class T, class E>
[[nodiscard]] Field<T> field(std::string key, std::vector<E> T::*member, const Record<E>& element,
                             Need need = Need::Required) {
    return sequence_field<T, E>(std::move(key), need, element, [member](T& obj) -> std::vector<E>& { return obj.*member; });
}

// Reads `body` (one JSON value, UTF-8) as a T: the object form or the array
// form of `record`. T starts value-initialised.
template <class T>
[[nodiscard]] Result<T> parse(std::string_view body, const Record<T>& record) {
    T value{};
    Status st = detail::parse_record(body, *record.spec(), &value);
    if (!st) return fail(std::move(st.error()));
    return value;
}

}  // namespace launcher::json
