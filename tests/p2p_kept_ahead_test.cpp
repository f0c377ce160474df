// What is known of pages kept in memory ahead of "chain.json": whether any
// are owed, whether the next page's save is due, whether the file is still
// the one they were kept on, and whether their run has stalled.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chain/storage.hpp"
#include "p2p/state/kept_ahead_of_file.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;

enum class Step {
  Level10,         // loaded or saved at 10 blocks
  Level30,         // saved at 30 blocks
  KeepOnFile,      // a page kept on memory that was the file's own state
  KeepOnOther,     // a page kept on memory that was not
  SaveAgain,       // this process saved the file again
  WriteAsAnother,  // someone else wrote the file
  ForgetBase,
  Drop,
};

// A data directory whose "chain.json" this process saved last.
struct FileRig {
  test::TempDir tmp;
  NodeConfig config = [this] {
    NodeConfig c = test::regtest_config();
    c.node.data_dir = tmp.path().string();
    return c;
  }();

  FileRig() {
    // The first load makes the file; only a save of a state loaded from a
    // file that was checked leaves a written mark.
    save_again();
    save_again();
    EXPECT_NE(mark(), 0u);
  }

  // A block on the loaded chain, saved: the file gets a new written mark.
  void save_again() {
    ChainState state = load_chain_state(config).value();
    test::mine_blocks(state, config, test::make_key(1), 1);
    ASSERT_TRUE(save_chain_state(config, state).ok());
  }

  std::uint64_t mark() {
    const StorageHold hold = StorageHold::acquire(config.node.data_dir).value();
    return written_chain_file_mark(hold, config);
  }

  void run(KeptAheadOfFile& ahead, Step step) {
    switch (step) {
      case Step::Level10: ahead.level(10); return;
      case Step::Level30: ahead.level(30); return;
      case Step::KeepOnFile:
      case Step::KeepOnOther: {
        const StorageHold hold = StorageHold::acquire(config.node.data_dir).value();
        ahead.keep(hold, config, step == Step::KeepOnFile);
        return;
      }
      case Step::SaveAgain: {
        const std::uint64_t before = mark();
        save_again();
        ASSERT_NE(mark(), before);
        return;
      }
      case Step::WriteAsAnother:
        ASSERT_TRUE(platform::write_file(chain_file_path(config), "written by another process").ok());
        ASSERT_EQ(mark(), 0u);
        return;
      case Step::ForgetBase: ahead.forget_base(); return;
      case Step::Drop: ahead.drop(); return;
    }
  }
};

TEST(KeptAheadOfFileTest, WhatIsOwedWhatIsDueAndWhetherTheFileHoldsNothingMemoryLacks) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool owed;
    // catch_up_save_due at 20 blocks, no tip told, counted from the level.
    bool due_at_20;
    bool file_is_base;
  };
  const Case kCases[] = {
      {"fresh", {}, false, true, false},
      {"level", {Step::Level10}, false, true, false},
      {"level past half", {Step::Level30}, false, false, false},
      {"kept on the file", {Step::Level10, Step::KeepOnFile}, true, true, true},
      {"kept on the file, more kept", {Step::Level10, Step::KeepOnFile, Step::KeepOnFile}, true, true, true},
      {"kept on what was not the file", {Step::Level10, Step::KeepOnOther}, true, true, false},
      {"kept, the file saved again", {Step::Level10, Step::KeepOnFile, Step::SaveAgain}, true, true, false},
      // The base is the file of the first page, not the one of the latest.
      {"kept, saved again, kept", {Step::KeepOnFile, Step::SaveAgain, Step::KeepOnFile}, true, true, false},
      {"kept, written by another", {Step::KeepOnFile, Step::WriteAsAnother}, true, true, false},
      {"kept, base forgotten", {Step::KeepOnFile, Step::ForgetBase}, true, true, false},
      {"forgotten, kept again", {Step::KeepOnFile, Step::ForgetBase, Step::KeepOnFile}, true, true, false},
      {"kept, dropped", {Step::Level10, Step::KeepOnFile, Step::Drop}, false, true, false},
      {"dropped, counted from the old level", {Step::Level30, Step::KeepOnFile, Step::Drop}, false, false, false},
      {"dropped, kept anew on the file", {Step::KeepOnOther, Step::Drop, Step::KeepOnFile}, true, true, true},
      {"kept, then saved at 30", {Step::Level10, Step::KeepOnFile, Step::Level30}, false, false, false},
      {"saved, kept anew", {Step::KeepOnOther, Step::Level10, Step::KeepOnFile}, true, true, true},
      {"base forgotten with nothing kept", {Step::ForgetBase, Step::KeepOnFile}, true, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FileRig rig;
    KeptAheadOfFile ahead;
    for (const Step step : c.steps) rig.run(ahead, step);
    EXPECT_EQ(ahead.owed(), c.owed);
    EXPECT_EQ(ahead.save_due(20, 0), c.due_at_20);
    const StorageHold hold = StorageHold::acquire(rig.config.node.data_dir).value();
    EXPECT_EQ(ahead.file_is_base(hold, rig.config), c.file_is_base);
  }
}

