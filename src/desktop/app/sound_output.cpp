/*
 * Passes open, play and stop on to a sound player and returns its result unchanged. The alias is
 * the one link between the calls: what open registers under it, play and stop address by it.
 */
#include "app/sound_output.hpp"

namespace dax::desktop {
namespace {

std::string alias_of(SoundId sound) { return std::string(sound_alias(sound)); }

}  // namespace

unsigned PlayerAudioDevice::open(SoundId sound, const std::string& path) { return player_.open(alias_of(sound), path); }
unsigned PlayerAudioDevice::play(SoundId sound) { return player_.play(alias_of(sound)); }
unsigned PlayerAudioDevice::stop(SoundId sound) { return player_.stop(alias_of(sound)); }

namespace {

// Owns both parts; members are destroyed in reverse order, so the player outlives the device that
// refers to it.
class SystemAudioDevice final : public AudioDevice {
 public:
  unsigned open(SoundId sound, const std::string& path) override { return device_.open(sound, path); }
  unsigned play(SoundId sound) override { return device_.play(sound); }
  unsigned stop(SoundId sound) override { return device_.stop(sound); }

 private:
  platform::Mp3Player player_;  // before the device that uses it
  PlayerAudioDevice device_{player_};
};

}  // namespace

std::shared_ptr<AudioDevice> make_system_audio_device() { return std::make_shared<SystemAudioDevice>(); }

}  // namespace dax::desktop
