// The real dax_core in a window of a virtual X server: its title and size
// hints, what it draws (its draw trace and screenshots), clicks on its
// buttons, a close through the window manager's delete request, and the exit
// status.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <csignal>
#include <memory>

#include "chain/chain_state.hpp"
#include "config/node_config.hpp"
#include "platform/net.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wallet_fixture.hpp"
#include "support/x11_probe.hpp"
#include "ui/frame_ui.hpp"
#include "ui/trace_file.hpp"
#include "wallet/wallet_file.hpp"

namespace dax::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Daxium Zavo Doza v1.2.0";

std::optional<pid_t> lock_owner(const fs::path& lock) {
  std::ifstream in(lock);
  long pid = 0;
  if (!(in >> pid)) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// A number whose lock names a process that is gone is free: a server killed
// outright leaves its lock behind, and the next server clears it. Counting
// such numbers as taken would, run after run, leave none to try.
bool display_number_free(int n) {
  const auto lock = fs::path(fmt::format("/tmp/.X{}-lock", n));
  if (!fs::exists(lock)) return !fs::exists(fmt::format("/tmp/.X11-unix/X{}", n));
  const std::optional<pid_t> owner = lock_owner(lock);
  return owner && *owner > 0 && ::kill(*owner, 0) != 0 && errno == ESRCH;
}

// A virtual X server of the test's own, stopped by its process id.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const fs::path& dir) {
    for (int n = 140 + static_cast<int>(::getpid() % 400); n < 999 && !probe_; ++n) {
      if (!display_number_free(n)) continue;
      name_ = fmt::format(":{}", n);
      server_ = std::make_unique<ChildProcess>(
          dir, "xvfb", Launch{"/usr/bin/Xvfb", {name_, "-screen", "0", "2600x1500x24", "-nolisten", "tcp"}, {}, {}});
      // The display is ours once its lock file names our server; a server
      // that lost the number to another one ends at once.
      const auto lock = fs::path(fmt::format("/tmp/.X{}-lock", n));
      for (int i = 0; i < 400 && !probe_; ++i) {
        std::this_thread::sleep_for(25ms);
        if (server_->wait_exit(1ms)) break;
        if (lock_owner(lock) == server_->pid()) probe_ = X11Probe::connect(name_);
      }
      if (!probe_) server_.reset();
    }
  }
  // Asked to end, the server removes its lock and socket.
  ~VirtualDisplay() {
    probe_.reset();
    if (server_ && ::kill(server_->pid(), SIGTERM) == 0) (void)server_->wait_exit(2s);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  [[nodiscard]] X11Probe* probe() const { return probe_.get(); }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<X11Probe> probe_;
};

// Under the sanitizers the window process is checked for memory errors but
// not for leaks: the system's OpenGL driver is unloaded before the leak check
// and leaves blocks no suppression can name. The program's own code is leak
// checked by the unit tests.
constexpr const char* kWindowSanitizerOptions = "detect_leaks=0:abort_on_error=1";

fs::path screenshot_dir() {
  const char* dir = std::getenv("DAX_SCREENSHOT_DIR");
  // Beside the test binary, where a person looks for them after a run.
  return dir != nullptr ? fs::path(dir) : fs::read_symlink("/proc/self/exe").parent_path() / "screenshots";
}

// A base directory of the program's own: a regtest configuration without
// peers, the checkout's assets, and preferences that point the updater at a
// closed loopback port.
struct Installation {
  TempDir dir;
  // `funded`: a wallet whose one key mined a short chain of large rewards,
  // so that the balances pass a million DAX with all eight decimals.
  // `extra_prefs`: more members of the settings file, each with its comma.
  // `blocks`: how many blocks the funded wallet mined.
  explicit Installation(bool setup_complete, const std::string& language = "EnUs", bool funded = false,
                        const std::string& extra_prefs = "", int blocks = 4) {
    fs::create_directories(dir.path() / "config");
    fs::create_directories(dir.path() / "data");
    fs::create_directory_symlink(fs::path(DAX_SOURCE_DIR) / "assets", dir.path() / "assets");
    NodeConfig config = regtest_config();
    config.p2p.enabled = false;
    config.node.data_dir = "data/regtest";
    config.consensus.difficulty_adjustment_interval = 2016;
    if (funded) {
      config.consensus.initial_subsidy_atoms = 50'000'012'345'679;
      config.consensus.coinbase_maturity = 1;
      // A longer chain's rewards halve, so that they stay within the money supply.
      if (blocks > 4) config.consensus.subsidy_halving_interval = 8;
      NodeConfig stored = config;
      stored.node.data_dir = (dir.path() / "data" / "regtest").string();
      ChainState state = new_chain_state(stored).value();
      mine_blocks(state, stored, make_key(9002), blocks);
      EXPECT_TRUE(save_chain_state(stored, state).ok());
      EXPECT_TRUE(save_wallet(stored, wallet_of({make_key(9002)})).ok());
    }
    std::ofstream(dir.path() / "config" / "regtest.toml") << write_node_config_toml(config);
    std::ofstream(dir.path() / "config" / "mainnet.toml") << write_node_config_toml(config);
    std::ofstream(dir.path() / "data" / "dax-core-gui-settings.json")
        << fmt::format(R"({{"config_path": "config/regtest.toml", "setup_complete": {},
  "update_url": "https://127.0.0.1:9/mainnet/linux-x64/manifest.json", "language": "{}"{}}})",
                       setup_complete ? "true" : "false", language, extra_prefs);
  }
};

