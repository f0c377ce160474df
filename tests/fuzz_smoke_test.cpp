// ctest-labels: threads
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "targets.hpp"

namespace dax {
namespace {

// Seeds close to real input, so mutations reach deep into the parsers.
std::vector<std::string> seeds() {
  // The empty seed makes `mutate` start from nothing, and the run of 4096 opening brackets puts
  // deep nesting in front of the parsers.
  std::vector<std::string> out = {
      "",
      "rdax1" + std::string(48, 'a'),
      "21000000.00000001",
      "0x207fffff",
      "KNS1|alice|rdax1" + std::string(48, '0'),
      "MUR1|transfer|a|b|5|0|mur",
      "[network]\nname = \"x\"\n",
      std::string(1 << 12, '['),
      R"({"type":"ping","nonce":18446744073709551615})",
      R"(["addr",["198.51.100.4:17444","[::1]:1","tcp://a:1"]])",
      R"({"peers":[],"type":"peer_list","x":{"y":[null,true,1.5e3]}})",
      R"({"type":"headers","headers":[{"height":0,"hash":"","header":{"version":1,"prev_block_hash":")" +
          std::string(64, '0') + R"(","merkle_root":")" + std::string(64, 'a') +
          R"(","time":1,"bits":545259519,"nonce":0}}]})",
      R"({"type":"reject","reason":"\u001b[0m\n\ud83d\ude00"})",
      R"({"marker":"dax-lan-discovery-v1","protocol":2,"network":"regtest-lan","magic":"0xdaa3c0de","genesis_hash":")" +
          std::string(64, '0') + R"(","listen_addr":" tcp://198.51.100.7:19444 ","node_id":"ab","miner_address":"",)" +
          R"("height":7,"tip_hash":"","user_agent":"/DAX Doza:1.2.0/","extra":[1]})",
  };
  // Whole config files join the handwritten snippets, so mutations also land in longer text that
  // holds many settings.
  for (const char* name : {"regtest.toml", "mainnet.toml"})
    out.push_back(test::slurp(std::string(DAX_SOURCE_DIR) + "/config/" + name));
  return out;
}

// Works on its own copy and makes 1 to 8 edits, each on the result of the one before. The outcome
// depends only on the text and the generator's state, so a fixed seed replays the same inputs.
std::string mutate(std::string s, std::mt19937_64& rng) {
  int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    // Drawn anew for each edit because the length changes. An empty string gives 0, which avoids a
    // modulo by zero and is still a valid place to insert or resize.
    std::size_t pos = s.empty() ? 0 : rng() % s.size();
    switch (rng() % 5) {
      case 0:
        if (!s.empty()) s[pos] = static_cast<char>(rng());
        break;
      case 1: s.insert(pos, 1, static_cast<char>(rng())); break;
      case 2:
        // The count may run past the end, since `erase` stops there: 16 bytes from position 7 of a
        // 10-byte string remove 3.
        if (!s.empty()) s.erase(pos, 1 + rng() % 16);
        break;
      case 3: s.resize(pos); break;
      default: {
        // The doubled backslash keeps the escape as six characters, for the parser to decode.
        static const char* tokens[] = {"\"", "=", "[", "]", "{", "}", "|", ".", "\n", "\\u00e9", "-", "+", "0x"};
        s.insert(pos, tokens[rng() % (sizeof tokens / sizeof *tokens)]);
      }
    }
  }
  return s;
}

// Holds no expectation of its own: a target passes by returning from every call, and what it made
// of the input is not looked at.
TEST(FuzzSmokeTest, TargetsSurviveMutatedAndRandomInput) {
  const auto base = seeds();
  for (const auto& target : fuzz::all_targets()) {
    SCOPED_TRACE(std::string(target.name));
    // Restarted for each target, so its inputs don't depend on which targets ran before it.
    std::mt19937_64 rng(0xDA7);
    for (const auto& seed : base) {
      target.run(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
      for (int i = 0; i < 1500; ++i) {
        // Starts from the untouched seed each time, so damage never adds up beyond one call's 8
        // edits.
        std::string input = mutate(seed, rng);
        target.run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      }
    }
    for (int i = 0; i < 300; ++i) {
      std::string input(rng() % 256, '\0');
      for (char& c : input) c = static_cast<char>(rng());
      target.run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
  }
}

// The doors whose first byte picks a part: their own seeds, each part's
// reached, and mutations of them.
TEST(FuzzSmokeTest, DoorTargetsSurviveTheirMutatedSeeds) {
  for (const auto& target : fuzz::seeded_targets()) {
    SCOPED_TRACE(std::string(target.name));
    const auto folder = std::filesystem::path(DAX_SOURCE_DIR) / "fuzz/seeds" / (std::string(target.name) + "_fuzz");
    // The number sequence is fixed, but directory order is unspecified, so which seed gets which
    // mutations can differ between machines.
    std::mt19937_64 rng(0xDA7);
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string seed = test::slurp(entry.path().string());
      ++seeds;
      target.run(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
      for (int i = 0; i < 60; ++i) {
        // The first byte can change too, so a mutation may pick another part than its seed did.
        std::string input = mutate(seed, rng);
        target.run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      }
    }
    // An empty folder would otherwise pass without running anything.
    EXPECT_GT(seeds, 0u);
  }
}

}  // namespace
}  // namespace dax
