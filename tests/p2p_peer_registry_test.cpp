// ctest-labels: threads
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "chain/storage.hpp"
#include "p2p/peers/node_identity.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "support/chain_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;

// The second that the fixed clocks start from; ages, clamps and refreshes are all counted from it,
// so limits can be tested to the exact second.
constexpr std::int64_t kNow = 1'700'000'000;

// The fields are filled by position: id, observed address, listen address, height, tip hash, user
// agent, role, miner address, last seen. Most are text, so two swapped values would still compile.
P2PObservedPeer peer(std::string id, std::uint64_t seen, std::string listen = "") {
  return {std::move(id), "198.51.100.1:5000", std::move(listen), 1, "ab", "/ua/", "node", "", seen};
}

// Keeps the list's order, so comparing ids also checks sorting and which entry took which place.
std::vector<std::string> ids(const std::vector<P2PObservedPeer>& peers) {
  std::vector<std::string> out;
  for (const auto& p : peers) out.push_back(p.node_id);
  return out;
}

// The member order matters: dir is built from tmp, so tmp must come first, and tmp's destructor
// runs after the others.
struct RegistryFixture {
  test::TempDir tmp;
  // Names a directory that does not exist yet, which lets a test see whether a call created it.
  std::string dir = (tmp.path() / "data").string();
  FixedClock clock{kNow};

  // Puts exact bytes in place without going through save_peer_registry, for malformed files and
  // for other valid forms. The stream is a temporary, so it is flushed and closed before the
  // function returns and a load right after sees the whole text.
  void write_file(const std::string& text) const {
    std::filesystem::create_directories(dir);
    std::ofstream(peer_registry_path(dir), std::ios::binary) << text;
  }
  // For loads that should succeed. The test of a file that cannot be read calls load_peer_registry
  // itself to look at the error.
  [[nodiscard]] std::vector<P2PObservedPeer> load() const { return load_peer_registry(dir).value(); }
};

