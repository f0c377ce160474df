// The activity page's filters, pages and entry texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/activity_view.hpp"

namespace dax::desktop {
namespace {

// Sets just these three fields; a test that needs a height, fee, direction or counterparty assigns
// it afterwards. The default txid serves tests that don't tell entries apart.
ActivityEntry entry(std::string kind, std::string status, std::string txid = "tx") {
  ActivityEntry e;
  e.kind = std::move(kind);
  e.status = std::move(status);
  e.txid = std::move(txid);
  return e;
}

// A mixed list: every kind in every status it can have.
std::vector<ActivityEntry> mixed() {
  return {
      entry("Transfer", "Mempool", "a"),   entry("Mining", "Immature", "b"),
      entry("Transfer", "Confirmed", "c"), entry("KNS Registration", "Confirmed", "d"),
      entry("Mining", "Matured", "e"),     entry("KNS Registration", "Mempool", "f"),
      entry("Transfer", "Confirmed", "g"),
  };
}

// Joins the ids without a separator. This stays unambiguous because the ids in mixed() are single
// letters, so one string comparison checks both which entries were listed and their order. An
// empty list gives "".
std::string txids(const std::vector<ActivityEntry>& entries) {
  std::string ids;
  for (const ActivityEntry& e : entries) ids += e.txid;
  return ids;
}

TEST(ActivityFilters, ListMatchingEntriesInSnapshotOrder) {
  struct Case {
    ActivityTypeFilter type;
    ActivityStatusFilter status;
    const char* listed;
  };
  // An entry has to pass both filters. KNS Registration with Mempool leaves f alone, since d is
  // Confirmed; Mining with Confirmed leaves nothing, since b is Immature and e is Matured.
  const std::vector<Case> cases = {
      {ActivityTypeFilter::All, ActivityStatusFilter::All, "abcdefg"},
      {ActivityTypeFilter::Transfer, ActivityStatusFilter::All, "acg"},
      {ActivityTypeFilter::Mining, ActivityStatusFilter::All, "be"},
      {ActivityTypeFilter::KnsRegistration, ActivityStatusFilter::All, "df"},
      {ActivityTypeFilter::All, ActivityStatusFilter::Mempool, "af"},
      // Coinbase entries are Immature or Matured, never Confirmed.
      {ActivityTypeFilter::All, ActivityStatusFilter::Confirmed, "cdg"},
      {ActivityTypeFilter::All, ActivityStatusFilter::Immature, "b"},
      {ActivityTypeFilter::All, ActivityStatusFilter::Matured, "e"},
      {ActivityTypeFilter::Mining, ActivityStatusFilter::Confirmed, ""},
      {ActivityTypeFilter::KnsRegistration, ActivityStatusFilter::Mempool, "f"},
  };
  const std::vector<ActivityEntry> entries = mixed();
  for (const Case& c : cases) {
    EXPECT_EQ(txids(listed_activity(entries, c.type, c.status)), c.listed)
        << activity_type_filter_name(c.type) << "/" << activity_status_filter_name(c.status);
    std::string at_positions;
    // The positions index the unfiltered list, so looking them up there must give the same ids.
    // at() throws on an index past the end, which fails the test instead of reading outside the
    // vector.
    for (const std::size_t i : listed_activity_positions(entries, c.type, c.status)) at_positions += entries.at(i).txid;
    EXPECT_EQ(at_positions, c.listed) << activity_type_filter_name(c.type) << "/"
                                      << activity_status_filter_name(c.status);
  }
}

TEST(ActivityFilters, NextFilteredEntryStartsAtThePositionAndReportsTheNextOne) {
  const std::vector<ActivityEntry> entries = mixed();
  // The Mining entries sit at 1 and 4. The search from 0 passes over a, finds b at 1 and reports
  // 2, the position just after the match.
  auto first = next_filtered_activity(entries, 0, ActivityTypeFilter::Mining, ActivityStatusFilter::All);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->entry.txid, "b");
  EXPECT_EQ(first->next, 2U);
  // At the position itself.
  auto same = next_filtered_activity(entries, 1, ActivityTypeFilter::Mining, ActivityStatusFilter::All);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->entry.txid, "b");
  // Handing next back as the start continues the walk: from 2 it skips c and d and reaches e.
  // After that only f and g remain, neither of them Mining, so the next search finds nothing.
  auto second = next_filtered_activity(entries, first->next, ActivityTypeFilter::Mining, ActivityStatusFilter::All);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->entry.txid, "e");
  EXPECT_FALSE(next_filtered_activity(entries, second->next, ActivityTypeFilter::Mining, ActivityStatusFilter::All));
  EXPECT_FALSE(next_filtered_activity(entries, 99, ActivityTypeFilter::All, ActivityStatusFilter::All));
  // Kind and status texts are compared exactly.
  const std::vector<ActivityEntry> odd = {entry("mining", "Immature"), entry("Mining ", "Immature")};
  // The status filter is All, so only the kind can turn these two away: one has a small m, the
  // other a trailing space.
  EXPECT_FALSE(next_filtered_activity(odd, 0, ActivityTypeFilter::Mining, ActivityStatusFilter::All));
}

