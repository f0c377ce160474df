/*
 * Checks how load_png_texture and load_gif_frames turn picture files into registered textures, and
 * which files they refuse. The fixture writes its files under assets in a temporary directory and
 * makes that directory the fake process's working directory, so the tests can pass relative paths.
 * PixelTextures takes the place of the real texture host and records names, filters and pixels,
 * which the tests compare with the expected bytes. The pictures are built in memory, PNGs by
 * png_bytes and GIFs by gif_file from a list of frames.
 */
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/textures.hpp"
#include "support/fake_platform.hpp"
#include "support/gif_writer.hpp"
#include "support/temp_dir.hpp"

namespace dax::desktop {
namespace {

using test::gif_file;
using test::GifFrame;
using test::solid_frame;

// Keeps every registered picture's pixels.
class PixelTextures final : public TextureHost {
 public:
  // Ids come from the number of calls so far and start at 1. A name registered twice is listed
  // twice in `names`, but its pixels are replaced.
  std::optional<TextureHandle> register_rgba(const std::string& name, int width, int height, const unsigned char* rgba,
                                             TextureFilter filter) override {
    names.push_back(name);
    filters.push_back(filter);
    pixels[name].assign(rgba, rgba + std::size_t(width) * std::size_t(height) * 4);
    return TextureHandle{names.size(), width, height};
  }
  std::vector<std::string> names;
  std::vector<TextureFilter> filters;
  std::map<std::string, std::vector<unsigned char>> pixels;
};

using Rgba = std::vector<unsigned char>;
// The GIF tests count on palette index 1 of solid_frame coming out as this red's neighbour kRed,
// index 2 as kGreen and index 3 as kBlue.
const Rgba kBlack = {0, 0, 0, 255};
const Rgba kRed = {255, 0, 0, 255};
const Rgba kGreen = {0, 255, 0, 255};
const Rgba kBlue = {0, 0, 255, 255};

Rgba repeat(const Rgba& pixel, std::size_t count) {
  Rgba out;
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

std::string png_bytes(int width, int height, const Rgba& rgba) {
  std::string out;
  // Captures nothing, so that it converts to the plain function pointer that stb_image_write
  // takes; the output string travels through `context` instead.
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  EXPECT_NE(stbi_write_png_to_func(append, &out, width, height, 4, rgba.data(), width * 4), 0);
  return out;
}

class TexturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() / "assets");
    process.cwd = dir.path().string();
  }
  void put(const std::string& name, const std::string& bytes) { (void)dir.write("assets/" + name, bytes); }

  std::optional<GifAnimation> gif(const std::string& name, const std::string& base = "anim") {
    return load_gif_frames(textures, process, "assets/" + name, base);
  }

  test::TempDir dir;
  test::FakeProcess process;
  PixelTextures textures;
};

TEST_F(TexturesTest, PngBecomesOneLinearTextureOfItsPixels) {
  // Six pixels with differing alpha. The third, blue with alpha 0, would come back as black if
  // colours were multiplied by alpha, and the uneven 3 x 2 shape would show swapped sides.
  const Rgba pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  put("pic.png", png_bytes(3, 2, pixels));
  auto handle = load_png_texture(textures, process, "assets/pic.png", "mining-off");
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->width, 3);
  EXPECT_EQ(handle->height, 2);
  EXPECT_EQ(textures.names, std::vector<std::string>{"mining-off"});
  EXPECT_EQ(textures.filters, std::vector<TextureFilter>{TextureFilter::Linear});
  EXPECT_EQ(textures.pixels["mining-off"], pixels) << "unpremultiplied, row by row";
}

TEST_F(TexturesTest, PngFormatComesFromTheContent) {
  // The name says GIF and the bytes say PNG, so loading works only if the extension is not what
  // decides.
  put("actually-png.gif", png_bytes(1, 1, kGreen));
  auto handle = load_png_texture(textures, process, "assets/actually-png.gif", "still");
  ASSERT_TRUE(handle);
  EXPECT_EQ(textures.pixels["still"], kGreen);
}

TEST_F(TexturesTest, UnusablePngGivesNothing) {
  const std::string good = png_bytes(2, 2, repeat(kRed, 4));
  put("garbage.png", "not a picture at all");
  put("cut.png", good.substr(0, good.size() / 2));
  // A well-formed PNG of just 5000 pixels in all, so it is refused for its width and not for its
  // content or area.
  put("huge.png", png_bytes(5000, 1, repeat(kBlue, 5000)));
  std::filesystem::create_directories(dir.path() / "assets" / "folder.png");
  for (const char* name : {"absent.png", "garbage.png", "cut.png", "huge.png", "folder.png"}) {
    EXPECT_FALSE(load_png_texture(textures, process, std::string("assets/") + name, "x")) << name;
  }
  EXPECT_TRUE(textures.names.empty());
}

TEST_F(TexturesTest, GifFramesAreWholeCanvasTexturesNamedByIndex) {
  GifFrame corner = solid_frame(1, 1, 3, 20);  // only the top left pixel changes
  put("anim.gif", gif_file(2, 2, {solid_frame(2, 2, 1, 10), solid_frame(2, 2, 2, 10), corner}));
  auto animation = gif("anim.gif", "mining-on");
  ASSERT_TRUE(animation);
  ASSERT_EQ(animation->frames.size(), 3u);
  EXPECT_EQ(textures.names, (std::vector<std::string>{"mining-on-0", "mining-on-1", "mining-on-2"}));
  EXPECT_EQ(textures.filters, std::vector<TextureFilter>(3, TextureFilter::Linear));
  for (const TextureHandle& frame : animation->frames) {
    EXPECT_EQ(frame.width, 2);
    EXPECT_EQ(frame.height, 2);
  }
  EXPECT_EQ(textures.pixels["mining-on-0"], repeat(kRed, 4));
  EXPECT_EQ(textures.pixels["mining-on-1"], repeat(kGreen, 4));
  // The third frame covers one pixel of the 2 x 2 canvas, so its texture is that blue pixel
  // followed by the three green ones left by the frame before.
  Rgba composed = kBlue;
  for (int i = 0; i < 3; ++i) composed.insert(composed.end(), kGreen.begin(), kGreen.end());
  EXPECT_EQ(textures.pixels["mining-on-2"], composed);
  // GIF delays count hundredths of a second, so 10, 10 and 20 become 100, 100 and 200 ms.
  EXPECT_EQ(animation->delays_ms, (std::vector<std::uint64_t>{100, 100, 200}));
  EXPECT_EQ(animation->total_ms, 400u);
}

