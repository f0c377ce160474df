// What reading one hostile peer message costs in memory. Allocations made on
// the reading thread are counted by the operator new of this file (it serves
// the whole test program, counting only where a test asks), and the peak of
// the bytes they hold is compared with the line's size.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <variant>

#include "chain/chain_state.hpp"
#include "consensus/validation.hpp"
#include "p2p/exchange/session.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "p2p/state/node_shared.hpp"
#include "p2p/wire/framing.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/session_rig.hpp"
#include "support/temp_dir.hpp"

namespace {

thread_local bool tl_counting = false;
thread_local std::int64_t tl_live = 0;
thread_local std::int64_t tl_peak = 0;
// While counting, an allocation that would take the bytes held past this
// fails, as under a cap on the address space.
thread_local std::int64_t tl_cap = INT64_MAX;

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t n) {
  if (tl_counting && tl_live + static_cast<std::int64_t>(n) > tl_cap) throw std::bad_alloc();
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (tl_counting) {
    tl_live += static_cast<std::int64_t>(malloc_usable_size(p));
    if (tl_live > tl_peak) tl_peak = tl_live;
  }
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (tl_counting && p != nullptr) tl_live -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
// The library's own nothrow forms are freed by the plain delete above, so
// they are replaced too.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace dax::p2p {
namespace {

constexpr std::size_t kLimit = 16 * 1024 * 1024;
constexpr std::size_t kLineBytes = 2 * 1024 * 1024;

std::string repeated(std::string_view head, std::string_view item, std::string_view tail) {
  std::string line(head);
  while (line.size() + item.size() + tail.size() + 1 < kLineBytes) line.append(item);
  if (line.back() == ',') line.pop_back();
  line.append(tail);
  line.push_back('\n');
  return line;
}

struct Cost {
  std::int64_t peak = 0;
  std::int64_t left = 0;
};

// Reads `line` from a connection as a session does, counting what the read
// holds on this thread; `check` looks at the message before it goes.
template <class Check>
Cost cost_of_reading(const std::string& line, const Check& check) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  platform::Socket writing(fds[0]);
  LineReader reader{platform::Socket(fds[1])};
  NodeConfig config;
  config.mempool.max_transactions = 5000;
  config.consensus.max_block_transactions = 5000;
  config.p2p.max_blocks_per_message = 200;
  const WireListLimits lists = handled_list_limits(config);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < line.size()) {
      auto sent = writing.send({reinterpret_cast<const std::uint8_t*>(line.data()) + done, line.size() - done});
      if (!sent.ok()) return;
      done += sent.value();
    }
  });
  tl_live = 0;
  tl_peak = 0;
  tl_counting = true;
  {
    auto message = read_wire_message(reader, kLimit, lists);
    tl_counting = false;
    EXPECT_TRUE(message.ok()) << message.error().message();
    if (message.ok()) check(message.value());
    tl_counting = true;
  }
  tl_counting = false;
  writer.join();
  return Cost{tl_peak, tl_live};
}

const std::string kHeader = "[1,\"" + std::string(64, '0') + "\",\"" + std::string(64, '0') + "\",0,0,0]";

