/*
 * Tests ZipArchive's opening and entry reading against archives assembled byte by byte with the
 * zip_builder helpers, where each case changes one header field through a lambda, and against
 * archives written by the host's Info-ZIP zip. Every case writes its bytes into a ZipFixture
 * temporary folder, opens them with ZipArchive::open, and checks either the listed entries and
 * their fields or the exact error text, outer context included. The reading tests run once per
 * DeflateEngine, so isal and zlib must give the same data and the same failures. A separate test
 * feeds both decoders thousands of damaged Deflate streams and bounds how often they differ.
 */
#include "zip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include "support/posix_only.hpp"
#include "support/test_data.hpp"
#include "support/temp_dir.hpp"
#include "support/worker_probe.hpp"
#include "support/zip_builder.hpp"

namespace launcher {

// Names the decoder in test names instead of its bytes.
void PrintTo(DeflateEngine e, std::ostream* os) { *os << (e == DeflateEngine::isal ? "isal" : "zlib"); }

namespace {

namespace fs = std::filesystem;
namespace zb = launcher::testing::zip;
using testing::read_all;
using testing::TempDir;



// Drains a fresh reader on `entry` through read_all in reads of `chunk` bytes, 1 MiB by default. A
// refused reader's error is passed up as the Result's error, so callers handle a failed
// entry_reader and a failed read the same way.
Result<std::string> read_entry(ZipArchive& archive, const ZipEntry& entry, std::size_t chunk = 1 << 20) {
    auto reader = archive.entry_reader(entry);
    if (!reader) return fail(std::move(reader.error()));
    return read_all(*reader, chunk);
}

// Repeatable text of exactly `size` bytes, made of words from a small vocabulary drawn by a
// Mersenne Twister seeded with `seed`. The same seed gives the same bytes on every run.
std::string text_like(std::size_t size, unsigned seed = 1) {
    static const char* const kWords[] = {"velmora ", "launcher ", "client ", "archive ", "entry ",
                                         "\n",       "system/",   "l2.exe ", "0123 ",   "deflate "};
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < size) out += kWords[rng() % std::size(kWords)];
    // Cuts the last word to make the length exact; a size of 0 draws nothing and gives an empty
    // string.
    out.resize(size);
    return out;
}

// Names in directory order, so comparing against a vector checks order as well as content.
std::vector<std::string> names_of(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> names;
    for (const ZipEntry& e : entries) names.push_back(e.name);
    return names;
}

// Owns a temporary folder per test. write() puts bytes there as a file named test.zip by default,
// so a second write in one test replaces the first archive's file.
class ZipFixture {
protected:
    fs::path write(const std::string& bytes, const char* name = "test.zip") {
        const fs::path p = dir_ / name;
        testing::write_file(p, bytes);
        return p;
    }
    // The long form every index failure is expected to have: the path, the fixed context, then the
    // inner message chain.
    std::string wrapped(const fs::path& p, const std::string& message) {
        return p.string() + " is not a readable zip archive: " + message;
    }
    TempDir dir_;
};

// ---------------------------------------------------------------- index failures

struct OpenFailureCase {
    const char* label;
    // Called only when its case runs, not when the table is initialised.
    std::function<std::string()> bytes;
    std::string message;  // long form below the archive's context
};

// gtest finds this PrintTo by argument-dependent lookup and uses it to show a case by its label
// instead of dumping the struct's bytes.
void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.label; }

// The smallest valid archive that the failure cases damage: one stored entry, "a.txt", holding
// five bytes.
zb::Archive one_entry() {
    zb::Archive a;
    a.entries.push_back(zb::stored("a.txt", "hello"));
    return a;
}

// Takes the archive by value, so `change` edits a copy and the caller's base stays as it was. The
// result can be built directly.
zb::Archive with(zb::Archive a, const std::function<void(zb::Archive&)>& change) {
    change(a);
    return a;
}

// A file holding only an end record, edited by `change`. With no entries or directory before it,
// every count or offset it claims points at nothing real.
std::string end_record(const std::function<void(zb::EndRecord&)>& change) {
    zb::EndRecord r;
    change(r);
    return r.bytes();
}