TEST(PeerRegistryTest, UpsertKeepsTheNewestOfEachId) {
  std::vector<P2PObservedPeer> peers = {peer("a", 10), peer("b", 10)};
  // Has the same time as the stored "a" but other contents: on equal times the incoming entry
  // wins, and it replaces the whole entry in its old place.
  P2PObservedPeer same_time = peer("a", 10, "203.0.113.9:1");
  same_time.role = "miner";
  upsert_observed_peer(peers, same_time);
  EXPECT_EQ(peers[0], same_time);
  // Time 9 is older than the stored 10, so nothing of it is taken, not even the listen address
  // that the stored entry lacks.
  upsert_observed_peer(peers, peer("b", 9, "ignored:1"));
  EXPECT_EQ(peers[1], peer("b", 10));
  upsert_observed_peer(peers, peer("c", 1));
  EXPECT_EQ(ids(peers), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PeerRegistryTest, PruneByAgeThenByCount) {
  FixedClock clock(kNow);
  // The age limit is one day, 86,400 seconds, and includes its edge: an entry exactly that old
  // stays, one a second older goes. The survivors keep their order.
  std::vector<P2PObservedPeer> peers = {peer("edge", kNow - 86'400), peer("old", kNow - 86'401), peer("new", kNow)};
  prune_peer_registry(peers, clock);
  EXPECT_EQ(ids(peers), (std::vector<std::string>{"edge", "new"}));

  // 300 fresh entries: the 256 newest stay, equal times in list order.
  peers.clear();
  // p000 to p199 are stamped kNow and p200 to p299 a second earlier. The 200 newest fill most of
  // the 256 places, and the first 56 of the older ones, p200 to p255, take the rest.
  for (int i = 0; i < 300; ++i) peers.push_back(peer(fmt::format("p{:03}", i), kNow - (i < 200 ? 0 : 1)));
  prune_peer_registry(peers, clock);
  ASSERT_EQ(peers.size(), 256u);
  EXPECT_EQ(peers[199].node_id, "p199");
  EXPECT_EQ(peers[200].node_id, "p200");
  EXPECT_EQ(peers.back().node_id, "p255");

  // A clock before 1970 stamps 0 and prunes nothing for age.
  FixedClock before_1970(-5);
  // Taken straight to an unsigned number, -5 would become a time near the top of the 64-bit range,
  // and this entry would look far too old to keep.
  peers = {peer("zero", 0)};
  prune_peer_registry(peers, before_1970);
  EXPECT_EQ(peers.size(), 1u);
}

TEST(PeerRegistryTest, FileFormAndMalformedFiles) {
  RegistryFixture f;
  // A registry that was never written is an empty one, not an error.
  EXPECT_TRUE(f.load().empty());
  // Read back, the list is in id order and holds each id once. Of the two "b" entries the first,
  // with time 7, stays although the second is newer: unlike in an upsert, the time does not decide
  // here.
  ASSERT_TRUE(save_peer_registry(f.dir, {peer("b", 7), peer("a", 1), peer("b", 9)}).ok());
  EXPECT_EQ(f.load(), (std::vector<P2PObservedPeer>{peer("a", 1), peer("b", 7)}));
  ASSERT_TRUE(save_peer_registry(f.dir, {peer("a", 1)}).ok());
  // Pins the form byte for byte: two-space indent, fixed member order and no newline at the end. A
  // refresh compares against this form to decide whether to write, so changing it makes existing
  // files be rewritten once.
  EXPECT_EQ(test::slurp(peer_registry_path(f.dir)),
            "{\n  \"peers\": [\n    {\n      \"node_id\": \"a\",\n      \"observed_addr\": \"198.51.100.1:5000\",\n"
            "      \"listen_addr\": \"\",\n      \"height\": 1,\n      \"tip_hash\": \"ab\",\n"
            "      \"user_agent\": \"/ua/\",\n      \"role\": \"node\",\n      \"miner_address\": \"\",\n"
            "      \"last_seen_unix\": 1\n    }\n  ]\n}");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(f.dir) / "peer-registry.tmp"));

  // Has miner_address before role, the reverse of the written order, and the largest 32-bit
  // height. Both must load.
  const std::string record = R"({"node_id":"a","observed_addr":"","listen_addr":"","height":4294967295,)"
                             R"("tip_hash":"","user_agent":"","miner_address":"","role":"","last_seen_unix":1})";
  // The unknown member "x" is passed over.
  f.write_file(R"({"x":1,"peers":[)" + record + "]}");
  EXPECT_EQ(f.load().size(), 1u);
  // The same data as nested arrays, with members taken by position, is accepted too: the outer
  // array is the registry, the next its peers, the inner one a peer. The last number is the
  // largest 64-bit value and must come through unrounded.
  f.write_file(R"([[["a","","",0,"","","","",18446744073709551615]]])");
  EXPECT_EQ(f.load().at(0).last_seen_unix, 18446744073709551615u);
  // Each of these loads as an empty registry without an error: an entry lacking members, a height
  // one past 32 bits, text after the document, blanks only, and an object without "peers".
  for (const std::string& bad :
       {std::string(R"({"peers":[{"node_id":"a"}]})"),
        R"({"peers":[)" + std::string(record).replace(record.find("4294967295"), 10, "4294967296") + "]}",
        std::string(R"({"peers":[]} [])"), std::string(" \n"), std::string("{}")}) {
    f.write_file(bad);
    EXPECT_TRUE(f.load().empty()) << bad;
  }
  // The byte 0xfe can never occur in UTF-8. Unlike the malformed files above, this one makes the
  // load fail.
  f.write_file("{\"peers\":[\"\xfe\"]}");
  EXPECT_FALSE(load_peer_registry(f.dir).ok());
}

TEST(PeerRegistryTest, RecordSkipsBlankAndOwnIdsAndChecksAddresses) {
  RegistryFixture f;
  // A blank id is skipped with success and before anything touches the disk, so not even the
  // directory appears.
  ASSERT_TRUE(record_observed_peer(f.dir, "1.2.3.4:5", " \t", "", 1, "", "", "", "", f.clock).ok());
  EXPECT_FALSE(std::filesystem::exists(f.dir));

  // Creating the node's own id also creates the directory, so from here on the check has to look
  // for the registry file itself.
  std::string own = load_or_create_node_id(f.dir).value();
  ASSERT_TRUE(record_observed_peer(f.dir, "1.2.3.4:5", own, "", 1, "", "", "", "", f.clock).ok());
  EXPECT_FALSE(std::filesystem::exists(peer_registry_path(f.dir)));

  ASSERT_TRUE(record_observed_peer(f.dir, " tcp://1.2.3.4:5", "peer-1", "tcp://203.0.113.7:17444", 3, "tip", "/ua/",
                                   "miner", "rdax1m", f.clock)
                  .ok());
  // An unusable listen address costs only that field: the peer is still recorded, with listen_addr
  // empty.
  ASSERT_TRUE(record_observed_peer(f.dir, "[::1]:6", "peer-2", "evil\nhost:1", 0, "", "", "node", "", f.clock).ok());
  auto peers = f.load();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0], (P2PObservedPeer{"peer-1", "1.2.3.4:5", "203.0.113.7:17444", 3, "tip", "/ua/", "miner", "rdax1m",
                                       static_cast<std::uint64_t>(kNow)}));
  EXPECT_EQ(peers[1].observed_addr, "[::1]:6");
  EXPECT_EQ(peers[1].listen_addr, "");
}

