/*
 * Tests how the launcher decodes its embedded images and converts them. decode_row packs
 * hand-written pixels into a one-row PNG and passes it through decode_embedded, and the tests then
 * compare what logo_from_rgb, premultiplied and straight_rgba produce with tables of expected
 * colours. Other tests load the real embedded icon, logo and backdrop, check the generated glass
 * gradient row by row, and check the decoder's failure messages and the fatal path. The last test
 * uploads textures to a FakeGui to follow which handle frees each one.
 */
#include "assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "embedded.hpp"
#include "support/headless_gui.hpp"
#include "support/png_builder.hpp"

namespace launcher {
namespace {

using testing::FakeGui;
using testing::make_png;

// One pixel as written into the test PNG, paired with the colour expected after conversion. `in`
// must hold exactly as many bytes as the file's channel count, or the packed row no longer lines
// up with the cases.
struct PixelCase {
    std::vector<std::uint8_t> in;  // as the file holds it
    Colour want;
};

// Decodes a one-row file of the cases' pixels through the loaders' path.
DecodedImage decode_row(const std::vector<PixelCase>& cases, int file_channels, int channels,
                        std::string_view name) {
    std::vector<std::uint8_t> pixels;
    for (const PixelCase& c : cases) pixels.insert(pixels.end(), c.in.begin(), c.in.end());
    // The width is the case count and the height is one, so decoded pixel i belongs to cases[i].
    // file_channels sets what the PNG stores, and channels is what decode_embedded is asked to
    // return.
    const auto png = make_png(static_cast<int>(cases.size()), 1, file_channels, pixels);
    auto decoded = decode_embedded(name, png, channels);
    // A failed decode records a non-fatal failure carrying the decoder's message and returns a
    // default-constructed image.
    if (!decoded) ADD_FAILURE() << decoded.error().long_form();
    return decoded.value_or(DecodedImage{});
}

TEST(AssetsTest, LogoAlphaComesFromTheBrightestChannel) {
    // The table fixes the ramp's edges. A brightest channel of 34 or less gives alpha 0, 35 gives
    // 2, 84 gives 127 and 134 or more gives 255. The dimmer channels never raise the alpha, as
    // (10, 10, 250) shows.
    const std::vector<PixelCase> cases = {
        {{30, 20, 10}, {0, 0, 0, 0}},            // darker than 35: gone
        {{34, 34, 34}, {0, 0, 0, 0}},
        {{35, 0, 0}, {0, 0, 0, 2}},              // the ramp starts
        {{84, 84, 84}, {41, 41, 41, 127}},       // half-way, premultiplied
        {{133, 0, 0}, {131, 0, 0, 252}},
        {{134, 60, 0}, {134, 60, 0, 255}},       // opaque from 134 up
        {{200, 100, 50}, {200, 100, 50, 255}},   // the brightest channel alone decides
        {{10, 10, 250}, {10, 10, 250, 255}},
    };
    // Three channels are requested, so the pixels arrive as RGB and logo_from_rgb derives the
    // alpha itself.
    const ColourImage logo = logo_from_rgb(decode_row(cases, 3, 3, "logo.png"));
    ASSERT_EQ(logo.width, static_cast<int>(cases.size()));
    ASSERT_EQ(logo.height, 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(logo.at(static_cast<int>(i), 0), cases[i].want);
    }
}

TEST(AssetsTest, LogoIgnoresAnAlphaChannelInTheFile) {
    const std::vector<PixelCase> cases = {
        {{200, 100, 50, 0}, {200, 100, 50, 255}},
        {{84, 84, 84, 255}, {41, 41, 41, 127}},
    };
    // The file stores four channels but only three are requested, so the first case's stored alpha
    // of 0 is dropped and the pixel comes out opaque.
    const ColourImage logo = logo_from_rgb(decode_row(cases, 4, 3, "logo.png"));
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(logo.at(static_cast<int>(i), 0), cases[i].want);
}

TEST(AssetsTest, BackdropPixelsArePremultipliedLikeTranslucent) {
    const std::vector<PixelCase> cases = {
        {{200, 100, 50, 255}, {200, 100, 50, 255}},
        {{200, 100, 50, 0}, {0, 0, 0, 0}},
        {{200, 100, 51, 128}, {100, 50, 26, 128}},  // 25.6 + 0.5 → 26
        {{255, 255, 255, 1}, {1, 1, 1, 1}},
    };
    // Four channels are requested, so the file's alpha is kept and each channel is scaled by it:
    // 200 at alpha 128 gives 100.
    const ColourImage image = premultiplied(decode_row(cases, 4, 4, "launcher-bg.png"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(image.at(static_cast<int>(i), 0), cases[i].want);
    }
    // A file without alpha is opaque.
    const ColourImage rgb = premultiplied(decode_row({{{9, 8, 7}, {}}}, 3, 4, "launcher-bg.png"));
    EXPECT_EQ(rgb.at(0, 0), (Colour{9, 8, 7, 255}));
}

// Every channel value at every alpha, through both conversions: each pixel
// as `translucent` and `to_imgui` give it, opaque ones included.
TEST(AssetsTest, ConversionsAgreeWithTheColourArithmeticForEveryChannelAndAlpha) {
    // Rows are alpha values and columns are channel values. Pixel (c, a) holds c, 255 - c and c /
    // 2 at alpha a, so every byte value meets every alpha in the first two channels.
    DecodedImage all{256, 256, 4, {}};
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            all.bytes.insert(all.bytes.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                                               static_cast<std::uint8_t>(c / 2), static_cast<std::uint8_t>(a)});
    const ColourImage image = premultiplied(all);
    // straight_rgba undoes the premultiplication, so this round trip is checked against to_imgui
    // of the same translucent colour.
    const std::vector<std::uint8_t> straight = straight_rgba(image);
    ASSERT_EQ(image.pixels.size(), 256u * 256u);
    ASSERT_EQ(straight.size(), 256u * 256u * 4u);
    int wrong = 0;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const std::uint8_t* in = &all.bytes[i * 4];
        const Colour want = translucent({in[0], in[1], in[2]}, in[3]);
        const ImU32 want_straight = to_imgui(want);
        const ImU32 got_straight = IM_COL32(straight[i * 4], straight[i * 4 + 1], straight[i * 4 + 2], straight[i * 4 + 3]);
        if (image.pixels[i] != want || got_straight != want_straight) {
            // Only the first five bad pixels are reported, which keeps the output short. The total
            // is checked below.
            if (++wrong <= 5) ADD_FAILURE() << "pixel " << i << " (alpha " << static_cast<int>(in[3]) << ")";
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(AssetsTest, TheEmbeddedImagesHaveTheirSizesAndKinds) {
    const IconImage icon = load_icon();
    EXPECT_EQ(icon.width, 256);
    EXPECT_EQ(icon.height, 256);
    ASSERT_EQ(icon.rgba.size(), 256u * 256u * 4u);
    // Reads channel c of the icon's straight RGBA bytes at column x, row y.
    const auto icon_at = [&](int x, int y, int c) { return icon.rgba[(static_cast<std::size_t>(y) * 256 + x) * 4 + c]; };
    EXPECT_EQ(icon_at(0, 0, 3), 0);        // transparent outside the tile
    EXPECT_EQ(icon_at(128, 128, 3), 255);  // opaque inside
    // Not premultiplied: a pixel of the tile's soft edge keeps colour beyond its alpha.
    bool straight = false;
    // In premultiplied data no channel can exceed alpha. A single partly transparent pixel with a
    // brighter channel therefore shows that the bytes are straight.
    for (std::size_t i = 0; i < icon.rgba.size() && !straight; i += 4)
        straight = icon.rgba[i + 3] > 0 && icon.rgba[i + 3] < 255 &&
                   std::max({icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2]}) > icon.rgba[i + 3];
    EXPECT_TRUE(straight);

    const ColourImage logo = load_logo();
    EXPECT_EQ(logo.width, 1000);
    EXPECT_EQ(logo.height, 286);
    EXPECT_EQ(logo.at(0, 0), (Colour{0, 0, 0, 0}));  // the black around the word
    const auto opaque = std::count_if(logo.pixels.begin(), logo.pixels.end(), [](Colour c) { return c.a == 255; });
    EXPECT_GT(opaque, 10000);  // the word itself
    // Every logo pixel must be premultiplied, meaning no channel is above its alpha.
    EXPECT_TRUE(std::all_of(logo.pixels.begin(), logo.pixels.end(),
                            [](Colour c) { return c.r <= c.a && c.g <= c.a && c.b <= c.a; }));

    const ColourImage backdrop = load_backdrop();
    EXPECT_EQ(backdrop.width, 900);
    EXPECT_EQ(backdrop.height, 520);
    EXPECT_TRUE(std::all_of(backdrop.pixels.begin(), backdrop.pixels.end(), [](Colour c) { return c.a == 255; }));
}

TEST(AssetsTest, GlassGradientRows) {
    const ColourImage glass = glass_gradient();
    ASSERT_EQ(glass.width, 2);
    ASSERT_EQ(glass.height, 256);
    struct Rows {
        int first, last;
        Colour pixel;
    };
    // Each entry covers rows first to last inclusive. Together they pin the start of the fade and
    // the flat tail of (0, 0, 0, 16) from row 46 to the bottom.
    const Rows rows[] = {
        {0, 0, {6, 5, 4, 42}},  // scaled twice: not 38, 34, 30
        {1, 2, {5, 5, 4, 41}},   {8, 9, {4, 4, 3, 37}},   {23, 23, {2, 2, 2, 29}},
        {44, 45, {1, 0, 0, 17}}, {46, 255, {0, 0, 0, 16}},
    };
    for (const Rows& r : rows) {
        for (int y = r.first; y <= r.last; ++y) {
            SCOPED_TRACE(y);
            EXPECT_EQ(glass.at(0, y), r.pixel);
        }
    }
    for (int y = 0; y < 256; ++y) {
        SCOPED_TRACE(y);
        // The two columns must match, so filtering across the width cannot change a row.
        EXPECT_EQ(glass.at(0, y), glass.at(1, y));
        // The alpha falls by at most one a row, to 16 at row 46.
        if (y > 0) {
            // The alpha bytes are promoted to int, so a rise gives a negative difference and
            // passes. Only a fall of more than one per row fails.
            EXPECT_LE(glass.at(0, y - 1).a - glass.at(0, y).a, 1);
        }
    }
}

TEST(AssetsTest, AnImageThatDoesNotDecodeNamesItsFileAndTheDecodersReason) {
    // A copy of the real logo PNG, which the cases below cut short to make truncated inputs.
    const std::vector<unsigned char> png(embedded::logo_png.begin(), embedded::logo_png.end());
    const std::string garbage = "this is not an image";
    struct Case {
        const char* file;
        std::vector<unsigned char> bytes;
        const char* message;
    };
    // The 33-byte cut keeps the 8-byte PNG signature and the 25-byte IHDR chunk and nothing after
    // them. The half-length cut stops partway through the file. The empty input is reported as an
    // unknown image type.
    const Case cases[] = {
        {"icon.png", {garbage.begin(), garbage.end()}, "embedded icon.png is not a valid image: unknown image type"},
        {"logo.png", {png.begin(), png.begin() + static_cast<long>(png.size() / 2)},
         "embedded logo.png is not a valid image: outofdata"},
        // stb_image gives no reason for a file that ends after its header.
        {"launcher-bg.png", {png.begin(), png.begin() + 33},
         "embedded launcher-bg.png is not a valid image: no reason given"},
        {"logo.png", {}, "embedded logo.png is not a valid image: unknown image type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The file name only reaches the message, which is why the launcher-bg case can reuse the
        // logo's bytes.
        const auto result = decode_embedded(c.file, c.bytes, 3);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().long_form(), c.message);
    }
}

TEST(AssetsDeathTest, AnEmbeddedImageThatDoesNotDecodeStopsTheProcess) {
    // The threadsafe style runs the dying statement in a freshly started copy of the test binary
    // rather than forking a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string garbage = "this is not an image";
    const std::vector<unsigned char> bytes(garbage.begin(), garbage.end());
    // The pattern requires the message to open the child's error output and to end with a newline.
    EXPECT_DEATH((void)value_or_fatal(decode_embedded("launcher-bg.png", bytes, 4)),
                 "^embedded launcher-bg\\.png is not a valid image: unknown image type\n");
}

TEST(AssetsTest, LinearTexturesAreUploadedInStraightAlphaAndFreedWithTheirHandle) {
    auto gui = std::make_shared<FakeGui>();
    {
        // glass_gradient is premultiplied while the upload is expected in straight alpha, so
        // load_linear_texture converts the pixels before handing them to the gui.
        TextureHandle glass = load_linear_texture(gui, "glass", glass_gradient());
        EXPECT_EQ(glass.size().x, 2.0f);
        EXPECT_EQ(glass.size().y, 256.0f);
        const FakeGui::Upload* upload = gui->upload("glass");
        ASSERT_NE(upload, nullptr);
        EXPECT_EQ(upload->id, glass.id());
        EXPECT_EQ(upload->width, 2);
        EXPECT_EQ(upload->height, 256);
        EXPECT_EQ(upload->options, TextureOptions::linear());
        EXPECT_EQ(upload->options.magnification, TextureOptions::Filter::Linear);
        EXPECT_EQ(upload->options.minification, TextureOptions::Filter::Linear);
        EXPECT_EQ(upload->options.wrap, TextureOptions::Wrap::ClampToEdge);
        // For the first pixel, 6 * 255 / 42, 5 * 255 / 42 and 4 * 255 / 42 are about 36.4, 30.4
        // and 24.3, which become 36, 30 and 24.
        ASSERT_EQ(upload->rgba.size(), 2u * 256u * 4u);
        // (6, 5, 4, 42) premultiplied is (36, 30, 24, 42) straight.
        EXPECT_EQ(std::vector<std::uint8_t>(upload->rgba.begin(), upload->rgba.begin() + 4),
                  (std::vector<std::uint8_t>{36, 30, 24, 42}));
        // Rows 46 on: (0, 0, 0, 16) stays black.
        EXPECT_EQ(std::vector<std::uint8_t>(upload->rgba.end() - 4, upload->rgba.end()),
                  (std::vector<std::uint8_t>{0, 0, 0, 16}));

        // Moving the handle moves the ownership: one free, by the last owner.
        TextureHandle moved = std::move(glass);
        // A moved-from handle holds a null id, so its destructor at the end of the scope frees
        // nothing.
        EXPECT_EQ(glass.id(), nullptr);
        EXPECT_TRUE(gui->freed().empty());
        TextureHandle other = load_linear_texture(gui, "backdrop", ColourImage{1, 1, {{1, 2, 3, 255}}});
        // Move assignment frees the texture its target held before taking over the glass texture.
        other = std::move(moved);  // frees the backdrop
        ASSERT_EQ(gui->freed().size(), 1u);
        EXPECT_EQ(gui->freed()[0], gui->upload("backdrop")->id);
    }
    // Leaving the scope frees the glass texture through `other`. Both `moved` and `glass` are
    // empty by then, so the count rises only to two.
    EXPECT_EQ(gui->freed().size(), 2u);
    // No live textures remain, so every upload has been freed.
    EXPECT_TRUE(gui->live_textures().empty());
}

}  // namespace
}  // namespace launcher