// Each message is what long_form shows after the archive's context. Where a failure has a deeper
// cause, the two are joined by ": ", as in the truncated-record cases.
const OpenFailureCase kOpenFailures[] = {
    {"file of 21 bytes", [] { return std::string(21, '\0'); },
     "the file is 21 bytes; too short to be a zip archive"},
    {"empty file", [] { return std::string(); }, "the file is 0 bytes; too short to be a zip archive"},
    {"no signature at all", [] { return std::string(100, 'x'); },
     "no end-of-central-directory record; the file is not a zip archive"},
    // The search starts 22 bytes before the end; a signature nearer the end
    // cannot start a whole record.
    {"signature in the last 21 bytes", [] { return std::string(30, '\0') + "PK\x05\x06" + std::string(17, '\0'); },
     "no end-of-central-directory record; the file is not a zip archive"},
    {"end record farther back than the longest comment",
     [] { return zb::EndRecord{}.bytes() + std::string(65536, 'x'); },
     "no end-of-central-directory record; the file is not a zip archive"},
    {"count 0xFFFF without a locator",
     [] { return end_record([](zb::EndRecord& r) { r.total_entries = 0xFFFF; }); },
     "archive needs zip64 but carries no zip64 locator"},
    {"offset 0xFFFFFFFF without a locator",
     [] { return end_record([](zb::EndRecord& r) { r.directory_offset = 0xFFFFFFFF; }); },
     "archive needs zip64 but carries no zip64 locator"},
    {"locator pointing past the end",
     [] {
         // Putting the zip64 record 1 MiB in, far past this small file, makes the record's read
         // come up short instead of failing its signature.
         return with(one_entry(), [](zb::Archive& a) {
                    a.zip64 = true;
                    a.locator = [](zb::Zip64Locator& l) { l.record_offset = 1 << 20; };
                }).build();
     },
     "truncated zip64 end-of-central-directory record: failed to fill whole buffer"},
    {"locator pointing at the end record, fewer than 56 bytes before the end",
     [] {
         // Moving the offset on by the record's fixed 56 bytes and the locator's 20 lands on the
         // 22-byte end record, so fewer than 56 bytes remain for the read.
         return with(one_entry(), [](zb::Archive& a) {
                    a.zip64 = true;
                    a.locator = [](zb::Zip64Locator& l) { l.record_offset += 56 + 20; };
                }).build();
     },
     "truncated zip64 end-of-central-directory record: failed to fill whole buffer"},
    {"locator pointing at a local header",
     [] {
         // With no prefix, offset 0 is where the first local header starts. The record read
         // succeeds, but its signature is not the zip64 one.
         return with(one_entry(), [](zb::Archive& a) {
                    a.zip64 = true;
                    a.locator = [](zb::Zip64Locator& l) { l.record_offset = 0; };
                }).build();
     },
     "zip64 locator does not point at a zip64 record"},
    {"zip64 record with a bad signature",
     [] {
         // The record keeps its full length but carries another signature, so the signature check
         // fails, not the read.
         return with(one_entry(), [](zb::Archive& a) {
                    a.zip64 = true;
                    a.zip64_record = [](zb::Zip64EndRecord& r) { r.signature = 0x06054B50; };
                }).build();
     },
     "zip64 locator does not point at a zip64 record"},
    // An offset the OS cannot seek to is the seek's own error, not a short record.
    {"locator offset beyond what a seek can reach",
     [] {
         // 2^63 is one past the largest signed 64-bit file offset, so the OS refuses the seek
         // itself and errno 22 comes through as the message.
         return with(one_entry(), [](zb::Archive& a) {
                    a.zip64 = true;
                    a.locator = [](zb::Zip64Locator& l) { l.record_offset = 1ULL << 63; };
                }).build();
     },
     "Invalid argument (os error 22)"},
    {"directory offset past the end",
     [] { return end_record([](zb::EndRecord& r) { r.directory_offset = 5000; }); },
     "central directory offset 5000 is past the end of the file"},
    {"directory offset equal to the file length",
     [] { return end_record([](zb::EndRecord& r) { r.directory_offset = 22; }); },
     "central directory offset 22 is past the end of the file"},
    {"zip64 directory offset past the end",
     [] {
         // 2^40 is 1099511627776, printed in decimal in the message. The zip64 offset is checked
         // against the file's length before any header is read.
         return with(one_entry(), [](zb::Archive& a) {
                    a.zip64 = true;
                    a.zip64_record = [](zb::Zip64EndRecord& r) { r.directory_offset = 1ULL << 40; };
                }).build();
     },
     "central directory offset 1099511627776 is past the end of the file"},
    {"count one too large, the file ends inside the next header",
     [] {
         // A central header's fixed part is 46 bytes. After entry 0 only the 22-byte end record
         // remains, so reading entry 1 runs out of file.
         return with(one_entry(), [](zb::Archive& a) { a.end = [](zb::EndRecord& r) { r.total_entries = 2; }; })
             .build();
     },
     "truncated central directory at entry 1: failed to fill whole buffer"},
    {"count one too large, the end record and its comment read as a header",
     [] {
         // A 40-byte comment makes 62 bytes follow entry 0, enough for a 46-byte header. The read
         // succeeds, and only the signature check catches it.
         return with(one_entry(), [](zb::Archive& a) {
                    a.end = [](zb::EndRecord& r) {
                        r.total_entries = 2;
                        r.comment = std::string(40, 'c');
                    };
                }).build();
     },
     "central directory entry 1 has a bad signature"},
    {"zip64 count one too large",
     [] {
         // With a count of 2 in the zip64 record, the bytes after entry 0 are the zip64 record,
         // locator and end record. They are long enough to read as a header, but the signature is
         // wrong.
         return with(one_entry(), [](zb::Archive& a) {
                    a.zip64 = true;
                    a.zip64_record = [](zb::Zip64EndRecord& r) { r.total_entries = 2; };
                }).build();
     },
     "central directory entry 1 has a bad signature"},
    // A claimed count far beyond memory: the reservation is capped and the
    // directory's real end stops the walk.
    {"zip64 count of 2^62",
     [] {
         // The message still names entry 1: the walk stops at the first header whose signature
         // fails, whatever count was claimed.
         return with(one_entry(), [](zb::Archive& a) {
                    a.zip64 = true;
                    a.zip64_record = [](zb::Zip64EndRecord& r) { r.total_entries = 1ULL << 62; };
                }).build();
     },
     "central directory entry 1 has a bad signature"},
    {"header with a bad signature",
     [] {
         // Entry 0's header gets another record's signature; the failure names the entry by its
         // index.
         return with(one_entry(), [](zb::Archive& a) {
                    a.entries[0].central = [](zb::CentralHeader& h) { h.signature = 0x04034B50; };
                }).build();
     },
     "central directory entry 0 has a bad signature"},
    {"one encrypted entry among many",
     [] {
         // Six entries with only the fifth flagged: open refuses the whole archive instead of
         // listing the other five.
         zb::Archive a;
         for (int i = 0; i < 6; ++i) a.entries.push_back(zb::stored("f" + std::to_string(i), "data"));
         a.entries[4].central = [](zb::CentralHeader& h) { h.flags = 0x0001; };
         return a.build();
     },
     "the archive is encrypted; the launcher cannot unpack it"},
    {"name running past the end of the file",
     [] {
         // A name length of 200 runs past this small file. The message is the read's alone, with
         // no entry number, unlike the signature failures.
         return with(one_entry(), [](zb::Archive& a) {
                    a.entries[0].central = [](zb::CentralHeader& h) { h.name_length = 200; };
                }).build();
     },
     "failed to fill whole buffer"},
    {"extra field running past the end of the file",
     [] {
         // The same as the long name, but for the extra field's length.
         return with(one_entry(), [](zb::Archive& a) {
                    a.entries[0].central = [](zb::CentralHeader& h) { h.extra_length = 200; };
                }).build();
     },
     "failed to fill whole buffer"},
};

// ZipFixture supplies write() and wrapped(); TestWithParam supplies the case. Each table row
// becomes its own test.
class ZipOpenFailureTest : public ZipFixture, public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(ZipOpenFailureTest, RefusesWithTheArchiveContext) {
    const OpenFailureCase& c = GetParam();
    const fs::path p = write(c.bytes());
    auto archive = ZipArchive::open(p);
    // The streamed message is built only when the assertion fails, which means open succeeded, so
    // dereferencing archive there is valid.
    ASSERT_FALSE(archive) << "opened with " << archive->entries().size() << " entries";
    // long_form is the full chain, outer context first; outermost, checked next, is only its top
    // layer.
    EXPECT_EQ(archive.error().long_form(), wrapped(p, c.message));
    EXPECT_EQ(archive.error().outermost(), p.string() + " is not a readable zip archive");
}

// Each row becomes Table/ZipOpenFailureTest.RefusesWithTheArchiveContext/N, where N is its index
// in kOpenFailures; PrintTo shows its label beside it.
INSTANTIATE_TEST_SUITE_P(Table, ZipOpenFailureTest, ::testing::ValuesIn(kOpenFailures));

class ZipOpenTest : public ZipFixture, public ::testing::Test {};

// A file that cannot be opened keeps the open's own error, without the "not a readable zip
// archive" layer, and its OS code stays ENOENT.
TEST_F(ZipOpenTest, MissingFileIsNotWrapped) {
    const fs::path p = dir_ / "absent.zip";
    auto archive = ZipArchive::open(p);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().long_form(), "cannot open " + p.string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(archive.error().os_code(), ENOENT);
}

