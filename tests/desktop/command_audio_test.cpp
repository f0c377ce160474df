/*
 * Checks how text commands for a sound device are turned into calls on a sound player. A recording
 * player notes each call and answers with a chosen code, so the tests see both what reached the
 * player and what came back to the sender. Accepted forms, refused texts and the commands sent by
 * play_sound are covered in turn.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/command_audio.hpp"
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
  // Returned by each call, so one value stands for the player's success or failure.
  unsigned code = 0;

 private:
  // Notes the call before answering, so calls that report a failure are listed too.
  unsigned note(std::string call) {
    calls.push_back(std::move(call));
    return code;
  }
};

TEST(CommandAudio, EachCommandFormDrivesThePlayer) {
  struct Case {
    const char* command;
    const char* call;
  };
  // The path may itself hold quotes and the text that normally follows it. In the /odd case,
  // splitting at the first `" type mpegvideo alias ` would cut the path to `/odd "quoted`; the
  // last one has to be used.
  const Case cases[] = {
      {"open \"/opt/dax/assets/mined.mp3\" type mpegvideo alias dax_mined",
       "open dax_mined [/opt/dax/assets/mined.mp3]"},
      {"open \"/home/a user/My Sounds/x.mp3\" type mpegvideo alias a", "open a [/home/a user/My Sounds/x.mp3]"},
      {"open \"/odd \"quoted\" type mpegvideo alias x/y.mp3\" type mpegvideo alias b",
       "open b [/odd \"quoted\" type mpegvideo alias x/y.mp3]"},
      {"open \"assets/mined.mp3\" type mpegvideo alias dax_mined", "open dax_mined [assets/mined.mp3]"},
      {"close dax_mined", "close dax_mined"},
      {"stop dax_network_mined", "stop dax_network_mined"},
      {"seek dax_mining_loop to start", "rewind dax_mining_loop"},
      {"play dax_mining_loop from 0", "play dax_mining_loop"},
  };
  for (const Case& c : cases) {
    // 0 and 4 must both come back unchanged, with exactly one player call either way.
    for (unsigned code : {0u, 4u}) {
      RecordingPlayer player;
      player.code = code;
      CommandAudioDevice device(player);
      EXPECT_EQ(device.send_command(c.command), code) << c.command;
      EXPECT_EQ(player.calls, std::vector<std::string>{c.call}) << c.command;
    }
  }
}

TEST(CommandAudio, AnythingElseIsRefusedWithoutTouchingThePlayer) {
  // The match is exact: upper case, doubled or trailing spaces, a missing or quoted alias, another
  // device type and extra words are each refused.
  const char* const commands[] = {
      "",
      "open",
      "open \"\" type mpegvideo alias a",
      "open \"/x.mp3\" type mpegvideo alias ",
      "open \"/x.mp3\" type mpegvideo alias a b",
      "open /x.mp3 type mpegvideo alias a",
      "open \"/x.mp3\" type waveaudio alias a",
      "open \"/x.mp3\" alias a",
      "OPEN \"/x.mp3\" type mpegvideo alias a",
      "close",
      "close ",
      "close a b",
      "close \"a\"",
      "stop  a",
      "stop a ",
      "seek a",
      "seek a to end",
      "seek  to start",
      "play a",
      "play a from 1",
      "play a from 0 ",
      "play a from 0 notify",
      "pause a",
      "status a mode",
  };
  for (const char* command : commands) {
    // A new player for each command keeps a wrong call from being blamed on a later one.
    RecordingPlayer player;
    CommandAudioDevice device(player);
    EXPECT_EQ(device.send_command(command), kUnknownSoundCommand) << '"' << command << '"';
    EXPECT_TRUE(player.calls.empty()) << command;
  }
}

TEST(CommandAudio, TheSoundsCommandsAreUnderstood) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "assets");
  const std::string file = dir.write("assets/mined.mp3", "mp3 bytes");
  test::FakeProcess process;
  // The sound file lies in assets/ under this directory, and the open call below must name its
  // full path.
  process.cwd = dir.path().string();
  RecordingPlayer player;
  CommandAudioDevice device(player);
  // Resetting before and after keeps sound flags from passing between this test and others.
  reset_sound_flags_for_tests();
  EXPECT_TRUE(play_sound(device, process, kMinedSound).ok());
  reset_sound_flags_for_tests();
  // The order counts: the alias is closed before it is opened again, and the sound is stopped and
  // rewound before it plays.
  EXPECT_EQ(player.calls, (std::vector<std::string>{"close dax_mined", "open dax_mined [" + file + "]",
                                                    "stop dax_mined", "rewind dax_mined", "play dax_mined"}));
}

}  // namespace
}  // namespace dax::desktop
