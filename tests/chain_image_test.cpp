#include <gtest/gtest.h>

#include <string>

#include "chain/chain_state.hpp"
#include "consensus/chain_image.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "support/chain_fixture.hpp"

namespace dax {
namespace {

using test::make_key;
using test::output_of;
using test::signed_tx;

// A chain with spends, many outputs and a pooled payment.
ChainState busy_state(const NodeConfig& config) {
  ChainState s = new_chain_state(config).value();
  test::mine_blocks(s, config, make_key(1), 3);
  auto coin = output_of(s.blocks[1].transactions[0], 0);
  std::vector<TxOut> outs;
  for (int i = 0; i < 5; ++i) outs.push_back(TxOut{100'000, make_key(2).script});
  Transaction fan = signed_tx({coin}, outs, make_key(1));
  EXPECT_TRUE(
      connect_block(s, test::next_block(s, config, make_key(1), {fan}, coin.coin.value - 500'000), config).ok());
  EXPECT_TRUE(
      accept_to_mempool(s, signed_tx({output_of(fan, 3)}, {TxOut{90'000, make_key(1).script}}, make_key(2)), config)
          .ok());
  return s;
}

TEST(ChainImageTest, AnImageGivesBackItsStateUnderItsKeyOnly) {
  const NodeConfig config = test::regtest_config();
  const ChainState state = busy_state(config);
  const std::string image = chain_image_bytes(state, "key one");
  std::optional<ChainState> back = read_chain_image(image, "key one");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, state);
  EXPECT_FALSE(read_chain_image(image, "key two").has_value());
  EXPECT_FALSE(read_chain_image(image, "key on").has_value());
  EXPECT_FALSE(read_chain_image(image, "").has_value());
}

TEST(ChainImageTest, EveryCutOrFlippedByteIsRefused) {
  const NodeConfig config = test::regtest_config();
  const std::string image = chain_image_bytes(busy_state(config), "k");
  for (std::size_t size = 0; size < image.size(); ++size)
    ASSERT_FALSE(read_chain_image(image.substr(0, size), "k").has_value()) << size;
  EXPECT_FALSE(read_chain_image(image + '\0', "k").has_value());
  for (std::size_t at = 0; at < image.size(); at += 7) {
    std::string damaged = image;
    damaged[at] ^= 0x10;
    ASSERT_FALSE(read_chain_image(damaged, "k").has_value()) << at;
  }
}

}  // namespace
}  // namespace dax
