/*
 * Checks that sound ids reach the player as calls under the right alias, first on the device alone
 * and then through play_sound. A player that only records stands in for the platform one, so each
 * test compares the whole ordered call list with the one it expects.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/sound_output.hpp"
#include "core/sounds.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace dax::desktop {
namespace {

// Writes down each call as "verb alias [path]" and answers `code`.
class RecordingPlayer final : public platform::SoundPlayer {
 public:
  unsigned open(const std::string& alias, const std::string& path) override {
    return note("open " + alias + " [" + path + "]");
  }
  unsigned close(const std::string& alias) override { return note("close " + alias); }
  unsigned stop(const std::string& alias) override { return note("stop " + alias); }
  unsigned rewind(const std::string& alias) override { return note("rewind " + alias); }
  unsigned play(const std::string& alias) override { return note("play " + alias); }

  std::vector<std::string> calls;
  unsigned code = 0;

 private:
  unsigned note(std::string call) {
    calls.push_back(std::move(call));
    return code;
  }
};

TEST(SoundOutput, EachCallDrivesThePlayerUnderTheSoundsAlias) {
  struct Case {
    SoundId sound;
    const char* alias;
  };
  const Case cases[] = {{SoundId::Mined, "dax_mined"},
                        {SoundId::NetworkMined, "dax_network_mined"},
                        {SoundId::MiningLoop, "dax_mining_loop"}};
  for (const Case& c : cases) {
    // Code 0 is success and 4 a failure. Both must come back unchanged, and a failing open must
    // not hold back the later stop and play.
    for (unsigned code : {0u, 4u}) {
      RecordingPlayer player;
      player.code = code;
      PlayerAudioDevice device(player);
      // The path has spaces, so the test would catch one that was split or quoted on its way to
      // the player.
      EXPECT_EQ(device.open(c.sound, "/home/a user/My Sounds/x.mp3"), code) << c.alias;
      EXPECT_EQ(device.stop(c.sound), code) << c.alias;
      EXPECT_EQ(device.play(c.sound), code) << c.alias;
      const std::string alias = c.alias;
      EXPECT_EQ(player.calls, (std::vector<std::string>{"open " + alias + " [/home/a user/My Sounds/x.mp3]",
                                                        "stop " + alias, "play " + alias}));
    }
  }
}

TEST(SoundOutput, ASoundPlaysFromItsFileThroughThePlayer) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "assets");
  const std::string file = dir.write("assets/mined.mp3", "mp3 bytes");
  test::FakeProcess process;
  // The sound's path is relative and is looked up under this directory, which is why the recorded
  // open holds the full path.
  process.cwd = dir.path().string();
  RecordingPlayer player;
  PlayerAudioDevice device(player);
  // The opened flags outlive a test. A flag left set would drop the open from the list below.
  reset_sound_flags_for_tests();
  EXPECT_TRUE(play_sound(device, process, kMinedSound).ok());
  reset_sound_flags_for_tests();
  EXPECT_EQ(player.calls,
            (std::vector<std::string>{"open dax_mined [" + file + "]", "stop dax_mined", "play dax_mined"}));
}

}  // namespace
}  // namespace dax::desktop
