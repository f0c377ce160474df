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

std::atomic<bool>* opened_flag(const SoundFile& sound) {
  if (sound.alias == kMinedSound.alias) return &g_mined_opened;
  if (sound.alias == kNetworkMinedSound.alias) return &g_network_mined_opened;
  if (sound.alias == kMiningLoopSound.alias) return &g_mining_loop_opened;
  return nullptr;
}

// A relative path is the one given, taken from the process's current directory.
bool exists(const ProcessHost& process, const std::string& path) {
  std::filesystem::path file(path);
  if (file.is_relative()) {
    if (auto cwd = process.current_directory()) file = std::filesystem::path(*cwd) / file;
  }
  auto found = platform::path_exists(file.string());
  return found.ok() && found.value();
}

Status send_open(AudioDevice& audio, const std::string& located, std::string_view alias) {
  return sound_command(audio, fmt::format("open \"{}\" type mpegvideo alias {}", located, alias));
}

void send_ignoring_result(AudioDevice& audio, const std::string& command) { (void)sound_command(audio, command); }

}  // namespace

Status sound_command(AudioDevice& audio, std::string_view command) {
  const unsigned code = audio.send_command(command);
  if (code != 0) return Error(fmt::format("audio command failed with code {}", code));
  return success();
}

Status open_sound(AudioDevice& audio, const ProcessHost& process, const SoundFile& sound) {
  std::atomic<bool>* opened = opened_flag(sound);
  if (opened != nullptr && opened->load()) return success();
  const std::string located = locate_app_file(process, sound.path);
  if (!exists(process, located)) return Error(fmt::format("missing {}", sound.path));
  send_ignoring_result(audio, fmt::format("close {}", sound.alias));
  DAX_TRY_STATUS(send_open(audio, located, sound.alias));
  if (opened != nullptr) opened->store(true);
  return success();
}

Status play_sound(AudioDevice& audio, const ProcessHost& process, const SoundFile& sound) {
  DAX_TRY_STATUS(open_sound(audio, process, sound));
  send_ignoring_result(audio, fmt::format("stop {}", sound.alias));
  send_ignoring_result(audio, fmt::format("seek {} to start", sound.alias));
  const std::string play = fmt::format("play {} from 0", sound.alias);
  if (sound_command(audio, play).ok()) return success();

  // The device may have been closed behind our back: open it afresh once.
  const std::string located = locate_app_file(process, sound.path);
  send_ignoring_result(audio, fmt::format("close {}", sound.alias));
  DAX_TRY_STATUS(send_open(audio, located, sound.alias));
  return sound_command(audio, play);
}

void preload_sounds(AudioDevice& audio, const ProcessHost& process) {
  (void)open_sound(audio, process, kMinedSound);
  (void)open_sound(audio, process, kNetworkMinedSound);
  (void)open_sound(audio, process, kMiningLoopSound);
}

void play_mined_sound(AudioDevice& audio, const ProcessHost& process) {
  (void)play_sound(audio, process, kMinedSound);
}

void play_network_mined_sound(AudioDevice& audio, const ProcessHost& process) {
  (void)play_sound(audio, process, kNetworkMinedSound);
}

void play_mining_loop_sound(AudioDevice& audio, const ProcessHost& process) {
  (void)play_sound(audio, process, kMiningLoopSound);
}

namespace {

template <void (*Body)(AudioDevice&, const ProcessHost&)>
void spawn_sound_thread(Platform& platform) {
  platform.threads.spawn([audio = platform.audio, process = platform.process] { Body(*audio, *process); });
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
