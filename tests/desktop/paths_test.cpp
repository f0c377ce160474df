/*
 * Checks how the app picks its base directory, finds files and its configuration, and reads the
 * `--config` option. The file tests build a small directory tree and point a fake process at it,
 * so results do not depend on where the tests run. They change that tree step by step, and each
 * expectation relies on the files created or removed before it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/node_config.hpp"
#include "core/paths.hpp"
#include "support/chain_fixture.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace dax::desktop {
namespace {

namespace fs = std::filesystem;
using test::FakeProcess;
using test::TempDir;

// A working directory and an executable directory, both empty, under one temporary root. `root`
// must stay the first member, because the paths after it are initialized from it.
struct Layout {
  TempDir root;
  fs::path cwd = root.path() / "cwd";
  fs::path exe_dir = root.path() / "opt" / "dax" / "bin";
  FakeProcess process;
  Layout() {
    fs::create_directories(cwd);
    fs::create_directories(exe_dir);
    process.cwd = cwd.string();
    process.exe = (exe_dir / "dax_core").string();
  }
};

// The empty working directory loses to the executable's directory. The manifest is removed before
// `config` is created, so each marker is shown to be enough alone.
TEST(AppBaseDir, CurrentDirectoryWithConfigOrManifestElseExecutableDirectory) {
  Layout l;
  EXPECT_EQ(app_base_dir(l.process), l.exe_dir.string());
  EXPECT_EQ(resolve_app_path(l.process, "data/dax-core-gui-settings.json"),
            (l.exe_dir / "data/dax-core-gui-settings.json").string());
  std::ofstream(l.cwd / "CMakeLists.txt") << "project(x)";
  EXPECT_EQ(app_base_dir(l.process), l.cwd.string());
  fs::remove(l.cwd / "CMakeLists.txt");
  fs::create_directory(l.cwd / "config");
  EXPECT_EQ(app_base_dir(l.process), l.cwd.string());
  // An absolute path is returned unchanged, whatever the base directory is.
  EXPECT_EQ(resolve_app_path(l.process, "/abs/file"), "/abs/file");
}

TEST(AppBaseDir, UnknownDirectoriesFallBackToDot) {
  FakeProcess process;
  EXPECT_EQ(app_base_dir(process), ".");
  // A bare file name has an empty parent path, which must count as unknown and not become an empty
  // base directory.
  process.exe = "dax_core";  // no parent directory
  EXPECT_EQ(app_base_dir(process), ".");
}

// The executable is in `opt/dax/bin`, so two levels up is `opt`. The file is placed at the far end
// of the search first, then at a nearer place that must win.
TEST(LocateAppFile, SearchOrderEndsTwoLevelsAboveTheExecutable) {
  Layout l;
  const fs::path two_up = l.exe_dir.parent_path().parent_path();
  fs::create_directories(two_up / "config");
  std::ofstream(two_up / "config" / "preset.toml") << "x";
  EXPECT_EQ(locate_app_file(l.process, "config/preset.toml"), (two_up / "config/preset.toml").string());
  // Beside the executable comes first.
  fs::create_directories(l.exe_dir / "config");
  // The different content shows which of the two files was read.
  std::ofstream(l.exe_dir / "config" / "preset.toml") << "y";
  EXPECT_EQ(locate_app_file(l.process, "config/preset.toml"), (l.exe_dir / "config/preset.toml").string());
  EXPECT_EQ(*read_asset_bytes(l.process, "config/preset.toml"), "y");
  // When nothing matches, the relative path comes back as given, while reading it yields no value.
  EXPECT_EQ(locate_app_file(l.process, "config/absent.toml"), "config/absent.toml");
  EXPECT_FALSE(read_asset_bytes(l.process, "config/absent.toml").has_value());
}

// The match is exact and case-sensitive, the joined `=` form is not accepted, and the first pair
// wins. The last row shows that the search starts at index 0, where the program name usually is.
TEST(FindConfigArg, FirstExactOptionWithAFollowingArgument) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {{"dax_core"}, std::nullopt},
      {{"dax_core", "--config", "my dir/net.toml"}, "my dir/net.toml"},
      {{"dax_core", "--config"}, std::nullopt},
      {{"dax_core", "--config=x.toml"}, std::nullopt},
      {{"dax_core", "--CONFIG", "x.toml"}, std::nullopt},
      {{"dax_core", "--config", "a.toml", "--config", "b.toml"}, "a.toml"},
      {{"--config", "prog.toml"}, "prog.toml"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_config_arg(c.args), c.expected) << c.args.size();
}

// The working directory has no marker, so the executable's directory is the base both for finding
// the file and for a relative `data_dir`.
TEST(LoadAppConfig, RelativeDataDirectoryIsUnderTheBaseDirectory) {
  Layout l;
  NodeConfig config = test::regtest_config();
  config.consensus.difficulty_adjustment_interval = 2016;
  config.node.data_dir = "data/testnet";
  fs::create_directories(l.exe_dir / "config");
  std::ofstream(l.exe_dir / "config" / "net.toml") << write_node_config_toml(config);
  auto loaded = load_app_config(l.process, "config/net.toml");
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
  EXPECT_EQ(loaded->node.data_dir, (l.exe_dir / "data/testnet").string());

  config.node.data_dir = "/var/lib/dax";
  // The temporary stream is destroyed at the end of the statement, which writes out and closes the
  // file before it is loaded.
  std::ofstream(l.exe_dir / "config" / "net.toml") << write_node_config_toml(config);
  EXPECT_EQ(load_app_config(l.process, "config/net.toml")->node.data_dir, "/var/lib/dax");

  auto missing = load_app_config(l.process, "config/none.toml");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().chain().find("config/none.toml"), std::string::npos);
}

}  // namespace
}  // namespace dax::desktop