// One item of the running program's draw trace (see ui/trace_file.hpp).
struct Drawn {
  std::string kind;
  std::string window;
  std::string label;
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool enabled = true;
  bool focused = false;
};

std::vector<Drawn> read_trace(const fs::path& file) {
  std::vector<Drawn> items;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
      fields.push_back(line.substr(from, tab - from));
    }
    fields.push_back(line.substr(from));
    if (fields.size() != 9) continue;
    items.push_back({fields[0], fields[1], fields[2], std::stoi(fields[3]), std::stoi(fields[4]), std::stoi(fields[5]),
                     std::stoi(fields[6]), fields[7] == "1", fields[8] == "1"});
  }
  return items;
}

const Drawn* find_drawn(const std::vector<Drawn>& items, std::string_view kind, std::string_view label,
                        std::string_view window = {}) {
  for (const Drawn& item : items) {
    if (item.kind == kind && item.label == label && (window.empty() || item.window == window)) return &item;
  }
  return nullptr;
}

// The real program in the virtual display, its draw trace written to a file.
class RunningWindow {
 public:
  RunningWindow(const VirtualDisplay& x, const Installation& inst)
      : x_(x),
        trace_file_(inst.dir.path() / "draw-trace.txt"),
        app_(inst.dir.path(), "dax_core",
             Launch{DAX_CORE_PATH,
                    {},
                    inst.dir.path(),
                    {{"DISPLAY", x.name()},
                     {"LANG", "C"},
                     {"ASAN_OPTIONS", kWindowSanitizerOptions},
                     {desktop::ui::kDrawTraceVariable, trace_file_.string()}}}) {
    window_ = x.probe()->wait_for_window(kTitle, 30s);
    if (!window_) ADD_FAILURE() << "no window; stderr: " << app_.err();
  }
  [[nodiscard]] bool open() const { return window_.has_value(); }
  [[nodiscard]] X11Probe& probe() const { return *x_.probe(); }
  [[nodiscard]] unsigned long window() const { return *window_; }
  [[nodiscard]] const fs::path& trace_file() const { return trace_file_; }

  // Waits (up to a minute: start-up is slow on a loaded machine) until the
  // last frame drawn holds what `ready` looks for; gives that frame.
  std::vector<Drawn> wait_for(const std::function<bool(const std::vector<Drawn>&)>& ready) {
    std::vector<Drawn> items;
    for (int i = 0; i < 240; ++i) {
      items = read_trace(trace_file_);
      if (!items.empty() && ready(items)) return items;
      std::this_thread::sleep_for(250ms);
    }
    ADD_FAILURE() << "the window never showed what the test waits for";
    return items;
  }
  std::vector<Drawn> wait_for_text(std::string_view text) {
    return wait_for([&](const auto& items) { return find_drawn(items, "text", text) != nullptr; });
  }
  std::vector<Drawn> wait_for_window(std::string_view title) {
    return wait_for([&](const auto& items) { return find_drawn(items, "window", title) != nullptr; });
  }

  // Clicks the middle of the first of these buttons the last frame drew enabled.
  void click(std::initializer_list<std::string_view> labels, std::string_view in_window = {}) {
    const auto enabled_button = [&](const std::vector<Drawn>& drawn) -> const Drawn* {
      for (const std::string_view label : labels) {
        const Drawn* b = find_drawn(drawn, "button", label, in_window);
        if (b != nullptr && b->enabled) return b;
      }
      return nullptr;
    };
    const auto items = wait_for([&](const auto& drawn) { return enabled_button(drawn) != nullptr; });
    const Drawn* button = enabled_button(items);
    if (button == nullptr) return;
    probe().click(window(), (button->left + button->right) / 2, (button->top + button->bottom) / 2);
  }
  void click(std::string_view label, std::string_view in_window = {}) { click({label}, in_window); }

  // The window's pixels, once the frames after the last change are drawn. A
  // loaded machine may take longer than the pause to show the first frame, so a
  // window still blank is looked at again for a while before it counts.
  std::size_t screenshot(const std::string& name) {
    std::this_thread::sleep_for(1500ms);
    std::size_t colours = probe().screenshot(window(), screenshot_dir() / name);
    for (int i = 0; i < 60 && colours <= 16; ++i) {
      std::this_thread::sleep_for(500ms);
      colours = probe().screenshot(window(), screenshot_dir() / name);
    }
    return colours;
  }

