// LAN discovery: the beacon's text, which received beacons are taken, and the
// discovery loop on a free UDP port that only ever sends to 127.0.0.1.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chain/serialize.hpp"
#include "p2p/node/lan_discovery.hpp"
#include "p2p/node/node.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "platform/net.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "util/bytes.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;

const platform::Ipv4Addr kLoopback{{127, 0, 0, 1}};

// Looks up no route, so nothing is aimed beyond this machine.
RouteProbe no_route() {
  // The lookup returns an empty optional for every address, so the code under test has only the
  // configured advertise and bind addresses to work from, whatever network the machine is on.
  return {[](const platform::SocketAddress&) { return std::optional<platform::Ipv4Addr>(); }, "127.0.0.1:9"};
}

// Port 0 lets the system choose the port; any other value asks for that very port, which the port
// clash test uses to occupy it.
platform::UdpSocket udp_on(std::uint16_t port) {
  auto bound = platform::UdpSocket::bind(platform::SocketAddress::v4(platform::Ipv4Addr{}, port));
  EXPECT_TRUE(bound.ok()) << bound.error().chain();
  return std::move(bound).value();
}

// The temporary socket is destroyed at the end of the statement, so only the number is kept and
// the discovery loop can bind the port itself.
std::uint16_t free_udp_port() { return udp_on(0).local_addr().value().port(); }

using test::eventually_within;

template <typename F>
bool eventually(F done) {
  return eventually_within(5s, done);
}

// Replaces the first match only. A beacon is one flat object, so "{" finds its opening brace and
// "}" its closing one. The check keeps a case from passing on unedited text when the writer's
// format changes.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Member order matters: config reads the path of tmp, and ours is computed from config.
// Destruction runs in reverse, so the data directory outlives the shared state.
struct LanNode {
  test::TempDir tmp;
  NodeConfig config = [this] {
    NodeConfig c = test::regtest_config();
    // The name is part of what a received beacon must match: one that says "regtest" is ignored by
    // this node.
    c.network.name = "regtest-lan";
    c.node.data_dir = tmp.path().string();
    c.p2p.enabled = true;
    return c;
  }();
  std::shared_ptr<NodeShared> shared = std::make_shared<NodeShared>();
  BeaconExpectations ours = lan_beacon_expectations(config).value();

  // Threads started on the shared state may still use it and the data directory, so they are told
  // to stop and waited for before the members go.
  ~LanNode() {
    shared->request_stop();
    EXPECT_TRUE(shared->wait_for_threads(10s));
  }

  // A beacon of another node of the same network.
  [[nodiscard]] LanDiscoveryBeacon peer_beacon(const std::string& listen = "127.0.0.1:29001") const {
    // The values are positional and must follow the member order of LanDiscoveryBeacon. Network,
    // magic and genesis hash are the node's own while the node id is not, so the beacon is
    // accepted as it stands and a test case needs to spoil just one thing.
    return {std::string(kLanBeaconMarker),
            2,
            config.network.name,
            config.network.magic,
            ours.genesis_hash,
            listen,
            "peer-node-1",
            test::make_key(3).text,
            5,
            std::string(64, 'a'),
            "/DAX Doza:1.2.0/"};
  }
  // Returns a copy made under the lock, because the discovery thread may add addresses while a
  // test looks.
  PeerAddrSet known() {
    MutexLock guard(shared->known.lock);
    return shared->known.addrs;
  }
  // Reads the registry back from the data directory, so a test sees what was saved and not merely
  // what is in memory.
  std::vector<P2PObservedPeer> registry() { return load_peer_registry(config.node.data_dir).value(); }
};

// The text is compared byte for byte, which fixes member order and number format. The blanks and
// the scheme around the advertised address are gone in the result, and an empty chain is told as
// height 0 with a tip hash of 64 zeros.
TEST(LanBeaconTest, OwnBeaconCarriesTheChainInMemberOrder) {
  LanNode node;
  node.config.p2p.advertise_addr = " tcp://127.0.0.1:29444 ";
  const auto beacon = own_lan_beacon(node.config, chain_tip_of({}), node.ours, no_route());
  ASSERT_TRUE(beacon.has_value());
  EXPECT_EQ(write_lan_beacon_json(*beacon),
            R"({"marker":"dax-lan-discovery-v1","protocol":2,"network":"regtest-lan","magic":"0xdab5e701",)"
            R"("genesis_hash":")" +
                node.ours.genesis_hash + R"(","listen_addr":"127.0.0.1:29444","node_id":")" + node.ours.node_id +
                R"(","miner_address":"","height":0,"tip_hash":")" + std::string(64, '0') +
                R"(","user_agent":"/DAX Doza:1.2.0/"})");
  EXPECT_EQ(node.ours.genesis_hash, block_hash_hex(block_header_hash(build_genesis_block(node.config)->header)));

  const ChainState chain = new_chain_state(node.config).value();
  EXPECT_EQ(own_lan_beacon(node.config, chain_tip_of(chain.blocks), node.ours, no_route())->tip_hash,
            block_hash_hex(tip_hash(chain)));

  // A loopback listener without an advertised address cannot be dialled.
  node.config.p2p.advertise_addr = "";
  node.config.p2p.bind = "127.0.0.1:19444";
  EXPECT_FALSE(own_lan_beacon(node.config, chain_tip_of(chain.blocks), node.ours, no_route()).has_value());
}

