// The audio device of the Linux build: it reads the five sound commands the
// desktop sends and drives a sound player with them.
//   "open "<path>" type mpegvideo alias <alias>", "close <alias>",
//   "stop <alias>", "seek <alias> to start", "play <alias> from 0"
// Anything else is refused with kUnknownSoundCommand.
#pragma once

#include <memory>
#include <string_view>

#include "core/platform.hpp"
#include "platform/desktop/mp3_player.hpp"

namespace dax::desktop {

inline constexpr unsigned kUnknownSoundCommand = 64;

class CommandAudioDevice final : public AudioDevice {
 public:
  explicit CommandAudioDevice(platform::SoundPlayer& player) : player_(player) {}
  unsigned send_command(std::string_view command) override;

 private:
  platform::SoundPlayer& player_;
};

// The program's device over the system's default sound output, owning its
// player: the player's playback threads are joined when the last share goes.
std::shared_ptr<AudioDevice> make_system_audio_device();

}  // namespace dax::desktop
