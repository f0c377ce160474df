// The three sounds, played through the audio device: each file is opened once
// and replayed from its start on demand. Every play runs on a short thread of
// its own; failures are silent.
#pragma once

#include <string>
#include <string_view>

#include "core/platform.hpp"
#include "util/error.hpp"

namespace dax::desktop {

struct SoundFile {
  SoundId id;
  std::string_view path;  // "assets/mined.mp3"
};
inline constexpr SoundFile kMinedSound{SoundId::Mined, "assets/mined.mp3"};
inline constexpr SoundFile kNetworkMinedSound{SoundId::NetworkMined, "assets/network-mined.mp3"};
inline constexpr SoundFile kMiningLoopSound{SoundId::MiningLoop, "assets/mining-on.mp3"};

// The device's non-zero code as "audio command failed with code {}".
Status sound_status(unsigned code);

// Once per run per sound (the flag is set only after "open" succeeded).
Status open_sound(AudioDevice& audio, const ProcessHost& process, const SoundFile& sound);
Status play_sound(AudioDevice& audio, const ProcessHost& process, const SoundFile& sound);

// Thread bodies; every error is dropped.
void preload_sounds(AudioDevice& audio, const ProcessHost& process);
void play_mined_sound(AudioDevice& audio, const ProcessHost& process);
void play_network_mined_sound(AudioDevice& audio, const ProcessHost& process);
void play_mining_loop_sound(AudioDevice& audio, const ProcessHost& process);

// Each on a thread of its own, holding its share of the device and the process.
void spawn_preload_sounds(Platform& platform);
void spawn_mined_sound(Platform& platform);
void spawn_network_mined_sound(Platform& platform);
void spawn_mining_loop_sound(Platform& platform);

// Tests only: forgets which sounds were opened.
void reset_sound_flags_for_tests();

}  // namespace dax::desktop
