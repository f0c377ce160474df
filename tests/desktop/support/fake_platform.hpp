// Fakes of the desktop seams: a clock the test moves, a map environment, a
// process rooted in a directory of the test's, a recording audio device,
// numbered textures, a recording window and threads that run when the test
// says so.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/platform.hpp"

namespace dax::test {

using desktop::TimePoint;

class FakeMonotonicClock final : public desktop::MonotonicClock {
 public:
  [[nodiscard]] TimePoint now() const override { return now_; }
  void advance(std::chrono::milliseconds by) { now_ += by; }
  void set(TimePoint at) { now_ = at; }

 private:
  // Far from the clock's origin, like a machine that has run for a while.
  TimePoint now_ = TimePoint{} + std::chrono::hours(1000);
};

class FakeEnvironment final : public desktop::Environment {
 public:
  [[nodiscard]] std::optional<std::string> get(const char* name) const override {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> values;
};

class FakeProcess final : public desktop::ProcessHost {
 public:
  [[nodiscard]] std::optional<std::string> current_directory() const override { return cwd; }
  [[nodiscard]] std::optional<std::string> executable_path() const override { return exe; }
  [[nodiscard]] std::vector<std::string> arguments() const override { return args; }
  [[nodiscard]] unsigned processor_count() const override { return processors; }
  Status spawn_detached(const std::vector<std::string>& argv) override {
    spawned.push_back(argv);
    return spawn_result;
  }
  [[nodiscard]] std::optional<std::string> interface_culture() const override { return culture; }
  [[noreturn]] void exit_process(int status) override { throw ExitCalled{status}; }

  struct ExitCalled {
    int status;
  };

  std::optional<std::string> cwd;
  std::optional<std::string> exe;
  std::vector<std::string> args{"dax_core"};
  unsigned processors = 4;
  std::optional<std::string> culture;
  Status spawn_result;
  std::vector<std::vector<std::string>> spawned;
};

// Writes down each call as "open <alias> [<path>]", "play <alias>" or
// "stop <alias>".
class RecordingAudio final : public desktop::AudioDevice {
 public:
  unsigned open(desktop::SoundId sound, const std::string& path) override {
    return note("open " + alias(sound) + " [" + path + "]");
  }
  unsigned play(desktop::SoundId sound) override { return note("play " + alias(sound)); }
  unsigned stop(desktop::SoundId sound) override { return note("stop " + alias(sound)); }

  static std::string alias(desktop::SoundId sound) { return std::string(desktop::sound_alias(sound)); }
  unsigned note(std::string call) {
    commands.push_back(call);
    if (fail_next > 0) {
      --fail_next;
      return 263;
    }
    return result ? result(call) : 0;
  }
  std::vector<std::string> commands;
  int fail_next = 0;
  std::function<unsigned(std::string_view)> result;
};

class FakeTextures final : public desktop::TextureHost {
 public:
  std::optional<desktop::TextureHandle> register_rgba(const std::string& name, int width, int height,
                                                      const unsigned char* /*rgba*/,
                                                      desktop::TextureFilter filter) override {
    names.push_back(name);
    filters.push_back(filter);
    return desktop::TextureHandle{++next_id, width, height};
  }
  std::vector<std::string> names;
  std::vector<desktop::TextureFilter> filters;
  std::uint64_t next_id = 0;
};

class RecordingWindow final : public desktop::WindowHost {
 public:
  void apply_theme(desktop::Theme theme) override { themes.push_back(theme); }
  void request_repaint_after(std::chrono::milliseconds delay) override { repaints.push_back(delay); }
  std::vector<desktop::Theme> themes;
  std::vector<std::chrono::milliseconds> repaints;
};

// Threads are queued; the test runs them (inline) when it wants.
class QueuedThreads final : public desktop::ThreadSpawner {
 public:
  void spawn(std::string_view name, std::function<void()> body) override {
    names.emplace_back(name);
    queued.push_back(std::move(body));
  }
  // Runs every queued body (and any they queue), in order; gives how many ran.
  std::size_t run_all() {
    std::size_t ran = 0;
    while (!queued.empty()) {
      auto body = std::move(queued.front());
      queued.erase(queued.begin());
      body();
      ++ran;
    }
    return ran;
  }
  std::vector<std::function<void()>> queued;
  std::vector<std::string> names;  // of every thread asked for, in order
};

// Locks shared by every copy of the program that uses the same `held` set, as
// the copies on one machine share the system's locks; a lock goes with its
// holder.
class FakeFileLocks final : public desktop::FileLocks {
 public:
  Result<std::unique_ptr<desktop::HeldLock>> try_lock(const std::string& path) override {
    asked.push_back(path);
    if (failure) return *failure;
    if (held->contains(path)) return std::unique_ptr<desktop::HeldLock>();
    return std::unique_ptr<desktop::HeldLock>(std::make_unique<Held>(held, path));
  }
  std::shared_ptr<std::set<std::string>> held = std::make_shared<std::set<std::string>>();
  std::optional<Error> failure;
  std::vector<std::string> asked;

 private:
  class Held final : public desktop::HeldLock {
   public:
    Held(std::shared_ptr<std::set<std::string>> held, std::string path)
        : held_(std::move(held)), path_(std::move(path)) {
      held_->insert(path_);
    }
    ~Held() override { held_->erase(path_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    std::shared_ptr<std::set<std::string>> held_;
    std::string path_;
  };
};

// An updater whose transport refuses every request (offline_updates.cpp).
std::shared_ptr<const desktop::UpdaterServices> offline_updater_services();

// One bundle of fakes, wired into a Platform; the shared seams are held
// through their shares, the members name them.
struct FakePlatform {
  FakeMonotonicClock clock;
  std::shared_ptr<FixedClock> wall_clock_share = std::make_shared<FixedClock>(1'800'000'000);
  FixedClock& wall_clock = *wall_clock_share;
  FakeEnvironment env;
  std::shared_ptr<FakeProcess> process_share = std::make_shared<FakeProcess>();
  FakeProcess& process = *process_share;
  std::shared_ptr<RecordingAudio> audio_share = std::make_shared<RecordingAudio>();
  RecordingAudio& audio = *audio_share;
  FakeTextures textures;
  RecordingWindow window;
  QueuedThreads threads;
  desktop::Platform platform{clock,   wall_clock_share,          env, process_share, audio_share, textures, window,
                             threads, offline_updater_services()};
};

}  // namespace dax::test
