// The icon resource of velmora-launcher.exe, read back from the built program
// as the shell reads it: one icon group in seven sizes, made from the same
// icon.png that is embedded for the window.
#include "embedded.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <vector>

namespace launcher {
namespace {

// The icon group's layout in a resource (GRPICONDIR and its entries), which
// no Windows header declares.
#pragma pack(push, 2)
struct GroupHeader {
    std::uint16_t reserved;
    std::uint16_t type;  // 1: icons
    std::uint16_t count;
};
struct GroupEntry {
    std::uint8_t width;   // 0 means 256
    std::uint8_t height;  // 0 means 256
    std::uint8_t colours;
    std::uint8_t reserved;
    std::uint16_t planes;
    std::uint16_t bits;
    std::uint32_t bytes;
    std::uint16_t id;  // of its RT_ICON resource
};
#pragma pack(pop)

struct ModuleFree {
    void operator()(HMODULE m) const { FreeLibrary(m); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

std::span<const std::uint8_t> resource(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, found);
    return {static_cast<const std::uint8_t*>(LockResource(loaded)), SizeofResource(module, found)};
}

struct Rgba {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    [[nodiscard]] std::uint8_t alpha(int x, int y) const { return pixels[(y * width + x) * 4 + 3]; }
};

Rgba decode_png(std::span<const std::uint8_t> png) {
    Rgba out;
    int channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &out.width, &out.height, &channels, 4),
        stbi_image_free);
    if (pixels) out.pixels.assign(pixels.get(), pixels.get() + out.width * out.height * 4);
    return out;
}

// An icon image in the classic form: a bitmap header, then 32-bit BGRA rows
// bottom up (the mask that follows is not needed when there is alpha).
Rgba decode_dib(std::span<const std::uint8_t> data) {
    Rgba out;
    BITMAPINFOHEADER header;
    if (data.size() < sizeof header) return out;
    std::memcpy(&header, data.data(), sizeof header);
    if (header.biBitCount != 32) return out;
    out.width = header.biWidth;
    out.height = header.biHeight / 2;  // the colour rows and the mask's
    const std::size_t row = static_cast<std::size_t>(out.width) * 4;
    if (data.size() < header.biSize + row * out.height) return out;
    out.pixels.resize(row * out.height);
    for (int y = 0; y < out.height; ++y) {
        const std::uint8_t* src = data.data() + header.biSize + row * (out.height - 1 - y);
        for (int x = 0; x < out.width; ++x) {
            std::uint8_t* dst = &out.pixels[(y * out.width + x) * 4];
            dst[0] = src[x * 4 + 2];
            dst[1] = src[x * 4 + 1];
            dst[2] = src[x * 4 + 0];
            dst[3] = src[x * 4 + 3];
        }
    }
    return out;
}

TEST(IconResourceWin32Test, TheProgramCarriesTheIconInSevenSizesMadeFromIconPng) {
    const Module exe(LoadLibraryExW(std::filesystem::path(VELMORA_LAUNCHER_PATH).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(exe) << "cannot open " << VELMORA_LAUNCHER_PATH << " (error " << GetLastError() << ")";
    const auto group = resource(exe.get(), L"GLFW_ICON", MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    ASSERT_GE(group.size(), sizeof(GroupHeader)) << "no icon group GLFW_ICON";
    GroupHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.type, 1);
    ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupEntry));

    const Rgba source = decode_png(embedded::icon_png);
    ASSERT_EQ(source.width, 256);
    std::set<int> sizes;
    for (std::uint16_t i = 0; i < header.count; ++i) {
        GroupEntry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        const int size = entry.width == 0 ? 256 : entry.width;
        SCOPED_TRACE(::testing::Message() << size << " px");
        sizes.insert(size);
        const auto image = resource(exe.get(), MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3) /* RT_ICON */);
        ASSERT_EQ(image.size(), entry.bytes);
        const bool png = image.size() >= 8 && std::memcmp(image.data(), "\x89PNG", 4) == 0;
        const Rgba icon = png ? decode_png(image) : decode_dib(image);
        ASSERT_EQ(icon.width, size);
        ASSERT_EQ(icon.height, size);
        if (size == 256) {
            // The full size is icon.png itself, pixel for pixel.
            EXPECT_EQ(icon.pixels, source.pixels);
        }
        // Transparent outside the rounded tile, opaque in its middle.
        EXPECT_EQ(icon.alpha(0, 0), 0);
        EXPECT_EQ(icon.alpha(size - 1, size - 1), 0);
        EXPECT_EQ(icon.alpha(size / 2, size / 2), 255);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace
}  // namespace launcher
