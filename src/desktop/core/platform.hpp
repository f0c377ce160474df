// The seams between the desktop program and its surroundings: clocks, the
// environment, the process, audio, textures, the window and threads. The
// program runs on the Linux implementations; tests hand in fakes, so start-up
// and the frame logic run without a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/gui_prefs.hpp"
#include "model/texture.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax::desktop {

using TimePoint = std::chrono::steady_clock::time_point;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  [[nodiscard]] virtual TimePoint now() const = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // None when unset; an empty value is set.
  [[nodiscard]] virtual std::optional<std::string> get(const char* name) const = 0;
};

// The running process and the programs it starts.
class ProcessHost {
 public:
  virtual ~ProcessHost() = default;
  // None when the current directory cannot be determined.
  [[nodiscard]] virtual std::optional<std::string> current_directory() const = 0;
  [[nodiscard]] virtual std::optional<std::string> executable_path() const = 0;
  // The arguments, the program path first.
  [[nodiscard]] virtual std::vector<std::string> arguments() const = 0;
  // Logical processors this process may run on.
  [[nodiscard]] virtual unsigned processor_count() const = 0;
  // Starts a program (absolute path first) without waiting; the child is reaped.
  virtual Status spawn_detached(const std::vector<std::string>& argv) = 0;
  // The interface culture of the desktop session; none on Linux.
  [[nodiscard]] virtual std::optional<std::string> interface_culture() const = 0;
  [[noreturn]] virtual void exit_process(int status) = 0;
};

// The program's three sounds.
enum class SoundId { Mined, NetworkMined, MiningLoop };

// The name the sound output knows a sound by, one word.
constexpr std::string_view sound_alias(SoundId sound) {
  switch (sound) {
    case SoundId::Mined: return "dax_mined";
    case SoundId::NetworkMined: return "dax_network_mined";
    case SoundId::MiningLoop: return "dax_mining_loop";
  }
  return "";
}

// The sound output, by sound; 0 is success, any other value the device's
// error code. Safe to call from several threads at once.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Loads the file, replacing whatever the sound held.
  virtual unsigned open(SoundId sound, const std::string& path) = 0;
  // From the start; a playback of the same sound still running is cut.
  virtual unsigned play(SoundId sound) = 0;
  virtual unsigned stop(SoundId sound) = 0;
};

enum class TextureFilter { Linear, Nearest };

class TextureHost {
 public:
  virtual ~TextureHost() = default;
  // Unpremultiplied RGBA rows, width * height * 4 bytes.
  virtual std::optional<TextureHandle> register_rgba(const std::string& name, int width, int height,
                                                     const unsigned char* rgba, TextureFilter filter) = 0;
};

// The window toolkit as the frame logic sees it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // System follows the system (dark on Linux); then the style adjustment.
  virtual void apply_theme(Theme theme) = 0;
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
};

// The owner of the workers' threads: it joins every thread it started before
// it goes, so a body must end soon once the application asks its jobs to stop.
class ThreadSpawner {
 public:
  virtual ~ThreadSpawner() = default;
  // Runs `body` on a new thread named `name` (at most 15 bytes are kept, so
  // that profiles and debuggers tell the jobs apart); a thread that cannot
  // start ends the process.
  virtual void spawn(std::string_view name, std::function<void()> body) = 0;
};

// An exclusive lock on a file, held by an open descriptor: the system drops
// it when the holder ends, however it ends, so a crash never leaves it taken.
class HeldLock {
 public:
  virtual ~HeldLock() = default;  // releases the lock
};

class FileLocks {
 public:
  virtual ~FileLocks() = default;
  // Takes the lock on `path` (created when missing) without waiting: null
  // while another process holds it.
  virtual Result<std::unique_ptr<HeldLock>> try_lock(const std::string& path) = 0;
};

// The network and the trusted signer of the updater (updater/updater_services.hpp).
struct UpdaterServices;

// The seams a worker thread uses are shared with it (a worker holds its own
// reference, so none goes before the worker); the rest serve the window thread.
struct Platform {
  const MonotonicClock& clock;
  std::shared_ptr<const Clock> wall_clock;
  const Environment& env;
  std::shared_ptr<ProcessHost> process;
  std::shared_ptr<AudioDevice> audio;
  TextureHost& textures;
  WindowHost& window;
  ThreadSpawner& threads;
  // None: the built-in ones (libcurl, the publisher's key).
  std::shared_ptr<const UpdaterServices> updater = nullptr;
};

}  // namespace dax::desktop