// ---------------------------------------------------------------- index successes

struct OpenCase {
    const char* label;
    std::function<std::string()> bytes;
    // The names the directory must yield, in order.
    std::vector<std::string> names;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.label; }

// Three entries using both methods: a stored one, a deflated directory name with no data, and a
// second stored one.
zb::Archive three_entries() {
    zb::Archive a;
    a.entries.push_back(zb::stored("one", "1"));
    a.entries.push_back(zb::deflated("two/", ""));
    a.entries.push_back(zb::stored("three", "333"));
    return a;
}

// The listing every intact variant of three_entries() must give.
const std::vector<std::string> kThree = {"one", "two/", "three"};

// Archives that must open. For the fake end record the expected listing is empty, because the fake
// record is the one found.
const OpenCase kOpens[] = {
    {"22-byte empty archive", [] { return zb::EndRecord{}.bytes(); }, {}},
    {"plain archive", [] { return three_entries().build(); }, kThree},
    {"bytes before the first entry", [] { return with(three_entries(), [](zb::Archive& a) { a.prefix = "MZ"; }).build(); },
     kThree},
    // The comment is not measured against the record's length field: a
    // signature nearer the end wins.
    {"fake end record inside the comment",
     [] {
         // The comment ends with a whole empty end record, so its 22 bytes end exactly at the
         // file's end. The search meets it first and reads a count of 0.
         return with(three_entries(), [](zb::Archive& a) {
                    a.end = [](zb::EndRecord& r) { r.comment = "note " + zb::EndRecord{}.bytes(); };
                }).build();
     },
     {}},
    {"fake end record too near the end to be whole",
     [] {
         // Only 21 bytes of the fake record remain. A record starting there would end one byte
         // past the file, so the search passes over it to the real one.
         return with(three_entries(), [](zb::Archive& a) {
                    a.end = [](zb::EndRecord& r) { r.comment = "note " + zb::EndRecord{}.bytes().substr(0, 21); };
                }).build();
     },
     kThree},
    {"longest comment",
     [] {
         // 65535 is the most a 16-bit comment length holds, so the real record lies just inside
         // the search window. The failure table's 65536 trailing bytes put it just outside.
         return with(three_entries(), [](zb::Archive& a) {
                    a.end = [](zb::EndRecord& r) { r.comment = std::string(65535, 'c'); };
                }).build();
     },
     kThree},
    {"comment length that does not match the comment",
     [] {
         // The length field claims 999 bytes of comment over an empty one; the search does not
         // compare the two.
         return with(three_entries(), [](zb::Archive& a) {
                    a.end = [](zb::EndRecord& r) { r.comment_length = 999; };
                }).build();
     },
     kThree},
    {"zip64 with both fields saturated", [] { return with(three_entries(), [](zb::Archive& a) { a.zip64 = true; }).build(); },
     kThree},
    {"zip64 with only the count saturated",
     [] {
         // The end record's count stays saturated, but its offset becomes 0, which holds a local
         // header. The two names listed show that both count and offset came from the zip64
         // record.
         return with(three_entries(), [](zb::Archive& a) {
                    a.zip64 = true;
                    a.zip64_record = [](zb::Zip64EndRecord& r) { r.total_entries = 2; };
                    a.end = [](zb::EndRecord& r) { r.directory_offset = 0; };  // ignored: zip64 decides
                }).build();
     },
     {"one", "two/"}},
    {"zip64 with only the offset saturated takes the count from the zip64 record",
     [] {
         // The end record's count is an ordinary 3, yet the listing holds the zip64 record's 2:
         // once the zip64 record is read, its count is used.
         return with(three_entries(), [](zb::Archive& a) {
                    a.zip64 = true;
                    a.zip64_record = [](zb::Zip64EndRecord& r) { r.total_entries = 2; };
                    a.end = [](zb::EndRecord& r) { r.total_entries = 3; };
                }).build();
     },
     {"one", "two/"}},
    {"locator anywhere in the window, not right before the end record",
     [] {
         // 300 bytes lie between the locator and the end record, so the locator is searched for in
         // the window, not read at a fixed place before the end record.
         return with(three_entries(), [](zb::Archive& a) {
                    a.zip64 = true;
                    a.between_locator_and_end = std::string(300, 'j');
                }).build();
     },
     kThree},
    {"count smaller than the directory",
     [] { return with(three_entries(), [](zb::Archive& a) { a.end = [](zb::EndRecord& r) { r.total_entries = 1; }; }).build(); },
     {"one"}},
    {"directory comments and other flags",
     [] {
         // Entry 0's nine-byte directory comment is stepped over by its length, so the next two
         // headers are still found.
         return with(three_entries(), [](zb::Archive& a) {
                    a.entries[0].central = [](zb::CentralHeader& h) {
                        h.comment = "a comment";
                        h.flags = 0x0808;  // data descriptor and UTF-8 bits: not looked at
                    };
                }).build();
     },
     kThree},
    // Only the next header's read would notice; there is none.
    {"last comment cut short by the end of the file",
     [] {
         return with(three_entries(), [](zb::Archive& a) {
                    a.entries[2].central = [](zb::CentralHeader& h) { h.comment_length = 0xFFFF; };
                }).build();
     },
     kThree},
    {"names are not judged",
     [] {
         // Paths with "..", a drive letter, a leading slash, and an empty name: open lists them
         // unchanged and rejects none.
         zb::Archive a;
         for (const char* n : {"../evil.txt", "C:\\x", "/abs", ""}) a.entries.push_back(zb::stored(n, "x"));
         return a.build();
     },
     {"../evil.txt", "C:\\x", "/abs", ""}},
};

class ZipOpenSuccessTest : public ZipFixture, public ::testing::TestWithParam<OpenCase> {};

TEST_P(ZipOpenSuccessTest, ListsTheDirectory) {
    const OpenCase& c = GetParam();
    auto archive = ZipArchive::open(write(c.bytes()));
    // The error's long form is printed only if an archive that should open does not.
    ASSERT_TRUE(archive) << archive.error().long_form();
    EXPECT_EQ(names_of(archive->entries()), c.names);
}

INSTANTIATE_TEST_SUITE_P(Table, ZipOpenSuccessTest, ::testing::ValuesIn(kOpens));

