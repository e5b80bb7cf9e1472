// The two unpack drivers on any system: what they write, skip, report and
// refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "log.hpp"
#include "support/posix_only.hpp"
#include "support/unpack_fixture.hpp"

namespace launcher {
namespace {

using namespace unpack_test;
using testing::SevenZipItem;

// Each TEST_P below runs once per archive kind; the name generator takes KindCase::name, so runs
// appear as Kinds/UnpackTest.X/zip and Kinds/UnpackTest.X/sevenzip.
INSTANTIATE_TEST_SUITE_P(Kinds, UnpackTest,
                         ::testing::Values(KindCase{"zip", ArchiveKind::Zip}, KindCase{"sevenzip", ArchiveKind::SevenZip}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_P(UnpackTest, RefusedNamesAreSkippedWithAWarningAndTheRestIsWritten) {
    // Five names that must each be refused: a parent step, a drive-letter path, a rooted path, a
    // path that descends and then climbs out, and an empty name. They sit between two ordinary
    // entries, so the test also shows that unpacking goes on past each of them.
    const std::vector<std::string> refused = {"../evil.txt", "C:/x", "/abs", "a/../../b", ""};
    std::vector<Item> items{{"first.txt", "one"}};
    for (const auto& name : refused) items.push_back({name, "hostile " + name});
    items.push_back({"sub/last.txt", "two"});
    make(items);

    // The capture is made before unpack, so it holds the warnings and the info line that the run
    // logs.
    log::Capture cap;
    Recorder rec;
    const Status r = unpack(rec);
    ASSERT_TRUE(r) << r.error().long_form();

    // Both ordinary entries are written, including the one after all the refused names, with its
    // sub folder created on the way.
    EXPECT_EQ(read_file(out() / "first.txt"), "one");
    EXPECT_EQ(read_file(out() / "sub" / "last.txt"), "two");
    std::vector<std::string> expected_warnings;
    for (const auto& name : refused) expected_warnings.push_back("skipping entry outside the install dir: " + name);
    // One warning per refused name, in archive order and with the name as stored, the empty name
    // included.
    EXPECT_EQ(cap.messages("launcher::install", log::Level::Warn), expected_warnings);
    // A refused name leaves no file behind where its climbing path would have led.
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "b"));
    // Refused entries count in total, so the closing message is forced to it.
    std::uint64_t total = 6;
    // Worked total: "one" and "two" give 3 + 3 = 6. Each hostile entry adds 8 for "hostile " plus
    // its name: 11 + 4 + 4 + 9 + 0 = 28 from the names and 40 from the prefixes. The total is 6 +
    // 28 + 40 = 74.
    for (const auto& name : refused) total += ("hostile " + name).size();
    // The only info line is the start line, which already carries the total that includes refused
    // entries.
    EXPECT_EQ(cap.messages("launcher::install", log::Level::Info), std::vector<std::string>{start_line(total)});
    // Exactly two progress messages are sent: the opening 0-of-total and the closing
    // total-of-total. The closing one reaches the full total even though the refused bytes were
    // never written.
    const auto msgs = unpacking_messages(rec.drain());
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs.back(), (Unpacking{total, total}));
}

TEST_P(UnpackTest, FoldersEmptyFilesAndNonAsciiNames) {
    // The third field marks a folder entry. "data" is a folder with no files, "empty.bin" is a
    // zero-length file, and "deep/er" are parents with no entry of their own that must be created.
    make({{"data", "", true}, {"données/é.txt", "accent"}, {"empty.bin", ""}, {"deep/er/file.txt", "x"}});
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    EXPECT_TRUE(fs::is_directory(out() / "data"));
    // The u8 literals make fs::path read these names as UTF-8 on every platform, so the check does
    // not depend on the narrow code page.
    EXPECT_EQ(read_file(out() / fs::path(u8"données") / fs::path(u8"é.txt")), "accent");
    EXPECT_TRUE(fs::is_regular_file(out() / "empty.bin"));
    EXPECT_EQ(fs::file_size(out() / "empty.bin"), 0u);
    EXPECT_EQ(read_file(out() / "deep" / "er" / "file.txt"), "x");
}

TEST_P(UnpackTest, SmallArchiveSendsExactlyTwoUnpackingMessages) {
    make({{"a.txt", "abc"}, {"b.txt", "defg"}});
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    // The total is the sum of file sizes, 3 + 4 = 7. No 4 MiB report falls in between, so only the
    // opening {0, 7} and the closing {7, 7} are sent.
    const std::vector<Progress> expected{Unpacking{0, 7}, Unpacking{7, 7}};
    EXPECT_EQ(rec.drain(), expected);
}

TEST_P(UnpackTest, OnlyFoldersOrNothingSendsZeroOfZeroTwice) {
    // Two archives: one holds only folders, one holds no entries at all. Both have a total of 0,
    // yet both still send an opening and a closing message; SCOPED_TRACE tags each failure with 2
    // or 0.
    for (const auto& items : {std::vector<Item>{{"a", "", true}, {"a/b", "", true}}, std::vector<Item>{}}) {
        SCOPED_TRACE(items.size());
        make(items);
        Recorder rec;
        ASSERT_TRUE(unpack(rec));
        const std::vector<Progress> expected{Unpacking{0, 0}, Unpacking{0, 0}};
        EXPECT_EQ(rec.drain(), expected);
    }
}

TEST_P(UnpackTest, OverwritesListedFilesAndLeavesOthersAlone) {
    // The old content is longer than "new", so reading back exactly "new" also shows that the
    // target was truncated rather than partly overwritten.
    write_file(out() / "listed.txt", "an older and much longer content");
    // mine.cfg has no entry in the archive, so unpacking must leave it as it is.
    write_file(out() / "mine.cfg", "player's own");
    make({{"listed.txt", "new"}});
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    EXPECT_EQ(read_file(out() / "listed.txt"), "new");
    EXPECT_EQ(read_file(out() / "mine.cfg"), "player's own");
}

TEST_P(UnpackTest, FileWhoseTargetIsAFolderFails) {
    // A folder already stands where the middle entry would write a file. The total here is 1 + 4 +
    // 1 = 6, as the opening message shows.
    fs::create_directories(out() / "taken");
    make({{"before.txt", "b"}, {"taken", "data"}, {"after.txt", "a"}});
    Recorder rec;
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(),
              failure("cannot write " + (out() / "taken").string() + ": Is a directory (os error 21)"));
    // Entries are written in order and the first failure ends the run: before.txt stays and
    // after.txt is never reached.
    EXPECT_EQ(read_file(out() / "before.txt"), "b");
    EXPECT_FALSE(fs::exists(out() / "after.txt"));
    // The opening message and nothing after the failure.
    EXPECT_EQ(rec.drain(), (std::vector<Progress>{Unpacking{0, 6}}));
}

