/*
 * Draws the address activity page and edits its filter and page preferences in place. In each
 * frame activity_page_view draws the filters first, then collects the matching positions, clamps
 * the page to their count and draws the pager and the entries, so a new filter already applies in
 * the frame that sets it. The positions index into the snapshot's activity, so no entry is copied.
 * Changed preferences and a click on Sync go back to the caller as intents.
 */
#include "ui/activity_page.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "model/activity_view.hpp"
#include "model/formatters.hpp"
#include "model/language.hpp"
#include "model/live_chain_view.hpp"
#include "ui/fonts.hpp"
#include "ui/panels.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

constexpr float kGap = 6.0F;
constexpr float kEntryIconSize = 16.0F;
constexpr float kAmountIconSize = 14.0F;
constexpr float kComboWidth = 150.0F;

bool greek(Language language) { return language == Language::ElGr; }

void small_text(std::string_view value) {
  const ui::ScopedFont small(ui::FontRole::Small);
  ui::text_wrapped(value);
}

// Draws the icon centred on the coming line of text and leaves the cursor beside it. Without such
// an icon nothing is drawn and the text starts at the left edge.
void icon_image(const AppImages& images, std::string_view name, float size) {
  if (const std::optional<TextureHandle> icon = ui_icon(images.icons, name, is_dark_mode())) {
    const float line = ImGui::GetTextLineHeight();
    const float top = ImGui::GetCursorPosY();
    // A 16-pixel icon on a 20-pixel line moves down by 2; an icon taller than the line stays at
    // its top.
    if (line > size) ImGui::SetCursorPosY(top + (line - size) / 2.0F);
    ui::image(*icon, ImVec2(size, size));
    ImGui::SameLine(0.0F, kGap);
    // Back to the row's top, or the text would inherit the icon's shift.
    ImGui::SetCursorPosY(top);
  }
}

// `current` supplies the caption of the closed box, while the choice is written straight to
// `value`; the caller finds a change by comparing with the value it kept.
template <typename Filter, std::size_t N>
void filter_combo(Language language, std::string_view label, std::string_view id,
                  const std::array<FilterOption<Filter>, N>& options, const FilterOption<Filter>& current,
                  Filter& value) {
  ImGui::AlignTextToFramePadding();
  ui::text(label);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kComboWidth);
  if (ui::begin_combo(id, translate(language, current.english, current.greek))) {
    for (const FilterOption<Filter>& option : options) {
      const bool selected = option.value == value;
      // Dear ImGui hides what follows "##" but includes it in the item's id, so options with
      // different English names stay distinct even if their translations match.
      const std::string item = fmt::format("{}##{}", translate(language, option.english, option.greek), option.english);
      if (ui::selectable(item, selected)) value = option.value;
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ui::end_combo();
  }
}

// The page label centred in the width of the widest label the page count
// allows, so that "Next" stays put as the page number gains digits.
void pager_label(const std::string& label, std::size_t listed) {
  // Digits can differ in width, so each digit of the widest label is given the width of the widest
  // one.
  float digit = 0.0F;
  for (const char c : std::string_view("0123456789")) digit = std::max(digit, ImGui::CalcTextSize(&c, &c + 1).x);
  std::string widest = activity_pager_label(activity_page_count(listed) - 1, listed);
  float room = 0.0F;
  // With digits 8 wide and "/" 4 wide, "12/12" needs 36. A label "1/12" of 28 then gets 4 on its
  // left and 4 on its right.
  for (const char c : widest) room += c >= '0' && c <= '9' ? digit : ImGui::CalcTextSize(&c, &c + 1).x;
  const float width = ImGui::CalcTextSize(label.c_str()).x;
  const float left = std::max(0.0F, (room - width) / 2.0F);
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::SetCursorPosX(start.x + left);
  ui::text(label);
  ImGui::SameLine(0.0F, 0.0F);
  // Fills the rest of the reserved width, so the next item on the row starts at the same place for
  // each page number.
  ImGui::Dummy(ImVec2(std::max(0.0F, room - left - width), 0.0F));
}

void show_entry(const AppImages& images, const ActivityEntry& entry, std::size_t position) {
  // The position keeps the group's id unique when two entries carry the same txid.
  ui::framed_group(fmt::format("activity-{}-{}", position, entry.txid), [&] {
    show_activity_entry_header(images, entry);
    show_activity_amount_row(images, entry);
    ui::text(display_text(shorten_middle(entry.txid)));
    small_text(display_text(activity_detail_text(entry)));
    if (!entry.kns_name.empty()) small_text(display_text(fmt::format("KNS: {}", entry.kns_name)));
    small_text(display_text(entry.note));
  });
  add_space(kGap);
}

}  // namespace

void show_activity_filter_bar(GuiPrefs& prefs, ViewIntents& out) {
  const Language language = prefs.language;
  // Both values are kept from before the combo boxes run, because those write to the preferences
  // directly.
  const ActivityTypeFilter type_before = prefs.activity_type_filter;
  const ActivityStatusFilter status_before = prefs.activity_status_filter;
  filter_combo(language, translate(language, "Type", "Τύπος"), "##activity-type", activity_type_filter_options(),
               activity_type_filter_option(type_before), prefs.activity_type_filter);
  const std::string_view status_label = translate(language, "Status", "Κατάσταση");
  // The width covers the caption, the spacing and the box, as the two are placed as one unit.
  ui::continue_row(ImGui::CalcTextSize(status_label.data(), status_label.data() + status_label.size()).x +
                   ImGui::GetStyle().ItemSpacing.x + kComboWidth);
  filter_combo(language, status_label, "##activity-status", activity_status_filter_options(),
               activity_status_filter_option(status_before), prefs.activity_status_filter);
  // Picking the option already selected neither resets the page nor reports a change.
  if (prefs.activity_type_filter != type_before || prefs.activity_status_filter != status_before) {
    prefs.activity_page = 0;
    out.add(ViewIntent::PrefsChanged);
  }
}