TEST(LanBeaconTest, TheBeaconOfTheSharedChainLeavesWithTheChainLockFree) {
  LanNode node;
  node.config.p2p.advertise_addr = "127.0.0.1:29444";
  ChainState chain = new_chain_state(node.config).value();
  test::mine_blocks(chain, node.config, test::make_key(1), 2);
  node.shared->chain.replace(chain);

  std::vector<std::string> sent;
  // Another thread asks for the chain while the datagram leaves; kept out of
  // the sender, so that a held lock fails the test instead of hanging it.
  std::future<ChainTip> other;
  bool lock_free = false;
  send_lan_beacon(
      node.config, *node.shared, node.ours,
      [&](std::string_view datagram) {
        sent.emplace_back(datagram);
        // The future must outlive this callback: the destructor of a future from std::async waits
        // for its task, which could never finish if the sender held the chain lock here.
        other = std::async(std::launch::async, [&] { return node.shared->chain.tip(); });
        lock_free = other.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
      },
      no_route());
  EXPECT_TRUE(lock_free);
  ASSERT_EQ(sent.size(), 1u);
  const auto beacon = read_lan_beacon_json(sent[0]);
  ASSERT_TRUE(beacon.ok()) << beacon.error().chain();
  // The genesis block is at height 0, so two mined blocks put the tip at 2.
  EXPECT_EQ(beacon->height, 2u);
  EXPECT_EQ(beacon->tip_hash, block_hash_hex(tip_hash(chain)));
}

// The sum must not wrap in 16 bits: 65534 gives 65535, and 65535 stays 65535 instead of becoming
// 0.
TEST(LanBeaconTest, DiscoveryPortIsTheDefaultPortPlusOne) {
  NodeConfig config = test::regtest_config();
  for (const auto& [port, discovery] :
       std::vector<std::pair<std::uint16_t, std::uint16_t>>{{18444, 18445}, {65534, 65535}, {65535, 65535}}) {
    config.network.default_port = port;
    EXPECT_EQ(lan_discovery_port(config), discovery) << port;
  }
}