TEST_F(TexturesTest, GifDelaysAreHeldWithinLimits) {
  put("delays.gif", gif_file(1, 1,
                             {solid_frame(1, 1, 1, 0), solid_frame(1, 1, 2, 500), solid_frame(1, 1, 3, 1),
                              solid_frame(1, 1, 1, std::nullopt), solid_frame(1, 1, 2, 45)}));
  auto animation = gif("delays.gif");
  ASSERT_TRUE(animation);
  // A delay of 0 or 1, or none at all, is raised to 20 ms; 500, which is 5000 ms, is cut to 1000;
  // 45 lies between and gives 450. The total adds up the held values: 20 + 1000 + 20 + 20 + 450 =
  // 1510.
  EXPECT_EQ(animation->delays_ms, (std::vector<std::uint64_t>{20, 1000, 20, 20, 450}));
  EXPECT_EQ(animation->total_ms, 1510u);
}

TEST_F(TexturesTest, RestoreToPreviousDecodesEveryFrame) {
  std::vector<GifFrame> frames;
  // The last argument, 3, is the GIF disposal method that puts back what was on the canvas before
  // the frame was drawn.
  for (unsigned char colour : {1, 2, 3, 1, 2}) frames.push_back(solid_frame(16, 16, colour, 10, 3));
  frames.push_back(solid_frame(1, 1, 3, 10, 3));
  put("previous.gif", gif_file(16, 16, frames));
  auto animation = gif("previous.gif");
  ASSERT_TRUE(animation);
  EXPECT_EQ(animation->frames.size(), 6u);
  EXPECT_EQ(textures.pixels["anim-4"], repeat(kGreen, 256));
  // Every frame gives its pixels back, so the one the last frame leaves alone
  // is the canvas as it began: transparent.
  Rgba last = kBlue;
  // The last frame covers 1 of the 256 pixels. Had the disposal been ignored, the other 255 would
  // show the green of the frame before.
  const Rgba transparent = repeat({0, 0, 0, 0}, 255);
  last.insert(last.end(), transparent.begin(), transparent.end());
  EXPECT_EQ(textures.pixels["anim-5"], last);
}

TEST_F(TexturesTest, BrokenOrForeignGifGivesNoAnimationAtAll) {
  GifFrame broken = solid_frame(2, 2, 2);
  broken.broken_raster = true;
  const std::string whole = gif_file(2, 2, {solid_frame(2, 2, 1), solid_frame(2, 2, 3)});
  // Each frame is sound by itself, so the file is refused for their number alone.
  std::vector<GifFrame> many(1025, solid_frame(1, 1, 1));
  put("broken-middle.gif", gif_file(2, 2, {solid_frame(2, 2, 1), broken, solid_frame(2, 2, 3)}));
  put("broken-first.gif", gif_file(2, 2, {broken, solid_frame(2, 2, 3)}));
  put("png.gif", png_bytes(2, 2, repeat(kRed, 4)));
  // Only the end of the second frame is lost. The first is still whole, yet the file must not load
  // as a shorter animation.
  put("cut.gif", whole.substr(0, whole.size() - 5));
  put("no-frames.gif", gif_file(2, 2, {}));
  // The canvas is too wide here although the frame on it is a single pixel; outside.gif below has
  // the reverse, a frame larger than its canvas.
  put("huge.gif", gif_file(5000, 1, {solid_frame(1, 1, 1)}));
  put("many.gif", gif_file(1, 1, many));
  put("outside.gif", gif_file(2, 2, {solid_frame(3, 3, 1)}));
  std::filesystem::create_directories(dir.path() / "assets" / "folder.gif");
  for (const char* name : {"broken-middle.gif", "broken-first.gif", "png.gif", "cut.gif", "no-frames.gif", "huge.gif",
                           "many.gif", "outside.gif", "folder.gif", "absent.gif"}) {
    EXPECT_FALSE(gif(name)) << name;
  }
  // Some of these files begin with a good frame, so an empty list shows that registration waits
  // until the whole file has been decoded.
  EXPECT_TRUE(textures.names.empty()) << "no frame of a refused file is registered";
}

TEST_F(TexturesTest, TwoAnimationsNeverShareTextureNames) {
  put("a.gif", gif_file(1, 1, {solid_frame(1, 1, 1), solid_frame(1, 1, 2)}));
  // One base name is the beginning of another, the likeliest way for two animations to meet in a
  // name. Three loads of a two-frame file make six names, and the set would be smaller if one came
  // twice.
  ASSERT_TRUE(gif("a.gif", "mining-on"));
  ASSERT_TRUE(gif("a.gif", "mining-on-white"));
  ASSERT_TRUE(gif("a.gif", "mining-prep"));
  const std::set<std::string> unique(textures.names.begin(), textures.names.end());
  EXPECT_EQ(unique.size(), textures.names.size());
  EXPECT_EQ(textures.names.size(), 6u);
}

}  // namespace
}  // namespace dax::desktop