// A record refreshed to what the file already holds leaves the file as it is
// (the same inode: a write replaces it); any change, or a file that is not
// in the written form, is written.
TEST(PeerRegistryTest, ARefreshThatChangesNothingLeavesTheFile) {
  struct Case {
    const char* name;
    std::uint32_t height;
    std::int64_t later_by;
    bool rewrite_in_place;  // the file is first rewritten by hand, same entries
    bool written;
  };
  const std::vector<Case> cases = {
      {"same record, same second", 3, 0, false, false},
      {"another height", 4, 0, false, true},
      {"a second later", 3, 1, false, true},
      {"same record, file in another form", 3, 0, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RegistryFixture f;
    // The clock is a parameter so that the second call can run at a later second than the first
    // with all else equal.
    auto record = [&](std::uint32_t height, const Clock& clock) {
      return record_observed_peer(f.dir, "1.2.3.4:5", "peer-1", "", height, "tip", "/ua/", "node", "", clock);
    };
    ASSERT_TRUE(record(3, f.clock).ok());
    // Writes the same entry in compact form. The load below proves that the entries are equal, so
    // only the form of the text can cause the write that this case expects.
    if (k.rewrite_in_place) {
      const std::vector<P2PObservedPeer> peers = f.load();
      f.write_file(fmt::format(R"({{"peers":[{{"node_id":"peer-1","observed_addr":"1.2.3.4:5","listen_addr":"",)"
                               R"("height":3,"tip_hash":"tip","user_agent":"/ua/","role":"node","miner_address":"",)"
                               R"("last_seen_unix":{}}}]}})",
                               kNow));
      ASSERT_EQ(f.load(), peers);
    }
    const std::string before = [&] {
      std::ifstream in(peer_registry_path(f.dir), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // Asks the file system anew at each call. write_file truncates the file in place, so the first
    // inode is taken after it, and a change can then come only from the second record.
    const auto inode = [&] {
      struct stat st {};
      EXPECT_EQ(::stat(peer_registry_path(f.dir).c_str(), &st), 0);
      return st.st_ino;
    };
    const auto first = inode();
    FixedClock later{kNow + k.later_by};
    ASSERT_TRUE(record(k.height, later).ok());
    EXPECT_EQ(inode() != first, k.written);
    const std::vector<P2PObservedPeer> peers = f.load();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].height, k.height);
    EXPECT_EQ(peers[0].last_seen_unix, static_cast<std::uint64_t>(kNow + k.later_by));
    // The inode alone would miss a write into the same file, so the bytes are compared as well.
    if (!k.written) {
      std::ifstream in(peer_registry_path(f.dir), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
    }
  }
}

TEST(PeerRegistryTest, MergeClampsFutureTimesAndSkipsOwnId) {
  RegistryFixture f;
  std::string own = load_or_create_node_id(f.dir).value();
  ASSERT_TRUE(save_peer_registry(f.dir, {peer("known", kNow - 10, "1.1.1.1:1")}).ok());

  // In turn: a time far ahead of the clock, the node's own id, a blank id, an entry older than the
  // saved one, and a listen address with a space in it.
  std::vector<P2PObservedPeer> received = {
      peer("future", 4'000'000'000u, "2.2.2.2:2"),
      peer(own, kNow),
      peer(" ", kNow),
      peer("known", kNow - 20, "stale:1"),
      peer("junk", kNow, "a b:1"),
  };
  for (int i = 0; i < 300; ++i) received.push_back(peer(fmt::format("x{:03}", i), kNow));
  ASSERT_TRUE(merge_peer_list(f.dir, received, f.clock).ok());

  auto peers = f.load();
  // Returns a pointer into peers, valid as long as that vector is not changed.
  auto find = [&](const std::string& id) -> const P2PObservedPeer* {
    for (const auto& p : peers)
      if (p.node_id == id) return &p;
    return nullptr;
  };
  ASSERT_NE(find("future"), nullptr);
  // The time is cut down to the receiver's own clock, so a sender cannot make an entry look newer
  // than now.
  EXPECT_EQ(find("future")->last_seen_unix, static_cast<std::uint64_t>(kNow));
  EXPECT_EQ(find(own), nullptr);
  EXPECT_EQ(find(" "), nullptr);
  EXPECT_EQ(find("known")->listen_addr, "1.1.1.1:1");
  EXPECT_EQ(find("junk")->listen_addr, "");
  // Only the first 256 received entries count: x000 to x250 follow the five above.
  EXPECT_NE(find("x250"), nullptr);
  EXPECT_EQ(find("x251"), nullptr);
  // 251 entries from x000 to x250, plus "future", "junk" and the saved "known". The own and blank
  // ids used up places among the 256 received but were not stored.
  EXPECT_EQ(peers.size(), 254u);

  // A clamped entry is later replaced by a real sighting instead of outliving it.
  f.clock.set(kNow + 100);
  // With its original time of 4,000,000,000 the stored entry would beat this one at kNow + 50.
  // Clamped to kNow, it loses.
  ASSERT_TRUE(merge_peer_list(f.dir, {peer("future", kNow + 50, "3.3.3.3:3")}, f.clock).ok());
  EXPECT_EQ(f.load().front().node_id, "future");
  EXPECT_EQ(f.load().front().listen_addr, "3.3.3.3:3");
}

// A text one byte past its bound keeps the whole entry out of the registry,
// whether it was recorded, merged from a peer list or found in the file.
TEST(PeerRegistryTest, EntriesWithTextsPastTheirBoundsAreNeitherKeptNorLoaded) {
  struct Case {
    const char* member;
    // A pointer to member lets one loop body stretch each text field in turn while the rest of the
    // entry stays valid.
    std::string P2PObservedPeer::*text;
    std::size_t bound;
  };
  const Case cases[] = {
      {"node_id", &P2PObservedPeer::node_id, 64},
      {"tip_hash", &P2PObservedPeer::tip_hash, 64},
      {"user_agent", &P2PObservedPeer::user_agent, 256},
      {"role", &P2PObservedPeer::role, 16},
      {"miner_address", &P2PObservedPeer::miner_address, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    RegistryFixture f;
    P2PObservedPeer fits = peer("fits", kNow, "1.1.1.1:1");
    fits.*c.text = std::string(c.bound, 'f');
    P2PObservedPeer over = peer("over", kNow, "2.2.2.2:2");
    over.*c.text = std::string(c.bound + 1, 'o');
    auto record = [&](const P2PObservedPeer& p) {
      return record_observed_peer(f.dir, p.observed_addr, p.node_id, p.listen_addr, p.height, p.tip_hash, p.user_agent,
                                  p.role, p.miner_address, f.clock);
    };
    // An oversized entry is dropped with success, and no registry file is written for it.
    ASSERT_TRUE(record(over).ok());
    EXPECT_FALSE(std::filesystem::exists(peer_registry_path(f.dir)));
    ASSERT_TRUE(record(fits).ok());
    ASSERT_TRUE(merge_peer_list(f.dir, {over}, f.clock).ok());
    std::vector<P2PObservedPeer> loaded = f.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].*c.text, fits.*c.text);

    // A file written before the bounds loads without the oversized entry.
    ASSERT_TRUE(save_peer_registry(f.dir, {fits, over}).ok());
    // Compared with fits.node_id and not with "fits", because the first case replaces the id
    // itself by 64 letters.
    EXPECT_EQ(ids(f.load()), std::vector<std::string>{fits.node_id});
  }
  // Addresses past the bound of a host and port are no addresses.
  RegistryFixture f;
  // The hosts come to 252 characters here and 254 below. On load the whole entry is left out,
  // whereas recording a peer only blanks a bad listen address.
  P2PObservedPeer far = peer("far", kNow, std::string(250, 'h') + ".x:1");
  far.observed_addr = std::string(254, 'h') + ":1";
  ASSERT_TRUE(save_peer_registry(f.dir, {far}).ok());
  EXPECT_TRUE(f.load().empty());
}

TEST(PeerRegistryTest, ConcurrentUpdatesAreNotLost) {
  RegistryFixture f;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it. The fixture is shared by reference, which
    // holds because all threads are joined before it goes away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string id = fmt::format("t{}-{}", t, i);
        // Mixes both ways of updating, since each reads the file, changes the list and writes it
        // back: without one lock around all of that, shared by both, one thread's write would wipe
        // out another's entry.
        if (i % 2 == 0) {
          EXPECT_TRUE(record_observed_peer(f.dir, "1.2.3.4:5", id, "", 0, "", "", "", "", f.clock).ok());
        } else {
          EXPECT_TRUE(merge_peer_list(f.dir, {peer(id, kNow)}, f.clock).ok());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads with 10 ids each. This stays under the 256 that pruning keeps, so a smaller count
  // means a lost update.
  EXPECT_EQ(f.load().size(), 80u);
}

// A save of "chain.json" holds the data directory for as long as it writes:
// the peer files that sessions update meanwhile are written under that
// hold's lock instead of waiting for the save, and the lock stays taken for
// the other processes until the hold ends.
TEST(PeerRegistryTest, PeerFilesAreWrittenWhileAnotherThreadHoldsTheDirectory) {
  // Both functions take the fixture and the config because the registry is found by its directory
  // and the peer book by the config.
  struct Case {
    const char* name;
    std::function<Status(const RegistryFixture&, const NodeConfig&)> write;
    std::function<std::string(const RegistryFixture&, const NodeConfig&)> path;
  };
  const auto registry_path = [](const RegistryFixture& f, const NodeConfig&) { return peer_registry_path(f.dir); };
  const std::vector<Case> cases = {
      {"a peer's record",
       [](const RegistryFixture& f, const NodeConfig&) {
         return record_observed_peer(f.dir, "1.2.3.4:5", "peer-1", "", 3, "tip", "/ua/", "node", "", f.clock);
       },
       registry_path},
      {"a merged peer list",
       [](const RegistryFixture& f, const NodeConfig&) { return merge_peer_list(f.dir, {peer("a", kNow)}, f.clock); },
       registry_path},
      {"the peer book",
       [](const RegistryFixture&, const NodeConfig& config) {
         return save_peer_book(config, PeerAddrSet{"10.0.0.1:17444"});
       },
       [](const RegistryFixture&, const NodeConfig& config) { return peer_book_path(config); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RegistryFixture f;
    NodeConfig config = test::regtest_config();
    config.node.data_dir = f.dir;
    // The two atomics are the handshake between the threads. The plain bools below are set by the
    // saver and read only after join, which orders the accesses.
    std::atomic<bool> held{false};
    std::atomic<bool> written{false};
    bool written_while_held = false;
    bool lock_kept = false;
    std::thread saver([&] {
      Result<StorageHold> hold = StorageHold::acquire(f.dir);
      // Set even when the hold failed, or the main thread would wait for it forever. In that case
      // written_while_held stays false and the test fails.
      held = true;
      if (!hold.ok()) return;
      // Far past a write's time: only a write that waits for the hold runs into it.
      for (int i = 0; i < 2000 && !written; ++i) std::this_thread::sleep_for(10ms);
      // Read while hold is still in scope. If the write had to wait for the hold, the loop above
      // would run out after 2000 sleeps of 10 ms, about 20 seconds, and this would be false.
      written_while_held = written;
      // Success without a value means that the lock is taken. It shows that the peer file's write
      // did not release the directory's lock when it finished.
      auto other = DirectoryLock::try_acquire(f.dir);
      lock_kept = other.ok() && !other.value().has_value();
    });
    while (!held) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(k.write(f, config).ok());
    written = true;
    saver.join();
    EXPECT_TRUE(written_while_held);
    EXPECT_TRUE(lock_kept);
    EXPECT_TRUE(std::filesystem::exists(k.path(f, config)));
    // No temporary file is left beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(temporary_path_for(k.path(f, config))));
  }
}

}  // namespace
}  // namespace dax::p2p
