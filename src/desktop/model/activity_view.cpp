/*
 * Decides which activity entries are listed, how they split into pages and what text each one
 * shows. A filter value is turned into the stored text it stands for, and activity_passes compares
 * that with the entry; the listing functions all go through it. The page functions work from the
 * number of listed entries alone, with pages counted from 0 and shown from 1. Nothing is kept
 * between calls, so the caller holds the current page and filters.
 */
#include "model/activity_view.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace dax::desktop {

namespace {

constexpr std::string_view kMiddleDot = "\xC2\xB7";  // ·

// All has to stay first: the lookup by value falls back to the front element. The same holds for
// the status options.
constexpr std::array<FilterOption<ActivityTypeFilter>, 4> kTypeOptions{{
    {ActivityTypeFilter::All, "All", "Όλα"},
    {ActivityTypeFilter::Transfer, "Transfer", "Μεταφορά"},
    {ActivityTypeFilter::Mining, "Mining", "Εξόρυξη"},
    {ActivityTypeFilter::KnsRegistration, "KNS Registration", "Εγγραφή KNS"},
}};

constexpr std::array<FilterOption<ActivityStatusFilter>, 5> kStatusOptions{{
    {ActivityStatusFilter::All, "All", "Όλα"},
    {ActivityStatusFilter::Mempool, "Mempool", "Mempool"},
    {ActivityStatusFilter::Confirmed, "Confirmed", "Επιβεβαιωμένη"},
    {ActivityStatusFilter::Immature, "Immature", "Ανώριμη"},
    {ActivityStatusFilter::Matured, "Matured", "Ώριμη"},
}};

// The stored kind and status texts each filter value lists; none for All.
std::optional<std::string_view> kind_text(ActivityTypeFilter filter) {
  // These texts are matched exactly against entry.kind and are separate from the captions above,
  // so a caption can be reworded without changing what the filter finds.
  switch (filter) {
    case ActivityTypeFilter::All: return std::nullopt;
    case ActivityTypeFilter::Transfer: return "Transfer";
    case ActivityTypeFilter::Mining: return "Mining";
    case ActivityTypeFilter::KnsRegistration: return "KNS Registration";
  }
  // Reached for a value outside the enumerators, which then filters nothing, like All.
  return std::nullopt;
}

std::optional<std::string_view> status_text(ActivityStatusFilter filter) {
  switch (filter) {
    case ActivityStatusFilter::All: return std::nullopt;
    case ActivityStatusFilter::Mempool: return "Mempool";
    case ActivityStatusFilter::Confirmed: return "Confirmed";
    case ActivityStatusFilter::Immature: return "Immature";
    case ActivityStatusFilter::Matured: return "Matured";
  }
  return std::nullopt;
}

}  // namespace

const std::array<FilterOption<ActivityTypeFilter>, 4>& activity_type_filter_options() { return kTypeOptions; }
const std::array<FilterOption<ActivityStatusFilter>, 5>& activity_status_filter_options() { return kStatusOptions; }

// The reference points into a constant table, so it stays valid for the whole run.
const FilterOption<ActivityTypeFilter>& activity_type_filter_option(ActivityTypeFilter value) {
  for (const auto& option : kTypeOptions) {
    if (option.value == value) return option;
  }
  return kTypeOptions.front();
}

const FilterOption<ActivityStatusFilter>& activity_status_filter_option(ActivityStatusFilter value) {
  for (const auto& option : kStatusOptions) {
    if (option.value == value) return option;
  }
  return kStatusOptions.front();
}

bool activity_passes(const ActivityEntry& entry, ActivityTypeFilter type, ActivityStatusFilter status) {
  const std::optional<std::string_view> kind = kind_text(type);
  const std::optional<std::string_view> state = status_text(status);
  // A filter without a text lets everything through; otherwise both texts have to match.
  return (!kind || entry.kind == *kind) && (!state || entry.status == *state);
}

std::optional<FilteredActivity> next_filtered_activity(const std::vector<ActivityEntry>& entries, std::size_t position,
                                                       ActivityTypeFilter type, ActivityStatusFilter status) {
  // A position at or past the end finds nothing. A match at index 3 returns next = 4, so passing
  // next back in visits each passing entry once and ends with nullopt.
  for (std::size_t i = position; i < entries.size(); ++i) {
    if (activity_passes(entries[i], type, status)) return FilteredActivity{entries[i], i + 1};
  }
  return std::nullopt;
}

