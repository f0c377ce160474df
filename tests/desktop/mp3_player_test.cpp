// ctest-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/mp3_player.hpp"
#include "support/temp_dir.hpp"

namespace dax::platform {
namespace {

// 0.1 s of a 880 Hz tone, 22050 Hz mono at 32 kbit/s (sox, then lame).
std::string beep_path() { return std::string(DAX_SOURCE_DIR) + "/tests/desktop/data/beep.mp3"; }

TEST(DecodeMp3, GivesTheSamplesOfTheFile) {
  auto clip = decode_mp3(test::slurp(beep_path()));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->rate, 22050);
  EXPECT_EQ(clip->channels, 1);
  // 2205 samples, give or take the decoder's handling of the encoder's padding.
  EXPECT_GE(clip->samples.size(), 2205u);
  // The upper limit is 2205 + 2304 = 4509 samples, so the decoder may add some padding but cannot
  // return the clip twice over with more behind it.
  EXPECT_LE(clip->samples.size(), 2205u + 2 * 1152u);
  const auto loudest = std::max_element(clip->samples.begin(), clip->samples.end());
  // Half volume in 16-bit samples peaks near 16,384, so 8,000 leaves room for encoding loss.
  EXPECT_GT(*loudest, 8000) << "a tone at half volume, not silence";
}

TEST(DecodeMp3, RefusesWhatIsNotMpegAudio) {
  const char* const inputs[] = {"", "plain text that is not audio", "\x89PNG\r\n\x1a\n"};
  for (const char* input : inputs) EXPECT_FALSE(decode_mp3(input)) << input;
  // The zero bytes need a string with an explicit length, since a char pointer would end at the
  // first one.
  EXPECT_FALSE(decode_mp3(std::string(4096, '\0')));
}

// Reading and decoding fail with different codes, and neither failure registers the alias.
TEST(Mp3Player, OpensFilesByAliasAndRefusesUnknownAliases) {
  test::TempDir dir;
  const std::string text = dir.write("notes.mp3", "not audio");
  Mp3Player player("null");
  EXPECT_EQ(player.open("a", dir.path().string() + "/absent.mp3"), kSoundUnreadable);
  EXPECT_EQ(player.open("a", dir.path().string()), kSoundUnreadable) << "a directory";
  EXPECT_EQ(player.open("a", text), kSoundUndecodable);
  // The four commands share one signature, so a single loop over member pointers can check that
  // each of them reports an alias that is not open.
  for (auto verb : {&Mp3Player::close, &Mp3Player::stop, &Mp3Player::rewind, &Mp3Player::play}) {
    EXPECT_EQ((player.*verb)("a"), kSoundNotOpen);
  }
  ASSERT_EQ(player.open("a", beep_path()), 0u);
  EXPECT_EQ(player.stop("a"), 0u);
  EXPECT_EQ(player.rewind("a"), 0u);
  EXPECT_EQ(player.close("a"), 0u);
  EXPECT_EQ(player.play("a"), kSoundNotOpen) << "closed";
}

// Two aliases play the same file independently. Opening a playing alias again has to succeed and
// leave it ready to play.
TEST(Mp3Player, PlaysRestartsAndStopsOnADiscardingOutput) {
  Mp3Player player("null");
  ASSERT_EQ(player.open("a", beep_path()), 0u);
  ASSERT_EQ(player.open("b", beep_path()), 0u);
  EXPECT_EQ(player.play("a"), 0u);
  EXPECT_EQ(player.play("b"), 0u) << "one output per alias";
  EXPECT_EQ(player.play("a"), 0u) << "a replay restarts";
  EXPECT_EQ(player.stop("a"), 0u);
  EXPECT_EQ(player.open("b", beep_path()), 0u) << "reopening replaces a playing sound";
  EXPECT_EQ(player.play("b"), 0u);
}  // the player stops what still plays

// Opening a sound needs no output, so the missing device shows up only at `play`. The sound stays
// open after that failure, as the repeated call and the later commands show.
TEST(Mp3Player, WithoutAnOutputPlayFailsAndStaysUsable) {
  Mp3Player player("dax_no_such_output");
  ASSERT_EQ(player.open("a", beep_path()), 0u);
  EXPECT_EQ(player.play("a"), kSoundNoOutput);
  EXPECT_EQ(player.play("a"), kSoundNoOutput);
  EXPECT_EQ(player.stop("a"), 0u);
  EXPECT_EQ(player.close("a"), 0u);
}

// Three threads share each alias. Results inside the loop are not checked, because another thread
// may close the alias between any two calls.
TEST(Mp3Player, CommandsFromManyThreadsAtOnce) {
  Mp3Player player("null");
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&player, t] {
      const std::string alias = t % 2 == 0 ? "even" : "odd";
      for (int i = 0; i < 20; ++i) {
        player.close(alias);
        player.open(alias, beep_path());
        player.stop(alias);
        player.rewind(alias);
        player.play(alias);
      }
    });
  }
  // After the join both aliases must be open, since every thread follows its own `close` with an
  // `open`. The join also has to come before `player`, captured by reference, is destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(player.stop("even"), 0u);
  EXPECT_EQ(player.play("odd"), 0u);
}

}  // namespace
}  // namespace dax::platform
