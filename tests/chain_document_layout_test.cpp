// ctest-labels: threads
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asset/mur_transfer.hpp"
#include "chain/storage.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "crypto/fast_digest.hpp"
#include "names/kns_registration.hpp"
#include "store/chain_document_layout.hpp"
#include "store/chain_image.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/fresh_load.hpp"
#include "support/temp_dir.hpp"
#include "support/wallet_fixture.hpp"

namespace dax {
namespace {

using test::make_key;
using test::mine_blocks;
using test::mine_mempool;
using test::output_of;
using test::signed_tx;
using test::TestKey;
using test::wallet_of;

const TestKey alice = make_key(1);
const TestKey bob = make_key(2);
const TestKey miner = make_key(99);
const TestKey protocol = make_key(9002);  // the fixture's mur.protocol_address

std::string joined(const SplicedDocument& doc, std::string_view old) {
  std::string out;
  for (std::string_view piece : doc.pieces(old)) out.append(piece);
  return out;
}

// Blocks paying the MUR holder and alice, a fan-out of alice's first coin
// into many outputs, and a payment waiting in the pool.
ChainState grown_state(const NodeConfig& config) {
  ChainState s = new_chain_state(config).value();
  mine_blocks(s, config, protocol, 4);
  mine_blocks(s, config, alice, 3);
  const test::Spend coin = output_of(s.blocks[5].transactions[0], 0);
  std::vector<TxOut> outs;
  for (int i = 0; i < 12; ++i) outs.push_back(TxOut{100'000, bob.script});
  const Transaction fan = signed_tx({coin}, outs, alice);
  EXPECT_TRUE(connect_block(s, test::next_block(s, config, miner, {fan}, coin.coin.value - 1'200'000), config).ok());
  mine_blocks(s, config, miner, 2);
  EXPECT_TRUE(accept_to_mempool(s, signed_tx({output_of(fan, 4)}, {TxOut{90'000, alice.script}}, bob), config).ok());
  return s;
}

struct Change {
  const char* name;
  std::function<void(ChainState&, const NodeConfig&)> apply;
  bool placed;  // whether the old text is used at all
};

std::vector<Change> changes() {
  auto pay = [](ChainState& s, const NodeConfig& c) {
    const Transaction tx = signed_tx({output_of(s.blocks[8].transactions[1], 7)}, {TxOut{80'000, alice.script}}, bob);
    ASSERT_TRUE(accept_to_mempool(s, tx, c).ok());
  };
  auto register_name = [](ChainState& s, const NodeConfig& c) {
    const Transaction tx =
        build_kns_registration_tx(wallet_of({alice}), s, c, "layout.dax", bob.address, 1'000).value();
    ASSERT_TRUE(accept_to_mempool(s, tx, c).ok());
  };
  auto move_mur = [](ChainState& s, const NodeConfig& c) {
    const Transaction tx =
        build_mur_transfer_tx(wallet_of({protocol}), s, c, alice.address, 25, 1'000, 0, "DAX").value();
    ASSERT_TRUE(accept_to_mempool(s, tx, c).ok());
  };
  // The chain of another branch from `below` blocks under the tip, adopted
  // when it has more work, else put in place.
  auto branch = [](std::size_t below, int mined) {
    return [below, mined](ChainState& s, const NodeConfig& c) {
      ChainState fork = new_chain_state(c).value();
      for (std::size_t i = 1; i + below < s.blocks.size(); ++i) ASSERT_TRUE(connect_block(fork, s.blocks[i], c).ok());
      mine_blocks(fork, c, bob, mined);
      if (static_cast<std::size_t>(mined) > below) {
        ASSERT_TRUE(try_adopt_chain(s, fork.blocks, c, false).value());
      } else {
        s = std::move(fork);
      }
    };
  };
  return {
      {"a payment pooled", pay, true},
      {"the pool mined", [](ChainState& s, const NodeConfig& c) { mine_mempool(s, c, miner); }, true},
      {"a payment pooled and mined with the pool",
       [=](ChainState& s, const NodeConfig& c) {
         pay(s, c);
         mine_mempool(s, c, miner);
       },
       true},
      {"empty blocks on top", [](ChainState& s, const NodeConfig& c) { mine_blocks(s, c, alice, 2); }, true},
      {"the pool emptied", [](ChainState& s, const NodeConfig&) { s.mempool.clear(); }, true},
      {"a name registered and mined",
       [=](ChainState& s, const NodeConfig& c) {
         register_name(s, c);
         mine_mempool(s, c, miner);
       },
       true},
      {"MUR moved and mined",
       [=](ChainState& s, const NodeConfig& c) {
         move_mur(s, c);
         mine_mempool(s, c, miner);
       },
       true},
      {"another branch from two blocks down", branch(2, 3), false},
      {"another block at the tip", branch(1, 1), false},
      {"a shorter chain", branch(3, 1), false},
  };
}

// Every change a save meets: the document made from the old text is the
// one a whole write makes, and so is where its parts lie.
TEST(ChainDocumentLayoutTest, ADocumentPlacedFromTheOldTextIsTheWholeWrite) {
  const NodeConfig config = test::regtest_config();
  const ChainState base = grown_state(config);
  const SplicedDocument old = document_with_layout(base, 0);
  ASSERT_TRUE(old.placed.empty());
  ASSERT_EQ(old.text, chain_document_text(base));
  for (const Change& change : changes()) {
    SCOPED_TRACE(change.name);
    ChainState state = base;
    change.apply(state, config);
    const SplicedDocument whole = document_with_layout(state, 0);
    ASSERT_EQ(whole.text, chain_document_text(state));
    const std::optional<SplicedDocument> placed = document_reusing(state, old.text, old.layout);
    ASSERT_EQ(placed.has_value(), change.placed);
    if (!placed) continue;
    EXPECT_FALSE(placed->placed.empty());
    // The blocks at least come from the old text, not from the writer.
    EXPECT_LT(placed->text.size() + (old.layout.blocks_end - old.layout.blocks_begin), whole.text.size() + 1);
    EXPECT_EQ(joined(*placed, old.text), whole.text);
    EXPECT_EQ(placed->layout, whole.layout);
  }
}

// Old text that does not read as its layout says is not used: a damaged
// block at the tip or unspent-output entry, a layout of another text.
TEST(ChainDocumentLayoutTest, OldTextThatDoesNotMatchItsLayoutIsNotUsed) {
  const NodeConfig config = test::regtest_config();
  const ChainState base = grown_state(config);
  const SplicedDocument old = document_with_layout(base, 0);
  ChainState state = base;
  mine_mempool(state, config, miner);
  ASSERT_TRUE(document_reusing(state, old.text, old.layout).has_value());
  const DocumentLayout& l = old.layout;
  auto flipped = [&](std::uint64_t at) {
    std::string text = old.text;
    text[at] = text[at] == '1' ? '2' : '1';
    return text;
  };
  auto shifted = [&](std::int64_t by) {
    DocumentLayout moved = l;
    for (std::uint64_t& at : moved.utxo_begin) at += by;
    for (std::uint64_t& at : moved.utxo_end) at += by;
    return moved;
  };
  DocumentLayout other_tip = l;
  other_tip.tip[0] ^= 1;
  DocumentLayout cut = l;
  cut.utxo_end.back() = old.text.size() + 1;
  struct Case {
    const char* name;
    std::string text;
    DocumentLayout layout;
  };
  const std::vector<Case> cases = {
      {"a digit of the tip block", flipped(l.blocks_end - 40), l},
      {"a digit of the first output", flipped(l.utxo_end[0] - 40), l},
      {"entries a byte later", old.text, shifted(1)},
      {"entries a byte earlier", old.text, shifted(-1)},
      {"another tip", old.text, other_tip},
      {"an entry past the end", old.text, cut},
      {"the text of another chain", chain_document_text(new_chain_state(config).value()), l},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(document_reusing(state, c.text, c.layout).has_value());
  }
}

TEST(ChainDocumentLayoutTest, TheImageKeepsTheLayout) {
  const NodeConfig config = test::regtest_config();
  const ChainState state = grown_state(config);
  const SplicedDocument doc = document_with_layout(state, 0);
  std::optional<DocumentLayout> layout;
  ASSERT_TRUE(read_chain_image(chain_image_bytes(state, "k", &doc.layout), "k", layout).has_value());
  EXPECT_EQ(layout, doc.layout);
  ASSERT_TRUE(read_chain_image(chain_image_bytes(state, "k"), "k", layout).has_value());
  EXPECT_FALSE(layout.has_value());
}

const Change& change_named(std::string_view name) {
  static const std::vector<Change> all = changes();
  for (const Change& c : all)
    if (c.name == name) return c;
  std::abort();
}

// The layout the image beside the file keeps, under the replay record's key.
std::optional<DocumentLayout> kept_layout(const std::string& data_dir) {
  const std::string record = test::slurp(data_dir + "/chain.checked");
  std::size_t key_end = 0;
  for (int line = 0; line < 3; ++line) key_end = record.find('\n', key_end) + 1;
  std::optional<DocumentLayout> layout;
  if (!read_chain_image(test::slurp(data_dir + "/chain.image"), record.substr(0, key_end), layout)) return std::nullopt;
  return layout;
}

// Saves under a hold one after another, as commands make them, from a file
// of `start`: each file holds what a whole write of the state holds, and the
// image beside it where its parts lie, for the next save to copy them.
void expect_saves_in_a_row(const ChainState& start, const std::vector<const Change*>& steps) {
  test::TempDir dir;
  NodeConfig config = test::regtest_config();
  config.node.data_dir = (dir.path() / "data").string();
  NodeConfig next_command = config;  // misses the process's cache, as the next command does
  next_command.p2p.max_inbound_peers += 1;
  ASSERT_TRUE(save_chain_state(config, start).ok());
  for (const Change* step : steps) {
    SCOPED_TRACE(step->name);
    ChainState expected;
    {
      const StorageHold hold = StorageHold::acquire(config.node.data_dir).value();
      ChainState state = load_chain_state(hold, config).value();
      step->apply(state, config);
      expected = state;
      ASSERT_TRUE(save_chain_state(hold, config, std::move(state)).ok());
    }
    const std::string text = test::slurp(config.node.data_dir + "/chain.json");
    EXPECT_EQ(text, chain_document_text(expected));
    // The replay record names the digest of the bytes written.
    const std::string record = test::slurp(config.node.data_dir + "/chain.checked");
    EXPECT_EQ(record.substr(record.find('\n') + 1, 32), fast_digest_hex(fast_digest(text)));
    EXPECT_EQ(kept_layout(config.node.data_dir), document_with_layout(expected, 0).layout);
    EXPECT_EQ(test::fresh_load(config).value(), expected);
    EXPECT_EQ(load_chain_state(next_command).value(), expected);
  }
}

TEST(ChainDocumentLayoutTest, SavesInARowWriteWhatAWholeWriteWrites) {
  std::vector<const Change*> steps;
  for (std::string_view name : {"the pool mined", "a payment pooled", "the pool mined", "a name registered and mined",
                                "MUR moved and mined", "empty blocks on top", "the pool emptied",
                                "another branch from two blocks down", "empty blocks on top", "MUR moved and mined"})
    steps.push_back(&change_named(name));
  expect_saves_in_a_row(grown_state(test::regtest_config()), steps);
}

// A document of many megabytes goes to its file a piece at a time, its own
// text and the old file's between: where its parts lie counts both, whether
// the new text is a little or several pieces.
TEST(ChainDocumentLayoutTest, SavesOfADocumentOfManyPiecesWriteWhatAWholeWriteWrites) {
  const NodeConfig config = test::regtest_config();
  ChainState start = grown_state(config);
  ASSERT_TRUE(connect_block(start, test::block_paying_in_outputs(start, config, 12'000), config).ok());
  const Change many_outputs{"a block of many outputs on top",
                            [](ChainState& s, const NodeConfig& c) {
                              ASSERT_TRUE(connect_block(s, test::block_paying_in_outputs(s, c, 9'000), c).ok());
                            },
                            true};
  ASSERT_GT(chain_document_text(start).size(), std::size_t{3} << 20);
  expect_saves_in_a_row(start, {&change_named("a payment pooled"), &many_outputs, &change_named("the pool mined"),
                                &change_named("empty blocks on top"), &many_outputs});
}

}  // namespace
}  // namespace dax