TEST(LanBeaconTest, OnlyBeaconsOfAnotherNodeOfTheNetworkAreTaken) {
  using Edit = std::function<std::string(const LanNode&)>;
  // Changes the beacon before it is written, so the text stays well formed and only a value
  // differs.
  auto beacon_with = [](std::function<void(LanDiscoveryBeacon&)> change) -> Edit {
    return [change](const LanNode& node) {
      LanDiscoveryBeacon b = node.peer_beacon();
      change(b);
      return write_lan_beacon_json(b);
    };
  };
  // Changes the written text, for what the struct cannot express: a missing, repeated or extra
  // member, a value of the wrong type, or something after the end.
  auto text_with = [](std::string from, std::string to) -> Edit {
    return [from, to](const LanNode& node) { return replaced(write_lan_beacon_json(node.peer_beacon()), from, to); };
  };
  struct Case {
    const char* name;
    Edit datagram;
    const char* stored;  // the known address it adds; nullptr: ignored
  };
  // The key is the one peer_beacon uses. The case that cuts out the member needs its exact text,
  // and the registry check at the end compares with it.
  const std::string own_miner = test::make_key(3).text;
  // An unknown member is tolerated, even with a nested value, but a missing or repeated one is
  // not. The magic is compared as text: 3669354241 is the same number as 0xdab5e701 and is still
  // refused.
  const std::vector<Case> cases = {
      {"a plain beacon", beacon_with([](LanDiscoveryBeacon&) {}), "127.0.0.1:29001"},
      {"scheme and blanks stripped", beacon_with([](auto& b) { b.listen_addr = " tcp://127.0.0.1:29001\t"; }),
       "127.0.0.1:29001"},
      {"a twelfth member", text_with("{", R"({"twelfth":{"x":[1,null]},)"), "127.0.0.1:29001"},
      {"white space after it", text_with("}", "} \n"), "127.0.0.1:29001"},
      {"no miner_address", text_with(R"("miner_address":")" + own_miner + R"(",)", ""), nullptr},
      {"a repeated member", text_with("{", R"({"height":5,)"), nullptr},
      {"height as a string", text_with(R"("height":5)", R"("height":"5")"), nullptr},
      {"text after it", text_with("}", "}x"), nullptr},
      {"the array form",
       [](const LanNode& node) {
         // The same values in the same order but without member names, so the form alone is the
         // reason for refusal.
         const LanDiscoveryBeacon b = node.peer_beacon();
         return R"([")" + b.marker + R"(",2,")" + b.network + R"(",")" + b.magic + R"(",")" + b.genesis_hash +
                R"(",")" + b.listen_addr + R"(",")" + b.node_id + R"(",")" + b.miner_address + R"(",5,")" + b.tip_hash +
                R"(",")" + b.user_agent + R"("])";
       },
       nullptr},
      {"another marker", beacon_with([](auto& b) { b.marker = "dax-lan-discovery-v2"; }), nullptr},
      {"another protocol", beacon_with([](auto& b) { b.protocol = 3; }), nullptr},
      {"another network", beacon_with([](auto& b) { b.network = "regtest"; }), nullptr},
      {"the magic in decimal", beacon_with([](auto& b) { b.magic = "3669354241"; }), nullptr},
      {"another genesis", beacon_with([](auto& b) { b.genesis_hash = std::string(64, '1'); }), nullptr},
      {"a blank node id", beacon_with([](auto& b) { b.node_id = " \t"; }), nullptr},
      {"our own node id",
       [](const LanNode& node) {
         // The node's id is known only once the node exists, and a change given to beacon_with
         // sees nothing but the beacon.
         LanDiscoveryBeacon b = node.peer_beacon();
         b.node_id = node.ours.node_id;
         return write_lan_beacon_json(b);
       },
       nullptr},
      {"our own listen address", beacon_with([](auto& b) { b.listen_addr = "tcp://127.0.0.1:19444"; }), nullptr},
      {"our port on any address", beacon_with([](auto& b) { b.listen_addr = "0.0.0.0:19444"; }), nullptr},
      {"a blank listen address", beacon_with([](auto& b) { b.listen_addr = "  "; }), nullptr},
      {"a malformed listen address", beacon_with([](auto& b) { b.listen_addr = "bad host:1"; }), nullptr},
  };
  // The port differs from the one in the beacon, so the checks can tell the observed address,
  // taken from the sender, from the listen address, taken from the text.
  const auto source = platform::SocketAddress::v4(kLoopback, 45678);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new node for each case, so an address learned in one cannot satisfy or spoil the next.
    LanNode node;
    const bool taken =
        take_lan_datagram(node.config, node.shared->known, node.ours, c.datagram(node), source, no_route());
    EXPECT_EQ(taken, c.stored != nullptr);
    // A refused beacon must leave no trace, neither in the known addresses nor in the saved
    // registry.
    if (!c.stored) {
      EXPECT_TRUE(node.known().empty());
      EXPECT_TRUE(node.registry().empty());
      continue;
    }
    // An accepted address must reach the set in memory, the saved peer book and the registry
    // alike, in its stripped form.
    EXPECT_EQ(node.known(), PeerAddrSet{c.stored});
    EXPECT_EQ(load_peer_book(node.config).value(), PeerAddrSet{c.stored});
    const auto registry = node.registry();
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry[0].node_id, "peer-node-1");
    EXPECT_EQ(registry[0].observed_addr, "127.0.0.1:45678");
    EXPECT_EQ(registry[0].listen_addr, c.stored);
    EXPECT_EQ(registry[0].role, "auto-lan");
    EXPECT_EQ(registry[0].height, 5u);
    EXPECT_EQ(registry[0].miner_address, own_miner);
  }
}

// The inbox plays the rest of the network: the loop's beacons are aimed at it, and it sends
// datagrams to the loop's port.
class LanLoopTest : public ::testing::Test {
 protected:
  LanLoopTest() {
    node.config.p2p.advertise_addr = "127.0.0.1:29444";
    settings.port = free_udp_port();
    settings.destination = platform::SocketAddress::v4(kLoopback, inbox.local_addr().value().port());
    settings.beacon_interval = 50ms;
    settings.receive_limit = 20ms;
    settings.route = no_route();
    // Without a time limit a beacon that never comes would hang the test; with it the receive
    // fails after three seconds.
    EXPECT_TRUE(inbox.set_read_timeout(3000ms).ok());
  }