// Unpacks `archive`, which lies inside `out` and holds before.txt, an entry
// for each of `names` and after.txt, once `prepare` has run: every one of
// `names` must reach the archive itself, so each is skipped with a warning and
// the archive stays as it was.
void expect_skipped_in_place(ArchiveKind kind, const fs::path& archive, const fs::path& out,
                             const std::vector<std::string>& names, const std::function<void()>& prepare = {}) {
    std::vector<Item> items{{"before.txt", "b"}};
    for (const auto& name : names) items.push_back({name, "overwritten " + name});
    items.push_back({"after.txt", "a"});
    make_archive(kind, archive, items);
    if (prepare) prepare();
    // The archive is read after prepare has run, so the later comparison shows that no entry wrote
    // through any path that leads to it.
    const std::string bytes = read_file(archive);

    log::Capture cap;
    Recorder rec;
    const CancelFlag flag = new_cancel_flag();
    // The driver for this kind is called directly on this archive and out, with a fresh cancel
    // flag that is never set.
    const Status r = kind == ArchiveKind::Zip ? unpack_zip(archive, out, flag, *rec.sender)
                                              : unpack_7z(archive, out, flag, *rec.sender);
    ASSERT_TRUE(r) << r.error().long_form();
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both archives' bytes.
    EXPECT_TRUE(read_file(archive) == bytes);
    // before.txt and after.txt show that the driver skipped each self-referring name and went on
    // to the next entry.
    EXPECT_EQ(read_file(out / "before.txt"), "b");
    EXPECT_EQ(read_file(out / "after.txt"), "a");
    std::vector<std::string> warnings;
    for (const auto& name : names) warnings.push_back("skipping entry outside the install dir: " + name);
    EXPECT_EQ(cap.messages("launcher::install", log::Level::Warn), warnings);
}

TEST_P(UnpackTest, AnEntryNamingTheArchiveItselfIsSkipped) {
    POSIX_ONLY("makes symbolic links, which take a privilege on Windows");
    // The archive lies in the install folder's cache while it is unpacked;
    // an entry that reaches it by any name must not overwrite it.
    const fs::path cache = out() / ".launcher-cache";
    const fs::path archive = cache / (is_zip() ? "client.zip" : "client.7z");
    const std::string self = std::string(".launcher-cache/") + archive.filename().string();
    fs::create_directories(cache);
    fs::create_directory_symlink(cache, out() / "alias");
    // Four spellings of the same file: the plain relative path, the same path with a backslash
    // separator, the path with a leading "./", and the path through the alias link. Each one must
    // be caught.
    const std::vector<std::string> names{self, ".launcher-cache\\" + archive.filename().string(),
                                         "./" + self, "alias/" + archive.filename().string()};
    expect_skipped_in_place(kind(), archive, out(), names);
}