// Compares whole ZipEntry values against the builder's layout. The fields, in order, are name,
// compressed size, uncompressed size, local header offset and method.
TEST_F(ZipOpenTest, EntriesCarryTheDirectorysFields) {
    zb::Archive a;
    a.entries.push_back(zb::stored("a", "hello"));
    a.entries.push_back(zb::deflated("b", std::string(1000, 'b')));
    a.entries[1].central = [](zb::CentralHeader& h) { h.uncompressed_size = 7; };  // never checked
    zb::Layout layout;
    // build fills `layout` with where each local header landed, which the expected entries need.
    auto archive = ZipArchive::open(write(a.build(&layout)));
    ASSERT_TRUE(archive) << archive.error().long_form();
    // For "b", the compressed size is the deflated data's length and the uncompressed size is the
    // patched 7. Its method is Deflate's 8, against 0 for the stored "a".
    const std::vector<ZipEntry> expected = {
        {"a", 5, 5, layout.local_offsets[0], 0},
        {"b", a.entries[1].data.size(), 7, layout.local_offsets[1], 8},
    };
    EXPECT_EQ(archive->entries(), expected);
}

// ---------------------------------------------------------------- zip64 extra field

struct ExtraCase {
    const char* label;
    std::uint32_t compressed, uncompressed, offset;  // the 32-bit directory fields
    // The central header's extra field, bytes as written.
    std::string extra;
    // The values expected once the extra field has been applied.
    std::uint64_t want_compressed, want_uncompressed, want_offset;
};

void PrintTo(const ExtraCase& c, std::ostream* os) { *os << c.label; }

// The saturated 32-bit value; as the table shows, a field holding it is replaced from the zip64
// record.
constexpr std::uint32_t kSat = zb::kSaturated32;

// The zip64 record holds values only for saturated fields, in the order uncompressed size,
// compressed size, offset. With all three saturated, {100, 200, 300} gives uncompressed 100,
// compressed 200 and offset 300; with only the offset saturated, its first value, 100, goes to the
// offset. Only the first record with id 1 is read, values it lacks stay saturated, and a record
// whose length runs past the field ends the search.
const ExtraCase kExtras[] = {
    {"all three saturated, in the format's order", kSat, kSat, kSat, zb::zip64_extra({100, 200, 300}), 200, 100, 300},
    {"only the offset saturated takes the first value", 5, 6, kSat, zb::zip64_extra({100, 200, 300}), 5, 6, 100},
    {"only the compressed size saturated", kSat, 6, 7, zb::zip64_extra({100}), 100, 6, 7},
    {"too few bytes for the second value", kSat, kSat, kSat, zb::zip64_extra({100}) + zb::extra_record(1, "abcd"),
     kSat, 100, kSat},
    {"other records before it are passed over", kSat, 6, 7,
     zb::extra_record(0x5455, "12345") + zb::zip64_extra({100}), 100, 6, 7},
    {"only the first zip64 record counts", kSat, 6, 7, zb::extra_record(1, "short") + zb::zip64_extra({100}), kSat,
     6, 7},
    {"a second zip64 record is not read", kSat, 6, 7, zb::zip64_extra({0xFFFFFFFF}) + zb::zip64_extra({100}), 0xFFFFFFFF,
     6, 7},
    {"a record running past the field stops the walk", kSat, 6, 7,
     zb::extra_record(0x5455, "12345").substr(0, 6) + zb::zip64_extra({100}), kSat, 6, 7},
    {"unsaturated fields ignore the record", 5, 6, 7, zb::zip64_extra({100, 200, 300}), 5, 6, 7},
    {"no record at all", kSat, kSat, kSat, "", kSat, kSat, kSat},
    {"a lone partial header", kSat, 6, 7, "\x01", kSat, 6, 7},
};

class ZipExtraFieldTest : public ZipFixture, public ::testing::TestWithParam<ExtraCase> {};

TEST_P(ZipExtraFieldTest, ReplacesSaturatedFields) {
    const ExtraCase& c = GetParam();
    zb::Archive a;
    a.entries.push_back(zb::stored("e", "x"));
    // Captures the case by reference; the lambda runs inside build(), while GetParam()'s case
    // still lives.
    a.entries[0].central = [&c](zb::CentralHeader& h) {
        h.compressed_size = c.compressed;
        h.uncompressed_size = c.uncompressed;
        h.local_header_offset = c.offset;
        h.extra = c.extra;
    };
    auto archive = ZipArchive::open(write(a.build()));
    ASSERT_TRUE(archive) << archive.error().long_form();
    ASSERT_EQ(archive->entries().size(), 1u);
    const ZipEntry& e = archive->entries()[0];
    EXPECT_EQ(e.compressed_size, c.want_compressed);
    EXPECT_EQ(e.uncompressed_size, c.want_uncompressed);
    EXPECT_EQ(e.local_header_offset, c.want_offset);
}

INSTANTIATE_TEST_SUITE_P(Table, ZipExtraFieldTest, ::testing::ValuesIn(kExtras));

// ---------------------------------------------------------------- names

struct NameCase {
    // The name bytes as given to zb::stored.
    std::string bytes;
    // The UTF-8 name open must produce.
    std::string want;
};

// Shows a case by its escaped bytes, since the names carry no label.
void PrintTo(const NameCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.bytes); }

// The UTF-8 bytes of U+FFFD. Literals in the table are split after hex escapes, as in "\x81"
// "ber", because a \x escape takes in every hex digit that follows it.
#define FFFD "\xEF\xBF\xBD"

