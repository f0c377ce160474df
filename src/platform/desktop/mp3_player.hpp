// Short MP3 sounds by alias: a file is decoded whole into memory when it is
// opened, and each play streams it from its start to the sound output on a
// thread of its own. Every operation answers 0 or one of the codes below;
// all are safe to call from several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dax::platform {

enum SoundError : unsigned {
  kSoundNotOpen = 1,      // no sound is open under the alias
  kSoundUnreadable = 2,   // the file is missing, too large or unreadable
  kSoundUndecodable = 3,  // not MPEG audio, or longer than a short sound may be
  kSoundNoOutput = 4,     // the sound output cannot be opened (no audio device)
  kSoundOutputSetup = 5,  // the output refused the sound's format
  kSoundNoThread = 6,     // the playback thread could not start
};

// Interleaved signed 16-bit samples.
struct PcmClip {
  long rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;
};

// None unless the bytes hold MPEG audio of one format and at most a few
// minutes long.
std::optional<PcmClip> decode_mp3(std::string_view bytes);

// What the command interpreter drives.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Replaces whatever the alias held.
  virtual unsigned open(const std::string& alias, const std::string& path) = 0;
  virtual unsigned close(const std::string& alias) = 0;
  virtual unsigned stop(const std::string& alias) = 0;
  // Back to the start; stops a playback in progress.
  virtual unsigned rewind(const std::string& alias) = 0;
  // From the start; returns once the output is open. A playback of the same
  // alias still running is stopped first.
  virtual unsigned play(const std::string& alias) = 0;
};

// Plays through an ALSA output ("default" unless told otherwise), one output
// stream per alias.
class Mp3Player final : public SoundPlayer {
 public:
  explicit Mp3Player(std::string device = "default");
  ~Mp3Player() override;
  Mp3Player(const Mp3Player&) = delete;
  Mp3Player& operator=(const Mp3Player&) = delete;

  unsigned open(const std::string& alias, const std::string& path) override;
  unsigned close(const std::string& alias) override;
  unsigned stop(const std::string& alias) override;
  unsigned rewind(const std::string& alias) override;
  unsigned play(const std::string& alias) override;

 private:
  struct Playback {
    std::atomic<bool> stop{false};
    std::thread thread;
  };
  struct Voice {
    std::shared_ptr<const PcmClip> clip;
    std::unique_ptr<Playback> playback;
  };

  static void halt(Voice& voice);

  std::string device_;
  std::mutex mutex_;  // guards voices_; playback threads never take it
  std::map<std::string, Voice, std::less<>> voices_;
};

}  // namespace dax::platform
