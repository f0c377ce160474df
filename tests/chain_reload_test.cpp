// Reloads of a "chain.json" that another writer changed behind this
// process's validated state, in every way a writer can: the next load sees
// the change, or its error, as a fresh process would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "chain/serialize.hpp"
#include "crypto/hash.hpp"
#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/fresh_load.hpp"
#include "support/temp_dir.hpp"

namespace dax {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

void set_modified_ns(const std::string& path, std::int64_t ns) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {ns / kSecond, ns % kSecond}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::int64_t modified_ns(const std::string& path) { return platform::file_status(path).value().modified_ns; }

// Overwrites the file's bytes through the same inode, without truncating it.
void rewrite_in_place(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A new file with the given bytes and modification time renamed over `path`
// (a copy that keeps times, or a writer that replaces files whole).
void rename_over(const std::string& path, const std::string& bytes, std::int64_t modified) {
  const std::string temporary = path + ".new";
  ASSERT_TRUE(platform::write_file(temporary, bytes).ok());
  set_modified_ns(temporary, modified);
  ASSERT_TRUE(platform::rename_replacing(temporary, path).ok());
}

// A writer that truncates the file, writes the first half of `bytes` and is
// killed before it writes the rest.
void torn_by_killed_writer(const std::string& path, const std::string& bytes) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0 && ::write(fd, bytes.data(), bytes.size() / 2) >= 0) ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A state as short comparable text: its height and the digest of its document.
std::string loaded(const ChainState& state) {
  return fmt::format("ok: {} blocks, document {}", state.blocks.size(),
                     block_hash_hex(sha256(as_bytes(chain_document_text(state)))));
}

// What a load gives: the state as above, or the error.
std::string outcome_of(const Result<ChainState>& state) {
  return state.ok() ? loaded(state.value()) : "error: " + state.error().chain();
}
std::string load_outcome(const NodeConfig& config) { return outcome_of(load_chain_state(config)); }

class ChainReloadTest : public ::testing::Test {
 protected:
  void SetUp() override { config = test::regtest_config(); }

  // Two chains of the same height whose documents have the same size.
  void make_same_size_chains() {
    std::map<std::size_t, ChainState> by_size;
    for (std::uint32_t seed = 1; seed < 200; ++seed) {
      ChainState s = new_chain_state(config).value();
      test::mine_blocks(s, config, test::make_key(seed), 2);
      const std::size_t size = chain_document_text(s).size();
      auto [at, added] = by_size.emplace(size, s);
      if (!added) {
        base = at->second;
        other = std::move(s);
        return;
      }
    }
    FAIL() << "no two chains of the same document size";
  }

  NodeConfig config_in(const std::string& name) const {
    NodeConfig c = config;
    c.node.data_dir = (dir.path() / name / "regtest").string();
    return c;
  }

