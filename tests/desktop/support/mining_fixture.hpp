// The application fixture with a configuration the node loader accepts:
// difficulty fixed for longer than any test chain grows.
#pragma once

#include "support/app_fixture.hpp"

namespace dax::test {

struct MiningFixture : AppFixture {
  MiningFixture() {
    config.consensus.difficulty_adjustment_interval = 1000;
    write_config();
  }

  // The configuration as the run sees it, its data directory made absolute.
  [[nodiscard]] NodeConfig stored_config() const {
    NodeConfig c = config;
    c.node.data_dir = data_dir();
    return c;
  }
};

}  // namespace dax::test
