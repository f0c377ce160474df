// The payout address's QR picture: symbol size, module layout, margin and
// the texture name.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/qr_image.hpp"

namespace dax::test {
namespace {

using desktop::QrImage;

// Red, green, blue and alpha of one pixel.
std::vector<int> pixel(const QrImage& image, int x, int y) {
  const std::size_t at =
      (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.side) + static_cast<std::size_t>(x)) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

const std::vector<int> kWhite{255, 255, 255, 255};
const std::vector<int> kBlack{0, 0, 0, 255};

TEST(QrImage, SideFollowsTheSmallestVersionAtLevelM) {
  struct Case {
    std::string text;
    int side;  // 5 x modules + 40
  };
  const std::string address = "rdax1" + std::string(48, 'f');
  const std::vector<Case> cases = {
      {"abc", 145},                   // version 1, 21 modules
      {"1", 145},                     //
      {std::string(14, 'a'), 145},    // 14 bytes: the most version 1-M holds
      {std::string(15, 'a'), 165},    // version 2, 25 modules
      {address, 205},                 // 53 bytes: version 4, 33 modules
      {std::string(2331, 'a'), 925},  // version 40, 177 modules
  };
  for (const Case& c : cases) {
    const std::optional<QrImage> image = desktop::encode_qr_image(c.text);
    ASSERT_TRUE(image.has_value()) << c.text.size();
    EXPECT_EQ(image->side, c.side) << c.text.size();
    EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(c.side * c.side * 4)) << c.text.size();
  }
}

TEST(QrImage, TextsTheEncoderCannotHoldGiveNoPicture) {
  for (const std::string& text : {std::string(), std::string(2332, 'a'), std::string("ab\0c", 4)}) {
    EXPECT_FALSE(desktop::encode_qr_image(text).has_value()) << text.size();
  }
}

TEST(QrImage, ModulesAreFivePixelBlocksInsideATwentyPixelMargin) {
  // Two by two modules, only the top-right one dark.
  const QrImage image = desktop::render_qr_modules(2, {false, true, false, false});
  ASSERT_EQ(image.side, 50);
  struct Case {
    int x;
    int y;
    const std::vector<int>& colour;
  };
  const Case cases[] = {
      {25, 20, kBlack}, {29, 24, kBlack},  // the dark module's corners
      {24, 20, kWhite}, {30, 20, kWhite},  // its neighbours left and right
      {25, 19, kWhite}, {25, 25, kWhite},  // above and below
      {20, 20, kWhite}, {0, 0, kWhite},   {49, 49, kWhite},
  };
  for (const Case& c : cases) EXPECT_EQ(pixel(image, c.x, c.y), c.colour) << c.x << "," << c.y;
}

TEST(QrImage, EncodedSymbolStartsWithItsFinderPatternAfterTheMargin) {
  const QrImage image = desktop::encode_qr_image("abc").value();
  EXPECT_EQ(pixel(image, 19, 19), kWhite);                  // margin
  EXPECT_EQ(pixel(image, 20, 20), kBlack);                  // finder, outer ring
  EXPECT_EQ(pixel(image, 20 + 5 * 1, 20 + 5 * 1), kWhite);  // finder, inner ring
  EXPECT_EQ(pixel(image, 20 + 5 * 3, 20 + 5 * 3), kBlack);  // finder, centre
  EXPECT_EQ(pixel(image, 20 + 5 * 7, 20), kWhite);          // separator
  EXPECT_EQ(pixel(image, 20 + 5 * 20 + 4, 20), kBlack);     // the top-right finder's last column
  EXPECT_EQ(pixel(image, 144, 144), kWhite);
}

TEST(QrImage, TextureNameCarriesTheFnv1aHashOfTheText) {
  struct Case {
    std::string text;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop::fnv1a_64(c.text), c.hash) << c.text;
    EXPECT_EQ(desktop::qr_texture_name(c.text), "qr-address-" + std::to_string(c.hash)) << c.text;
  }
}

}  // namespace
}  // namespace dax::test
