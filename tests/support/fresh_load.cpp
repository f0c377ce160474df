/*
 * Copies the configured chain file, if there is one, into a temporary directory, loads it from
 * there and checks which road the load took before returning its result.
 */
#include "support/fresh_load.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "store/chain_store.hpp"
#include "store/chain_store_probe.hpp"
#include "support/temp_dir.hpp"

namespace dax::test {

Result<ChainState> fresh_load(const NodeConfig& config, const Clock& clock) {
  namespace fs = std::filesystem;
  const TempDir copy;
  NodeConfig alone = config;
  alone.node.data_dir = (copy.path() / "data").string();
  fs::create_directories(alone.node.data_dir);
  const fs::path file = chain_file_path(config);
  std::error_code missing;
  const bool exists = fs::exists(file, missing);
  if (exists) fs::copy_file(file, chain_file_path(alone));
  ChainLoadRoad road;
  Result<ChainState> loaded = load_chain_state_unserved(alone, clock, &road);
  // Without a file there is no text to hash or replay, and a refused one need not reach the
  // replay, so only a successful load of a copy is checked.
  if (exists && loaded.ok()) {
    EXPECT_EQ(road.bytes, ChainLoadRoad::Bytes::Hashed);
    EXPECT_TRUE(road.from == ChainLoadRoad::From::FastRead || road.from == ChainLoadRoad::From::ExactRead);
    EXPECT_EQ(road.check, ChainLoadRoad::Check::Replay);
  }
  return loaded;
}

}  // namespace dax::test