// One U+FFFD per maximal invalid subpart, as a standard lossy decode gives.
const NameCase kNames[] = {
    {"plain/ascii.txt", "plain/ascii.txt"},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"\x81" "ber", FFFD "ber"},  // code page 437 is not translated
    {"a\x80z", "a" FFFD "z"},
    {"end\xC3", "end" FFFD},
    {"\xE2\x82" "A", FFFD "A"},
    {"\xF0\x9F\x98", FFFD},
    {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", FFFD "\xF0\x9F\x98\x80"},
    {"\xED\xA0\x80", FFFD FFFD FFFD},  // a surrogate
    {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},  // past U+10FFFF
    {"\xC0\xAF", FFFD FFFD},  // overlong
    {"\xE0\x80\xAF", FFFD FFFD FFFD},
    {"\xF5\xFF", FFFD FFFD},
    {"\xF1\x80\x80\xE1\x80", FFFD FFFD},
    {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    {std::string("nul\0in", 6), std::string("nul\0in", 6)},
};

class ZipNameTest : public ZipFixture, public ::testing::TestWithParam<NameCase> {};

TEST_P(ZipNameTest, DecodesLossily) {
    zb::Archive a;
    a.entries.push_back(zb::stored(GetParam().bytes, "x"));
    auto archive = ZipArchive::open(write(a.build()));
    ASSERT_TRUE(archive) << archive.error().long_form();
    ASSERT_EQ(archive->entries().size(), 1u);
    EXPECT_EQ(archive->entries()[0].name, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Table, ZipNameTest, ::testing::ValuesIn(kNames));

// ---------------------------------------------------------------- entry data

const char* engine_name(DeflateEngine e) { return e == DeflateEngine::isal ? "isal" : "zlib"; }

// Every reading test runs against both decoders: they must end and fail alike.
class ZipReadTest : public ZipFixture, public ::testing::TestWithParam<DeflateEngine> {
protected:
    // Opens with the suite's engine and throws on failure instead of using ASSERT, which only
    // works in functions returning void. gtest reports the exception as a failure of the running
    // test.
    ZipArchive open_ok(const std::string& bytes) {
        auto archive = ZipArchive::open(write(bytes), GetParam());
        if (!archive) throw std::runtime_error(archive.error().long_form());
        return std::move(*archive);
    }
};

TEST_P(ZipReadTest, ReadsStoredAndDeflatedEntriesInAnyOrder) {
    // 3 << 20 makes 3 MiB of text. The noise is 300,000 random bytes, put in once stored and once
    // deflated.
    const std::string text = text_like(3 << 20);
    const std::string noise = testing::random_bytes(300'000);
    zb::Archive a;
    a.entries.push_back(zb::stored("stored", noise));
    a.entries.push_back(zb::deflated("text", text));
    a.entries.push_back(zb::deflated("noise", noise));
    a.entries.push_back(zb::stored("empty", ""));
    a.entries.push_back(zb::deflated("empty-deflated", ""));
    ZipArchive archive = open_ok(a.build());
    const std::vector<ZipEntry> entries = archive.entries();
    ASSERT_EQ(entries.size(), 5u);

    // Entries are read out of directory order, with chunk sizes of 1 MiB, 4096, 7 and 1 byte, so
    // no read depends on where the last one stopped.
    EXPECT_EQ(read_entry(archive, entries[1]).value(), text);
    EXPECT_EQ(read_entry(archive, entries[4]).value(), "");
    EXPECT_EQ(read_entry(archive, entries[0], 4096).value(), noise);
    {
        // A reader dropped half-way leaves nothing behind for the next one.
        auto reader = archive.entry_reader(entries[1]);
        ASSERT_TRUE(reader);
        // Only 1000 of the text's bytes are read before the reader goes out of scope.
        std::vector<std::byte> some(1000);
        ASSERT_EQ(reader->read(some).value(), 1000u);
    }
    EXPECT_EQ(read_entry(archive, entries[2], 7).value(), noise);
    EXPECT_EQ(read_entry(archive, entries[3]).value(), "");
    // One byte per read over 3 MiB. Only the size is compared, since the content already matched
    // earlier.
    EXPECT_EQ(read_entry(archive, entries[1], 1).value().size(), text.size());
}

struct ReadCase {
    const char* label;
    // Builds the case's archive; its first entry is the one read.
    std::function<zb::Archive()> archive;
    // The data expected from the first entry, given the archive's bytes and layout.
    std::function<std::string(const std::string& bytes, const zb::Layout&)> want;
    std::string error;  // empty: the read must succeed
};

// 200,000 bytes of seed-7 text shared by the read cases; stored_blocks splits it into four blocks.
const std::string kText = text_like(200'000, 7);

// The case's entry, edited by `change` when given, then a stored "after" entry. ReadsFirstEntry
// reads that entry next to show the first read left nothing behind.
zb::Archive single(zb::Entry e, const std::function<void(zb::Entry&)>& change = {}) {
    if (change) change(e);
    zb::Archive a;
    a.entries.push_back(std::move(e));
    a.entries.push_back(zb::stored("after", "trailing entry"));
    return a;
}

// Expected data that does not depend on the archive; the lambda ignores both arguments.
auto same(std::string s) {
    return [s = std::move(s)](const std::string&, const zb::Layout&) { return s; };
}

const std::string kInvalidBlockType = "\x07\x00\x00\x00";  // final block, type 3

// `data` as non-final stored Deflate blocks, with no final block behind them.
std::string stored_blocks(std::string_view data) {
    std::string out;
    // Blocks of at most 65535 bytes, the most a 16-bit length holds. 200,000 bytes become three
    // full blocks and one of 3395; empty data gives no block at all.
    for (std::size_t at = 0; at < data.size(); at += 65535) {
        const auto len = static_cast<std::uint16_t>(std::min<std::size_t>(65535, data.size() - at));
        // A zero byte: final bit 0 and block type 0 (stored) in its low three bits, with the rest
        // as padding up to the byte boundary that a stored length needs.
        out.push_back('\0');
        zb::put16(out, len);
        // Each length is followed by its one's complement, which a decoder checks against it.
        zb::put16(out, static_cast<std::uint16_t>(~len));
        out += data.substr(at, len);
    }
    return out;
}

// Each case reads the first entry. When error is empty, the data must match want; otherwise the
// read must fail with that error, and want is not used.
const ReadCase kReads[] = {
    {"stored", [] { return single(zb::stored("a", kText)); }, same(kText), ""},
    {"deflated", [] { return single(zb::deflated("a", kText)); }, same(kText), ""},
    {"local name and extra longer than the directory's",
     [] {
         // The local header's name and extra run longer than the directory's. Reading the text
         // proves the data is found where the local lengths put it.
         return single(zb::deflated("a", kText), [](zb::Entry& e) {
             e.local = [](zb::LocalHeader& h) {
                 h.name = "a-much-longer-local-name";
                 h.extra = zb::extra_record(0x5455, std::string(21, 'x'));
             };
         });
     },
     same(kText), ""},
    {"directory name and extra longer than the local ones",
     [] {
         // The opposite case: a longer directory name and extra must not shift where the data is
         // looked for.
         return single(zb::stored("a", kText), [](zb::Entry& e) {
             e.local = [](zb::LocalHeader& h) { h.name = ""; };
             e.central = [](zb::CentralHeader& h) {
                 h.name = "a/longer/name";
                 h.extra = zb::extra_record(0x5455, "12345");
             };
         });
     },
     same(kText), ""},
    {"wrong CRC-32 and local sizes go unnoticed",
     [] {
         // The local header claims method 0 and a 1-byte size, yet the whole text is inflated.
         // Method and size come from the directory, and neither CRC-32 is checked.
         return single(zb::deflated("a", kText), [](zb::Entry& e) {
             e.local = [](zb::LocalHeader& h) {
                 h.crc32 = 0xDEADBEEF;
                 h.compressed_size = 1;
                 h.method = 0;
             };
             e.central = [](zb::CentralHeader& h) {
                 h.crc32 = 0xDEADBEEF;
                 h.uncompressed_size = 3;
             };
         });
     },
     same(kText), ""},
    {"stored, limited to a shorter compressed size",
     [] {
         // A stored entry gives exactly its directory compressed size, 10 bytes, even with more
         // data behind it.
         return single(zb::stored("a", kText), [](zb::Entry& e) {
             e.central = [](zb::CentralHeader& h) { h.compressed_size = 10; };
         });
     },
     same(kText.substr(0, 10)), ""},
    {"stored running past the end of the file",
     [] {
         // The read gives every byte up to the file's end, trailing entry and directory included.
         // want skips the local header's 30 fixed bytes and the one-byte name "a".
         return single(zb::stored("a", kText), [](zb::Entry& e) {
             e.central = [](zb::CentralHeader& h) { h.compressed_size = 0xFFFFFFF0; };
         });
     },
     [](const std::string& bytes, const zb::Layout& l) { return bytes.substr(l.local_offsets[0] + 30 + 1); }, ""},
    {"deflate with bytes behind the final block",
     [] {
         // Bytes after the final block give no data and no error: the stream's end stops the
         // output.
         return single(zb::deflated("a", kText), [](zb::Entry& e) { e.data += "garbage behind the stream"; });
     },
     same(kText), ""},
    {"deflate with no data at all",
     [] {
         // A compressed size of 0 gives empty data, not an error, even for a deflated entry.
         return single(zb::deflated("a", kText), [](zb::Entry& e) {
             e.central = [](zb::CentralHeader& h) { h.compressed_size = 0; };
         });
     },
     same(""), ""},
    {"deflate with an invalid block type",
     [] { return single(zb::stored("a", kInvalidBlockType), [](zb::Entry& e) { e.method = 8; }); }, same(""),
     "corrupt deflate stream"},
    {"deflate that turns invalid after good data",
     [] {
         // A non-final stored block of "hello", then a block of type 3.
         std::string data = std::string("\x00\x05\x00\xFA\xFF", 5) + "hello" + "\x07";
         // The bytes are written as a stored entry and then labelled method 8, so they reach the
         // decoder unchanged. The "hello" decoded before the bad block does not stop the read from
         // failing.
         return single(zb::stored("a", data), [](zb::Entry& e) { e.method = 8; });
     },
     same(""), "corrupt deflate stream"},
    // The failure comes after more input than one 32 KiB buffer holds.
    {"deflate that turns invalid far into the stream",
     [] { return single(zb::stored("a", stored_blocks(kText) + "\x07"), [](zb::Entry& e) { e.method = 8; }); },
     same(""), "corrupt deflate stream"},
    {"deflate cut short after whole blocks",
     [] { return single(zb::stored("a", stored_blocks(kText)), [](zb::Entry& e) { e.method = 8; }); }, same(kText),
     ""},
    {"deflate with a distance before the start",
     [] {
         // Fixed Huffman block: a length 3 match at distance 1 with no output before it.
         return single(zb::stored("a", std::string("\x03\x02\x00\x00", 4)), [](zb::Entry& e) { e.method = 8; });
     },
     same(""), "corrupt deflate stream"},
};

// Runs every row against the suite's engine, one archive per row; SCOPED_TRACE names the row in
// any failure.
TEST_P(ZipReadTest, ReadsFirstEntry) {
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.label);
        const zb::Archive a = c.archive();
        zb::Layout layout;
        const std::string bytes = a.build(&layout);
        ZipArchive archive = open_ok(bytes);
        // The case's entry, plus the "after" entry that single() adds.
        ASSERT_EQ(archive.entries().size(), 2u);
        auto data = read_entry(archive, archive.entries()[0]);
        if (c.error.empty()) {
            ASSERT_TRUE(data) << data.error().long_form();
            EXPECT_EQ(*data, c.want(bytes, layout));
        } else {
            ASSERT_FALSE(data) << "read " << data->size() << " bytes";
            EXPECT_EQ(data.error().long_form(), c.error);
        }
        // The next entry is unharmed by whatever the first one did.
        EXPECT_EQ(read_entry(archive, archive.entries()[1]).value(), "trailing entry");
    }
}

TEST_P(ZipReadTest, TruncatedDeflateEndsQuietlyWithAPrefix) {
    // The whole raw stream, used only for its length when choosing cut points.
    const std::string full = zb::deflate_raw(kText);
    // Cuts of 1 and 2 bytes, a third, a half, and all but the last byte.
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, full.size() / 3, full.size() / 2, full.size() - 1}) {
        SCOPED_TRACE(cut);
        zb::Archive a = single(zb::deflated("a", kText), [cut](zb::Entry& e) {
            // The compressed size is shrunk to the cut, so the reader sees only that prefix of an
            // otherwise intact entry.
            e.central = [cut](zb::CentralHeader& h) { h.compressed_size = static_cast<std::uint32_t>(cut); };
        });
        ZipArchive archive = open_ok(a.build());
        auto data = read_entry(archive, archive.entries()[0]);
        ASSERT_TRUE(data) << data.error().long_form();
        // The read must not fail, and whatever came out must be the start of the text.
        EXPECT_EQ(*data, kText.substr(0, data->size()));
        // The last byte may hold nothing but the end-of-block code.
        if (cut <= full.size() / 2) {
            EXPECT_LT(data->size(), kText.size());
        }
        // From half the stream on, more than a quarter of the text must have come out.
        if (cut >= full.size() / 2) {
            EXPECT_GT(data->size(), kText.size() / 4);
        }
    }
}

