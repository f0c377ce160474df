// The window thread's costs on the 2,000-block benchmark chain, peers off:
// start-up to the first drawn frame (preferences, pictures, the first
// snapshot, the font atlas, one frame), and one frame_logic + frame_ui in
// steady state on a headless ImGui context (median and 99th percentile).
// Then every frame of a whole payment on the generator's chain of
// DAX_DESKTOP_BENCH_BLOCKS blocks (default 2,000; 16,000 is the heavy one,
// kept in DAX_SYNC_BENCH_DIR once made): start-up to the first balance, the
// recipient typed key by key, Send, a block that confirms it, and three
// seconds of mining started from the panel (longest frame, 99th percentile).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/frame_logic.hpp"
#include "app/mining_run.hpp"
#include "app/shutdown.hpp"
#include "app/startup.hpp"
#include "bench_config.hpp"
#include "chain/pow_search.hpp"
#include "consensus/block_template.hpp"
#include "consensus/validation.hpp"
#include "core/linux_platform.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "desktop_stage.hpp"
#include "jobs/send_form.hpp"
#include "store/chain_store.hpp"
#include "ui/fonts.hpp"
#include "ui/frame_ui.hpp"
#include "ui/style.hpp"
#include "util/bytes.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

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
  desktop::Platform platform{clock,
                             std::shared_ptr<const dax::Clock>(std::shared_ptr<const dax::Clock>(), &system_clock()),
                             env,
                             process_share,
                             std::make_shared<SilentAudio>(),
                             textures,
                             window,
                             threads};
  explicit World(const std::string& base)
      : process_share(std::make_shared<BenchProcess>(base)), process(*process_share) {}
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

std::size_t payment_chain_blocks() {
  const char* blocks = std::getenv("DAX_DESKTOP_BENCH_BLOCKS");
  return blocks ? static_cast<std::size_t>(std::atoll(blocks)) : 2000;
}

std::string bench_address(const NodeConfig& config, std::size_t i) {
  const SecretKey secret = sha256(as_bytes("bench key " + std::to_string(i)));
  return fmt_address(address_from_public_key(config.network.address_prefix, *public_key_from_secret(secret)));
}

// An installation of its own over the generator's chain of `blocks` blocks,
// with the wallet of the generator's first key.
Stage payment_stage(std::size_t blocks) {
  Stage out;
  out.base = (fs::temp_directory_path() / fmt::format("dax-bench-desktop-pay-{}", blocks)).string();
  fs::remove_all(out.base);
  fs::create_directories(out.base + "/config");
  fs::create_directories(out.base + "/data");
  out.config = bench_config();
  out.config.node.data_dir = out.base + "/data/chain";
  out.config_path = out.base + "/config/bench.toml";
  std::ofstream(out.config_path) << write_node_config_toml(out.config);
  {
    const ChainState chain = cached_chain(bench_config(), blocks, bench_scratch_dir());
    if (!save_chain_state(out.config, chain).ok()) std::abort();
  }
  const SecretKey secret = sha256(as_bytes("bench key 0"));
  const CompressedPublicKey pub = *public_key_from_secret(secret);
  WalletFile wallet;
  wallet.version = 1;
  wallet.network = out.config.network.name;
  wallet.keys.push_back(WalletKey{bench_address(out.config, 0), hex_encode(pub), hex_encode(secret), "bench", 0});
  wallet.default_index = 0;
  if (!save_wallet(out.config, wallet).ok()) std::abort();
  out.payout = wallet.keys.front().address;
  std::error_code ec;
  fs::create_directory_symlink(fs::path(DAX_BENCH_SOURCE_DIR) / "assets", out.base + "/assets", ec);
  std::ofstream(out.base + "/data/dax-core-gui-settings.json")
      << R"({"config_path": ")" << out.config_path << R"(", "payout_address": ")" << out.payout
      << R"(", "setup_complete": true, "update_url": "https://127.0.0.1:9/mainnet/linux-x64/manifest.json"})";
  return out;
}

