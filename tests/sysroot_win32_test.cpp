// The sysroot's Windows builds of our libraries, as the launcher links them:
// each one works under Windows, not only links.
#include <GLFW/glfw3.h>
#include <archive.h>
#include <archive_entry.h>
#include <imgui.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace launcher {
namespace {

// Compressible but not trivial: words from a small vocabulary in a random order.
std::string sample_text(std::size_t size) {
    // The words mix ASCII with multi-byte UTF-8, so the text is realistic for both compressors
    // while staying repetitive enough to shrink well.
    static const char* const words[] = {"velmora ", "client ", "patch ", "l2.exe ", "система ", "日本 ", "\n"};
    std::string out;
    // A fixed seed makes every run produce the same text, so a failure can be reproduced.
    std::uint32_t x = 12345;
    while (out.size() < size) {
        // A linear congruential step that wraps modulo 2^32 on unsigned arithmetic; the pick uses
        // bits 16 and up because the low bits of such a generator repeat with short periods.
        x = x * 1664525u + 1013904223u;
        out += words[(x >> 16) % std::size(words)];
    }
    // The last word usually overshoots, so it is cut back to the exact size, even in the middle of
    // a word.
    out.resize(size);
    return out;
}

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// Converts UTF-8 to UTF-16: the u8string makes path read the bytes as UTF-8, and on Windows
// native() is the wide form, which is then copied into a std::wstring.
std::wstring wide(const std::string& utf8) {
    const auto s = std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).native();
    return std::wstring(s.begin(), s.end());
}

TEST(SysrootWin32Test, LibarchiveWritesAndReadsA7zWithNonAsciiNames) {
    // Names outside the ANSI code page survive only as UTF-16: libarchive on
    // Windows passes UTF-8 names through the code page, both ways (reading,
    // archive_entry_pathname_utf8 gives NULL for them), and msvcrt has no
    // UTF-8 locale to change that.
    const std::map<std::string, std::string> files = {
        {"system/l2.exe", sample_text(200'000)},
        {"Ünïcödé/日本語 ✓.txt", "non-ASCII name"},
        {"games 🎮/empty", ""},
    };
    // A fixed 4 MiB buffer: archive_write_open_memory cannot grow it, and it writes the number of
    // bytes used into `used`.
    std::vector<char> buffer(4 << 20);
    std::size_t used = 0;
    {
        ArchivePtr writer(archive_write_new(), archive_write_free);
        ASSERT_EQ(archive_write_set_format_7zip(writer.get()), ARCHIVE_OK);
        ASSERT_EQ(archive_write_set_format_option(writer.get(), "7zip", "compression", "lzma2"), ARCHIVE_OK);
        ASSERT_EQ(archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used), ARCHIVE_OK)
            << archive_error_string(writer.get());
        for (const auto& [name, data] : files) {
            std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
            archive_entry_copy_pathname_w(entry.get(), wide(name).c_str());
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            // The size is declared before the header, and the write that follows must deliver
            // exactly that many bytes, which is what the returned count is compared against.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
            ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK) << archive_error_string(writer.get());
            ASSERT_EQ(archive_write_data(writer.get(), data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
        }
        ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK) << archive_error_string(writer.get());
    }
    // The whole archive, headers included, is smaller than its largest entry alone, which only
    // holds if LZMA2 really packed the data.
    ASSERT_LT(used, files.at("system/l2.exe").size()) << "LZMA2 did not compress";

    ArchivePtr reader(archive_read_new(), archive_read_free);
    archive_read_support_format_7zip(reader.get());
    ASSERT_EQ(archive_read_open_memory(reader.get(), buffer.data(), used), ARCHIVE_OK)
        << archive_error_string(reader.get());
    std::map<std::string, std::string> read_back;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    // The loop stops at any status other than ARCHIVE_OK; the check after it separates a clean end
    // (ARCHIVE_EOF) from an error.
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const wchar_t* wide_name = archive_entry_pathname_w(entry);
        ASSERT_NE(wide_name, nullptr);
        // Back to UTF-8 so the names compare with the keys of `files`.
        const auto utf8_name = std::filesystem::path(wide_name).u8string();
        const std::string name(utf8_name.begin(), utf8_name.end());
        std::string data(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
        // The empty entry has nothing to read, so the read is skipped.
        if (!data.empty()) {
            ASSERT_EQ(archive_read_data(reader.get(), data.data(), data.size()), static_cast<la_ssize_t>(data.size()))
                << archive_error_string(reader.get());
        }
        read_back[name] = data;
    }
    EXPECT_EQ(status, ARCHIVE_EOF) << archive_error_string(reader.get());
    // read_back is keyed by name, so two entries under one name would merge into one and fail this
    // count.
    ASSERT_EQ(read_back.size(), files.size());
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(read_back.contains(name));
        EXPECT_TRUE(read_back[name] == data) << "content differs";
    }
}