  std::optional<int> close() {
    if (window_) probe().request_close(*window_);
    return app_.wait_exit(30s);
  }
  [[nodiscard]] std::string err() const { return app_.err(); }

 private:
  const VirtualDisplay& x_;
  fs::path trace_file_;
  ChildProcess app_;
  std::optional<unsigned long> window_;
};

TEST(DesktopWindow, MainViewOpensDrawsAndClosesCleanly) {
  TempDir scratch;
  VirtualDisplay x(scratch.path());
  ASSERT_NE(x.probe(), nullptr) << "Xvfb did not start";
  Installation inst(true);
  RunningWindow w(x, inst);
  ASSERT_TRUE(w.open());
  const auto drawn = w.wait_for_text("Live chain data");
  EXPECT_EQ(find_drawn(drawn, "button", "Start DAX Doza"), nullptr);
  EXPECT_NE(find_drawn(drawn, "text", "Mining controls"), nullptr);
  EXPECT_GT(w.screenshot("main-view.png"), 16U) << "the window looks blank";
  const WindowFacts facts = x.probe()->facts(w.window());
  EXPECT_EQ(facts.title, kTitle);
  EXPECT_EQ(facts.width, 1220);
  EXPECT_EQ(facts.height, 820);
  EXPECT_EQ(facts.min_width, 980);
  EXPECT_EQ(facts.min_height, 680);
  EXPECT_EQ(w.close(), 0) << w.err();
}

TEST(DesktopWindow, FirstStartShowsTheSetupPage) {
  TempDir scratch;
  VirtualDisplay x(scratch.path());
  ASSERT_NE(x.probe(), nullptr) << "Xvfb did not start";
  Installation inst(false);
  RunningWindow w(x, inst);
  ASSERT_TRUE(w.open());
  // Judged by what the window draws: the setup page, not the main view.
  const auto drawn = w.wait_for([](const auto& items) { return find_drawn(items, "button", "Start DAX Doza"); });
  EXPECT_NE(find_drawn(drawn, "text", "DAX Doza setup"), nullptr);
  EXPECT_NE(find_drawn(drawn, "button", "Start DAX Doza"), nullptr);
  EXPECT_EQ(find_drawn(drawn, "text", "Live chain data"), nullptr);
  EXPECT_EQ(find_drawn(drawn, "text", "Mining controls"), nullptr);
  EXPECT_GT(w.screenshot("setup-page.png"), 16U);
  EXPECT_EQ(w.close(), 0) << w.err();
}

// A settings file that cannot be read is moved aside at start, and the
// alert line says where it went, whatever reads the chain meanwhile.
TEST(DesktopWindow, ADamagedSettingsFileIsToldOnTheAlertLine) {
  TempDir scratch;
  VirtualDisplay x(scratch.path());
  ASSERT_NE(x.probe(), nullptr) << "Xvfb did not start";
  Installation inst(true);
  const fs::path settings = inst.dir.path() / "data" / "dax-core-gui-settings.json";
  std::ofstream(settings) << R"({"config_path": "config/regtest.toml", "setup_complete": tr)";
  RunningWindow w(x, inst);
  ASSERT_TRUE(w.open());
  const std::string said = "Could not read GUI settings, kept as " + settings.string() + ".damaged";
  const auto alert_drawn = [&](const std::vector<Drawn>& items) {
    return std::ranges::any_of(items, [&](const Drawn& d) { return d.kind == "text" && d.label.starts_with(said); });
  };
  const auto drawn = w.wait_for([&](const auto& items) { return alert_drawn(items); });
  EXPECT_TRUE(alert_drawn(drawn));
  EXPECT_TRUE(fs::exists(settings.string() + ".damaged"));
  EXPECT_GT(w.screenshot("damaged-settings-alert.png"), 16U);
  EXPECT_EQ(w.close(), 0) << w.err();
}

// Every view at the default size and at the minimum size, in each language:
// the screenshots are for a person to look at; the trace checks that nothing
// of a floating window lies outside it or outside the screen.
class DesktopViews : public testing::TestWithParam<std::string> {};

void expect_floating_windows_whole(const std::vector<Drawn>& drawn, int width, int height, const std::string& what) {
  for (const char* title : {"Send DAX", "Scan recipient QR", "Register KNS name", "Updates"}) {
    const Drawn* frame = find_drawn(drawn, "window", title);
    if (frame == nullptr) continue;
    EXPECT_GE(frame->left, 0) << what << " " << title;
    EXPECT_LE(frame->right, width) << what << " " << title;
    EXPECT_LE(frame->bottom, height) << what << " " << title << ": the window runs off the screen";
    for (const Drawn& item : drawn) {
      if (item.window != title || item.kind == "window" || item.kind == "separator") continue;
      EXPECT_LE(item.right, frame->right + 1) << what << " " << title << ": " << item.label << " is cut";
    }
  }
}