TEST(WireMemoryTest, AHostileMessageCostsAtMostTwiceItsLine) {
  struct Case {
    const char* what;
    std::string line;
    std::function<void(const WireMessage&)> check;
  };
  const Case cases[] = {
      {"addr of empty addresses", repeated(R"({"type":"addr","addrs":[)", R"("",)", "]}"),
       [](const WireMessage& m) { EXPECT_EQ(std::get<wire::Addr>(m).addrs.size(), kMaxAddrsTaken); }},
      {"ping padded with empty lists", repeated(R"({"type":"ping","pad":[)", "[],", R"(],"nonce":7})"),
       [](const WireMessage& m) { EXPECT_EQ(std::get<wire::Ping>(m).nonce, 7u); }},
      {"get_addr padded with objects and strings",
       repeated(R"({"pad":[)", R"({"k":"\u00e9","":[null,1.5e3]},)", R"(],"type":"get_addr"})"),
       [](const WireMessage& m) { EXPECT_TRUE(std::holds_alternative<wire::GetAddr>(m)); }},
      {"mempool of far more transactions than are taken",
       repeated(R"({"type":"mempool","txs":[)", "[1,[],[],0],", "]}"),
       [](const WireMessage& m) { EXPECT_EQ(std::get<wire::Mempool>(m).txs.size(), 5000u); }},
      {"headers of empty entries",
       repeated(R"({"type":"headers","headers":[)", "[0,\"\"," + kHeader + "],", R"(,[7,"",)" + kHeader + "]]}"),
       [](const WireMessage& m) {
         // A page of headers is kept (the fork search reads it), the last ones.
         const auto& headers = std::get<wire::Headers>(m).headers;
         ASSERT_EQ(headers.size(), 200u);
         EXPECT_EQ(headers.back().height, 7u);
         EXPECT_EQ(headers.front().height, 0u);
       }},
      {"block of far more transactions than a block may hold",
       repeated(R"({"type":"block","block":{"header":)" + kHeader + R"(,"transactions":[)", "[1,[],[],0],", "]}}"),
       [](const WireMessage& m) { EXPECT_EQ(std::get<wire::Block>(m).block.transactions.size(), 5001u); }},
      {"chain page of one such block",
       repeated(R"({"type":"chain","start_height":1,"blocks":[{"header":)" + kHeader + R"(,"transactions":[)",
                "[1,[],[],0],", "]}]}"),
       [](const WireMessage& m) {
         const wire::Chain& page = std::get<wire::Chain>(m);
         ASSERT_EQ(page.blocks.size(), 1u);
         EXPECT_EQ(page.blocks[0].transactions.size(), 5001u);
       }},
      {"chain page of far more empty blocks than a page may hold",
       repeated(R"({"type":"chain","start_height":1,"blocks":[)", "[" + kHeader + ",[]],", "]}"),
       [](const WireMessage& m) { EXPECT_EQ(std::get<wire::Chain>(m).blocks.size(), 201u); }},
      {"peer list of empty entries",
       repeated(R"({"type":"peer_list","peers":[)", R"(["","","",0,"","","","",0],)", "]}"),
       [](const WireMessage& m) { EXPECT_EQ(std::get<wire::PeerList>(m).peers.size(), kMaxMergedPeers); }},
      {"version with a long user agent",
       repeated(R"({"type":"version","protocol":2,"network":"regtest","magic":"0x0","height":0,"tip_hash":"",)"
                R"("work":"0","genesis_hash":"","listen_addr":"","node_id":"","role":"node","miner_address":"",)"
                R"("user_agent":")",
                "u", R"("})"),
       [](const WireMessage& m) { EXPECT_GT(std::get<wire::Version>(m).user_agent.size(), kLineBytes - 512); }},
      {"reject with an escaped reason", repeated(R"({"type":"reject","reason":")", R"(\n)", R"("})"),
       [](const WireMessage& m) {
         const std::string& reason = std::get<wire::Reject>(m).reason;
         EXPECT_GT(reason.size(), kLineBytes / 3);
         EXPECT_EQ(reason.find_first_not_of('\n'), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    const Cost cost = cost_of_reading(c.line, c.check);
    // The line itself, gathered in pieces and put together once, and what
    // the message keeps.
    EXPECT_LE(cost.peak, static_cast<std::int64_t>(2 * c.line.size() + kLinePieceBytes + 64 * 1024)) << c.what;
    EXPECT_EQ(cost.left, 0) << c.what;
  }
}

// A whole inbound session that reads one version and the end of the stream,
// its handling of the version included: a user agent far past its bound is
// refused before it is copied or recorded anywhere.
TEST(WireMemoryTest, ASessionRefusesAVersionWithALongUserAgentAtTwiceItsLine) {
  test::TempDir dir;
  NodeConfig config = test::regtest_config();
  config.node.data_dir = dir.path().string();
  auto shared = std::make_shared<NodeShared>();
  shared->chain.replace(new_chain_state(config).value());
  wire::Version version = test::peer_version(config, 0, std::string(64, '0'));
  version.user_agent = std::string(kLineBytes, 'u');
  const std::string line = write_wire_message_json(version) + "\n";

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  platform::Socket peer(fds[0]);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < line.size()) {
      auto sent = peer.send({reinterpret_cast<const std::uint8_t*>(line.data()) + done, line.size() - done});
      if (!sent.ok()) return;
      done += sent.value();
    }
    ::shutdown(fds[0], SHUT_WR);
    std::uint8_t sink[4096];
    for (;;) {
      auto got = peer.recv(sink);
      if (!got.ok() || got.value() == 0) return;
    }
  });
  tl_live = 0;
  tl_peak = 0;
  tl_counting = true;
  const Status ended = serve_peer_connection(platform::Socket(fds[1]), "127.0.0.1:40001", false, config, *shared);
  tl_counting = false;
  writer.join();
  EXPECT_TRUE(ended.ok()) << ended.error().chain();
  EXPECT_LE(tl_peak, static_cast<std::int64_t>(2 * line.size() + kLinePieceBytes + 64 * 1024));
  EXPECT_TRUE(load_peer_registry(config.node.data_dir).value().empty());
}

