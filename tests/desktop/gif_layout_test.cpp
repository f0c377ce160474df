/*
 * Builds small GIF files in memory and checks what scan_gif_layout makes of them: the canvas size,
 * one delay per frame, and the offsets of the control blocks that ask for restore-previous.
 * Well-formed input comes from gif_file and solid_frame, and broken input is largely such a file
 * with bytes cut, inserted or overwritten. The scan gives either a layout or nothing, so the tests
 * assert that a layout is there before they read it.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/gif_layout.hpp"
#include "support/gif_writer.hpp"

namespace dax::desktop {
namespace {

using test::gif_file;
using test::solid_frame;

TEST(GifLayout, ReadsCanvasFramesAndTheirOwnDelays) {
  // The third frame has no control block: it must not inherit the second's delay.
  const std::string gif =
      gif_file(3, 2, {solid_frame(3, 2, 1, 7), solid_frame(3, 2, 2, 500), solid_frame(1, 1, 3, std::nullopt)});
  auto layout = scan_gif_layout(gif);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->width, 3u);
  EXPECT_EQ(layout->height, 2u);
  ASSERT_EQ(layout->frames.size(), 3u);
  EXPECT_EQ(layout->frames[0].delay_cs, 7u);
  EXPECT_EQ(layout->frames[1].delay_cs, 500u);
  EXPECT_EQ(layout->frames[2].delay_cs, 0u);
  EXPECT_TRUE(layout->restore_previous_at.empty());

  auto old_signature = scan_gif_layout(gif_file(1, 1, {solid_frame(1, 1, 1)}, "GIF87a"));
  ASSERT_TRUE(old_signature);
  EXPECT_EQ(old_signature->frames.size(), 1u);
}

TEST(GifLayout, RecordsWhereRestorePreviousIsAsked) {
  const std::string gif =
      gif_file(2, 2, {solid_frame(2, 2, 1, 10, 3), solid_frame(2, 2, 2, 10, 1), solid_frame(2, 2, 3, 10, 3)});
  auto layout = scan_gif_layout(gif);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->restore_previous_at.size(), 2u);
  // Each offset points at the packed byte itself, so a caller can patch it in place. The disposal
  // method sits in bits 2 to 4: method 3 is stored as 0x0C, and 0x0C >> 2 & 7 gives 3 again.
  for (std::size_t at : layout->restore_previous_at) {
    EXPECT_EQ((static_cast<unsigned char>(gif[at]) >> 2) & 7, 3) << at;
    EXPECT_EQ(static_cast<unsigned char>(gif[at - 3]), 0x21) << "the packed byte follows 21 F9 04";
  }
}

TEST(GifLayout, EveryCutShortFileIsRefused) {
  const std::string gif = gif_file(4, 3, {solid_frame(4, 3, 1), solid_frame(2, 2, 2, 30)});
  ASSERT_TRUE(scan_gif_layout(gif));
  // The loop stops one short of the full size, so its last cut removes just the trailer byte, and
  // even that is refused.
  for (std::size_t length = 0; length < gif.size(); ++length) {
    EXPECT_FALSE(scan_gif_layout(gif.substr(0, length))) << "cut at " << length;
  }
  EXPECT_TRUE(scan_gif_layout(gif + "trailing bytes after the trailer"));
}

TEST(GifLayout, RefusesWhatIsNotAWholeGif) {
  const std::string good = gif_file(2, 2, {solid_frame(2, 2, 1)});
  std::string png_signature = "\x89PNG\r\n\x1a\n";
  png_signature.append(good.substr(8));
  std::string unknown_block = good;
  // Inserted before the last byte, the trailer, so the scanner meets it where a block has to
  // begin.
  unknown_block.insert(unknown_block.size() - 1, 1, '\x42');
  std::string long_control = gif_file(2, 2, {solid_frame(2, 2, 1, 10)});
  long_control[long_control.find("\x21\xF9\x04") + 2] = '\x05';
  std::string empty_canvas = good;
  empty_canvas[6] = 0;  // width 0
  std::string version = good;
  version[4] = '8';  // "GIF88a"

  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"png signature", png_signature},
      {"unknown version", version},
      {"unknown block", unknown_block},
      {"control block of another size", long_control},
      {"empty canvas", empty_canvas},
  };
  for (const Case& c : cases) EXPECT_FALSE(scan_gif_layout(c.bytes)) << c.name;
}

TEST(GifLayout, AFileWithoutFramesHasAnEmptyLayout) {
  auto layout = scan_gif_layout(gif_file(2, 2, {}));
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->frames.empty());
}

}  // namespace
}  // namespace dax::desktop