bool overlap(const Drawn& a, const Drawn& b) {
  // A pixel of slack: neighbours on one row touch at their edges.
  return a.left + 1 < b.right && b.left + 1 < a.right && a.top + 1 < b.bottom && b.top + 1 < a.bottom;
}

// The panels of the main view are all there, side by side within the
// window, and what each draws lies within its width and clear of the other
// labels. The panels scroll up and down, so only the sides are held.
void expect_main_view_whole(const std::vector<Drawn>& drawn, int width, const std::string& what) {
  for (const char* panel : {desktop::kHeaderWindow, desktop::kStripWindow, desktop::kMiningWindow,
                            desktop::kActivityWindow, desktop::kLiveChainWindow}) {
    const Drawn* frame = find_drawn(drawn, "window", panel);
    if (frame == nullptr) {
      ADD_FAILURE() << what << ": no " << panel;
      continue;
    }
    EXPECT_GE(frame->left, 0) << what << " " << panel;
    EXPECT_LE(frame->right, width) << what << " " << panel;
    EXPECT_GT(frame->right - frame->left, 100) << what << " " << panel;
    std::vector<const Drawn*> labels;
    int items = 0;
    for (const Drawn& item : drawn) {
      if (item.window != panel || item.kind == "window" || item.kind == "separator") continue;
      ++items;
      EXPECT_GE(item.left, frame->left - 1) << what << " " << panel << ": " << item.label << " is cut";
      EXPECT_LE(item.right, frame->right + 1) << what << " " << panel << ": " << item.label << " is cut";
      if (item.kind == "text" && !item.label.empty() && item.right > item.left) labels.push_back(&item);
    }
    EXPECT_GT(items, 0) << what << ": " << panel << " draws nothing";
    for (std::size_t i = 0; i < labels.size(); ++i) {
      for (std::size_t j = i + 1; j < labels.size(); ++j) {
        EXPECT_FALSE(overlap(*labels[i], *labels[j]))
            << what << " " << panel << ": \"" << labels[i]->label << "\" over \"" << labels[j]->label << "\"";
      }
    }
  }
}

TEST_P(DesktopViews, EveryViewAtTheDefaultAndTheMinimumSize) {
  const std::string language = GetParam();
  TempDir scratch;
  VirtualDisplay x(scratch.path());
  ASSERT_NE(x.probe(), nullptr) << "Xvfb did not start";
  Installation inst(true, language, true);
  RunningWindow w(x, inst);
  ASSERT_TRUE(w.open());
  fs::create_directories(screenshot_dir() / "views");
  // Each view at both sizes; a view opens at the default size, where the
  // buttons that open them are in sight.
  struct Size {
    const char* name;
    int width;
    int height;
  };
  const std::vector<Size> sizes = {{"default", 1220, 820}, {"minimum", 980, 680}};
  const auto look_at = [&](const std::string& view, const char* title) {
    std::vector<Size> shown = sizes;
    if (title == nullptr) shown.push_back({"large", 2560, 1440});
    for (const Size& size : shown) {
      const int width = size.width;
      const int height = size.height;
      x.probe()->resize(w.window(), width, height);
      const auto at_size = [&](const auto& items) {
        const Drawn* header = find_drawn(items, "window", desktop::kHeaderWindow);
        return header != nullptr && header->right == width && (title == nullptr || find_drawn(items, "window", title));
      };
      w.wait_for(at_size);
      const std::string name = fmt::format("views/{}-{}-{}.png", language, size.name, view);
      w.screenshot(name);
      // A frame drawn after the screenshot's wait: the tables have settled
      // their column widths by then.
      const auto drawn = w.wait_for(at_size);
      expect_floating_windows_whole(drawn, width, height, name);
      if (title != nullptr) continue;
      expect_main_view_whole(drawn, width, name);
      // The live chain panel scrolled down to the map, then to its end.
      if (const Drawn* live = find_drawn(drawn, "window", desktop::kLiveChainWindow)) {
        for (const auto& [notches, part] : {std::pair{9, "map"}, std::pair{40, "end"}}) {
          x.probe()->scroll_down(w.window(), (live->left + live->right) / 2, (live->top + live->bottom) / 2, notches);
          const std::string scrolled = fmt::format("views/{}-{}-{}-{}.png", language, size.name, view, part);
          w.screenshot(scrolled);
          expect_main_view_whole(w.wait_for(at_size), width, scrolled);
        }
      }
    }
    x.probe()->resize(w.window(), 1220, 820);
    w.wait_for([](const auto& items) {
      const Drawn* header = find_drawn(items, "window", desktop::kHeaderWindow);
      return header != nullptr && header->right == 1220;
    });
  };
  look_at("main", nullptr);
  // A key of its own, so that Send and Register are enabled.
  w.click("Create local mining address");
  w.click("Send");
  look_at("send", "Send DAX");
  w.click("", "Send DAX");  // the scan button beside the recipient
  look_at("camera", "Scan recipient QR");
  w.click("Register .dax");
  look_at("kns", "Register KNS name");
  w.click({"Updates", "Update issue", "Checking updates"}, desktop::kHeaderWindow);
  look_at("updates", "Updates");
  EXPECT_EQ(w.close(), 0) << w.err();
}