TEST_P(ZipReadTest, DeflateCutByTheEndOfTheFileEndsQuietly) {
    const std::string full = zb::deflate_raw(kText);
    zb::Archive a;
    a.entries.push_back(zb::deflated("a", kText));
    zb::Layout layout;
    const std::string bytes = a.build(&layout);
    ZipArchive archive = open_ok(bytes);
    // A copy of the entry, taken while the full file is still in place.
    const ZipEntry entry = archive.entries()[0];
    // Keep the directory in memory, cut the file in the middle of the data.
    testing::write_file(dir_ / "test.zip", bytes.substr(0, layout.local_offsets[0] + 31 + full.size() / 2));
    auto data = read_entry(archive, entry);
    ASSERT_TRUE(data) << data.error().long_form();
    EXPECT_LT(data->size(), kText.size());
    EXPECT_EQ(*data, kText.substr(0, data->size()));
}

struct ReaderFailureCase {
    const char* label;
    // Builds an entry by hand from the layout and the file size, so entry_reader is tested on
    // values the directory never gave.
    std::function<ZipEntry(const zb::Layout&, std::uint64_t file_size)> entry;
    std::string error;
};

// ZipEntry fields are name, compressed size, uncompressed size, local header offset and method.
// The text {size-10} in a message is replaced with the file size less 10 before comparing.
const ReaderFailureCase kReaderFailures[] = {
    {"local header cut by the end of the file",
     [](const zb::Layout&, std::uint64_t size) { return ZipEntry{"a", 5, 5, size - 10, 0}; },
     "truncated local header for 'a' at {size-10}: failed to fill whole buffer"},
    {"no local header where the index says",
     [](const zb::Layout& l, std::uint64_t) { return ZipEntry{"a", 5, 5, l.directory_offset, 0}; },
     "entry 'a' has no local header where the index says"},
    {"method 12", [](const zb::Layout& l, std::uint64_t) { return ZipEntry{"a", 5, 5, l.local_offsets[0], 12}; },
     "entry 'a' uses unsupported zip compression method 12"},
    {"method 14", [](const zb::Layout& l, std::uint64_t) { return ZipEntry{"a", 5, 5, l.local_offsets[0], 14}; },
     "entry 'a' uses unsupported zip compression method 14"},
    {"a bad local header is reported before the method",
     [](const zb::Layout& l, std::uint64_t) { return ZipEntry{"a", 5, 5, l.directory_offset, 12}; },
     "entry 'a' has no local header where the index says"},
    {"offset beyond what a seek can reach",
     [](const zb::Layout&, std::uint64_t) { return ZipEntry{"a", 5, 5, 1ULL << 63, 0}; },
     "Invalid argument (os error 22)"},
};

