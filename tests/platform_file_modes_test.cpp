// The modes of the files the programs write: what is asked for, narrowed by
// the umask, for new files and for files written over; and every file daxd
// leaves in its data directory under two umasks.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"
#include "support/library_node.hpp"
#include "support/temp_dir.hpp"
#include "support/umask_scope.hpp"

namespace dax {
namespace {

namespace fs = std::filesystem;

using dax::test::UmaskScope;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

using Writer = std::function<Status(const std::string& path, const std::optional<unsigned>& mode)>;

TEST(FileModes, NewFilesTakeTheModeNarrowedByTheUmaskAndRewritesNeverWiden) {
  const std::map<std::string, Writer> writers{
      {"write_file",
       [](const std::string& p, const std::optional<unsigned>& m) {
         return m ? platform::write_file(p, "x", *m) : platform::write_file(p, "x");
       }},
      {"write_file_synced",
       [](const std::string& p, const std::optional<unsigned>& m) {
         return m ? platform::write_file_synced(p, "x", *m) : platform::write_file_synced(p, "x");
       }},
      {"replace_file",
       [](const std::string& p, const std::optional<unsigned>& m) {
         return m ? platform::replace_file(p, p + ".tmp", "x", *m) : platform::replace_file(p, p + ".tmp", "x");
       }},
  };
  struct Case {
    mode_t umask;
    std::optional<unsigned> asked;  // none: the default
    std::optional<mode_t> existing;
    mode_t in_place;  // write_file and write_file_synced
    mode_t replaced;  // replace_file
  };
  const std::vector<Case> cases{
      {022, std::nullopt, std::nullopt, 0644, 0644}, {077, std::nullopt, std::nullopt, 0600, 0600},
      {002, std::nullopt, std::nullopt, 0644, 0644},  // the default is never group-writable
      {022, 0600, std::nullopt, 0600, 0600},         {077, 0755, std::nullopt, 0700, 0700},
      {022, std::nullopt, 0666, 0644, 0644},  // a file the old release left writable by all
      {077, std::nullopt, 0666, 0600, 0600},         {022, 0600, 0644, 0600, 0600},
      {022, std::nullopt, 0600, 0600, 0600},  // narrower than asked: kept
  };
  for (const Case& c : cases) {
    for (const auto& [name, write] : writers) {
      test::TempDir dir;
      const std::string path = (dir.path() / "f").string();
      if (c.existing) {
        (void)dir.write("f", "old");
        ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
        // A temporary left over from a crashed write is written over too.
        (void)dir.write("f.tmp", "old");
        ASSERT_EQ(::chmod((path + ".tmp").c_str(), *c.existing | 0200), 0);
      }
      const UmaskScope scope(c.umask);
      const Status written = write(path, c.asked);
      const std::string label = name + " umask " + octal(c.umask) + " asked " +
                                (c.asked ? octal(*c.asked) : "default") + " existing " +
                                (c.existing ? octal(*c.existing) : "none");
      ASSERT_TRUE(written.ok()) << label << ": " << written.error().chain();
      EXPECT_EQ(octal(mode_of(path)), octal(name == "replace_file" ? c.replaced : c.in_place)) << label;
      EXPECT_EQ(test::slurp(path), "x") << label;
    }
  }
}

// Every file under `root` with its mode, relative names.
std::map<std::string, std::string> modes_under(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    out[fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : "")] = octal(mode_of(entry.path()));
  }
  return out;
}

class DaxdFileModes : public test::DaemonTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(DaxdFileModes, EveryFileOfTheDataDirectoryIsTheOwnersToWrite) {
  const mode_t mask = GetParam();
  const UmaskScope scope(mask);
  const std::string payer = new_key();
  (void)run_ok({"init"});
  mine(payer, 7);
  (void)run_ok({"send", test::make_key(5).text, "1"});
  // A file an older release made writable by all is narrowed when written again.
  fs::permissions(chain_path(), static_cast<fs::perms>(0666));
  (void)run_ok({"kns-register", "alice.dax"});

  // A peer to sync with: the peer book, the registry and the node's id. (The
  // sync waits out the peer's quiet session, some seconds.)
  test::LibraryNode peer(chain());
  NodeConfig same = config();  // the network of this daemon, the peer's own directory and port
  same.node.data_dir = peer.config.node.data_dir;
  same.p2p.enabled = true;
  same.p2p.bind = peer.config.p2p.bind;
  same.p2p.max_blocks_per_message = peer.config.p2p.max_blocks_per_message;
  peer.config = same;
  peer.start();
  set_config("p2p", "enabled", "true");
  set_config("p2p", "bootnodes", "[\"" + peer.addr + "\"]");
  const test::DaemonRun synced = run({"sync"});
  EXPECT_TRUE(synced.ok) << synced.error;

  const std::string owner_only = octal(0600);
  const std::string shared = octal(0644 & ~mask);
  const std::map<std::string, std::string> modes = modes_under(data_dir());
  for (const auto& [name, mode] : modes)
    std::printf("umask %s  %s  %s\n", octal(mask).c_str(), mode.c_str(), name.c_str());
  ASSERT_TRUE(modes.contains("wallet.json"));
  ASSERT_TRUE(modes.contains("chain.json"));
  ASSERT_TRUE(modes.contains("peers.json"));
  for (const auto& [name, mode] : modes) {
    if (name.ends_with("/")) {
      EXPECT_EQ(std::stoul(mode, nullptr, 8) & 022, 0U) << name << " " << mode;
    } else if (name == "wallet.json" || name.ends_with(".lock")) {
      EXPECT_EQ(mode, owner_only) << name;
    } else {
      EXPECT_EQ(mode, shared) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Umasks, DaxdFileModes, ::testing::Values(mode_t{022}, mode_t{077}));

}  // namespace
}  // namespace dax
