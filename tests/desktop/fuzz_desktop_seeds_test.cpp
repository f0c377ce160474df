#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "desktop_targets.hpp"
#include "model/gui_prefs.hpp"
#include "support/temp_dir.hpp"
#include "updater/response_json.hpp"

namespace dax::desktop {
namespace {

namespace fs = std::filesystem;

const fs::path kSeeds = fs::path(DAX_SOURCE_DIR) / "fuzz/seeds/desktop_files_fuzz";

// The first byte picks the input: a settings file and a manifest that read,
// version texts. A seed its part cannot read only reaches its first refusal.
TEST(DesktopFuzzSeeds, EachSeedReachesThePartItPicks) {
  const GuiPrefs defaults = default_gui_prefs(PrefsDefaultsSource{});
  std::set<int> parts;
  for (const auto& entry : fs::directory_iterator(kSeeds)) {
    const std::string seed = test::slurp(entry.path().string());
    ASSERT_FALSE(seed.empty()) << entry.path();
    const int part = static_cast<unsigned char>(seed[0]);
    const std::string rest = seed.substr(1);
    parts.insert(part);
    if (part == 0) {
      EXPECT_TRUE(parse_gui_prefs_text(rest, defaults).ok()) << entry.path();
    } else if (part == 1) {
      EXPECT_TRUE(parse_response_json(rest).ok()) << entry.path();
    }
    EXPECT_LT(part, 3) << entry.path();
  }
  EXPECT_EQ(parts, (std::set<int>{0, 1, 2}));
}

// Each seed and random edits of it, as the fuzzer's first steps make them.
TEST(DesktopFuzzSeeds, TheTargetSurvivesItsMutatedSeeds) {
  std::mt19937_64 rng(0xDA7);
  for (const auto& target : fuzz::desktop_targets()) {
    for (const auto& entry :
         fs::directory_iterator(fs::path(DAX_SOURCE_DIR) / "fuzz/seeds" / (std::string(target.name) + "_fuzz"))) {
      const std::string seed = test::slurp(entry.path().string());
      for (int i = 0; i < 400; ++i) {
        std::string input = seed;
        for (int edits = 1 + static_cast<int>(rng() % 6); edits > 0 && !input.empty(); --edits) {
          const std::size_t at = 1 + rng() % input.size();
          switch (rng() % 3) {
            case 0: input.insert(std::min(at, input.size()), 1, static_cast<char>(rng())); break;
            case 1: input.erase(std::min(at, input.size() - 1), 1 + rng() % 8); break;
            default: input[std::min(at, input.size() - 1)] = static_cast<char>(rng()); break;
          }
        }
        target.run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      }
    }
  }
}

}  // namespace
}  // namespace dax::desktop