TEST_P(ZipReadTest, RefusesEntryReaders) {
    zb::Archive a;
    // A 40-byte prefix puts the only local header at offset 40, so layout.local_offsets[0] is 40
    // and offset 0 holds no header.
    a.prefix = std::string(40, 'p');
    a.entries.push_back(zb::stored("a", "hello"));
    zb::Layout layout;
    const std::string bytes = a.build(&layout);
    ZipArchive archive = open_ok(bytes);
    for (const ReaderFailureCase& c : kReaderFailures) {
        SCOPED_TRACE(c.label);
        auto reader = archive.entry_reader(c.entry(layout, bytes.size()));
        ASSERT_FALSE(reader);
        std::string want = c.error;
        // "{size-10}" is 9 characters, so replace(at, 9, ...) swaps exactly that text for the
        // number.
        if (auto at = want.find("{size-10}"); at != std::string::npos)
            want.replace(at, 9, std::to_string(bytes.size() - 10));
        EXPECT_EQ(reader.error().long_form(), want);
    }
    // The archive stays usable after every refusal.
    EXPECT_EQ(read_entry(archive, archive.entries()[0]).value(), "hello");
}

// Method 12 is kept in the listing as the directory gives it. Only entry_reader refuses it, with
// the same message as for a hand-built entry.
TEST_P(ZipReadTest, MethodTwelveFromTheDirectory) {
    zb::Archive a = single(zb::stored("bz", "BZh9"), [](zb::Entry& e) { e.method = 12; });
    ZipArchive archive = open_ok(a.build());
    EXPECT_EQ(archive.entries()[0].method, 12);
    auto reader = archive.entry_reader(archive.entries()[0]);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().long_form(), "entry 'bz' uses unsupported zip compression method 12");
}

// The third argument names each instance by its engine, giving names such as
// Engines/ZipReadTest.ReadsFirstEntry/isal.
INSTANTIATE_TEST_SUITE_P(Engines, ZipReadTest, ::testing::Values(DeflateEngine::isal, DeflateEngine::zlib),
                         [](const ::testing::TestParamInfo<DeflateEngine>& p) { return std::string(engine_name(p.param)); });

// ---------------------------------------------------------------- zlib and ISA-L side by side

// zlib's own verdict and message on a raw Deflate stream, for the test below.
struct ZlibVerdict {
    bool ok = false;
    std::string message;
};

// Inflates `stream` as raw Deflate (negative window bits, 15) until its end or first error,
// throwing the output away. Input that runs out, Z_BUF_ERROR here, counts as ok, like the reader's
// quiet end on truncation. The message is zlib's own text when it set one.
ZlibVerdict zlib_verdict(const std::string& stream) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return {false, "init"};
    std::string out(1 << 16, '\0');
    // zlib's next_in is not const; inflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    zs.avail_in = static_cast<uInt>(stream.size());
    int rc = Z_OK;
    // Each pass reuses the 64 KiB output buffer from its start, since only the verdict matters.
    // The loop ends at the stream's end, at an error, or when input runs out.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
    }
    ZlibVerdict v{rc == Z_STREAM_END || rc == Z_BUF_ERROR, zs.msg != nullptr ? zs.msg : ""};
    inflateEnd(&zs);
    return v;
}

