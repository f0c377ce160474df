// ctest-labels: threads
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sounds.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace dax::desktop {
namespace {

// The opened flags are shared by the whole process, so they are cleared on both sides of each
// test. Each test also gets its own directory as the working directory, which makes a sound
// present only if the test puts it there.
class SoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_sound_flags_for_tests();
    // Made even for tests that put no file, so a missing sound means a missing file and not a
    // missing directory.
    std::filesystem::create_directories(dir.path() / "assets");
    fake.process.cwd = dir.path().string();
  }
  void TearDown() override { reset_sound_flags_for_tests(); }

  std::string put(const SoundFile& sound) { return dir.write(std::string(sound.path), "mp3 bytes"); }
  // Builds the text expected for an open, with the full path in brackets, such as "open dax_mined
  // [<dir>/assets/mined.mp3]".
  std::string open_of(const SoundFile& sound) {
    return "open " + alias(sound) + " [" + (dir.path() / sound.path).string() + "]";
  }
  static std::string alias(const SoundFile& sound) { return std::string(sound_alias(sound.id)); }
  std::vector<std::string>& sent() { return fake.audio.commands; }

  test::TempDir dir;
  test::FakePlatform fake;
  // These two references bind to parts of fake, so they must stay declared after it: members are
  // initialised in declaration order.
  AudioDevice& audio = fake.audio;
  const ProcessHost& process = fake.process;
};

TEST(SoundCommand, NonZeroCodeIsAnErrorWithTheCode) {
  EXPECT_TRUE(sound_status(0).ok());
  // The largest 32-bit unsigned value, which would print as -1 if the code passed through a signed
  // int.
  auto failed = sound_status(4294967295u);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(), "audio command failed with code 4294967295");
}

TEST(SoundCommand, EachSoundHasAnAliasOfItsOwn) {
  const SoundFile sounds[] = {kMinedSound, kNetworkMinedSound, kMiningLoopSound};
  const std::string_view aliases[] = {"dax_mined", "dax_network_mined", "dax_mining_loop"};
  for (std::size_t i = 0; i < std::size(sounds); ++i) EXPECT_EQ(sound_alias(sounds[i].id), aliases[i]);
}

TEST_F(SoundsTest, PreloadOpensEachSoundOnceAndSkipsAMissingOne) {
  put(kMinedSound);
  put(kMiningLoopSound);
  // The absent sound is the middle one of the three, so the open of the mining loop shows that
  // preloading goes on after a failure.
  preload_sounds(audio, process);
  EXPECT_EQ(sent(), (std::vector<std::string>{open_of(kMinedSound), open_of(kMiningLoopSound)}));

  auto missing = open_sound(audio, process, kNetworkMinedSound);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(), "missing assets/network-mined.mp3") << "the caller's path, not the located one";

  sent().clear();
  preload_sounds(audio, process);
  EXPECT_TRUE(sent().empty()) << "opened sounds are not opened again; the missing one sends nothing";

  put(kNetworkMinedSound);  // a missing file is looked for again
  preload_sounds(audio, process);
  EXPECT_EQ(sent(), (std::vector<std::string>{open_of(kNetworkMinedSound)}));
}

TEST_F(SoundsTest, FailedOpenLeavesTheSoundToBeOpenedAgain) {
  put(kMinedSound);
  // Only commands that start with "open" fail, here with 263; the others return 0.
  fake.audio.result = [](std::string_view command) { return command.starts_with("open") ? 263u : 0u; };
  auto failed = open_sound(audio, process, kMinedSound);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(), "audio command failed with code 263");

  fake.audio.result = nullptr;
  EXPECT_TRUE(open_sound(audio, process, kMinedSound).ok());
  // The call before this one succeeded and set the flag, so this one sends nothing. The two opens
  // expected below are the failed one and its successful repeat.
  EXPECT_TRUE(open_sound(audio, process, kMinedSound).ok());
  EXPECT_EQ(sent(), (std::vector<std::string>{open_of(kMinedSound), open_of(kMinedSound)}));
}

TEST_F(SoundsTest, PlayRewindsAndPlaysFromTheStart) {
  put(kMiningLoopSound);
  fake.audio.result = [](std::string_view command) { return command.starts_with("stop") ? 263u : 0u; };
  EXPECT_TRUE(play_sound(audio, process, kMiningLoopSound).ok()) << "the result of stop is ignored";
  EXPECT_TRUE(play_sound(audio, process, kMiningLoopSound).ok());
  const std::vector<std::string> replay = {"stop dax_mining_loop", "play dax_mining_loop"};
  // Two plays give five commands: one open, then stop and play twice. The failing stop neither
  // ends the call nor causes a reopen.
  std::vector<std::string> expected = {open_of(kMiningLoopSound)};
  expected.insert(expected.end(), replay.begin(), replay.end());
  expected.insert(expected.end(), replay.begin(), replay.end());
  EXPECT_EQ(sent(), expected);
}