TEST_P(UnpackTest, AnEntryReachingTheArchiveThroughAHardLinkIsSkipped) {
    // A hard link is the archive under another name in the same folder; only
    // the file's identity tells them apart.
    const fs::path cache = out() / ".launcher-cache";
    const fs::path archive = cache / (is_zip() ? "client.zip" : "client.7z");
    fs::create_directories(cache);
    // prepare runs after make_archive, because a hard link can only be made to a file that already
    // exists.
    expect_skipped_in_place(kind(), archive, out(), {".launcher-cache/twin"},
                            [&] { fs::create_hard_link(archive, cache / "twin"); });
}

TEST_P(UnpackTest, LinksAtAnEntrysNameAreReplacedAndLinksToFoldersFollowed) {
    POSIX_ONLY("makes symbolic links, which take a privilege on Windows");
    // Outside the install folder: a file that a link must not let us change,
    // and a folder the player moved to another disk on purpose.
    write_file(dir / "outside/secret.txt", "the player's own");
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(out());
    // link.txt points at a real file, dangling.txt at a path that does not exist, and moved at a
    // real folder. Each archive entry below lands on one of them.
    fs::create_symlink(dir / "outside/secret.txt", out() / "link.txt");
    fs::create_symlink(dir / "nowhere", out() / "dangling.txt");
    fs::create_directory_symlink(dir / "elsewhere", out() / "moved");
    make({{"link.txt", "from the archive"}, {"dangling.txt", "also"}, {"moved/data.bin", "into the moved folder"}});

    Recorder rec;
    const Status r = unpack(rec);
    ASSERT_TRUE(r) << r.error().long_form();
    EXPECT_EQ(read_file(dir / "outside/secret.txt"), "the player's own");
    // Both file links are replaced by regular files that hold the archive data, so the linked
    // secret is not written and the missing target "nowhere" is not created.
    EXPECT_FALSE(fs::is_symlink(out() / "link.txt"));
    EXPECT_EQ(read_file(out() / "link.txt"), "from the archive");
    EXPECT_FALSE(fs::is_symlink(out() / "dangling.txt"));
    EXPECT_EQ(read_file(out() / "dangling.txt"), "also");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // A link to a folder is kept and used as a parent, so moved/data.bin ends up inside elsewhere.
    EXPECT_TRUE(fs::is_symlink(out() / "moved"));
    EXPECT_EQ(read_file(dir / "elsewhere/data.bin"), "into the moved folder");
}

// A link to a folder behaves like a folder here. A file entry at its name gives the same "Is a
// directory" error as a real folder, and the link itself stays, unlike the file links that get
// replaced.
TEST_P(UnpackTest, AFileEntryWhereALinkToAFolderStandsFailsAsOverAFolder) {
    POSIX_ONLY("makes symbolic links, which take a privilege on Windows");
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(out());
    fs::create_directory_symlink(dir / "elsewhere", out() / "moved");
    make({{"moved", "a file in the folder's place"}});
    Recorder rec;
    const Status r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(),
              failure("cannot write " + (out() / "moved").string() + ": Is a directory (os error 21)"));
    EXPECT_TRUE(fs::is_symlink(out() / "moved"));
}

TEST_P(UnpackTest, CancelBeforeTheFirstEntryWritesNothing) {
    // Only a.txt has data, so the opening message says 0 of 3. The flag is set before unpack
    // starts.
    make({{"dir", "", true}, {"a.txt", "abc"}});
    cancel(flag);
    Recorder rec;
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(), "cancelled");
    // Cancelling before the first entry leaves even out() uncreated, so the folder entry is not
    // made either.
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(rec.drain(), (std::vector<Progress>{Unpacking{0, 3}}));
}