TEST(SysrootWin32Test, IsalInflatesWhatZlibDeflated) {
    const std::string original = sample_text(1 << 20);
    std::vector<unsigned char> packed(compressBound(static_cast<uLong>(original.size())));
    z_stream z{};
    // Window bits of -15 produce raw deflate with no zlib header or checksum, the form ISA-L
    // expects when crc_flag is ISAL_DEFLATE. compressBound covers the larger zlib-wrapped size, so
    // the buffer is big enough.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(original.data()));
    z.avail_in = static_cast<uInt>(original.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    // A single Z_FINISH call completes only because the output buffer can hold everything;
    // Z_STREAM_END confirms the stream was finished.
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);

    inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE;
    // The output is exactly the original length, so one isal_inflate call has room for all of it;
    // block_state then shows the final block was reached, and total_out shows every byte came out.
    std::string unpacked(original.size(), '\0');
    state.next_in = packed.data();
    state.avail_in = static_cast<std::uint32_t>(packed.size());
    state.next_out = reinterpret_cast<std::uint8_t*>(unpacked.data());
    state.avail_out = static_cast<std::uint32_t>(unpacked.size());
    ASSERT_EQ(isal_inflate(&state), ISAL_DECOMP_OK);
    EXPECT_EQ(state.block_state, ISAL_BLOCK_FINISH);
    EXPECT_EQ(state.total_out, original.size());
    EXPECT_TRUE(unpacked == original);
}

TEST(SysrootWin32Test, ImguiBuildsItsFontsAndDrawsAFrameWithoutAWindow) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of a test run is kept
    // NewFrame needs a positive display size even with no window behind it.
    io.DisplaySize = ImVec2(900, 520);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Rasterised by stb_truetype and packed by stb_rect_pack, from libstb.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    EXPECT_NE(pixels, nullptr);
    EXPECT_GT(width * height, 0);
    // A new window stays hidden for its first frame, while it is measured.
    for (int frame = 0; frame < 2; ++frame) {
        // NewFrame also needs a positive time step on every frame.
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::Begin("velmora Launcher");
        ImGui::TextUnformatted("Client is up to date.");
        ImGui::End();
        ImGui::Render();
    }
    // The draw data is that of the last Render, the second frame, where the window is no longer
    // hidden.
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    // Destroying the context leaves no ImGui state behind for later tests.
    ImGui::DestroyContext();
}

TEST(SysrootWin32Test, GlfwIsTheVersionWeBuilt) {
    int major = 0;
    int minor = 0;
    int revision = 0;
    // Both version queries work without glfwInit, so no window system is touched.
    glfwGetVersion(&major, &minor, &revision);
    // Packing the three parts into one number lets a single comparison check all of them.
    EXPECT_EQ(major * 10000 + minor * 100 + revision, 30308);
    // The version string lists the platform code compiled in, so finding Win32 there shows this is
    // the Windows build.
    EXPECT_NE(std::string(glfwGetVersionString()).find("Win32"), std::string::npos);
}

}  // namespace
}  // namespace launcher
