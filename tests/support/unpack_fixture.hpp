// What the unpack suites share: a recorder of progress messages, archives of
// either kind made from a list of items, and the fixtures of both drivers.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install.hpp"
#include "support/seven_zip_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_data.hpp"
#include "support/worker_probe.hpp"
#include "support/zip_builder.hpp"

namespace launcher {
namespace progress {
// Readable messages in failed expectations; static so no other test file clashes.
[[maybe_unused]] static void PrintTo(const Unpacking& p, std::ostream* os) { *os << describe(p); }
[[maybe_unused]] static void PrintTo(const Downloading& p, std::ostream* os) { *os << describe(p); }
}  // namespace progress

namespace unpack_test {

namespace fs = std::filesystem;
using progress::Unpacking;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

inline constexpr std::uint64_t kMiB = 1 << 20;

// Keeps every message a run sends. `ctx` lets a test act on the N-th send.
struct Recorder {
    explicit Recorder(std::shared_ptr<GuiContext> ctx = nullptr) {
        JobChannel channel = open_job_channel(std::move(ctx));
        sender.emplace(std::move(channel.sender));
        receiver.emplace(std::move(channel.receiver));
    }
    std::vector<Progress> drain() {
        return testing::drain(*receiver);
    }
    std::optional<ProgressSender> sender;
    std::optional<ProgressChannel::Receiver> receiver;
};

inline std::vector<Unpacking> unpacking_messages(const std::vector<Progress>& all) {
    std::vector<Unpacking> out;
    for (const Progress& p : all)
        if (const auto* u = std::get_if<Unpacking>(&p)) out.push_back(*u);
    return out;
}

// Large but quick to compress: 64 KiB of noise repeated.
inline std::string repeated_noise(std::size_t n, unsigned seed) {
    const std::string period = testing::random_bytes(64 * 1024, seed);
    std::string out;
    out.reserve(n);
    while (out.size() < n) out.append(period, 0, std::min(period.size(), n - out.size()));
    return out;
}

// ---------------------------------------------------------------- both kinds

// What an archive holds, whichever kind carries it. A folder is named
// without its trailing "/"; the zip writer adds one.
struct Item {
    std::string name;
    std::string data;
    bool folder = false;
};

struct KindCase {
    const char* name;
    ArchiveKind kind;
    // Keeps test names readable in ctest.
    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

inline void make_archive(ArchiveKind kind, const fs::path& path, const std::vector<Item>& items) {
    if (kind == ArchiveKind::SevenZip) {
        std::vector<testing::SevenZipItem> seven;
        for (const Item& i : items) seven.push_back({i.name, i.data, i.folder});
        testing::write_7z(path, seven);
        return;
    }
    testing::zip::Archive zip;
    for (const Item& i : items)
        zip.entries.push_back(i.folder ? testing::zip::stored(i.name + "/", "") : testing::zip::deflated(i.name, i.data));
    write_file(path, zip.build());
}

class UnpackTest : public ::testing::TestWithParam<KindCase> {
protected:
    ArchiveKind kind() const { return GetParam().kind; }
    bool is_zip() const { return kind() == ArchiveKind::Zip; }
    fs::path archive() const { return dir / (is_zip() ? "client.zip" : "client.7z"); }
    fs::path out() const { return dir / "install"; }
    void make(const std::vector<Item>& items) const { make_archive(kind(), archive(), items); }
    Status unpack(Recorder& rec) {
        return is_zip() ? unpack_zip(archive(), out(), flag, *rec.sender) : unpack_7z(archive(), out(), flag, *rec.sender);
    }
    // The start line differs between the two drivers.
    std::string start_line(std::uint64_t total) const {
        return is_zip() ? fmt::format("unpacking {} bytes from {}", total, archive().string())
                        : fmt::format("unpacking {} bytes", total);
    }
    // How an I/O failure reads on each path: the zip driver's own error, or
    // the 7z driver's one message around the same text.
    std::string failure(const std::string& text) const { return is_zip() ? text : "unpacking failed: " + text; }

    TempDir dir;
    CancelFlag flag = new_cancel_flag();
};

class UnpackZipTest : public ::testing::Test {
protected:
    fs::path archive() const { return dir / "client.zip"; }
    fs::path out() const { return dir / "install"; }
    Status unpack(Recorder& rec) { return unpack_zip(archive(), out(), flag, *rec.sender); }

    TempDir dir;
    CancelFlag flag = new_cancel_flag();
};

class Unpack7zTest : public ::testing::Test {
protected:
    fs::path archive() const { return dir / "client.7z"; }
    fs::path out() const { return dir / "install"; }
    Status unpack(Recorder& rec) { return unpack_7z(archive(), out(), flag, *rec.sender); }

    TempDir dir;
    CancelFlag flag = new_cancel_flag();
};

}  // namespace unpack_test
}  // namespace launcher