TEST_P(UnpackTest, CancelInTheMiddleOfALargeFileKeepsWhatWasWritten) {
    // 12 MiB spans several 4 MiB reports, so the cancel set at the first report lands partway
    // through this file.
    const std::string big = repeated_noise(12 * kMiB, 2);
    make({{"big.bin", big}, {"later.txt", "later"}});
    // Message 1 is the opening one, message 2 the first 4 MiB report.
    Recorder rec(std::make_shared<testing::CancelAtMessage>(flag, 2));
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(), "cancelled");
    // written lies between 4 MiB and the full 12 MiB. The file keeps a correct prefix of its data,
    // cut where the cancel was seen, and is not removed.
    const auto written = fs::file_size(out() / "big.bin");
    EXPECT_GE(written, 4 * kMiB);
    EXPECT_LT(written, big.size());
    EXPECT_TRUE(read_file(out() / "big.bin") == big.substr(0, written));
    EXPECT_FALSE(fs::exists(out() / "later.txt"));
    const auto msgs = unpacking_messages(rec.drain());
    ASSERT_EQ(msgs.size(), 2u);  // no closing message after a cancel
    // The second message's done equals the bytes on disk, so nothing more was written after the
    // report that set the cancel.
    EXPECT_EQ(msgs[1].done, written);
}

TEST_P(UnpackTest, ProgressEveryFourMebibytesAcrossEntries) {
    // 3 + 3 + 3 MiB: a report when done first reaches 4 MiB and again 4 MiB later.
    make({{"a", repeated_noise(3 * kMiB, 3)}, {"b", repeated_noise(3 * kMiB, 4)}, {"c", repeated_noise(3 * kMiB, 5)}});
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    const auto msgs = unpacking_messages(rec.drain());
    // Four messages: the opening {0, 9 MiB}; one when done first reaches 4 MiB, which happens
    // inside b; another at least 4 MiB later, at 8 MiB or more, inside c; and the closing {9 MiB,
    // 9 MiB}. Reports are counted across entries, not per file.
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[0], (Unpacking{0, 9 * kMiB}));
    EXPECT_GE(msgs[1].done, 4 * kMiB);
    EXPECT_LT(msgs[1].done, 5 * kMiB);
    EXPECT_GE(msgs[2].done - msgs[1].done, 4 * kMiB);
    EXPECT_EQ(msgs[3], (Unpacking{9 * kMiB, 9 * kMiB}));
}

// ---------------------------------------------------------------- zip only

TEST_F(UnpackZipTest, FolderRulesFollowTheName) {
    namespace zip = testing::zip;
    // The archive is built by hand from entries, so each entry's headers can be set one by one.
    zip::Archive a;
    // A folder entry's data is never read, nor counted; a folder attribute
    // without a trailing separator is an ordinary (empty) file.
    a.entries.push_back(zip::stored("data/", "ignored"));
    // A trailing backslash marks a folder, just as a trailing slash does.
    a.entries.push_back(zip::stored("win\\", ""));
    auto attr = zip::stored("plain", "");
    attr.central = [](zip::CentralHeader& h) { h.external_attributes = 0x10; };
    a.entries.push_back(attr);
    write_file(archive(), a.build());
    Recorder rec;
    ASSERT_TRUE(unpack(rec));
    EXPECT_TRUE(fs::is_directory(out() / "data"));
    EXPECT_TRUE(fs::is_empty(out() / "data"));
    EXPECT_TRUE(fs::is_directory(out() / "win"));
    EXPECT_TRUE(fs::is_regular_file(out() / "plain"));
    // "ignored" is 7 bytes of data, yet the total is 0, because no file entry here has content.
    EXPECT_EQ(rec.drain(), (std::vector<Progress>{Unpacking{0, 0}, Unpacking{0, 0}}));
}

TEST_F(UnpackZipTest, EntryFailuresKeepWhatCameBefore) {
    namespace zip = testing::zip;
    // Each case puts one bad entry between before.txt and after.txt, at the name of a file that
    // already exists on disk.
    struct Case {
        const char* what;
        zip::Entry bad;
        std::string error;
    };
    auto method12 = zip::stored("victim.txt", "BZh9...");
    method12.method = 12;
    // Four bytes that do not form a valid deflate stream, labelled method 8 with a declared size
    // of 100.
    auto corrupt = zip::stored("victim.txt", std::string("\xff\xff\xff\xff", 4));
    corrupt.method = 8;
    corrupt.uncompressed_size = 100;
    const std::vector<Case> cases{
        {"method 12", method12,
         "entry 'victim.txt' uses unsupported zip compression method 12"},
        {"corrupt deflate", corrupt, "unpacking 'victim.txt' failed: corrupt deflate stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // victim.txt is written again each round, because remove_all at the end of the loop clears
        // out().
        write_file(out() / "victim.txt", "the old file");
        zip::Archive a;
        a.entries = {zip::deflated("before.txt", "written"), c.bad, zip::deflated("after.txt", "never")};
        write_file(archive(), a.build());
        Recorder rec;
        auto r = unpack(rec);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().long_form(), c.error);
        EXPECT_EQ(read_file(out() / "before.txt"), "written");
        EXPECT_FALSE(fs::exists(out() / "after.txt"));
        // The corrupt case makes no claim about victim.txt, so the old content is checked only for
        // method 12.
        if (std::string_view(c.what) == "method 12") {
            // The reader is refused before the target is opened.
            EXPECT_EQ(read_file(out() / "victim.txt"), "the old file");
        }
        // Only the opening message is sent: a failing entry sends no closing message.
        EXPECT_EQ(unpacking_messages(rec.drain()).size(), 1u);
        fs::remove_all(out());
    }
}