TEST(ActivityPager, PagesLabelsButtonsAndClamp) {
  struct Case {
    std::size_t listed;
    std::uint64_t stored_page;
    std::uint64_t pages;
    std::uint64_t clamped;
    std::size_t begin;
    std::size_t end;
    const char* label;
    bool previous;
    bool next;
  };
  // A page holds eight entries. 17 entries make three pages, and page 2 runs from 16 up to but not
  // including 17, its end cut to the list size. An empty list has 0 pages but still shows "0/1".
  const std::vector<Case> cases = {
      {0, 0, 0, 0, 0, 0, "0/1", false, false},
      {0, 5, 0, 0, 0, 0, "0/1", false, false},
      {1, 0, 1, 0, 0, 1, "1/1", false, false},
      {8, 0, 1, 0, 0, 8, "1/1", false, false},
      {9, 0, 2, 0, 0, 8, "1/2", false, true},
      {17, 2, 3, 2, 16, 17, "3/3", true, false},
      {17, 1, 3, 1, 8, 16, "2/3", true, true},
      // A stored page past the end is brought back to the last page.
      {10, 9, 2, 1, 8, 10, "2/2", true, false},
      {16, UINT64_MAX, 2, 1, 8, 16, "2/2", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.listed << " listed, page " << c.stored_page);
    EXPECT_EQ(activity_page_count(c.listed), c.pages);
    // The calls below get the clamped page, not the stored one. With 10 entries and stored page 9
    // the last page is 1, so the range is 8 to 10 and only the previous button is enabled.
    const std::uint64_t page = clamp_activity_page(c.stored_page, c.listed);
    EXPECT_EQ(page, c.clamped);
    const PageRange range = activity_page_range(page, c.listed);
    EXPECT_EQ(range.begin, c.begin);
    EXPECT_EQ(range.end, c.end);
    EXPECT_EQ(activity_pager_label(page, c.listed), c.label);
    EXPECT_EQ(activity_previous_enabled(page), c.previous);
    EXPECT_EQ(activity_next_enabled(page, c.listed), c.next);
  }
  // Both steps stop at the limits of the number type instead of wrapping. activity_next_page isn't
  // given the list size, so it can't stop at the last page; activity_next_enabled and the clamp
  // deal with that.
  EXPECT_EQ(activity_previous_page(0), 0U);
  EXPECT_EQ(activity_previous_page(3), 2U);
  EXPECT_EQ(activity_next_page(3), 4U);
  EXPECT_EQ(activity_next_page(UINT64_MAX), UINT64_MAX);
}

TEST(ActivityFilterOptions, ListEveryValueOnceInComboOrder) {
  std::vector<std::string_view> types;
  for (const auto& option : activity_type_filter_options()) types.push_back(option.english);
  EXPECT_EQ(types, (std::vector<std::string_view>{"All", "Transfer", "Mining", "KNS Registration"}));
  std::vector<std::string_view> statuses;
  for (const auto& option : activity_status_filter_options()) statuses.push_back(option.english);
  EXPECT_EQ(statuses, (std::vector<std::string_view>{"All", "Mempool", "Confirmed", "Immature", "Matured"}));
  for (const auto& option : activity_type_filter_options()) {
    // Looking an option up by its value must lead back to the same option, so two options sharing
    // a value would fail here.
    EXPECT_EQ(activity_type_filter_option(option.value).english, option.english);
    EXPECT_FALSE(option.greek.empty());
  }
  for (const auto& option : activity_status_filter_options()) {
    EXPECT_EQ(activity_status_filter_option(option.value).english, option.english);
    EXPECT_FALSE(option.greek.empty());
  }
}

TEST(ActivityEntryTexts, HeaderDetailIconAndFee) {
  ActivityEntry confirmed = entry("Transfer", "Confirmed");
  confirmed.direction = "Outgoing";
  confirmed.height = 42;
  confirmed.confirmations = 3;
  confirmed.counterparty = "dax1abc";
  confirmed.fee = "0.00001 DAX";
  // \xC2\xB7 is the middle dot in UTF-8. The space after it also ends the hex escape, which would
  // otherwise swallow a following hex digit.
  EXPECT_EQ(activity_header_text(confirmed), "Transfer \xC2\xB7 Confirmed \xC2\xB7 Outgoing");
  EXPECT_EQ(activity_detail_text(confirmed), "#42 \xC2\xB7 3 confirmation(s) \xC2\xB7 dax1abc");
  EXPECT_TRUE(activity_shows_fee(confirmed));

  ActivityEntry pending = entry("Transfer", "Mempool");
  pending.counterparty = "self/change";
  pending.fee = "0 DAX";
  // "mempool" stands where the confirmed entry shows "#42"; this entry was given neither a height
  // nor confirmations.
  EXPECT_EQ(activity_detail_text(pending), "mempool \xC2\xB7 0 confirmation(s) \xC2\xB7 self/change");
  EXPECT_FALSE(activity_shows_fee(pending));
  // Only exactly "0 DAX" hides the fee.
  for (const char* fee : {"0 MUR", "0.0 DAX", "0 DAX ", "0.1 MUR"}) {
    pending.fee = fee;
    EXPECT_TRUE(activity_shows_fee(pending)) << fee;
  }

  EXPECT_EQ(activity_kind_icon("Mining"), "next-reward");
  EXPECT_EQ(activity_kind_icon("KNS Registration"), "kns");
  EXPECT_EQ(activity_kind_icon("Transfer"), "send");
  // An unknown kind falls back to the icon of a transfer.
  EXPECT_EQ(activity_kind_icon("anything"), "send");
}

}  // namespace
}  // namespace dax::desktop