// What another miner would do with the pooled payment: a block holding it,
// connected and saved.
void mine_pool_into_block(const NodeConfig& config, const std::string& payee) {
  auto hold = hold_chain_file(config);
  if (!hold.ok()) std::abort();
  ChainState state = load_chain_state(hold.value(), config).value();
  Block block = build_block_template(state, config, decode_address(payee).value(), 0).value();
  const NonceSearch search = NonceSearch::prepare(block.header).value();
  block.header.nonce = search.find(0, kNonceSpace).value();
  if (!connect_block(state, std::move(block), config).ok()) std::abort();
  if (!save_chain_state(hold.value(), config, state).ok()) std::abort();
}

struct FrameTimes {
  std::vector<double> millis;
  double worst_in(std::size_t from) const {
    double worst = 0;
    for (std::size_t i = from; i < millis.size(); ++i) worst = std::max(worst, millis[i]);
    return worst;
  }
};

void BM_FramesThroughAPayment(benchmark::State& st) {
  const std::size_t blocks = payment_chain_blocks();
  const Stage s = payment_stage(blocks);
  const std::string recipient = bench_address(s.config, 3);
  FrameTimes times;
  double first_balance_s = 0;
  double worst_startup = 0;
  double worst_typing = 0;
  double worst_sending = 0;
  double worst_mining = 0;
  for (auto _ : st) {
    World world(s.base);
    ImGuiContext* context = new_context(world.process);
    const auto begin = Clock::now();
    const auto frame = [&](desktop::DesktopApp& app, desktop::UiState& ui_state) {
      const auto start = Clock::now();
      one_frame(app, ui_state);
      times.millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    };
    const auto start = Clock::now();
    auto app = desktop::create_desktop_app(world.platform);
    times.millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    desktop::UiState ui_state;
    while (app->snapshot.tip_height == 0 && Clock::now() - begin < std::chrono::minutes(5)) frame(*app, ui_state);
    first_balance_s = std::chrono::duration<double>(Clock::now() - begin).count();
    worst_startup = times.worst_in(0);

    // The recipient typed at a key per frame.
    std::size_t mark = times.millis.size();
    desktop::open_send_window(*app);
    app->send.amount = "1";
    for (std::size_t i = 1; i <= recipient.size(); ++i) {
      app->send.recipient = recipient.substr(0, i);
      frame(*app, ui_state);
    }
    for (int i = 0; i < 30; ++i) frame(*app, ui_state);
    worst_typing = times.worst_in(mark);

    // Send, a block that confirms it, and the window following it through.
    mark = times.millis.size();
    desktop::submit_send_form(*app);
    const auto sending = Clock::now();
    while (app->send.state == desktop::SendState::Submitting && Clock::now() - sending < std::chrono::minutes(5))
      frame(*app, ui_state);
    if (app->send.state != desktop::SendState::Pending) {
      st.SkipWithError(("the payment was not made: " + app->send.message).c_str());
      break;
    }
    std::thread miner([&] { mine_pool_into_block(s.config, s.payout); });
    while (app->send.state == desktop::SendState::Pending && Clock::now() - sending < std::chrono::minutes(10))
      frame(*app, ui_state);
    miner.join();
    worst_sending = times.worst_in(mark);

    // Mining started from the panel.
    mark = times.millis.size();
    desktop::start_mining(*app);
    const auto mining = Clock::now();
    while (Clock::now() - mining < std::chrono::seconds(3)) frame(*app, ui_state);
    worst_mining = times.worst_in(mark);
    desktop::stop_desktop_app(*app);
    app.reset();
    ImGui::DestroyContext(context);
  }
  std::vector<double> sorted = times.millis;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.empty()) return;
  st.counters["blocks"] = static_cast<double>(blocks);
  st.counters["frames"] = static_cast<double>(sorted.size());
  st.counters["first_balance_s"] = first_balance_s;
  st.counters["p99_ms"] = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
  st.counters["max_startup_ms"] = worst_startup;
  st.counters["max_typing_ms"] = worst_typing;
  st.counters["max_sending_ms"] = worst_sending;
  st.counters["max_mining_ms"] = worst_mining;
}

BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SteadyFrame)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FramesThroughAPayment)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace dax::bench
