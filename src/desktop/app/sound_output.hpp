// The audio device of the Linux build: each sound is a voice of a sound
// player, under the sound's alias.
#pragma once

#include <memory>
#include <string>

#include "core/platform.hpp"
#include "platform/desktop/mp3_player.hpp"

namespace dax::desktop {

class PlayerAudioDevice final : public AudioDevice {
 public:
  explicit PlayerAudioDevice(platform::SoundPlayer& player) : player_(player) {}
  unsigned open(SoundId sound, const std::string& path) override;
  unsigned play(SoundId sound) override;
  unsigned stop(SoundId sound) override;

 private:
  platform::SoundPlayer& player_;
};

// The program's device over the system's default sound output, owning its
// player: the player's playback threads are joined when the last share goes.
std::shared_ptr<AudioDevice> make_system_audio_device();

}  // namespace dax::desktop
