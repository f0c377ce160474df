// The explorer over a "chain.json" that other processes change: grown by
// `daxd mine`, replaced by another branch, with its image and replay record
// stale or damaged. Every answer is the one of an explorer that reads the
// file for the first time.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "consensus/chain_adoption.hpp"
#include "main/explorer/chain_index.hpp"
#include "main/explorer/router.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"
#include "support/daxd_process.hpp"
#include "support/explorer_chain.hpp"
#include "support/temp_dir.hpp"

namespace dax::explorer {
namespace {

using namespace std::chrono_literals;

Result<PeerCounts> no_survey(const NodeConfig&) { return PeerCounts{1, 1}; }

// The file's state as it is written, read afresh without any cache.
Result<std::shared_ptr<const ChainState>> parse_file(const NodeConfig& config) {
  std::string text;
  const Result<platform::FileStatus> read = platform::read_file_with_status(chain_file_path(config), text);
  if (!read.ok()) return read.error();
  return std::make_shared<const ChainState>(DAX_TRY(parse_chain_document(text, config)));
}

class ExplorerReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chain = test::build_explorer_chain();
    config = chain.config;
    config.node.data_dir = (dir.path() / "node").string();
    // What `daxd` takes from a file; the chain is far too short to be retargeted.
    config.consensus.difficulty_adjustment_interval = 1440;
    config_path = dir.write("explorer.toml", write_node_config_toml(config));
    std::filesystem::create_directories(config.node.data_dir);
    write_other(chain.state);
  }

  std::string data_file(const std::string& name) const { return config.node.data_dir + "/" + name; }

  // Another writer's whole new file, with no image or record of its own.
  void write_other(const ChainState& state) const {
    ASSERT_TRUE(platform::write_file(data_file("chain.json.new"), chain_document_text(state)).ok());
    ASSERT_TRUE(platform::rename_replacing(data_file("chain.json.new"), data_file("chain.json")).ok());
  }

  void mine_one() const {
    test::DaxdProcess mine(dir.path(), "mine", {"--config", config_path, "mine", "1", chain.bob.text});
    ASSERT_TRUE(mine.wait_exit(60s) == 0) << mine.out() << mine.err();
  }

  std::string read(const std::string& name) const {
    std::string bytes;
    EXPECT_TRUE(platform::read_file_with_status(data_file(name), bytes).ok()) << name;
    return bytes;
  }
  void put(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(platform::write_file(data_file(name), bytes).ok()) << name;
  }

  // Every target, twice over (the second time the file is unchanged), from
  // the explorer that has followed the file and from a fresh one; the height
  // the file holds.
  std::size_t expect_fresh_answers() {
    const auto state = parse_file(config);
    EXPECT_TRUE(state.ok()) << state.error().chain();
    if (!state.ok()) return 0;
    const ExplorerContext followed{config, [](const NodeConfig& c) { return load_chain_state_shared(c); }, no_survey,
                                   &indexes};
    const ExplorerContext fresh{config, parse_file, no_survey, nullptr};
    for (int round = 0; round < 2; ++round)
      for (const std::string& target : test::explorer_targets(*state.value(), config)) {
        const std::string request = "GET " + target + " HTTP/1.1\r\n\r\n";
        EXPECT_EQ(explorer_response(request, followed), explorer_response(request, fresh)) << target;
      }
    return state.value()->blocks.size();
  }

  test::TempDir dir;
  test::ExplorerChain chain;
  NodeConfig config;
  std::string config_path;
  ChainIndexCache indexes;
};

TEST_F(ExplorerReloadTest, AnswersAfterGrowthAndReplacementAreAFreshExplorers) {
  std::size_t height = expect_fresh_answers();
  ASSERT_EQ(height, chain.state.blocks.size());

  struct Change {
    std::string name;
    std::string derived_file;  // "" for none
    bool stale;                // the file's bytes from before the block, else damaged
  };
  const std::vector<Change> changes = {
      {"a block", "", false},
      {"another block", "", false},
      {"a block, its image stale", "chain.image", true},
      {"a block, its image damaged", "chain.image", false},
      {"a block, its record stale", "chain.checked", true},
      {"a block, its record damaged", "chain.checked", false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const std::string before = change.derived_file.empty() ? "" : read(change.derived_file);
    mine_one();
    if (!change.derived_file.empty()) {
      std::string bytes = change.stale ? before : read(change.derived_file);
      if (!change.stale) bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
      put(change.derived_file, bytes);
    }
    EXPECT_EQ(expect_fresh_answers(), ++height);
  }

  // Another branch off four blocks below the tip, one block longer, then that
  // branch grown by a block, then a shorter chain.
  const auto tip = parse_file(config);
  ASSERT_TRUE(tip.ok());
  std::vector<Block> kept(tip.value()->blocks.begin(), tip.value()->blocks.end() - 4);
  auto branch = build_candidate_chain(std::move(kept), config, system_clock());
  ASSERT_TRUE(branch.ok()) << branch.error().chain();
  test::mine_blocks(branch.value(), config, chain.carol, 5);
  write_other(branch.value());
  EXPECT_EQ(expect_fresh_answers(), height + 1);
  mine_one();
  EXPECT_EQ(expect_fresh_answers(), height + 2);
  write_other(chain.state);
  EXPECT_EQ(expect_fresh_answers(), chain.state.blocks.size());
}

}  // namespace
}  // namespace dax::explorer