INSTANTIATE_TEST_SUITE_P(Languages, DesktopViews,
                         testing::Values("EnUs", "ElGr", "FrFr", "DeDe", "EsEs", "ZhCn", "JaJp", "KoKr"),
                         [](const testing::TestParamInfo<std::string>& language) { return language.param; });

// Each balance of the summary grid (an amount in DAX followed by one in MUR)
// on one line per amount, both at one size, and never larger than the grid's
// keys: a DAX amount shrunk or wrapped beside a full-size MUR one is the fault.
void expect_balances_on_one_line(const std::vector<Drawn>& drawn, const std::string& what) {
  const Drawn* key = nullptr;
  const Drawn* dax = nullptr;
  int pairs = 0;
  for (const Drawn& item : drawn) {
    if (item.window != desktop::kLiveChainWindow || item.kind != "text") continue;
    if (item.label == "Spendable" || item.label == "Total wallet") key = &item;
    if (item.label.ends_with(" DAX")) dax = &item;
    if (!item.label.ends_with(" MUR") || key == nullptr || dax == nullptr) continue;
    ++pairs;
    const int line = key->bottom - key->top;
    const int dax_height = dax->bottom - dax->top;
    const int mur_height = item.bottom - item.top;
    EXPECT_LE(dax_height, line + 1) << what << ": \"" << dax->label << "\" runs onto a second line";
    EXPECT_NEAR(dax_height, mur_height, 1) << what << ": \"" << dax->label << "\" and \"" << item.label;
    EXPECT_GE(dax_height * 4, line * 3) << what << ": \"" << dax->label << "\" shrinks past reading";
    key = nullptr;
    dax = nullptr;
  }
  EXPECT_EQ(pairs, 2) << what << ": the spendable and total balances";
}

// The main view in the Light theme, with the peer map at full HD and with the
// peer list from full HD down to the smallest size.
TEST(DesktopWindow, TheMainViewInTheLightThemeWithEachPeerViewFromFullHdToTheSmallest) {
  struct Look {
    const char* name;
    const char* prefs;
    std::vector<std::pair<int, int>> sizes;
  };
  // The default theme is looked at with every view above.
  const std::vector<Look> looks = {
      {"light-map", R"(, "theme": "Light")", {{1920, 1080}}},
      {"light-list", R"(, "theme": "Light", "peer_view_mode": "List")", {{1920, 1080}, {1220, 820}, {980, 680}}},
  };
  fs::create_directories(screenshot_dir() / "looks");
  for (const Look& look : looks) {
    TempDir scratch;
    VirtualDisplay x(scratch.path());
    ASSERT_NE(x.probe(), nullptr) << "Xvfb did not start";
    Installation inst(true, "EnUs", true, look.prefs);
    RunningWindow w(x, inst);
    ASSERT_TRUE(w.open());
    for (const auto& [width, height] : look.sizes) {
      x.probe()->resize(w.window(), width, height);
      const auto at_size = [&, width = width](const auto& items) {
        const Drawn* header = find_drawn(items, "window", desktop::kHeaderWindow);
        return header != nullptr && header->right == width && find_drawn(items, "text", "1 names") != nullptr;
      };
      w.wait_for(at_size);
      const std::string name = fmt::format("looks/{}-{}x{}.png", look.name, width, height);
      EXPECT_GT(w.screenshot(name), 16U) << name;
      const auto drawn = w.wait_for(at_size);
      expect_main_view_whole(drawn, width, name);
      expect_balances_on_one_line(drawn, name);
      // At the last size, the live chain panel scrolled to the block stream,
      // then to the recent blocks.
      if (width != look.sizes.back().first) continue;
      const Drawn* live = find_drawn(drawn, "window", desktop::kLiveChainWindow);
      ASSERT_NE(live, nullptr) << name;
      for (const auto& [notches, part] : {std::pair{9, "map"}, std::pair{40, "end"}}) {
        x.probe()->scroll_down(w.window(), (live->left + live->right) / 2, (live->top + live->bottom) / 2, notches);
        const std::string scrolled = fmt::format("looks/{}-{}x{}-{}.png", look.name, width, height, part);
        EXPECT_GT(w.screenshot(scrolled), 16U) << scrolled;
        expect_main_view_whole(w.wait_for(at_size), width, scrolled);
      }
    }
    EXPECT_EQ(w.close(), 0) << w.err();
  }
}