  // Waits until every file's times are older than the clock by the margin
  // that lets a recorded status vouch for the contents.
  static void wait_until_settled(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      for (;;) {
        const platform::FileStatus status = platform::file_status(path).value();
        if (platform::FileStamp(status, platform::file_clock_ns()).settled()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }

  test::TempDir dir;
  NodeConfig config;
  ChainState base;
  ChainState other;
};

TEST_F(ChainReloadTest, AChangeBehindTheValidatedStateIsSeenByTheNextLoad) {
  ASSERT_NO_FATAL_FAILURE(make_same_size_chains());
  const std::string base_text = chain_document_text(base);
  const std::string other_text = chain_document_text(other);
  ASSERT_EQ(base_text.size(), other_text.size());
  ASSERT_NE(base_text, other_text);
  std::string other_network = base_text;
  other_network.replace(other_network.find("\"regtest\""), 9, "\"testnet\"");
  const std::int64_t an_hour_ago = platform::file_clock_ns() - 3600 * kSecond;

  struct Case {
    const char* name;
    // Whether the file was written within the timestamp tick of the first
    // load, rather than long before it.
    bool written_within_the_tick;
    // The state the load before the change gave, which a stale reload would
    // give again.
    const ChainState& before_change;
    std::function<void(const NodeConfig&, const std::string& path)> change;
  };
  const std::vector<Case> cases = {
      {"renamed over, same size and times", false, base,
       [&](const NodeConfig&, const std::string& path) { rename_over(path, other_text, an_hour_ago); }},
      {"rewritten in place, same size, old times put back", false, base,
       [&](const NodeConfig&, const std::string& path) {
         rewrite_in_place(path, other_text);
         set_modified_ns(path, an_hour_ago);
       }},
      {"rewritten in place within the timestamp tick", true, base,
       [&](const NodeConfig&, const std::string& path) {
         const std::int64_t tick = modified_ns(path);
         rewrite_in_place(path, other_text);
         set_modified_ns(path, tick);
       }},
      {"truncated in place, old times put back", false, base,
       [&](const NodeConfig&, const std::string& path) {
         ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(base_text.size() / 3)), 0);
         set_modified_ns(path, an_hour_ago);
       }},
      {"another network's file copied over with its times", false, base,
       [&](const NodeConfig&, const std::string& path) { rename_over(path, other_network, an_hour_ago); }},
      {"torn by a killed writer", false, base,
       [&](const NodeConfig&, const std::string& path) { torn_by_killed_writer(path, other_text); }},
      {"saved by this process, then rewritten within that save's tick", false, other,
       [&](const NodeConfig& c, const std::string& path) {
         ASSERT_TRUE(save_chain_state(c, other).ok());
         ASSERT_EQ(load_outcome(c), loaded(other));
         const std::int64_t tick = modified_ns(path);
         rewrite_in_place(path, base_text);
         set_modified_ns(path, tick);
       }},
  };

  // Every case's file is written long before its first load, in one wait.
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const NodeConfig c = config_in("case" + std::to_string(i));
    ASSERT_TRUE(save_chain_state(c, base).ok());
    paths.push_back(c.node.data_dir + "/chain.json");
    set_modified_ns(paths.back(), an_hour_ago);
  }
  wait_until_settled(paths);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const NodeConfig loader = config_in("case" + std::to_string(i));
    const std::string& path = paths[i];
    if (c.written_within_the_tick) set_modified_ns(path, platform::file_clock_ns());
    const platform::FileStatus before = platform::file_status(path).value();
    EXPECT_EQ(platform::FileStamp(before, platform::file_clock_ns()).settled(), !c.written_within_the_tick);

    // Validated once, then served from the validated state.
    ASSERT_EQ(load_outcome(loader), loaded(base));
    ASSERT_EQ(load_outcome(loader), loaded(base));

    ASSERT_NO_FATAL_FAILURE(c.change(loader, path));
    const std::string reloaded = load_outcome(loader);
    EXPECT_NE(reloaded, loaded(c.before_change));
    // What a fresh process would load from the file alone.
    EXPECT_EQ(reloaded, outcome_of(test::fresh_load(loader)));
    EXPECT_EQ(load_outcome(loader), reloaded);
  }
}

TEST_F(ChainReloadTest, ASettledFileIsStillCheckedAgainstTheConfigurationAndTheClock) {
  ChainState state = new_chain_state(config).value();
  test::mine_blocks(state, config, test::make_key(1), 3);
  const NodeConfig loader = config_in("settled");
  ASSERT_TRUE(save_chain_state(loader, state).ok());
  const std::string path = loader.node.data_dir + "/chain.json";
  set_modified_ns(path, platform::file_clock_ns() - 3600 * kSecond);
  wait_until_settled({path});
  ASSERT_EQ(load_outcome(loader), loaded(state));
  ASSERT_EQ(load_outcome(loader), loaded(state));

  FixedClock past(config.consensus.genesis_time - config.consensus.max_future_time_secs);
  EXPECT_EQ(load_chain_state(loader, past).error().message(), "future timestamp");
  EXPECT_EQ(load_outcome(loader), loaded(state));

  NodeConfig other_network = loader;
  other_network.network.name = "testnet";
  EXPECT_EQ(load_outcome(other_network), "error: network mismatch");
  EXPECT_EQ(load_outcome(loader), loaded(state));
}

}  // namespace
}  // namespace dax
