/*
 * Checks how peer addresses are cleaned, judged and kept. Raw text is reduced to a normal form,
 * tested for a well-formed host and port, compared with the node's own addresses, and then held in
 * a capped set that is saved as a JSON file. The file tests save and load for real in a temporary
 * directory, some of them writing the file by hand first. The local address comes from a probe set
 * by the test, so results do not depend on the machine's network. The last test covers the
 * start-up list made from configured nodes and built-in seeds.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "p2p/peers/peer_book.hpp"
#include "support/chain_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

// A route probe that never opens a socket: it "detects" `ip` for any target.
RouteProbe fixed_route(std::optional<platform::Ipv4Addr> ip) {
  RouteProbe route;
  route.probe = [ip](const platform::SocketAddress&) { return ip; };
  route.fallback_target = "127.0.0.1:9";
  return route;
}

const platform::Ipv4Addr kLocalIp{{192, 0, 2, 10}};

// The order of the members matters: the initialiser of config reads dir, so dir must be declared
// first.
struct BookFixture {
  test::TempDir dir;
  NodeConfig config = [this] {
    NodeConfig c = test::regtest_config();
    c.node.data_dir = (dir.path() / "data").string();
    // The name is given with blanks at both ends. Tests find the file through peer_book_path, so
    // they need not repeat how the name is resolved.
    c.p2p.peer_file = " peers.json ";
    return c;
  }();
  RouteProbe route = fixed_route(kLocalIp);

  [[nodiscard]] std::string book_text() const { return test::slurp(peer_book_path(config)); }
  // Creates the directory itself, because a test may write a book before any save has run. Binary
  // mode keeps the bytes exactly as given.
  void write_book(const std::string& text) const {
    std::filesystem::create_directories(config.node.data_dir);
    std::ofstream(peer_book_path(config), std::ios::binary) << text;
  }
};

TEST(PeerAddrTest, NormalForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"  tcp://tcp://198.51.100.4:17444 \t", "198.51.100.4:17444"},
      {"TCP://198.51.100.4:17444", "TCP://198.51.100.4:17444"},
      {"tcp:// 198.51.100.4:17444", " 198.51.100.4:17444"},
      {"\xe3\x80\x80"
       "a:1\xc2\xa0",
       "a:1"},
      {"tcp://", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_peer_addr(in), out) << in;
}

TEST(PeerAddrTest, OnlyWellFormedHostAndPortPass) {
  const std::string label(63, 'a');
  // The longest host that passes: three labels of 63, one of 61 and three dots make 253
  // characters, and ":1" brings the text to 255.
  const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'b') + ":1";
  ASSERT_EQ(longest.size(), 255u);
  for (const std::string& good :
       {std::string("198.51.100.4:17444"), std::string("[::1]:1"), std::string("[fe80::1%2]:80"),
        std::string("seed.example-1.net:65535"), std::string("a_b:1"), longest})
    EXPECT_TRUE(is_well_formed_peer_addr(good)) << good;
  // Ports must be 1 to 65535 without sign or leading zero, and a host made of numbers and dots
  // must be a full IPv4 address. The last entry puts one character in front of the longest good
  // one, giving a host of 254 characters and a first label of 64.
  for (const std::string& bad : {std::string(""),
                                 std::string("a:0"),
                                 std::string("a:65536"),
                                 std::string("a:080"),
                                 std::string("a"),
                                 std::string(":80"),
                                 std::string("a:"),
                                 std::string("a b:1"),
                                 std::string("a\n:1"),
                                 std::string("a\x01:1"),
                                 std::string("a\x7f:1"),
                                 std::string("1.2.3:1"),
                                 std::string("999.1.1.1:1"),
                                 std::string("[::1:1"),
                                 std::string("[x]:1"),
                                 std::string("a..b:1"),
                                 std::string("a/b:1"),
                                 std::string("u@h:1"),
                                 std::string("\xc3\xa9.com:1"),
                                 std::string("a:+1"),
                                 std::string(" a:1"),
                                 std::string(64, 'a') + ":1",
                                 "x" + longest})
    EXPECT_FALSE(is_well_formed_peer_addr(bad)) << bad;
  // Normalising comes before the check, so a newline at the end is trimmed away, while a line
  // break inside the text makes the address fail.
  EXPECT_EQ(learned_peer_addr(" tcp://198.51.100.4:17444\n"), "198.51.100.4:17444");
  EXPECT_FALSE(learned_peer_addr("198.51.100.4:17444\r\nX-Injected: 1").has_value());
}

TEST(PeerBookTest, SelfAddressRules) {
  NodeConfig config = test::regtest_config();
  config.p2p.bind = "0.0.0.0:17444";
  const RouteProbe route = fixed_route(kLocalIp);
  const std::pair<std::string, bool> unspecified_bind[] = {
      {"", true},
      {" \t", true},
      {"tcp://0.0.0.0:17444", true},
      {"127.0.0.1:17444", true},
      {"127.8.0.1:17444", true},
      {"[::1]:17444", true},
      {"[::]:17444", true},
      {"192.0.2.10:17444", true},  // the detected local address
      {"127.0.0.1:17445", false},
      {"192.0.2.11:17444", false},
      {"192.0.2.10:17445", false},
      {"seed.example:17444", false},
  };
  for (const auto& [addr, self] : unspecified_bind) EXPECT_EQ(is_self_addr(config, addr, route), self) << addr;

  // The IPv6 wildcard covers IPv4 loopback too.
  config.p2p.bind = "[::]:17444";
  EXPECT_TRUE(is_self_addr(config, "127.0.0.1:17444", route));

  // Bound to one name, the node is known by that name, and loopback with the same port is no
  // longer itself.
  config.p2p.bind = "node.example:17444";
  EXPECT_TRUE(is_self_addr(config, "node.example:17444", route));
  EXPECT_FALSE(is_self_addr(config, "127.0.0.1:17444", route));

  // The advertised address is normalised before comparing, and it counts although its port differs
  // from the bind port.
  config.p2p.advertise_addr = " tcp://203.0.113.7:1 ";
  EXPECT_TRUE(is_self_addr(config, "203.0.113.7:1", route));
}

TEST(PeerBookTest, LoadReadsOnlyWellShapedBooks) {
  BookFixture f;
  EXPECT_TRUE(load_peer_book(f.config, f.route)->empty());  // missing
  // Text of the wrong shape gives an empty book, not an error. One entry that is not a string, a
  // repeated key or text after the closing brace spoils the whole file.
  const std::string empty_cases[] = {
      " \n", "{}", R"({"peers":["a:1",5]})", R"({"peers":["a:1"]} x)", R"({"peers":[],"peers":["a:1"]})", "not json",
  };
  for (const auto& text : empty_cases) {
    f.write_book(text);
    auto book = load_peer_book(f.config, f.route);
    ASSERT_TRUE(book.ok()) << text;
    EXPECT_TRUE(book->empty()) << text;
  }
  // The byte 0xff cannot occur in UTF-8, and this is reported as an error instead of an empty
  // book.
  f.write_book("{\"peers\":[\"\xff\"]}");
  EXPECT_FALSE(load_peer_book(f.config, f.route).ok());

  // The array form, normalised, the node's own bind address left out.
  f.write_book(R"([[" b:1", "tcp://a:1", "a:1", "127.0.0.1:19444", "", "bad host:1", "c:0"]])");
  // Seven entries leave two. The two spellings of a:1 merge, and the empty, ill-formed and port 0
  // entries are dropped one by one without spoiling the rest.
  EXPECT_EQ(load_peer_book(f.config, f.route).value(), (PeerAddrSet{"a:1", "b:1"}));
}

TEST(PeerBookTest, SaveWritesSortedNormalisedList) {
  BookFixture f;
  ASSERT_TRUE(save_peer_book(f.config, {"b:1", "tcp://a:1", "a:1", "127.0.0.1:19444", ""}, f.route).ok());
  // The exact bytes matter, since a later save compares them with the file: two-space indent and
  // no newline at the end.
  EXPECT_EQ(f.book_text(), "{\n  \"peers\": [\n    \"a:1\",\n    \"b:1\"\n  ]\n}");
  // Saving an empty set overwrites the old list; it is not skipped.
  ASSERT_TRUE(save_peer_book(f.config, {}, f.route).ok());
  EXPECT_EQ(f.book_text(), "{\n  \"peers\": []\n}");
  // No temporary file may stay beside the book after a save.
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "data" / "peers.tmp"));

  // A path outside the data directory, whose parent does not exist yet; the save has to create it.
  f.config.p2p.peer_file = (f.dir.path() / "elsewhere" / "book.json").string();
  ASSERT_TRUE(save_peer_book(f.config, {"c:1"}, f.route).ok());
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "elsewhere" / "book.json"));
}

// Every pass saves the book: one that already holds the same bytes is left as
// it is (the same inode: a write replaces the file), anything else is written.
TEST(PeerBookTest, ASaveOfWhatTheBookHoldsLeavesTheFile) {
  struct Case {
    const char* name;
    const char* on_disk;  // nullptr: as the first save wrote it
    PeerAddrSet saved;
    bool written;
  };
  const std::vector<Case> cases = {
      {"the same addresses", nullptr, {"b:1", "a:1"}, false},
      {"the same, given in another form", nullptr, {"tcp://a:1", "b:1"}, false},
      {"one address more", nullptr, {"a:1", "b:1", "c:1"}, true},
      {"the same addresses in the older array form", R"(["a:1", "b:1"])", {"a:1", "b:1"}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BookFixture f;
    ASSERT_TRUE(save_peer_book(f.config, {"a:1", "b:1"}, f.route).ok());
    // Replaced before the inode is taken below, so only the second save is measured. The array
    // form holds the same addresses in other bytes, and so must be rewritten.
    if (k.on_disk != nullptr) f.write_book(k.on_disk);
    const std::string before = f.book_text();
    const auto inode = [&] {
      struct stat st {};
      EXPECT_EQ(::stat(peer_book_path(f.config).c_str(), &st), 0);
      return st.st_ino;
    };
    const auto first = inode();
    ASSERT_TRUE(save_peer_book(f.config, k.saved, f.route).ok());
    EXPECT_EQ(inode() != first, k.written);
    PeerAddrSet normalised;
    for (const std::string& addr : k.saved) normalised.insert(normalize_peer_addr(addr));
    EXPECT_EQ(load_peer_book(f.config, f.route).value(), normalised);
    if (!k.written) {
      EXPECT_EQ(f.book_text(), before);
    }
  }
}

// The set as it is now, read under its lock.
PeerAddrSet held(KnownPeers& known) {
  MutexLock guard(known.lock);
  return known.addrs;
}

TEST(PeerBookTest, RememberPeerKeepsOutSelfJunkAndOverflow) {
  BookFixture f;
  f.config.p2p.advertise_addr = "203.0.113.7:17444";
  KnownPeers known;
  // The node's own address, one with a blank left behind its prefix, a bad host and port 0. Each
  // is ignored with success, since junk from a peer is not the node's failure.
  for (const char* ignored : {"203.0.113.7:17444", "tcp:// 203.0.113.7:17444", "bad host:1", "a:0"}) {
    ASSERT_TRUE(remember_peer(f.config, known, ignored, f.route).ok());
    EXPECT_TRUE(held(known).empty()) << ignored;
  }
  EXPECT_FALSE(std::filesystem::exists(peer_book_path(f.config)));

  ASSERT_TRUE(remember_peer(f.config, known, " tcp://198.51.100.4:17444", f.route).ok());
  EXPECT_EQ(held(known), PeerAddrSet{"198.51.100.4:17444"});
  EXPECT_EQ(load_peer_book(f.config, f.route).value(), held(known));

  // A full set takes nothing new, but a known address still saves the book.
  {
    MutexLock guard(known.lock);
    // One address is already held, so this adds h0, h1 and so on until the set is exactly full.
    for (std::size_t i = 0; known.addrs.size() < kMaxKnownPeers; ++i) known.addrs.insert(fmt::format("h{}:1", i));
  }
  ASSERT_TRUE(remember_peer(f.config, known, "new.example:1", f.route).ok());
  EXPECT_EQ(held(known).size(), kMaxKnownPeers);
  EXPECT_FALSE(held(known).contains("new.example:1"));
  // The file still holds the single address from before: a refused newcomer does not trigger a
  // save. Then h1:1, already known, does, and the full set reaches the file.
  EXPECT_EQ(load_peer_book(f.config, f.route)->size(), 1u);
  ASSERT_TRUE(remember_peer(f.config, known, "h1:1", f.route).ok());
  EXPECT_EQ(load_peer_book(f.config, f.route)->size(), kMaxKnownPeers);
}

// The node's own addresses are worked out once per pass over the book, not
// once per entry: each detection is a route probe and a lookup of every
// bootstrap host name.
TEST(PeerBookTest, OneDetectionOfTheLocalAddressPerPass) {
  BookFixture f;
  f.config.p2p.bind = "0.0.0.0:17444";  // the advertised address is the detected one
  // Shared by pointer, so the count stays common to all copies made of the probe.
  auto probes = std::make_shared<std::size_t>(0);
  f.route.probe = [probes](const platform::SocketAddress&) {
    ++*probes;
    return std::optional<platform::Ipv4Addr>(kLocalIp);
  };
  PeerAddrSet many;
  for (std::size_t i = 0; many.size() < kMaxKnownPeers; ++i)
    many.insert(fmt::format("10.9.{}.{}:17444", i / 200, i % 200));
  many.insert("192.0.2.10:17444");  // the node itself, left out
  // The order matters: the load pass reads the book that the save pass wrote.
  const auto passes = std::vector<std::pair<std::string, std::function<void()>>>{
      {"save", [&] { ASSERT_TRUE(save_peer_book(f.config, many, f.route).ok()); }},
      {"load", [&] { EXPECT_EQ(load_peer_book(f.config, f.route)->size(), kMaxKnownPeers); }},
      {"remember",
       [&] {
         KnownPeers known;
         {
           MutexLock guard(known.lock);
           known.addrs = many;
         }
         // All of these are already in the set, so the pass adds nothing but still has to judge
         // each address and save.
         const std::vector<std::string> learned(many.begin(), std::next(many.begin(), kMaxAddrsTaken));
         ASSERT_TRUE(remember_peers(f.config, known, learned, f.route).ok());
       }},
  };
  for (const auto& [name, pass] : passes) {
    SCOPED_TRACE(name);
    *probes = 0;
    pass();
    // remember_peers: one pass over what was learned, one in the save.
    EXPECT_LE(*probes, name == "remember" ? 2u : 1u);
  }
  EXPECT_FALSE(load_peer_book(f.config, f.route)->contains("192.0.2.10:17444"));
}

// 1100 entries exceed the cap. The file is written by hand first, so that loading meets an
// over-long book that no save has trimmed.
TEST(PeerBookTest, BookIsCappedOnLoadAndSave) {
  BookFixture f;
  PeerAddrSet many;
  std::string text = "{\"peers\":[";
  for (int i = 0; i < 1100; ++i) {
    std::string a = fmt::format("p{}:1", i);
    if (i > 0) text += ',';
    text += '"';
    text += a;
    text += '"';
    many.insert(a);
  }
  f.write_book(text + "]}");
  EXPECT_EQ(load_peer_book(f.config, f.route)->size(), kMaxKnownPeers);
  ASSERT_TRUE(save_peer_book(f.config, many, f.route).ok());
  EXPECT_EQ(load_peer_book(f.config, f.route)->size(), kMaxKnownPeers);
}

TEST(PeerBookTest, BootstrapListWithBuiltInSeeds) {
  NodeConfig config = test::regtest_config();
  // Blank entries vanish and the remaining one is normalised, so one configured peer is left.
  config.p2p.bootnodes = {"", " tcp://198.51.100.4:17444 ", "  "};
  const std::string mainnet_seed = std::string(build::kMainnetSeedHost) + ":17444";
  const std::string testnet_seed = std::string(build::kTestnetSeedHost) + ":18444";

  config.network.name = "mainnet";
  // The seed of the network comes after the configured peers.
  EXPECT_EQ(bootstrap_peers(config), (std::vector<std::string>{"198.51.100.4:17444", mainnet_seed}));
  config.network.name = "testnet";
  EXPECT_EQ(bootstrap_peers(config), (std::vector<std::string>{"198.51.100.4:17444", testnet_seed}));
  // The network name must match exactly: another case or a trailing blank gives no seed.
  for (const char* other : {"Mainnet", "regtest", "mainnet "}) {
    config.network.name = other;
    EXPECT_EQ(bootstrap_peers(config), std::vector<std::string>{"198.51.100.4:17444"}) << other;
  }
  config.network.name = "mainnet";
  // A seed that is already configured is not added again, even when written with a prefix.
  // Configured peers keep their order and their repeats, so a:1 appears twice.
  config.p2p.bootnodes = {"tcp://" + mainnet_seed, "a:1", "a:1"};
  EXPECT_EQ(bootstrap_peers(config), (std::vector<std::string>{mainnet_seed, "a:1", "a:1"}));
}

}  // namespace
}  // namespace dax::p2p