// Damaged streams of every kind the encoder makes (stored, fixed and dynamic
// blocks), read through both decoders. Where they differ, the difference is
// one of two known ones: ISA-L decodes Huffman code sets that zlib refuses as
// incomplete or oversubscribed, and on a stream cut short it may hold back
// the last symbol or two that zlib had already given out.
TEST(ZipDecoderAgreementTest, DamagedStreamsDecodeAlike) {
    // 40,000 bytes of seed-3 text, from which most of the damaged streams are made.
    const std::string text = text_like(40'000, 3);
    // Five sources of different kinds, taken in turn, so each is used for 600 of the 3000 streams.
    std::vector<std::string> streams = {zb::deflate_raw(text, 1), zb::deflate_raw(text, 9), zb::deflate_raw(text, 0),
                                        zb::deflate_raw(testing::random_bytes(20'000, 4), 6),
                                        zb::deflate_raw(text.substr(0, 300), 6)};
    // A fixed seed, so the same 3000 damaged streams, and the same counts, come up on every run.
    std::mt19937 rng(99);
    zb::Archive a;
    std::vector<bool> cut;
    for (int i = 0; i < 3000; ++i) {
        std::string s = streams[static_cast<std::size_t>(i) % streams.size()];
        // Four kinds of damage, each with a quarter of the chance.
        const unsigned kind = rng() % 4;
        switch (kind) {
            case 0:  // flip one bit
                s[rng() % s.size()] ^= static_cast<char>(1 << (rng() % 8));
                break;
            case 1:  // replace one byte
                s[rng() % s.size()] = static_cast<char>(rng());
                break;
            case 2:  // cut short
                // A length drawn below the stream's own, possibly 0.
                s.resize(rng() % s.size());
                break;
            default:  // several bytes in the first few hundred, where the block headers are
                // Aims at the first 300 bytes, or the whole stream when it is shorter.
                for (int k = 0; k < 4; ++k) s[rng() % std::min<std::size_t>(s.size(), 300)] = static_cast<char>(rng());
        }
        // Remembered per entry for the final branch, where only cut streams may differ.
        cut.push_back(kind == 2);
        // Written as stored bytes and then labelled method 8, so both decoders get exactly the
        // damaged stream.
        zb::Entry e = zb::stored("e" + std::to_string(i), s);
        e.method = 8;
        a.entries.push_back(std::move(e));
    }
    TempDir dir;
    // One archive of 3000 entries, opened once per engine. Both listings index the same entries,
    // and a.entries[i] holds entry i's raw stream.
    testing::write_file(dir / "d.zip", a.build());
    auto isal = ZipArchive::open(dir / "d.zip", DeflateEngine::isal);
    auto zlib = ZipArchive::open(dir / "d.zip", DeflateEngine::zlib);
    ASSERT_TRUE(isal && zlib);
    int both_failed = 0, same_data = 0, lenient = 0, held_back = 0;
    for (std::size_t i = 0; i < zlib->entries().size(); ++i) {
        const ZipEntry& entry = zlib->entries()[i];
        SCOPED_TRACE(entry.name);
        // zlib gives the reference result and isal the one under test, both in 64 KiB reads.
        auto want = read_entry(*zlib, entry, 65536);
        auto got = read_entry(*isal, entry, 65536);
        // Four outcomes. Both fail with the same message; only zlib fails, and it must be one of
        // its two Huffman-set complaints; both give the same data; or isal gives a shorter prefix
        // of zlib's data, which is allowed only for cut streams.
        if (!got) {
            // ISA-L refuses nothing that zlib accepts.
            ASSERT_FALSE(want) << got.error().long_form();
            EXPECT_EQ(got.error().long_form(), "corrupt deflate stream");
            EXPECT_EQ(want.error().long_form(), "corrupt deflate stream");
            ++both_failed;
        } else if (!want) {
            // zlib is run directly on the raw stream to get its own message, which names the set
            // it refused.
            const ZlibVerdict v = zlib_verdict(a.entries[i].data);
            ASSERT_FALSE(v.ok);
            EXPECT_TRUE(v.message == "invalid literal/lengths set" || v.message == "invalid distances set")
                << v.message;
            ++lenient;
        } else if (*got == *want) {
            ++same_data;
        } else {
            ASSERT_TRUE(cut[i]) << "different data from a stream that was not cut";
            ASSERT_LT(got->size(), want->size());
            ASSERT_TRUE(want->starts_with(*got));
            ++held_back;
        }
    }
    // The sample must hold every outcome, or it proves little.
    EXPECT_GT(both_failed, 100);
    EXPECT_GT(same_data, 1000);
    // Rare, as the known differences should be.
    EXPECT_LT(lenient, 30);
    EXPECT_LT(held_back, 30);
}

// ---------------------------------------------------------------- archives made by Info-ZIP

class ZipToolTest : public ZipFixture, public ::testing::TestWithParam<const char*> {};

TEST_P(ZipToolTest, ReadsWhatZipWrote) {
    POSIX_ONLY("reads archives made by the host's Info-ZIP zip");
    const fs::path src = dir_ / "src";
    // A text file that deflates, random bytes, an empty file in a nested folder, and a UTF-8 name.
    const std::map<std::string, std::string> files = {
        {"readme.txt", text_like(100'000, 5)},
        {"system/l2.exe", testing::random_bytes(70'000, 6)},
        {"system/data/empty.dat", ""},
        {"caf\xC3\xA9.txt", "named in UTF-8"},
    };
    for (const auto& [name, data] : files) testing::write_file(src / name, data);
    // An empty folder, which zip writes as a directory entry of its own.
    fs::create_directories(src / "emptydir");
    const fs::path out = dir_ / "tool.zip";
    // -q for quiet, -r for recursive, -X to leave out extra file attributes, plus the suite's
    // level. The paths are quoted for the shell, and the tool's output is thrown away.
    const std::string cmd =
        "cd '" + src.string() + "' && zip -q -r -X " + GetParam() + " '" + out.string() + "' . >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    for (DeflateEngine engine : {DeflateEngine::isal, DeflateEngine::zlib}) {
        SCOPED_TRACE(engine_name(engine));
        auto archive = ZipArchive::open(out, engine);
        ASSERT_TRUE(archive) << archive.error().long_form();
        std::map<std::string, std::string> seen;
        bool deflated = false;
        for (const ZipEntry& e : archive->entries()) {
            // Folder entries, ending in '/', hold no data and are left out of the comparison.
            if (e.name.ends_with('/')) continue;
            auto data = read_entry(*archive, e);
            ASSERT_TRUE(data) << e.name << ": " << data.error().long_form();
            // The directory's uncompressed size must match what the reader gave, for every file
            // entry.
            EXPECT_EQ(e.uncompressed_size, data->size()) << e.name;
            seen[e.name] = *data;
            deflated = deflated || e.method == 8;
        }
        EXPECT_EQ(seen, files);
        // Level 0 stores every file, so no entry uses method 8; every other level deflates at
        // least the text file.
        EXPECT_EQ(deflated, std::string(GetParam()).find("-0") == std::string::npos);
        // The empty folder is listed exactly once, as "emptydir/".
        EXPECT_EQ(std::ranges::count(names_of(archive->entries()), std::string("emptydir/")), 1);
    }
}

TEST_F(ZipOpenTest, ZipForcedToZip64CarriesItsRecords) {
    POSIX_ONLY("reads archives made by the host's Info-ZIP zip");
    // `zip -fz` writes the zip64 record and locator, saturates the end record's
    // offset and gives the entries zip64 extra fields.
    testing::write_file(dir_ / "src/a.txt", "hello zip64\n");
    const std::string cmd = "cd '" + (dir_ / "src").string() + "' && zip -q -X -fz '" + (dir_ / "z.zip").string() +
                            "' a.txt >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string bytes = testing::read_file(dir_ / "z.zip");
    // The zip64 record's signature must appear somewhere in the file.
    ASSERT_NE(bytes.find("PK\x06\x06"), std::string::npos);
    // The end record closes with the 4-byte directory offset and a 2-byte comment length. With no
    // comment, the six bytes before the end begin with that offset, which must be saturated.
    ASSERT_EQ(bytes.substr(bytes.size() - 6, 4), "\xFF\xFF\xFF\xFF");
    auto archive = ZipArchive::open(dir_ / "z.zip");
    ASSERT_TRUE(archive) << archive.error().long_form();
    ASSERT_EQ(archive->entries().size(), 1u);
    EXPECT_EQ(archive->entries()[0].name, "a.txt");
    // "hello zip64\n" is 12 bytes.
    EXPECT_EQ(archive->entries()[0].uncompressed_size, 12u);
    EXPECT_EQ(read_entry(*archive, archive->entries()[0]).value(), "hello zip64\n");
}

// Four runs of zip: one stored, two at deflate levels, and one forced to zip64.
INSTANTIATE_TEST_SUITE_P(Zip, ZipToolTest, ::testing::Values("-0", "-6", "-9", "-1 -fz"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string n = p.param;
                             // Test names may hold only letters, digits and underscores. "-1 -fz"
                             // becomes "1fz", giving level_1fz, and "-0" gives level_0.
                             std::erase_if(n, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return "level_" + n;
                         });

}  // namespace
}  // namespace launcher
