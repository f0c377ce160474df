// What the address activity page lists: the two filters, the pages of eight
// entries and the texts of an entry. The page draws; this decides.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/gui_prefs.hpp"
#include "model/wallet_snapshot.hpp"

namespace dax::desktop {

inline constexpr std::size_t kActivityPageSize = 8;

// A filter choice with its caption in English and Greek.
template <typename Filter>
struct FilterOption {
  Filter value;
  std::string_view english;
  std::string_view greek;
};

// In the order the combo boxes list them.
const std::array<FilterOption<ActivityTypeFilter>, 4>& activity_type_filter_options();
const std::array<FilterOption<ActivityStatusFilter>, 5>& activity_status_filter_options();
const FilterOption<ActivityTypeFilter>& activity_type_filter_option(ActivityTypeFilter value);
const FilterOption<ActivityStatusFilter>& activity_status_filter_option(ActivityStatusFilter value);

bool activity_passes(const ActivityEntry& entry, ActivityTypeFilter type, ActivityStatusFilter status);

struct FilteredActivity {
  ActivityEntry entry;
  std::size_t next = 0;  // where the search for the following entry starts
};

// The first entry at or after `position` that passes both filters, copied.
std::optional<FilteredActivity> next_filtered_activity(const std::vector<ActivityEntry>& entries, std::size_t position,
                                                       ActivityTypeFilter type, ActivityStatusFilter status);

// The positions in `entries` of every entry that passes, in snapshot order:
// what the page lists each frame, without copying a long activity.
std::vector<std::size_t> listed_activity_positions(const std::vector<ActivityEntry>& entries, ActivityTypeFilter type,
                                                   ActivityStatusFilter status);

// Every entry that passes, in snapshot order.
std::vector<ActivityEntry> listed_activity(const std::vector<ActivityEntry>& entries, ActivityTypeFilter type,
                                           ActivityStatusFilter status);

// ceil(listed / 8); 0 when nothing is listed.
std::uint64_t activity_page_count(std::size_t listed);
// The stored page kept within the pages there are (0 when there are none).
std::uint64_t clamp_activity_page(std::uint64_t page, std::size_t listed);

struct PageRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};
// The listed positions a (clamped) page shows.
PageRange activity_page_range(std::uint64_t page, std::size_t listed);

// "{page + 1}/{pages}", or "0/1" when nothing is listed.
std::string activity_pager_label(std::uint64_t page, std::size_t listed);
bool activity_previous_enabled(std::uint64_t page);
bool activity_next_enabled(std::uint64_t page, std::size_t listed);
// The page after a click; never below the first page.
std::uint64_t activity_previous_page(std::uint64_t page);
std::uint64_t activity_next_page(std::uint64_t page);

// The icon beside an entry's kind.
std::string_view activity_kind_icon(std::string_view kind);
// "{kind} · {status} · {direction}".
std::string activity_header_text(const ActivityEntry& entry);
// "#{height} · {n} confirmation(s) · {counterparty}", "mempool" for no height.
std::string activity_detail_text(const ActivityEntry& entry);
// Whether the amount row shows a fee: any fee but exactly "0 DAX".
bool activity_shows_fee(const ActivityEntry& entry);

}  // namespace dax::desktop