void show_activity_pager(const AppImages& images, GuiPrefs& prefs, std::size_t listed, ViewIntents& out) {
  // A reference, so a click on Previous already counts in the label and in the check for Next
  // below.
  std::uint64_t& page = prefs.activity_page;
  if (icon_button_enabled(images, activity_previous_enabled(page), "",
                          translate(prefs.language, "Previous", "Προηγούμενη"))) {
    page = activity_previous_page(page);
    out.add(ViewIntent::PrefsChanged);
  }
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  pager_label(activity_pager_label(page, listed), listed);
  ImGui::SameLine();
  if (icon_button_enabled(images, activity_next_enabled(page, listed), "",
                          translate(prefs.language, "Next", "Επόμενη"))) {
    page = activity_next_page(page);
    out.add(ViewIntent::PrefsChanged);
  }
  // Room for the separator, one pixel wide with spacing on both sides, and for the Sync button
  // with its icon.
  ui::continue_row(ui::button_width("Sync") + kButtonIconSize + ImGui::GetStyle().ItemSpacing.x * 2.0F + 1.0F);
  ui::separator_vertical(ImGui::GetFrameHeight());
  ImGui::SameLine();
  out.add_if(icon_button(images, "sync", "Sync"), ViewIntent::SyncWallet);
}

void show_activity_entry_header(const AppImages& images, const ActivityEntry& entry) {
  // Set before the icon is drawn, so the icon is centred on the height of the strong font's line.
  const ui::ScopedFont strong(ui::FontRole::BodyStrong);
  icon_image(images, activity_kind_icon(entry.kind), kEntryIconSize);
  ui::text_wrapped(display_text(activity_header_text(entry)));
}

void show_activity_amount_row(const AppImages& images, const ActivityEntry& entry) {
  icon_image(images, "dax", kAmountIconSize);
  {
    // Strong for the amount only: the fee below is measured and drawn in the surrounding font.
    const ui::ScopedFont strong(ui::FontRole::BodyStrong);
    // An amount is never cut: in a narrow panel it shrinks, then wraps.
    ui::whole_text(display_text(entry.amount, 96));
  }
  if (!activity_shows_fee(entry)) return;
  const std::string fee = display_text(fmt::format("fee {}", entry.fee), 96);
  // The fee's width is taken with its separator and spacing, since the separator must not be
  // parted from the text it introduces.
  ui::continue_row(ImGui::CalcTextSize(fee.c_str()).x + ImGui::GetStyle().ItemSpacing.x + 1.0F);
  ui::separator_vertical(ImGui::GetTextLineHeight());
  ImGui::SameLine();
  ui::text(fee);
}

ViewIntents activity_page_view(GuiPrefs& prefs, const ActivityPageInput& in) {
  ViewIntents out;
  const Language language = prefs.language;
  icon_label_row(in.images, "wallet-address", translate(language, "Address Activity", "Δραστηριότητα διεύθυνσης"));
  small_text(greek(language)
                 ? "Δημόσια δραστηριότητα για το επιλεγμένο payout/default address. Δεν απαιτείται private key."
                 : "Public activity for the selected payout/default address. No private key is required.");
  if (in.sync_running) {
    ui::busy_spinner(in.window);
    ImGui::SameLine();
    ui::text(display_text(in.messages.status));
  }
  add_space(kGap);
  show_activity_filter_bar(prefs, out);
  add_space(kGap);

  // Read after the filter bar, which may just have changed both filters.
  const std::vector<std::size_t> listed = listed_activity_positions(
      in.snapshot.activity.entries(), prefs.activity_type_filter, prefs.activity_status_filter);
  // Kept within the pages there are; the file takes it with the next save.
  prefs.activity_page = clamp_activity_page(prefs.activity_page, listed.size());
  // Fixed before the pager runs, so the entries of a newly chosen page appear in the next frame.
  const PageRange shown = activity_page_range(prefs.activity_page, listed.size());

  show_activity_pager(in.images, prefs, listed.size(), out);
  ui::separator();

  // Tested before the empty list: activity is empty while it loads, and the page would otherwise
  // claim that there is none.
  if (in.snapshot.activity_loading) {
    small_text(kLoadingText);
    return out;
  }
  if (listed.empty()) {
    small_text(greek(language) ? "Δεν υπάρχει activity για τα τρέχοντα φίλτρα."
                               : "No address activity for the current filters yet.");
    return out;
  }
  // `i` counts through the filtered list and listed[i] leads to the entry in the snapshot. With
  // eight entries a page and 20 listed, the second page runs from 8 to 15.
  for (std::size_t i = shown.begin; i < shown.end; ++i) show_entry(in.images, in.snapshot.activity[listed[i]], i);
  return out;
}

}  // namespace dax::desktop