std::vector<std::size_t> listed_activity_positions(const std::vector<ActivityEntry>& entries, ActivityTypeFilter type,
                                                   ActivityStatusFilter status) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (activity_passes(entries[i], type, status)) positions.push_back(i);
  }
  return positions;
}

std::vector<ActivityEntry> listed_activity(const std::vector<ActivityEntry>& entries, ActivityTypeFilter type,
                                           ActivityStatusFilter status) {
  std::vector<ActivityEntry> listed;
  // Built on the positions so that both listings agree on content and order; this one copies the
  // entries.
  for (const std::size_t i : listed_activity_positions(entries, type, status)) listed.push_back(entries[i]);
  return listed;
}

std::uint64_t activity_page_count(std::size_t listed) {
  // Adding 7 before dividing by 8 rounds up: 17 entries give 24 / 8 = 3 pages, 16 give 2, and 0
  // gives 7 / 8 = 0.
  return (static_cast<std::uint64_t>(listed) + kActivityPageSize - 1) / kActivityPageSize;
}

std::uint64_t clamp_activity_page(std::uint64_t page, std::size_t listed) {
  const std::uint64_t pages = activity_page_count(listed);
  // Without this, pages - 1 would wrap to the largest value and the page would pass through
  // unclamped.
  if (pages == 0) return 0;
  // A page left over from a longer list moves back to the last one: page 5 with 17 entries becomes
  // 2.
  return std::min(page, pages - 1);
}

PageRange activity_page_range(std::uint64_t page, std::size_t listed) {
  const std::uint64_t clamped = clamp_activity_page(page, listed);
  const auto begin = static_cast<std::size_t>(clamped * kActivityPageSize);
  // Since the page is clamped, this is met just when nothing is listed, and yields an empty range.
  if (begin >= listed) return PageRange{listed, listed};
  // The end is exclusive and the last page may be short: page 2 of 17 entries covers 16 to 17, a
  // single entry.
  return PageRange{begin, std::min(begin + kActivityPageSize, listed)};
}

std::string activity_pager_label(std::uint64_t page, std::size_t listed) {
  // An empty list has 0 pages, which would otherwise read "1/0". The page is not clamped here, so
  // callers pass one that already is.
  if (listed == 0) return "0/1";
  return fmt::format("{}/{}", page + 1, activity_page_count(listed));
}

bool activity_previous_enabled(std::uint64_t page) { return page > 0; }

bool activity_next_enabled(std::uint64_t page, std::size_t listed) {
  // The first test keeps page + 1 from wrapping to 0, which would count as a page that exists.
  return page < UINT64_MAX && page + 1 < activity_page_count(listed);
}

std::uint64_t activity_previous_page(std::uint64_t page) { return page > 0 ? page - 1 : 0; }
// Stops at the numeric limit, not at the last page; that bound comes from activity_next_enabled or
// the clamp.
std::uint64_t activity_next_page(std::uint64_t page) { return page < UINT64_MAX ? page + 1 : page; }

std::string_view activity_kind_icon(std::string_view kind) {
  if (kind == "Mining") return "next-reward";
  if (kind == "KNS Registration") return "kns";
  // Transfers and unknown kinds share this icon.
  return "send";
}

std::string activity_header_text(const ActivityEntry& entry) {
  return fmt::format("{} {} {} {} {}", entry.kind, kMiddleDot, entry.status, kMiddleDot, entry.direction);
}

std::string activity_detail_text(const ActivityEntry& entry) {
  // An entry without a height is shown as waiting in the mempool.
  const std::string where = entry.height ? fmt::format("#{}", *entry.height) : std::string("mempool");
  return fmt::format("{} {} {} confirmation(s) {} {}", where, kMiddleDot, entry.confirmations, kMiddleDot,
                     entry.counterparty);
}

// Compares text, not an amount, so it relies on a zero fee being written in exactly this form.
bool activity_shows_fee(const ActivityEntry& entry) { return entry.fee != "0 DAX"; }

}  // namespace dax::desktop