TEST_F(UnpackZipTest, UnreadableIndexSendsNothing) {
    // 21 bytes of 'x' are too short to hold a zip index. The driver fails before it sends even the
    // opening message.
    write_file(archive(), std::string(21, 'x'));
    Recorder rec;
    auto r = unpack(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().long_form(),
              archive().string() + " is not a readable zip archive: the file is 21 bytes; too short to be a zip archive");
    EXPECT_TRUE(rec.drain().empty());
}

// ---------------------------------------------------------------- 7z only

TEST_F(Unpack7zTest, UnreadableArchivesFailToOpenAndSendNothing) {
    // A valid archive; its first half serves as the truncated case below.
    testing::write_7z(archive(), {{"a.bin", testing::random_bytes(200000, 9)}, {"b.txt", "b"}});
    const std::string whole = read_file(archive());
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;  // what the reader's error says
    };
    const std::vector<Case> cases{
        {"no file", "", "No such file or directory (os error 2)"},
        {"not a 7z", "this is not an archive at all", "Unrecognized archive format"},
        // Cut inside the header at the end: libarchive gives no text here.
        {"truncated", whole.substr(0, whole.size() / 2),
         "libarchive gave no reason; the archive is probably truncated or damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(archive());
        // For "no file" the archive stays removed, so opening it fails with os error 2.
        if (!c.bytes.empty()) write_file(archive(), c.bytes);
        Recorder rec;
        auto r = unpack(rec);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().outermost(), "cannot open " + archive().string());
        // Below it: what the reader was doing, then libarchive's reason.
        ASSERT_GE(r.error().chain().size(), 3u);
        // The second-to-last link names the step that failed, which is either opening the archive
        // or reading its headers.
        EXPECT_TRUE(r.error().chain()[r.error().chain().size() - 2].starts_with("opening the archive") ||
                    r.error().chain()[r.error().chain().size() - 2].starts_with("reading the headers"))
            << r.error().long_form();
        EXPECT_NE(r.error().long_form().find(c.message), std::string::npos) << r.error().long_form();
        // When the archive cannot be opened, no progress message is sent.
        EXPECT_TRUE(rec.drain().empty());
    }
}


TEST_F(Unpack7zTest, NonAsciiNamesArriveExactlyAsStored) {
    // Each name must reach the disk unchanged: no code page in between, and
    // astral characters (surrogate pairs in 7z's UTF-16) intact.
    const std::vector<SevenZipItem> items{
        {"\u00e9t\u00e9.txt", "latin-1"},
        {"\u041f\u0440\u0438\u0432\u0435\u0442", "", true},
        {"\u041f\u0440\u0438\u0432\u0435\u0442/\u043c\u0438\u0440.txt", "cyrillic"},
        {"\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.bin", "cjk"},
        {"smile-\U0001F600.txt", "astral"},
        {"stra\u00dfe \u2013 \u00c6\u00d8\u00c5.dat", "latin and a dash"},
    };
    testing::write_7z(archive(), items);
    Recorder rec;
    const Status r = unpack(rec);
    ASSERT_TRUE(r) << r.error().long_form();

    // The first part of the fourth item's name has no entry of its own, but it is created as a
    // parent, so the walk finds it. It is seeded here with "", as every folder is.
    std::map<std::string, std::string> expected{{"\u65e5\u672c\u8a9e", ""}};
    // Folders map to "" and files to their data, keyed by the name exactly as the source spells it
    // in UTF-8.
    for (const SevenZipItem& item : items) expected[item.name] = item.folder ? "" : item.data;
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(out())) {
        // generic_u8string gives '/' separators and UTF-8 bytes, matching the stored names. The
        // char8_t bytes are copied into a std::string so they can be compared with the keys.
        const std::u8string rel = entry.path().lexically_relative(out()).generic_u8string();
        found[std::string(rel.begin(), rel.end())] = entry.is_directory() ? "" : read_file(entry.path());
    }
    EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace launcher
