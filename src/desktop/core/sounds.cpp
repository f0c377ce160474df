/*
 * Plays short sounds through the audio device, opening each file on first need and replaying it
 * afterwards. A spawn call starts a thread whose body goes through play_sound, which calls
 * open_sound before it stops and replays the sound; preloading runs open_sound alone, so a later
 * play finds the file open. The threads share one atomic flag per sound, kept for the whole
 * process. Errors travel up as Status and are dropped in the thread bodies, so a missing file just
 * means silence.
 */
#include "core/sounds.hpp"

#include <atomic>
#include <filesystem>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "platform/files.hpp"

namespace dax::desktop {
namespace {

// Set once, after the sound's "open" succeeded; never cleared in a run.
std::atomic<bool> g_mined_opened{false};
std::atomic<bool> g_network_mined_opened{false};
std::atomic<bool> g_mining_loop_opened{false};

std::atomic<bool>& opened_flag(SoundId sound) {
  switch (sound) {
    case SoundId::Mined: return g_mined_opened;
    case SoundId::NetworkMined: return g_network_mined_opened;
    case SoundId::MiningLoop: return g_mining_loop_opened;
  }
  // Reached only for a value outside the three cases, which then shares the first sound's flag.
  return g_mined_opened;
}

// A relative path is the one given, taken from the process's current directory.
bool exists(const ProcessHost& process, const std::string& path) {
  std::filesystem::path file(path);
  if (file.is_relative()) {
    // If the current directory cannot be had, the relative path is checked as it stands.
    if (auto cwd = process.current_directory()) file = std::filesystem::path(*cwd) / file;
  }
  auto found = platform::path_exists(file.string());
  // A check that itself fails counts as a missing file.
  return found.ok() && found.value();
}

}  // namespace

Status sound_status(unsigned code) {
  if (code != 0) return Error(fmt::format("audio command failed with code {}", code));
  return success();
}

Status open_sound(AudioDevice& audio, const ProcessHost& process, const SoundFile& sound) {
  std::atomic<bool>& opened = opened_flag(sound.id);
  if (opened.load()) return success();
  const std::string located = locate_app_file(process, sound.path);
  if (!exists(process, located)) return Error(fmt::format("missing {}", sound.path));
  DAX_TRY_STATUS(sound_status(audio.open(sound.id, located)));
  // Set last, so a missing file or a refused open is tried again at the next call.
  opened.store(true);
  return success();
}

Status play_sound(AudioDevice& audio, const ProcessHost& process, const SoundFile& sound) {
  DAX_TRY_STATUS(open_sound(audio, process, sound));
  (void)audio.stop(sound.id);  // a playback still running is cut, whatever the answer
  if (sound_status(audio.play(sound.id)).ok()) return success();

  // The device may have lost the sound behind our back: open it afresh once.
  const std::string located = locate_app_file(process, sound.path);
  // Calls the device directly: the flag is already set, so open_sound would return success without
  // opening anything. A second failure is returned, not retried.
  DAX_TRY_STATUS(sound_status(audio.open(sound.id, located)));
  return sound_status(audio.play(sound.id));
}

void preload_sounds(AudioDevice& audio, const ProcessHost& process) {
  (void)open_sound(audio, process, kMinedSound);
  (void)open_sound(audio, process, kNetworkMinedSound);
  (void)open_sound(audio, process, kMiningLoopSound);
}

void play_mined_sound(AudioDevice& audio, const ProcessHost& process) { (void)play_sound(audio, process, kMinedSound); }

void play_network_mined_sound(AudioDevice& audio, const ProcessHost& process) {
  (void)play_sound(audio, process, kNetworkMinedSound);
}

void play_mining_loop_sound(AudioDevice& audio, const ProcessHost& process) {
  (void)play_sound(audio, process, kMiningLoopSound);
}

namespace {

template <void (*Body)(AudioDevice&, const ProcessHost&)>
void spawn_sound_thread(Platform& platform) {
  // The lambda copies the two handles instead of referring to `platform`, since the thread may
  // outlive this call.
  platform.threads.spawn("dax-sounds",
                         [audio = platform.audio, process = platform.process] { Body(*audio, *process); });
}

}  // namespace

void spawn_preload_sounds(Platform& platform) { spawn_sound_thread<preload_sounds>(platform); }
void spawn_mined_sound(Platform& platform) { spawn_sound_thread<play_mined_sound>(platform); }
void spawn_network_mined_sound(Platform& platform) { spawn_sound_thread<play_network_mined_sound>(platform); }
void spawn_mining_loop_sound(Platform& platform) { spawn_sound_thread<play_mining_loop_sound>(platform); }

void reset_sound_flags_for_tests() {
  g_mined_opened.store(false);
  g_network_mined_opened.store(false);
  g_mining_loop_opened.store(false);
}

}  // namespace dax::desktop
