// The writers of the chain document and of a chain page lay their bytes out
// as chain/chain_document_format.hpp says, where the fast readers look for
// them: a writer that strays would send every read to the slow path unseen.
#include "chain/chain_document_format.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chain/chain_document_fast.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "p2p/wire/wire_message.hpp"
#include "store/chain_document_layout.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"

namespace dax {
namespace {

using namespace chain_format;
using test::make_key;
using test::output_of;
using test::signed_tx;
using test::TestKey;

const TestKey alice = make_key(1);
const TestKey bob = make_key(2);

static_assert(names_member(R"({"a": 1, "b":)", "b") && !names_member(R"({"ab": 1})", "b"));
static_assert(!names_member(R"({"b" : 1})", "b") && !names_member(R"(["b"])", "b"));
static_assert(quotes(R"(x"chain")", "chain") && !quotes(R"(x"chains")", "chain"));

// Blocks of one and of several transactions, a fan of unspent outputs and a
// payment in the pool.
ChainState written_state(const NodeConfig& config) {
  ChainState s = new_chain_state(config).value();
  test::mine_blocks(s, config, alice, 4);
  const test::Spend coin = output_of(s.blocks[1].transactions[0], 0);
  std::vector<TxOut> outs(9, TxOut{100'000, bob.script});
  const Transaction fan = signed_tx({coin}, outs, alice);
  EXPECT_TRUE(connect_block(s, test::next_block(s, config, alice, {fan}, coin.coin.value - 900'000), config).ok());
  test::mine_blocks(s, config, alice, 1);
  EXPECT_TRUE(accept_to_mempool(s, signed_tx({output_of(fan, 3)}, {TxOut{90'000, alice.script}}, bob), config).ok());
  return s;
}

bool only_white_space(std::string_view text) { return text.find_first_not_of(" \n") == std::string_view::npos; }

// Where, between `begin` and `end`, the stretched read may cut: an element's
// end followed by a comma.
std::vector<std::size_t> cuts(std::string_view text, std::size_t begin, std::size_t end) {
  std::vector<std::size_t> out;
  for (std::size_t at = text.find(kElementEnd, begin); at != std::string_view::npos && at < end;
       at = text.find(kElementEnd, at + 1))
    if (text.substr(at + kElementEnd.size()).starts_with(',')) out.push_back(at);
  return out;
}

TEST(ChainDocumentFormatTest, TheDocumentWriterLaysOutWhatTheFastReadersLookFor) {
  const NodeConfig config = test::regtest_config();
  const ChainState state = written_state(config);
  const SplicedDocument doc = document_with_layout(state, 0);
  const std::string_view text = doc.text;
  const DocumentLayout& l = doc.layout;
  ASSERT_EQ(text, chain_document_text(state));
  ASSERT_EQ(l.blocks, state.blocks.size());
  ASSERT_EQ(l.utxo_begin.size(), state.utxos.size());
  ASSERT_GT(state.utxos.size(), 10u);

  // The blocks' array opens near the start, its first block after it.
  const std::size_t blocks_open = text.find(kBlocksOpen);
  ASSERT_LT(blocks_open, kBlocksOpenWithin);
  EXPECT_TRUE(only_white_space(
      text.substr(blocks_open + kBlocksOpen.size(), l.blocks_begin - blocks_open - kBlocksOpen.size())));

  // Each block ends as an element does, and nothing inside one does.
  EXPECT_EQ(text.substr(l.blocks_end - kElementEnd.size(), kElementEnd.size()), kElementEnd);
  EXPECT_EQ(cuts(text, l.blocks_begin, l.blocks_end).size(), state.blocks.size() - 1);
  EXPECT_LT(cuts(text, l.blocks_begin, l.blocks_end).back(), l.last_block_begin);

  // The outputs' array opens right where the blocks' closes.
  const std::size_t blocks_close = text.find_first_not_of(" \n", l.blocks_end);
  EXPECT_EQ(text.substr(blocks_close, kUtxosOpen.size()), kUtxosOpen);
  EXPECT_TRUE(only_white_space(
      text.substr(blocks_close + kUtxosOpen.size(), l.utxo_begin[0] - blocks_close - kUtxosOpen.size())));

  // Each entry begins with its outpoint as the splice reads it and ends as an
  // element does; the cuts are exactly between entries.
  std::vector<std::size_t> entry_ends;
  std::set<OutPoint> named;
  for (std::size_t i = 0; i < l.utxo_begin.size(); ++i) {
    const std::string_view entry = text.substr(l.utxo_begin[i], l.utxo_end[i] - l.utxo_begin[i]);
    EXPECT_TRUE(entry.starts_with(kUtxoHead));
    EXPECT_TRUE(entry.substr(kUtxoHead.size() + kHashHexDigits).starts_with(kUtxoVout));
    EXPECT_TRUE(entry.ends_with(kElementEnd));
    const std::optional<OutPoint> outpoint = utxo_entry_outpoint(entry);
    ASSERT_TRUE(outpoint.has_value()) << entry.substr(0, 160);
    EXPECT_EQ(state.utxos.count(*outpoint), 1u);
    named.insert(*outpoint);
    if (i + 1 < l.utxo_begin.size()) entry_ends.push_back(l.utxo_end[i] - kElementEnd.size());
  }
  EXPECT_EQ(named.size(), state.utxos.size());
  EXPECT_EQ(cuts(text, l.utxo_begin[0], l.utxo_end.back()), entry_ends);

  // An entry laid out otherwise names no outpoint.
  const std::string first(text.substr(l.utxo_begin[0], l.utxo_end[0] - l.utxo_begin[0]));
  for (const std::string& other :
       {first.substr(1), first.substr(0, kUtxoHead.size() + kHashHexDigits + kUtxoVout.size()),
        std::string(first).replace(first.find(kUtxoVout), 2, "\" ")})
    EXPECT_FALSE(utxo_entry_outpoint(other).has_value()) << other.substr(0, 160);
}

TEST(ChainDocumentFormatTest, TheWireWriterLaysOutChainPagesAsThePageReaderLooksForThem) {
  const NodeConfig config = test::regtest_config();
  const ChainState state = written_state(config);
  const std::vector<p2p::wire::Chain> pages = {
      {0, {}},
      {3, {state.blocks.begin() + 3, state.blocks.end()}},
      {4'000'000'000u, {state.blocks.back()}},
  };
  for (const p2p::wire::Chain& page : pages) {
    const std::string text = p2p::write_wire_message_json(page);
    SCOPED_TRACE(text.substr(0, 120));
    ASSERT_TRUE(std::string_view(text).starts_with(kPageHead));
    const std::string height = std::to_string(page.start_height);
    EXPECT_EQ(text.substr(kPageHead.size(), height.size()), height);
    const std::string_view rest = std::string_view(text).substr(kPageHead.size() + height.size());
    ASSERT_TRUE(rest.starts_with(kPageBlocks));
    ASSERT_TRUE(rest.ends_with('}'));
    const std::optional<std::vector<Block>> blocks =
        read_blocks_fast(rest.substr(kPageBlocks.size(), rest.size() - kPageBlocks.size() - 1));
    ASSERT_TRUE(blocks.has_value());
    EXPECT_EQ(*blocks, page.blocks);
    const std::optional<p2p::wire::Chain> read = p2p::read_chain_page_fast(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, page);
  }
}

}  // namespace
}  // namespace dax