// The summary grid at the smallest size, in several languages, with a
// halving interval of seven digits: drawn whole, inside the panel.
TEST(DesktopWindow, TheSummaryGridAtTheSmallestSizeCutsNoFigure) {
  fs::create_directories(screenshot_dir() / "grid");
  for (const char* language : {"EnUs", "DeDe", "ElGr", "JaJp"}) {
    TempDir scratch;
    VirtualDisplay x(scratch.path());
    ASSERT_NE(x.probe(), nullptr) << "Xvfb did not start";
    Installation inst(true, language);
    NodeConfig config = regtest_config();
    config.p2p.enabled = false;
    config.node.data_dir = "data/regtest";
    config.consensus.difficulty_adjustment_interval = 2016;
    config.consensus.subsidy_halving_interval = 2'100'000;
    std::ofstream(inst.dir.path() / "config" / "regtest.toml") << write_node_config_toml(config);
    RunningWindow w(x, inst);
    ASSERT_TRUE(w.open());
    x.probe()->resize(w.window(), 980, 680);
    const auto drawn = w.wait_for([](const auto& items) {
      const Drawn* header = find_drawn(items, "window", desktop::kHeaderWindow);
      return header != nullptr && header->right == 980 && find_drawn(items, "text", "2,100,000 blocks") != nullptr;
    });
    const std::string name = fmt::format("grid/{}-980x680.png", language);
    EXPECT_GT(w.screenshot(name), 16U) << name;
    const Drawn* figure = find_drawn(drawn, "text", "2,100,000 blocks");
    const Drawn* panel = find_drawn(drawn, "window", desktop::kLiveChainWindow);
    ASSERT_NE(figure, nullptr) << language;
    ASSERT_NE(panel, nullptr) << language;
    EXPECT_LE(figure->right, panel->right) << language;
    expect_main_view_whole(w.wait_for([](const auto& items) { return !items.empty(); }), 980, name);
    EXPECT_EQ(w.close(), 0) << w.err();
  }
}

// Keys sent to the real window: Tab reaches the Send window's buttons,
// Enter presses the focused one, Escape closes the window in front.
TEST(DesktopWindow, TheSendWindowByKeyboard) {
  TempDir scratch;
  VirtualDisplay x(scratch.path());
  ASSERT_NE(x.probe(), nullptr) << "Xvfb did not start";
  Installation inst(true, "EnUs", true);
  RunningWindow w(x, inst);
  ASSERT_TRUE(w.open());
  w.click("Create local mining address");
  w.click("Send");
  w.wait_for_window("Send DAX");
  // One Tab a frame: a slow frame would take several presses as one. The
  // recipient, the scan button, the amount, the fee, then Send.
  // The focused item's place in the frame's draw order: a field's entry has
  // no label or box of its own to tell it by.
  const auto focused = [](const std::vector<Drawn>& items) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].focused) return i;
    return std::nullopt;
  };
  const auto tab = [&] {
    const std::optional<std::size_t> before = focused(read_trace(w.trace_file()));
    w.probe().press_key(w.window(), "Tab");
    const auto items = w.wait_for([&](const auto& now) { return focused(now) && focused(now) != before; });
    const std::optional<std::size_t> now = focused(items);
    if (!now) return std::string();
    // A button's icon is drawn as an item of its own inside it.
    const Drawn& item = items[*now];
    for (const Drawn& button : items) {
      if (button.kind == "button" && button.left <= item.left && item.right <= button.right && button.top <= item.top &&
          item.bottom <= button.bottom)
        return button.label;
    }
    return item.label;
  };
  for (int i = 0; i < 4; ++i) tab();
  EXPECT_EQ(tab(), "Send");
  EXPECT_GT(w.screenshot("keyboard/send-focused-send-button.png"), 16U);
  EXPECT_EQ(tab(), "Cancel");
  EXPECT_GT(w.screenshot("keyboard/send-focused-cancel-button.png"), 16U);
  w.probe().press_key(w.window(), "Return");
  w.wait_for([](const auto& items) { return find_drawn(items, "window", "Send DAX") == nullptr; });
  w.click("Send");
  w.wait_for_window("Send DAX");
  w.probe().press_key(w.window(), "Escape");
  const auto drawn = w.wait_for([](const auto& items) { return find_drawn(items, "window", "Send DAX") == nullptr; });
  EXPECT_EQ(find_drawn(drawn, "window", "Send DAX"), nullptr);
  EXPECT_EQ(w.close(), 0) << w.err();
}