// The doubling rule counts from the level, never from pages kept since.
TEST(KeptAheadOfFileTest, ASaveIsDueAsTheChainDoublesSinceTheLevelUnlessTheToldTipIsNear) {
  struct Case {
    std::size_t level, blocks, peer_blocks;
    bool due;
  };
  const Case kCases[] = {
      {10, 19, 0, false}, {10, 20, 0, true},  {10, 20, 30, false}, {10, 20, 40, false},
      {10, 20, 41, true}, {10, 20, 15, true}, {20, 39, 80, false}, {20, 40, 80, false},
      {20, 40, 81, true}, {0, 1, 0, true},    {0, 1, 2, false},    {30, 59, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.blocks) + " " + std::to_string(c.peer_blocks));
    FileRig rig;
    KeptAheadOfFile ahead;
    ahead.level(c.level);
    EXPECT_EQ(ahead.save_due(c.blocks, c.peer_blocks), c.due);
    // Pages kept meanwhile do not move the count.
    rig.run(ahead, Step::KeepOnFile);
    rig.run(ahead, Step::KeepOnOther);
    EXPECT_EQ(ahead.save_due(c.blocks, c.peer_blocks), c.due);
  }
}

TEST(KeptAheadOfFileTest, ARunStallsAtTheFirstLookWithNoPageKeptSinceTheLastAndNoneAwaited) {
  enum class Op { Keep, Level, Drop, Expect, Look };
  struct Event {
    Op op;
    int at_s;  // the look's time, or the end of the wait for a page
    bool stalled = false;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  const Case kCases[] = {
      {"nothing owed", {{Op::Look, 0}, {Op::Look, 1}}},
      {"a page since the last look", {{Op::Keep, 0}, {Op::Look, 0}, {Op::Look, 1, true}, {Op::Look, 2, true}}},
      {"each page starts the wait again",
       {{Op::Keep, 0}, {Op::Look, 0}, {Op::Keep, 0}, {Op::Look, 1}, {Op::Look, 2, true}}},
      {"a page awaited puts the stall off till its time",
       {{Op::Keep, 0}, {Op::Look, 0}, {Op::Expect, 10}, {Op::Look, 5}, {Op::Look, 9}, {Op::Look, 10, true}}},
      {"a shorter wait does not cut a longer one",
       {{Op::Keep, 0}, {Op::Look, 0}, {Op::Expect, 10}, {Op::Expect, 3}, {Op::Look, 5}, {Op::Look, 10, true}}},
      {"a page awaited before the run began",
       {{Op::Expect, 10}, {Op::Keep, 0}, {Op::Look, 1}, {Op::Look, 2}, {Op::Look, 11, true}}},
      {"saved pages", {{Op::Keep, 0}, {Op::Look, 0}, {Op::Level, 0}, {Op::Look, 1}}},
      {"dropped pages", {{Op::Keep, 0}, {Op::Look, 0}, {Op::Drop, 0}, {Op::Look, 1}}},
      {"a page kept after a save", {{Op::Keep, 0}, {Op::Level, 0}, {Op::Keep, 0}, {Op::Look, 1}, {Op::Look, 2, true}}},
  };
  const KeptAheadOfFile::Clock::time_point start = KeptAheadOfFile::Clock::now();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FileRig rig;
    KeptAheadOfFile ahead;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      SCOPED_TRACE(i);
      const Event& e = c.events[i];
      const auto at = start + std::chrono::seconds(e.at_s);
      switch (e.op) {
        case Op::Keep: rig.run(ahead, Step::KeepOnOther); break;
        case Op::Level: ahead.level(10); break;
        case Op::Drop: ahead.drop(); break;
        case Op::Expect: ahead.expect_page(at); break;
        case Op::Look: EXPECT_EQ(ahead.stalled(at), e.stalled); break;
      }
    }
  }
}

}  // namespace
}  // namespace dax::p2p
