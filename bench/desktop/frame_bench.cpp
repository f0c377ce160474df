// The window thread's costs on the 2,000-block benchmark chain, peers off:
// start-up to the first drawn frame (preferences, pictures, the first
// snapshot, the font atlas, one frame), and one frame_logic + frame_ui in
// steady state on a headless ImGui context (median and 99th percentile).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/frame_logic.hpp"
#include "app/shutdown.hpp"
#include "app/startup.hpp"
#include "core/linux_platform.hpp"
#include "desktop_stage.hpp"
#include "ui/fonts.hpp"
#include "ui/frame_ui.hpp"
#include "ui/style.hpp"

namespace dax::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class SilentAudio final : public desktop::AudioDevice {
 public:
  unsigned open(desktop::SoundId /*sound*/, const std::string& /*path*/) override { return 0; }
  unsigned play(desktop::SoundId /*sound*/) override { return 0; }
  unsigned stop(desktop::SoundId /*sound*/) override { return 0; }
};

// Pictures are decoded as in the program; only the upload is left out.
class UploadFreeTextures final : public desktop::TextureHost {
 public:
  std::optional<desktop::TextureHandle> register_rgba(const std::string& /*name*/, int width, int height,
                                                      const unsigned char* /*rgba*/,
                                                      desktop::TextureFilter /*filter*/) override {
    return desktop::TextureHandle{++next_, width, height};
  }

 private:
  std::uint64_t next_ = 0;
};

class HeadlessWindow final : public desktop::WindowHost {
 public:
  void apply_theme(desktop::Theme theme) override { desktop::apply_theme(theme); }
  void request_repaint_after(std::chrono::milliseconds /*delay*/) override {}
};

// The stage as an installation whose setup is complete.
const Stage& installed_stage() {
  const Stage& s = stage(5);
  static const bool prepared = [&] {
    fs::create_directories(s.base + "/data");
    std::error_code ec;
    fs::create_directory_symlink(fs::path(DAX_BENCH_SOURCE_DIR) / "assets", s.base + "/assets", ec);
    std::ofstream(s.base + "/data/dax-core-gui-settings.json")
        << R"({"config_path": ")" << s.config_path
        << R"(", "setup_complete": true, "update_url": "https://127.0.0.1:9/mainnet/linux-x64/manifest.json"})";
    return true;
  }();
  (void)prepared;
  return s;
}

struct World {
  desktop::SteadyClock clock;
  desktop::ProcessEnvironment env;
  std::shared_ptr<BenchProcess> process_share;
  BenchProcess& process;
  UploadFreeTextures textures;
  HeadlessWindow window;
  desktop::JoinedThreads threads;
  desktop::Platform platform{clock,   std::shared_ptr<const dax::Clock>(std::shared_ptr<const dax::Clock>(), &system_clock()),
                             env,     process_share,
                             std::make_shared<SilentAudio>(),
                             textures, window, threads};
  explicit World(const std::string& base) : process_share(std::make_shared<BenchProcess>(base)), process(*process_share) {}
};

ImGuiContext* new_context(const desktop::ProcessHost& process) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1220.0F, 820.0F);
  io.DeltaTime = 1.0F / 60.0F;
  desktop::ui::build_app_fonts(*io.Fonts, desktop::ui::app_font_sources(process));
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  return context;
}

void one_frame(desktop::DesktopApp& app, desktop::UiState& ui_state) {
  ImGui::NewFrame();
  desktop::frame_logic(app);
  desktop::frame_ui(app, ui_state);
  ImGui::Render();
}

// A fresh process knows no validated chain: each start gets a configuration
// the library's cache has not seen, so the stored chain is replayed.
void rewrite_config_unseen(const Stage& s, int round) {
  NodeConfig config = s.config;
  config.rpc.bind = fmt::format("127.0.0.1:{}", 30000 + round);
  std::ofstream(s.config_path) << write_node_config_toml(config);
}

void BM_StartupToFirstFrame(benchmark::State& st) {
  const Stage& s = installed_stage();
  int round = 0;
  for (auto _ : st) {
    rewrite_config_unseen(s, ++round);
    const auto begin = Clock::now();
    World world(s.base);
    ImGuiContext* context = new_context(world.process);
    auto app = desktop::create_desktop_app(world.platform);
    desktop::UiState ui_state;
    one_frame(*app, ui_state);
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    desktop::stop_desktop_app(*app);
    app.reset();
    ImGui::DestroyContext(context);
  }
  // The other benchmarks read the stage's own configuration.
  std::ofstream(s.config_path) << write_node_config_toml(s.config);
}

// Frames over three seconds of real time: the periodic refresh runs on its
// own threads and its results are applied in the frames, as in the program.
void BM_SteadyFrame(benchmark::State& st) {
  const Stage& s = installed_stage();
  World world(s.base);
  ImGuiContext* context = new_context(world.process);
  auto app = desktop::create_desktop_app(world.platform);
  desktop::UiState ui_state;
  for (int i = 0; i < 10; ++i) one_frame(*app, ui_state);
  std::vector<double> micros;
  for (auto _ : st) {
    micros.clear();
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < until) {
      const auto begin = Clock::now();
      one_frame(*app, ui_state);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
  }
  std::sort(micros.begin(), micros.end());
  st.counters["frames"] = static_cast<double>(micros.size());
  st.counters["median_us"] = micros[micros.size() / 2];
  st.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  st.counters["max_us"] = micros.back();
  desktop::stop_desktop_app(*app);
  app.reset();
  ImGui::DestroyContext(context);
}

BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SteadyFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace dax::bench