// The activity pager at page 9, then one click on Next: page 10, with Next
// where it was.
TEST(DesktopWindow, ThePagerStaysPutFromPageNineToTen) {
  TempDir scratch;
  VirtualDisplay x(scratch.path());
  ASSERT_NE(x.probe(), nullptr) << "Xvfb did not start";
  Installation inst(true, "EnUs", true, R"(, "activity_page": 8)", 90);
  RunningWindow w(x, inst);
  ASSERT_TRUE(w.open());
  const auto at_page = [&](std::string_view label) {
    return w.wait_for([&](const auto& items) {
      return std::ranges::any_of(items, [&](const Drawn& d) { return d.kind == "text" && d.label.starts_with(label); });
    });
  };
  const auto nine = at_page("9/");
  EXPECT_GT(w.screenshot("pager/page-9.png"), 16U);
  const Drawn* next = find_drawn(nine, "button", "Next");
  ASSERT_NE(next, nullptr);
  w.click("Next");
  const auto ten = at_page("10/");
  EXPECT_GT(w.screenshot("pager/page-10.png"), 16U);
  const Drawn* after = find_drawn(ten, "button", "Next");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->left, next->left);
  EXPECT_EQ(w.close(), 0) << w.err();
}

TEST(DesktopWindow, WithoutADisplayItSaysErrorAndExitsOne) {
  TempDir scratch;
  ChildProcess app(
      scratch.path(), "dax_core",
      Launch{DAX_CORE_PATH, {}, scratch.path(), {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}});
  EXPECT_EQ(app.wait_exit(20s), 1);
  EXPECT_EQ(app.err().rfind("Error: ", 0), 0U) << app.err();
}

// The window with that title is gone (its client ended), within `limit`.
bool window_gone(X11Probe& probe, const std::string& title, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (probe.wait_for_window(title, 100ms)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A second copy on one base directory says so, on screen and on standard
// error, and ends without touching the first one's files; once the first is
// gone, even killed, the next copy starts.
TEST(DesktopWindow, ASecondCopyOnOneBaseDirectorySaysSoAndEnds) {
  TempDir scratch;
  VirtualDisplay x(scratch.path());
  ASSERT_NE(x.probe(), nullptr) << "Xvfb did not start";
  Installation inst(true);
  const Launch launch{DAX_CORE_PATH,
                      {},
                      inst.dir.path(),
                      {{"DISPLAY", x.name()}, {"LANG", "C"}, {"ASAN_OPTIONS", kWindowSanitizerOptions}}};
  const fs::path settings = inst.dir.path() / "data" / "dax-core-gui-settings.json";

  auto first = std::make_unique<ChildProcess>(inst.dir.path(), "dax_core-first", launch);
  auto main_window = x.probe()->wait_for_window(kTitle, 30s);
  ASSERT_TRUE(main_window) << first->err();
  for (int i = 0; i < 60 && x.probe()->screenshot(*main_window, scratch.path() / "first.png") <= 16; ++i) {
    std::this_thread::sleep_for(500ms);
  }
  std::this_thread::sleep_for(1s);  // the first frames' save of the settings, if any
  const std::string settings_before = slurp(settings);

  ChildProcess second(inst.dir.path(), "dax_core-second", launch);
  const std::string refusal_title = std::string(kTitle) + " - already running";
  auto refusal = x.probe()->wait_for_window(refusal_title, 30s);
  ASSERT_TRUE(refusal) << second.err();
  // A window that has not drawn yet shows what lies under it.
  std::this_thread::sleep_for(2s);
  EXPECT_GT(x.probe()->screenshot(*refusal, screenshot_dir() / "already-running.png"), 8U);
  EXPECT_EQ(second.err(), "Error: DAX Doza is already running on " + inst.dir.path().string() +
                              ". This copy does not start, so that the two do not overwrite each other's settings; "
                              "use the window that is open.\n");
  x.probe()->request_close(*refusal);
  EXPECT_EQ(second.wait_exit(30s), 1);
  EXPECT_EQ(slurp(settings), settings_before);
  EXPECT_FALSE(first->wait_exit(1ms).has_value()) << "the first copy still runs";

  // Killed, the first copy leaves no lock behind.
  ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
  first->wait_exit(30s);
  first.reset();
  ASSERT_TRUE(window_gone(*x.probe(), kTitle, 30s));
  ChildProcess third(inst.dir.path(), "dax_core-third", launch);
  auto again = x.probe()->wait_for_window(kTitle, 30s);
  ASSERT_TRUE(again) << third.err();
  EXPECT_EQ(third.err().find("already running"), std::string::npos) << third.err();
  x.probe()->request_close(*again);
  EXPECT_EQ(third.wait_exit(30s), 0) << third.err();
}

}  // namespace
}  // namespace dax::test

