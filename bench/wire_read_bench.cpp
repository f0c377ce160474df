// What reading one peer message costs in memory: the peak of the bytes held
// by allocations on the reading thread while read_wire_message takes one line
// from a connection and parses it, against the line's own size ("peak_per_byte";
// 1 is the line itself), for one hostile line of each message kind. None may
// grow much past twice its line. BM_WireSession/VersionLongUserAgent counts a
// whole inbound session that reads one such version and handles it.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "bench_config.hpp"
#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "p2p/wire/framing.hpp"
#include "p2p/state/node_shared.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "p2p/exchange/session.hpp"

namespace {

// Counted only on a thread that asks for it.
thread_local bool tl_counting = false;
thread_local std::int64_t tl_live = 0;
thread_local std::int64_t tl_peak = 0;

void note_allocated(void* p) {
  if (!tl_counting || p == nullptr) return;
  tl_live += static_cast<std::int64_t>(malloc_usable_size(p));
  if (tl_live > tl_peak) tl_peak = tl_live;
}

void note_freed(void* p) {
  if (tl_counting && p != nullptr) tl_live -= static_cast<std::int64_t>(malloc_usable_size(p));
}

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note_allocated(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept {
  note_freed(p);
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

namespace {

using namespace dax;

constexpr std::size_t kLimit = 16 * 1024 * 1024;

// The lists a node's sessions keep, with the networks' 5000 transactions per
// mempool and per block and 200 blocks per page.
p2p::WireListLimits node_lists() {
  NodeConfig config;
  config.mempool.max_transactions = 5000;
  config.consensus.max_block_transactions = 5000;
  config.p2p.max_blocks_per_message = 200;
  return p2p::handled_list_limits(config);
}

std::string repeated(std::string_view head, std::string_view item, std::string_view tail, std::size_t bytes) {
  std::string line(head);
  while (line.size() + item.size() + tail.size() + 1 < bytes) line.append(item);
  if (line.back() == ',') line.pop_back();
  line.append(tail);
  line.push_back('\n');
  return line;
}

std::string big(std::string_view head, std::string_view item, std::string_view tail) {
  return repeated(head, item, tail, kLimit - 64);
}

const std::string kZeros(64, '0');
const std::string kHeader = "[1,\"" + kZeros + "\",\"" + kZeros + "\",0,0,0]";
const std::string kBlockHead = R"({"type":"block","block":{"header":)" + kHeader + R"(,"transactions":[)";

// A block of the smallest transactions, `count` of them after the coinbase's place.
std::string block_of_empty_transactions(std::size_t count) {
  std::string line = kBlockHead;
  for (std::size_t i = 0; i < count; ++i) line.append(i == 0 ? "[1,[],[],0]" : ",[1,[],[],0]");
  line.append("]}}\n");
  return line;
}

// A page of ordinary blocks, for comparison.
std::string ordinary_chain() {
  p2p::wire::Chain page;
  for (std::uint32_t h = 0; h < 200; ++h) {
    Block b;
    b.header.time = 1700000000 + h;
    for (int t = 0; t < 4; ++t) {
      Transaction tx;
      for (int i = 0; i < 2; ++i) tx.inputs.push_back(TxIn{OutPoint{Hash256{}, 1}, Bytes(107, 0x42), 0xFFFFFFFF});
      for (int o = 0; o < 2; ++o) tx.outputs.push_back(TxOut{123456789, Bytes(25, 0x17)});
      b.transactions.push_back(std::move(tx));
    }
    page.blocks.push_back(std::move(b));
  }
  return p2p::write_wire_message_json(page) + "\n";
}

struct Line {
  const char* name;
  std::string (*make)();
};

// One hostile line per message kind: the largest a session takes (16 MB; the
// addr list 8 MB), built from the items that cost most memory per byte.
const Line kLines[] = {
    {"VersionPadded", [] { return big(R"({"type":"version","pad":[)", "{},", "]}"); }},
    {"VersionLongUserAgent",
     [] {
       return big(R"({"type":"version","protocol":2,"network":"regtest","magic":"0x0","height":0,"tip_hash":"",)"
                  R"("work":"0","genesis_hash":"","listen_addr":"","node_id":"","role":"node","miner_address":"",)"
                  R"("user_agent":")",
                  "u", R"("})");
     }},
    {"InvLongWork", [] { return big(R"({"type":"inv","height":1,"tip_hash":"","work":")", "1", R"("})"); }},
    {"GetHeadersPadded", [] { return big(R"({"type":"get_headers","pad":[)", "[],", R"(],"from_height":1})"); }},
    {"HeadersOfEmptyEntries",
     [] { return big(R"({"type":"headers","headers":[)", "[0,\"\"," + kHeader + "],", "]}"); }},
    {"GetChainPadded", [] { return big(R"({"type":"get_chain","pad":[)", "[],", R"(],"from_height":1})"); }},
    {"ChainOfOneBlockOfEmptyTransactions",
     [] {
       return big(R"({"type":"chain","start_height":1,"blocks":[{"header":)" + kHeader + R"(,"transactions":[)",
                  "[1,[],[],0],", "]}]}");
     }},
    {"ChainOfEmptyBlocks",
     [] { return big(R"({"type":"chain","start_height":1,"blocks":[)", "[" + kHeader + ",[]],", "]}"); }},
    {"ChainPage", ordinary_chain},
    // Far more transactions than a block may hold.
    {"BlockOfEmptyTransactions", [] { return big(kBlockHead, "[1,[],[],0],", "]}}"); }},
    // As many as a block may hold (the configured 5000).
    {"BlockOfMostEmptyTransactions", [] { return block_of_empty_transactions(5000); }},
    {"TxOfEmptyOutputs", [] { return big(R"({"type":"tx","tx":[1,[],[)", "[1,[]],", "],0]}"); }},
    {"TxOfEmptyInputs", [] { return big(R"({"type":"tx","tx":[1,[)", "[[\"" + kZeros + "\",0],[],0],", "],[],0]}"); }},
    {"GetMempoolPadded", [] { return big(R"({"type":"get_mempool","pad":[)", "[],", "]}"); }},
    {"MempoolOfEmptyTransactions", [] { return big(R"({"type":"mempool","txs":[)", "[1,[],[],0],", "]}"); }},
    {"GetAddrPadded",
     [] { return big(R"({"pad":[)", R"({"k":"\u00e9","":[null,1.5e3]},)", R"(],"type":"get_addr"})"); }},
    {"AddrOfEmptyAddresses", [] { return repeated(R"({"type":"addr","addrs":[)", R"("",)", "]}", 8 << 20); }},
    {"GetPeerListPadded", [] { return big(R"({"type":"get_peer_list","pad":[)", "[],", "]}"); }},
    {"PeerListOfEmptyEntries",
     [] { return big(R"({"type":"peer_list","peers":[)", R"(["","","",0,"","","","",0],)", "]}"); }},
    {"PingPadded", [] { return big(R"({"type":"ping","pad":[)", "[],", R"(],"nonce":7})"); }},
    {"PongPadded", [] { return big(R"({"type":"pong","pad":[)", "[],", R"(],"nonce":7})"); }},
    {"RejectEscaped", [] { return big(R"({"type":"reject","reason":")", R"(\n)", R"("})"); }},
};

struct Cost {
  std::int64_t peak = 0;
  std::int64_t left = 0;  // still held once the message is gone
};

// Bytes held on this thread while one line is read and parsed, as a node's
// session reads it.
Cost cost_of_one_read(const std::string& line) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  platform::Socket writing(fds[0]);
  p2p::LineReader reader{platform::Socket(fds[1])};
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < line.size()) {
      auto sent = writing.send({reinterpret_cast<const std::uint8_t*>(line.data()) + done, line.size() - done});
      if (!sent.ok()) std::abort();
      done += sent.value();
    }
  });
  tl_live = 0;
  tl_peak = 0;
  tl_counting = true;
  {
    auto message = p2p::read_wire_message(reader, kLimit, node_lists());
    benchmark::DoNotOptimize(message);
  }
  tl_counting = false;
  writer.join();
  return Cost{tl_peak, tl_live};
}