TEST_F(SoundsTest, FailedPlayReopensTheFileAndPlaysOnceMore) {
  put(kMinedSound);
  // Opened up front so that each case starts with the flag set and its first command is stop, not
  // open.
  ASSERT_TRUE(open_sound(audio, process, kMinedSound).ok());
  const std::string play = "play dax_mined";
  // The part common to all cases: the first play fails, then the file is opened again. A failed
  // reopen ends the call here; otherwise one more play follows.
  const std::vector<std::string> retry = {"stop dax_mined", play, open_of(kMinedSound)};
  struct Case {
    const char* name;
    bool reopen_fails;
    bool second_play_fails;
    std::vector<std::string> commands;
    const char* error;  // none when the call succeeds
  };
  std::vector<std::string> with_second_play = retry;
  with_second_play.push_back(play);
  const Case cases[] = {
      {"second play succeeds", false, false, with_second_play, nullptr},
      {"second play fails", false, true, with_second_play, "audio command failed with code 2"},
      {"reopen fails", true, false, retry, "audio command failed with code 3"},
  };
  for (const Case& c : cases) {
    sent().clear();
    int plays = 0;
    // The codes differ so that the error shows which step it came from: 1 for the first play, 2
    // for the second, 3 for the reopen. Code 1 is never expected in an error, since the retry's
    // result replaces it.
    fake.audio.result = [&](std::string_view command) -> unsigned {
      if (command.starts_with("play")) return ++plays == 1 ? 1u : (c.second_play_fails ? 2u : 0u);
      if (command.starts_with("open")) return c.reopen_fails ? 3u : 0u;
      return 0u;
    };
    auto played = play_sound(audio, process, kMinedSound);
    EXPECT_EQ(sent(), c.commands) << c.name;
    if (c.error == nullptr) {
      EXPECT_TRUE(played.ok()) << c.name;
    } else {
      ASSERT_FALSE(played.ok()) << c.name;
      EXPECT_EQ(played.error().chain(), c.error) << c.name;
    }
  }
  // The last lambda refers to plays and c, which ended with the loop, so it must be removed before
  // another command is sent.
  fake.audio.result = nullptr;
  sent().clear();
  // The last case ended with a failed reopen, yet no open is sent here.
  ASSERT_TRUE(play_sound(audio, process, kMinedSound).ok());
  EXPECT_EQ(sent(), (std::vector<std::string>{"stop dax_mined", play})) << "the flag stays set through the retries";
}

// The file is looked for before any command goes out, so not even the stop is sent.
TEST_F(SoundsTest, PlayOfAMissingFileSendsNothing) {
  auto played = play_sound(audio, process, kNetworkMinedSound);
  ASSERT_FALSE(played.ok());
  EXPECT_EQ(played.error().chain(), "missing assets/network-mined.mp3");
  EXPECT_TRUE(sent().empty());
}

TEST_F(SoundsTest, EachSpawnRunsItsSoundOnAThreadOfItsOwn) {
  put(kMinedSound);
  put(kNetworkMinedSound);
  put(kMiningLoopSound);
  struct Case {
    void (*spawn)(Platform&);
    const SoundFile& sound;
  };
  const Case cases[] = {{spawn_mined_sound, kMinedSound},
                        {spawn_network_mined_sound, kNetworkMinedSound},
                        {spawn_mining_loop_sound, kMiningLoopSound}};
  // The flags are not reset between passes. Each pass still begins with an open because it uses a
  // sound not played before.
  for (const Case& c : cases) {
    sent().clear();
    c.spawn(fake.platform);
    EXPECT_TRUE(sent().empty()) << "nothing is sent on the caller's thread";
    // The fake holds the spawned work until run_all, which runs it and returns how many threads
    // there were.
    ASSERT_EQ(fake.threads.run_all(), 1u);
    EXPECT_EQ(sent(), (std::vector<std::string>{open_of(c.sound), "stop " + alias(c.sound), "play " + alias(c.sound)}));
  }
  sent().clear();
  // The loop left all three sounds opened; without this reset the preload would send nothing.
  reset_sound_flags_for_tests();
  spawn_preload_sounds(fake.platform);
  ASSERT_EQ(fake.threads.run_all(), 1u);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{open_of(kMinedSound), open_of(kNetworkMinedSound), open_of(kMiningLoopSound)}));
}

// Records from several threads at once.
class SharedAudio final : public AudioDevice {
 public:
  unsigned open(SoundId sound, const std::string&) override { return note("open", sound); }
  unsigned play(SoundId sound) override { return note("play", sound); }
  unsigned stop(SoundId sound) override { return note("stop", sound); }
  // The lock covers the whole append, as the threads share one list. Returning 0 each time keeps
  // the retry after a failed play out of the test.
  unsigned note(const std::string& verb, SoundId sound) {
    std::lock_guard lock(mutex);
    commands.push_back(verb + " " + std::string(sound_alias(sound)));
    return 0;
  }
  std::mutex mutex;
  std::vector<std::string> commands;
};

TEST_F(SoundsTest, ConcurrentPlaysLeaveTheSoundOpened) {
  put(kMiningLoopSound);
  SharedAudio shared;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { play_mining_loop_sound(shared, process); });
  // The checks below read the list without the lock, so all threads must have ended first.
  for (auto& thread : threads) thread.join();
  std::size_t plays = 0;
  // Opens and stops are in the list too, in an order that depends on the threads, so only exact
  // play commands are counted.
  for (const auto& command : shared.commands) plays += command == "play dax_mining_loop" ? 1 : 0;
  EXPECT_EQ(plays, 8u);
  shared.commands.clear();
  // With the flag still set this succeeds without a command; a lost flag would show up as a new
  // open.
  ASSERT_TRUE(open_sound(shared, process, kMiningLoopSound).ok());
  EXPECT_TRUE(shared.commands.empty());
}

}  // namespace
}  // namespace dax::desktop
