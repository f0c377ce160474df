// ctest-labels: threads
#include <gtest/gtest.h>

#include <string>

#include "chain/chain_state.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "crypto/hash.hpp"
#include "store/chain_image.hpp"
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
  // Mining above paid key 1, so the transaction that spends this coin is signed with key 1 as
  // well.
  auto coin = output_of(s.blocks[1].transactions[0], 0);
  std::vector<TxOut> outs;
  for (int i = 0; i < 5; ++i) outs.push_back(TxOut{100'000, make_key(2).script});
  Transaction fan = signed_tx({coin}, outs, make_key(1));
  // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns a
  // value. The fan's outputs take 5 * 100'000 = 500'000, and what is left of the coin is handed to
  // next_block.
  EXPECT_TRUE(
      connect_block(s, test::next_block(s, config, make_key(1), {fan}, coin.coin.value - 500'000), config).ok());
  // Has to follow the connected block, because it spends output 3 of the fan. That output is
  // locked to key 2, so key 2 signs; 100'000 in and 90'000 out leave 10'000 unclaimed.
  EXPECT_TRUE(
      accept_to_mempool(s, signed_tx({output_of(fan, 3)}, {TxOut{90'000, make_key(1).script}}, make_key(2)), config)
          .ok());
  return s;
}

// The busy state with enough unspent outputs that they are decoded in shares
// on helper threads, of scripts of every size up to 40 bytes.
ChainState state_of_many_outputs(const NodeConfig& config) {
  ChainState s = busy_state(config);
  // Hashing the decimal text gives each coin its own outpoint, so emplace drops none. For i = 300
  // the index is 0, the script is 13 bytes of value 44 (300 - 256), the height is 300 and the
  // coinbase flag is set.
  for (std::uint32_t i = 0; i < 40'000; ++i) {
    OutPoint outpoint{sha256(as_bytes(std::to_string(i))), i % 3};
    Bytes script(i % 41, static_cast<std::uint8_t>(i));
    s.utxos.emplace(outpoint, CoinRecord{TxOut{i, std::move(script)}, i, i % 2 == 0});
  }
  return s;
}

TEST(ChainImageTest, AnImageGivesBackItsStateUnderItsKeyOnly) {
  const NodeConfig config = test::regtest_config();
  for (const ChainState& state : {busy_state(config), state_of_many_outputs(config)}) {
    SCOPED_TRACE(state.utxos.size());
    const std::string image = chain_image_bytes(state, "key one");
    std::optional<ChainState> back = read_chain_image(image, "key one");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, state);
    // A key of the same length and a prefix of the right key must fail alike.
    EXPECT_FALSE(read_chain_image(image, "key two").has_value());
    EXPECT_FALSE(read_chain_image(image, "key on").has_value());
    EXPECT_FALSE(read_chain_image(image, "").has_value());
  }
}

TEST(ChainImageTest, EveryCutOrFlippedByteIsRefused) {
  const NodeConfig config = test::regtest_config();
  const std::string image = chain_image_bytes(busy_state(config), "k");
  for (std::size_t size = 0; size < image.size(); ++size)
    ASSERT_FALSE(read_chain_image(image.substr(0, size), "k").has_value()) << size;
  // Adding a char appends one zero byte; adding the string literal "\0" would append nothing.
  EXPECT_FALSE(read_chain_image(image + '\0', "k").has_value());
  // 7 shares no factor with 8, so the changed offsets reach each position within an 8-byte word.
  // The xor flips one bit, so the copy is sure to differ from the image.
  for (std::size_t at = 0; at < image.size(); at += 7) {
    std::string damaged = image;
    damaged[at] ^= 0x10;
    ASSERT_FALSE(read_chain_image(damaged, "k").has_value()) << at;
  }
}

// An image read after a held state copies the blocks it begins with from
// there: only an image whose blocks begin with exactly the bytes the held
// state's encode may be read so, and it then gives what a whole read gives.
TEST(ChainImageTest, AnImageReadAfterAHeldStateIsTheWholeReadOrNothing) {
  const NodeConfig config = test::regtest_config();
  const ChainState held = busy_state(config);
  ImageBlocks held_blocks;
  (void)chain_image_bytes(held, "k", &held_blocks);
  ASSERT_EQ(held_blocks.count, held.blocks.size());
  // Takes the state by value, so held and other_tip stay as they were.
  auto grown_by = [&](ChainState s, int blocks) {
    test::mine_blocks(s, config, make_key(3), blocks);
    return s;
  };
  ChainState shorter = held;
  shorter.blocks.pop_back();
  ChainState other_tip = held;
  other_tip.blocks.back().header.nonce ^= 1;  // the same size, other bytes
  ImageBlocks miscounted = held_blocks;
  // Claims one block more than held has, while the rest of the record still describes held's own
  // blocks.
  miscounted.count += 1;
  struct Case {
    const char* name;
    ChainState image_of;
    // A reference, so held_blocks and miscounted must outlive the table.
    const ImageBlocks& known;
    std::string_view key;
    bool read_after;
  };
  const std::vector<Case> cases = {
      {"one block more", grown_by(held, 1), held_blocks, "k", true},
      {"three blocks more", grown_by(held, 3), held_blocks, "k", true},
      {"the same blocks", held, held_blocks, "k", true},
      {"one block more and many outputs", grown_by(state_of_many_outputs(config), 1), held_blocks, "k", true},
      {"another key", grown_by(held, 1), held_blocks, "j", false},
      {"fewer blocks", shorter, held_blocks, "k", false},
      {"the last block changed", grown_by(other_tip, 1), held_blocks, "k", false},
      {"a count that is not the held state's", grown_by(held, 1), miscounted, "k", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBlocks written;
    // Written with "k" in each case; c.key is used for reading alone, so the row with "j" is a
    // read under the wrong key.
    const std::string image = chain_image_bytes(c.image_of, "k", &written);
    ImageBlocks read;
    const std::optional<ChainState> after = read_chain_image_after(image, c.key, held, c.known, &read);
    ASSERT_EQ(after.has_value(), c.read_after);
    if (!after) continue;
    EXPECT_EQ(*after, c.image_of);
    EXPECT_EQ(read, written);
    ImageBlocks whole;
    EXPECT_EQ(read_chain_image(image, "k", &whole), after);
    EXPECT_EQ(whole, written);
  }
}

}  // namespace
}  // namespace dax