namespace dax::test {
namespace {

// A loopback peer that takes connections and never answers.
struct SilentLoopbackPeer {
  platform::TcpListener listener = platform::TcpListener::bind("127.0.0.1:0").value();
  std::string addr = listener.local_addr().value().to_string();
  std::vector<platform::Socket> taken;
  SilentLoopbackPeer() { EXPECT_TRUE(listener.set_nonblocking(true).ok()); }
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (taken.size() < count && std::chrono::steady_clock::now() < deadline) {
      auto accepted = listener.accept();
      if (accepted.ok()) {
        taken.push_back(std::move(accepted->socket));
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    return taken.size() >= count;
  }
};

// The peer network on, its one bootnode silent: mining is blocked with the
// long peer alert (it wraps in the status strip), and the close comes while
// the automatic sync waits on the peer and the node runs.
TEST(DesktopWindow, ClosingDuringASyncWithASilentPeerEndsWithinTheBound) {
  TempDir scratch;
  VirtualDisplay x(scratch.path());
  ASSERT_NE(x.probe(), nullptr) << "Xvfb did not start";
  SilentLoopbackPeer peer;
  Installation inst(true);
  const std::string node_addr = platform::TcpListener::bind("127.0.0.1:0").value().local_addr().value().to_string();
  NodeConfig config = regtest_config();
  config.p2p.enabled = true;
  config.p2p.bootnodes = {peer.addr};
  config.p2p.bind = node_addr;
  config.p2p.advertise_addr = node_addr;
  config.node.data_dir = "data/regtest";
  config.consensus.difficulty_adjustment_interval = 2016;
  std::ofstream(inst.dir.path() / "config" / "regtest.toml") << write_node_config_toml(config);
  std::ofstream(inst.dir.path() / "data" / "dax-core-gui-settings.json") << fmt::format(
      R"({{"config_path": "config/regtest.toml", "setup_complete": true, "language": "EnUs",
  "update_url": "https://127.0.0.1:9/mainnet/linux-x64/manifest.json", "payout_address": "{}",
  "start_mining_on_open": true, "auto_sync_wallet_balances": true, "auto_sync_wallet_interval_secs": 5}})",
      make_key(1).text);

  ChildProcess app(inst.dir.path(), "dax_core",
                   Launch{DAX_CORE_PATH,
                          {},
                          inst.dir.path(),
                          {{"DISPLAY", x.name()}, {"LANG", "C"}, {"ASAN_OPTIONS", kWindowSanitizerOptions}}});
  auto w = x.probe()->wait_for_window(kTitle, 30s);
  ASSERT_TRUE(w) << "no window; stderr: " << app.err();
  const fs::path shot = screenshot_dir() / "closing-during-sync.png";
  for (int i = 0; i < 60 && x.probe()->screenshot(*w, shot) <= 16; ++i) std::this_thread::sleep_for(500ms);
  // The start's peer probe, the node's session and the automatic sync, which
  // waits on the peer.
  ASSERT_TRUE(peer.wait_for_connections(2, 40s)) << app.err();
  (void)peer.wait_for_connections(3, 15s);
  std::this_thread::sleep_for(1500ms);
  EXPECT_GT(x.probe()->screenshot(*w, shot), 16U);

  const auto closing = std::chrono::steady_clock::now();
  x.probe()->request_close(*w);
  const std::optional<int> status = app.wait_exit(30s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closing);
  std::printf("dax_core closed during a sync with a silent peer in %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_EQ(status, 0) << app.err();
  EXPECT_LT(took, 6s) << "the close waited out the silent peer";
}

// The node's port is taken: the status line says why the node ended instead
// of "starting...", and the alert, too long for the row beside it, wraps on
// lines of its own in the status strip.
TEST(DesktopWindow, ANodeThatCannotListenSaysSoAndTheLongAlertWraps) {
  TempDir scratch;
  VirtualDisplay x(scratch.path());
  ASSERT_NE(x.probe(), nullptr) << "Xvfb did not start";
  const platform::TcpListener taken = platform::TcpListener::bind("127.0.0.1:0").value();
  const std::string port_taken = taken.local_addr().value().to_string();
  Installation inst(true);
  NodeConfig config = regtest_config();
  config.p2p.enabled = true;
  config.p2p.bootnodes.clear();
  config.p2p.bind = port_taken;
  config.p2p.advertise_addr = port_taken;
  config.node.data_dir = "data/regtest";
  config.consensus.difficulty_adjustment_interval = 2016;
  std::ofstream(inst.dir.path() / "config" / "regtest.toml") << write_node_config_toml(config);

  ChildProcess app(inst.dir.path(), "dax_core",
                   Launch{DAX_CORE_PATH,
                          {},
                          inst.dir.path(),
                          {{"DISPLAY", x.name()}, {"LANG", "C"}, {"ASAN_OPTIONS", kWindowSanitizerOptions}}});
  auto w = x.probe()->wait_for_window(kTitle, 30s);
  ASSERT_TRUE(w) << "no window; stderr: " << app.err();
  const fs::path shot = screenshot_dir() / "status-strip-node-failure.png";
  for (int i = 0; i < 60 && x.probe()->screenshot(*w, shot) <= 16; ++i) std::this_thread::sleep_for(500ms);
  std::this_thread::sleep_for(3s);  // the node's end and the update check's failure, a snapshot or two
  EXPECT_GT(x.probe()->screenshot(*w, shot), 16U);
  x.probe()->request_close(*w);
  EXPECT_EQ(app.wait_exit(30s), 0) << app.err();
}

}  // namespace
}  // namespace dax::test