void run(benchmark::State& state, const std::string& line) {
  Cost cost;
  for (auto _ : state) cost = cost_of_one_read(line);
  state.counters["line_bytes"] = static_cast<double>(line.size());
  state.counters["peak_bytes"] = static_cast<double>(cost.peak);
  state.counters["peak_per_byte"] = static_cast<double>(cost.peak) / static_cast<double>(line.size());
  state.counters["left_bytes"] = static_cast<double>(cost.left);
}

void run_line(benchmark::State& state, const Line& line) { run(state, line.make()); }

int register_lines() {
  for (const Line& line : kLines)
    benchmark::RegisterBenchmark((std::string("BM_WireRead/") + line.name).c_str(), run_line, line)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
  return 0;
}

const int kRegistered = register_lines();

// A version the node's identity checks pass, from a peer with a user agent
// that fills the line.
std::string version_with_long_user_agent(const NodeConfig& config) {
  p2p::wire::Version v;
  v.protocol = 2;
  v.network = config.network.name;
  v.magic = config.network.magic;
  v.tip_hash = kZeros;
  v.work = std::string("0");
  v.genesis_hash = block_hash_hex(block_header_hash(build_genesis_block(config).value().header));
  v.node_id = std::string("00112233445566778899aabbccddeeff");
  v.role = std::string("node");
  v.user_agent = std::string(kLimit - 1024, 'u');
  return p2p::write_wire_message_json(v) + "\n";
}

// Bytes held on this thread while an inbound session reads `line` and the end
// of the stream, and handles what it read.
Cost cost_of_one_session(const std::string& line, const NodeConfig& config) {
  auto shared = std::make_shared<p2p::NodeShared>();
  shared->chain.replace(new_chain_state(config).value());
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  platform::Socket peer(fds[0]);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < line.size()) {
      auto sent = peer.send({reinterpret_cast<const std::uint8_t*>(line.data()) + done, line.size() - done});
      if (!sent.ok()) std::abort();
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
  {
    Status ended = p2p::serve_peer_connection(platform::Socket(fds[1]), "127.0.0.1:40001", false, config, *shared);
    benchmark::DoNotOptimize(ended);
  }
  tl_counting = false;
  writer.join();
  return Cost{tl_peak, tl_live};
}

void BM_WireSession_VersionLongUserAgent(benchmark::State& state) {
  NodeConfig config = bench::regtest_bench_config();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "dax-bench-wire-session";
  std::filesystem::remove_all(dir);
  config.node.data_dir = dir.string();
  const std::string line = version_with_long_user_agent(config);
  Cost cost;
  for (auto _ : state) {
    // Each session starts from an empty peer registry.
    std::filesystem::remove(p2p::peer_registry_path(config.node.data_dir));
    cost = cost_of_one_session(line, config);
  }
  std::filesystem::remove_all(dir);
  state.counters["line_bytes"] = static_cast<double>(line.size());
  state.counters["peak_bytes"] = static_cast<double>(cost.peak);
  state.counters["peak_per_byte"] = static_cast<double>(cost.peak) / static_cast<double>(line.size());
}
BENCHMARK(BM_WireSession_VersionLongUserAgent)
    ->Name("BM_WireSession/VersionLongUserAgent")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