struct BlockSession {
  Status ended;
  std::int64_t peak = 0;
  std::uint32_t height_after = 0;
};

// An inbound session on this thread that reads a version, then `lines`, then
// the end of the stream; what it allocates on this thread is counted, and
// capped at `cap` bytes held.
BlockSession serve_counted(NodeShared& shared, const NodeConfig& config, const std::string& lines, std::int64_t cap) {
  const std::string stream =
      write_wire_message_json(test::peer_version(config, 0, test::tip_text(new_chain_state(config).value()))) + "\n" +
      lines;
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  platform::Socket peer(fds[0]);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < stream.size()) {
      auto sent = peer.send({reinterpret_cast<const std::uint8_t*>(stream.data()) + done, stream.size() - done});
      if (!sent.ok()) return;
      done += sent.value();
    }
    ::shutdown(fds[0], SHUT_WR);
    std::uint8_t sink[4096];
    for (;;) {
      auto got = peer.recv(sink);
      if (!got.ok() || got.value() == 0) return;
    }
  });
  BlockSession out;
  tl_live = 0;
  tl_peak = 0;
  tl_cap = cap;
  tl_counting = true;
  out.ended = serve_peer_connection(platform::Socket(fds[1]), "127.0.0.1:40002", false, config, shared);
  tl_counting = false;
  tl_cap = INT64_MAX;
  writer.join();
  out.peak = tl_peak;
  out.height_after = shared.chain.tip().height;
  return out;
}

class BlockMessageMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config = test::regtest_config();
    config.node.data_dir = dir.path().string();
    config.p2p.max_message_bytes = 16 * 1024 * 1024;
    shared->chain.replace(new_chain_state(config).value());
    const ChainState genesis = new_chain_state(config).value();
    line = write_wire_message_json(wire::Block{test::block_paying_in_outputs(genesis, config, 20'000)}) + "\n";
  }
  test::TempDir dir;
  NodeConfig config;
  std::shared_ptr<NodeShared> shared = std::make_shared<NodeShared>();
  std::string line;
};

// A failed allocation while the message is read or handled ends that peer's
// session with an error; the node's chain stays as it was and takes the block
// from the next peer.
TEST_F(BlockMessageMemoryTest, AFailedAllocationEndsThePeersSessionAndTheNodeGoesOn) {
  const auto size = static_cast<std::int64_t>(line.size());
  for (const std::int64_t cap : {size / 2, size + size / 2, 3 * size, 5 * size}) {
    SCOPED_TRACE(cap);
    const BlockSession run = serve_counted(*shared, config, line, cap);
    if (run.ended.ok()) {
      // A cap the whole handling fits under.
      EXPECT_EQ(run.height_after, 1u);
      return;
    }
    EXPECT_EQ(run.ended.error().chain(), "out of memory");
    EXPECT_EQ(run.height_after, 0u);
  }
  const BlockSession run = serve_counted(*shared, config, line, INT64_MAX);
  ASSERT_TRUE(run.ended.ok()) << run.ended.error().chain();
  EXPECT_EQ(run.height_after, 1u);
}

// Caps too small for the session's start end it there, before any message:
// with "out of memory", its address no longer active, so that the next
// session from it is served and takes the block in.
TEST_F(BlockMessageMemoryTest, ASessionThatRunsOutOfMemoryAsItStartsLetsItsAddressGo) {
  for (const std::int64_t cap : {1024, 8192, 32768, 131072}) {
    SCOPED_TRACE(cap);
    const BlockSession run = serve_counted(*shared, config, "", cap);
    if (!run.ended.ok()) {
      EXPECT_EQ(run.ended.error().chain(), "out of memory");
    }
    MutexLock guard(shared->active.lock);
    EXPECT_TRUE(shared->active.addrs.empty());
  }
  const BlockSession run = serve_counted(*shared, config, line, INT64_MAX);
  ASSERT_TRUE(run.ended.ok()) << run.ended.error().chain();
  EXPECT_EQ(run.height_after, 1u);
}

// Caps from a quarter of the line up to what the whole handling takes fail
// it at each step on the way: reading, decoding, validating and connecting,
// saving. Each such session ends with "out of memory"; the file is whole, no
// temporary file is left, and the node's chain is the file's once its loop
// has taken the file in (a failure after the file was replaced may leave the
// chain empty until then); a cap of a few times the line takes the block in.
TEST_F(BlockMessageMemoryTest, EveryStepThatRunsOutOfMemoryLeavesTheChainAndItsFileWhole) {
  const auto size = static_cast<std::int64_t>(line.size());
  bool taken = false;
  for (std::int64_t quarters = 1; quarters <= 16 && !taken; ++quarters) {
    const std::int64_t cap = size * quarters / 4;
    SCOPED_TRACE(cap);
    const BlockSession run = serve_counted(*shared, config, line, cap);
    taken = run.ended.ok();
    if (!taken) {
      EXPECT_EQ(run.ended.error().chain(), "out of memory");
    }
    const Result<ChainState> stored = load_chain_state(config);
    ASSERT_TRUE(stored.ok()) << stored.error().chain();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "chain.tmp"));
    if (taken) {
      EXPECT_EQ(stored.value().blocks.size(), 2u);
    }
    (void)shared->chain.reload(config);
    EXPECT_EQ(shared->chain.copy(), stored.value());
  }
  EXPECT_TRUE(taken);
  EXPECT_EQ(shared->chain.tip().height, 1u);
}

// A valid block of many outputs, taken in whole: read, decoded, validated,
// connected and saved. What that holds at its peak on the session's thread
// is a small multiple of the block's line, though the chain's document that
// the save writes (every script byte on a line of its own, the outputs once
// in the block and once as unspent) is many times the line.
TEST(BlockMessageCostTest, TakingInALargeValidBlockCostsASmallMultipleOfItsLine) {
  test::TempDir dir;
  NodeConfig config = test::regtest_config();
  config.node.data_dir = dir.path().string();
  config.p2p.max_message_bytes = 16 * 1024 * 1024;
  auto shared = std::make_shared<NodeShared>();
  shared->chain.replace(new_chain_state(config).value());
  const ChainState genesis = new_chain_state(config).value();
  const std::string line =
      write_wire_message_json(wire::Block{test::block_paying_in_outputs(genesis, config, 60'000)}) + "\n";
  ASSERT_GT(line.size(), 6'000'000u);
  const BlockSession run = serve_counted(*shared, config, line, INT64_MAX);
  ASSERT_TRUE(run.ended.ok()) << run.ended.error().chain();
  EXPECT_EQ(run.height_after, 1u);
  EXPECT_LE(run.peak, static_cast<std::int64_t>(4 * line.size()));
  // The file, written in many pieces, holds the document's bytes.
  EXPECT_EQ(test::slurp(dir.path() / "chain.json"), chain_document_text(shared->chain.copy()));
}

}  // namespace
}  // namespace dax::p2p