  void send_to_node(const std::string& datagram) {
    ASSERT_TRUE(inbox.send_to(as_bytes(datagram), platform::SocketAddress::v4(kLoopback, *settings.port)).ok());
  }

  LanNode node;
  platform::UdpSocket inbox = udp_on(0);
  LanDiscoverySettings settings;
};

TEST_F(LanLoopTest, TheLoopSendsBeaconsAndLearnsFromOthers) {
  node.shared->chain.replace(new_chain_state(node.config).value());
  // Written by the loop's thread, so it may be read only after the join.
  Status ended;
  std::thread loop([&] { ended = run_lan_discovery(node.config, *node.shared, settings); });

  std::array<std::uint8_t, kLanReceiveBufferBytes> buffer{};
  auto got = inbox.recv_from(buffer);
  ASSERT_TRUE(got.ok()) << got.error().chain();
  auto beacon = read_lan_beacon_json(as_text(ByteView(buffer.data(), got->size)));
  ASSERT_TRUE(beacon.ok()) << beacon.error().chain();
  EXPECT_EQ(beacon->node_id, node.ours.node_id);
  EXPECT_EQ(beacon->listen_addr, "127.0.0.1:29444");

  // A datagram longer than the buffer is dropped, even when its start reads
  // as a beacon; the loop goes on and takes the next one.
  send_to_node(write_lan_beacon_json(node.peer_beacon("127.0.0.1:29002")) + std::string(kLanReceiveBufferBytes, ' '));
  send_to_node(write_lan_beacon_json(node.peer_beacon("127.0.0.1:29003")));
  // The longer datagram was sent first, so once the later address is known the loop has already
  // passed it, and its absence can be checked without a further wait.
  EXPECT_TRUE(eventually([&] { return node.known().contains("127.0.0.1:29003"); }));
  EXPECT_FALSE(node.known().contains("127.0.0.1:29002"));

  node.shared->request_stop();
  loop.join();
  EXPECT_TRUE(ended.ok()) << ended.error().chain();
}

TEST_F(LanLoopTest, ASecondNodeOnThePortStopsItsDiscovery) {
  // Keeps the port taken for the whole test, so both calls below fail to bind and return on this
  // thread instead of looping.
  const platform::UdpSocket holder = udp_on(*settings.port);
  const std::string expected = "failed to bind LAN discovery UDP port " + std::to_string(*settings.port);
  const Status ended = run_lan_discovery(node.config, *node.shared, settings);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message(), expected);

  testing::internal::CaptureStderr();
  lan_discovery_thread(node.config, node.shared, settings);
  const std::string printed = testing::internal::GetCapturedStderr();
  // A result of 0 means the output starts with this text. What follows the last colon is the
  // underlying cause, whose wording is left open.
  EXPECT_EQ(printed.rfind("lan discovery stopped: " + expected + ": ", 0), 0u) << printed;
}

TEST_F(LanLoopTest, ANodeOnRegtestLanStartsDiscovery) {
  node.config.p2p.bind = "127.0.0.1:0";
  std::ostringstream out;
  Status ended;
  std::thread run([&] {
    ended = run_p2p_node_until_stopped(node.config, node.shared, out, NodeOptions{20ms, settings});
  });
  // Sent again until the discovery socket is bound and takes it.
  const std::string beacon = write_lan_beacon_json(node.peer_beacon("127.0.0.1:29004"));
  bool learned = false;
  // A datagram sent before the port is bound is lost. Up to 200 tries of 20 ms give the node about
  // four seconds to start, and repeats do no harm because the known addresses are a set.
  for (int i = 0; i < 200 && !learned; ++i) {
    send_to_node(beacon);
    learned = eventually_within(20ms, [&] { return node.known().contains("127.0.0.1:29004"); });
  }
  EXPECT_TRUE(learned);
  node.shared->request_stop();
  // The node writes to out and ended from its own thread, so both are read only after this join.
  run.join();
  ASSERT_TRUE(ended.ok()) << ended.error().chain();
  EXPECT_NE(out.str().find("\nNetwork=regtest-lan advertise_addr=127.0.0.1:29444 automatic_discovery=lan "),
            std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace dax::p2p
