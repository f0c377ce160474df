// The address activity page drawn headless: pages, filters, entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <imgui_internal.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "model/activity_view.hpp"
#include "model/language.hpp"
#include "support/app_views.hpp"
#include "support/headless_ui.hpp"
#include "ui/activity_page.hpp"
#include "ui/panels.hpp"
#include "ui/trace.hpp"

namespace dax::test {
namespace {

using desktop::ActivityEntry;
using desktop::ActivityStatusFilter;
using desktop::ActivityTypeFilter;
using desktop::Language;
using desktop::ui::TraceItem;
using desktop::ui::TraceKind;

// A middle dot in UTF-8 with a space on each side, the separator between the parts of an entry's
// lines.
constexpr const char* kDot = " \xC2\xB7 ";

// Everything that varies follows from n: n = 3 gives a txid ending in 3, "3 DAX", "note 3", height
// 97 and 4 confirmations. Height and confirmations add up to 101, as they would for entries seen
// from one chain tip at height 100.
ActivityEntry make_entry(int n, std::string kind = "Transfer", std::string status = "Confirmed") {
  ActivityEntry e;
  e.txid = fmt::format("{:064x}", n);
  e.kind = std::move(kind);
  e.status = std::move(status);
  e.direction = "Incoming";
  e.amount = fmt::format("{} DAX", n);
  e.fee = "0 DAX";
  e.counterparty = "dax1counterparty";
  e.note = fmt::format("note {}", n);
  e.height = static_cast<std::uint32_t>(100 - n);
  e.confirmations = static_cast<std::uint32_t>(n + 1);
  return e;
}

// Entry i carries "note i", so a note tells its entry's place in the list; note_range relies on
// this.
std::vector<ActivityEntry> transfers(int count) {
  std::vector<ActivityEntry> entries;
  for (int i = 0; i < count; ++i) entries.push_back(make_entry(i));
  return entries;
}

// The notes drawn, one per entry shown.
std::vector<std::string> notes(const desktop::ui::DrawTrace& trace) {
  std::vector<std::string> found;
  for (const TraceItem& item : trace.of_kind(TraceKind::Text)) {
    // Kept in drawing order, so comparing the result with note_range checks the order of the
    // entries as well as which ones are shown.
    if (item.label.starts_with("note ")) found.push_back(item.label);
  }
  return found;
}

// Half open: 8 and 16 give "note 8" to "note 15".
std::vector<std::string> note_range(int begin, int end) {
  std::vector<std::string> found;
  for (int i = begin; i < end; ++i) found.push_back(fmt::format("note {}", i));
  return found;
}

// Opens a combo box of the current window for this frame, as a click on it would.
void open_combo(const char* id) { ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, ImGui::GetID(id))); }

const TraceItem& button(const desktop::ui::DrawTrace& trace, const std::string& label) {
  const TraceItem* found = trace.find(TraceKind::Button, label);
  if (found == nullptr) {
    // Returned in place of a null pointer, so the caller can still read its fields and the test
    // goes on to report its other failures. It is static because it is handed out by reference.
    static const TraceItem missing;
    ADD_FAILURE() << "no button " << label;
    return missing;
  }
  return *found;
}

TEST(ActivityPage, PagesShowEightEntriesAndTheLastPageTheRest) {
  // Stored pages count from 0 and labels from 1. `first` and `end` bound the notes expected on the
  // page, with `end` left out.
  struct Case {
    int entries;
    std::uint64_t stored_page;
    std::uint64_t page_after;
    const char* label;
    bool previous;
    bool next;
    int first;
    int end;
  };
  // At eight entries a page, 17 entries fill two pages and leave one for a third, while 8 fill a
  // single page and must not produce an empty second one.
  const std::vector<Case> cases = {
      {17, 0, 0, "1/3", false, true, 0, 8},
      {17, 1, 1, "2/3", true, true, 8, 16},
      {17, 2, 2, "3/3", true, false, 16, 17},
      {10, 9, 1, "2/2", true, false, 8, 10},  // a stored page past the end is clamped
      {8, 0, 0, "1/1", false, false, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.snapshot.activity = transfers(c.entries);
    fixture.app.prefs.activity_page = c.stored_page;
    ui.in_window([&] { show_activity_page(fixture.app); });
    EXPECT_EQ(fixture.app.prefs.activity_page, c.page_after);
    EXPECT_FALSE(fixture.app.flags.prefs_dirty);  // the clamp alone does not save
    EXPECT_TRUE(ui.trace.has_text(c.label));
    EXPECT_EQ(button(ui.trace, "Previous").enabled, c.previous);
    EXPECT_EQ(button(ui.trace, "Next").enabled, c.next);
    EXPECT_EQ(notes(ui.trace), note_range(c.first, c.end));
  }
}

// The pager's buttons stay where they are while the page number gains a
// digit, so repeated clicks on "Next" keep landing on it, in each language.
TEST(ActivityPage, TheNextButtonStaysPutAsThePageNumberGrows) {
  struct Case {
    std::size_t pages;
    std::vector<std::uint64_t> shown;  // pages, counted from 0
  };
  // The pages lie around the points where the label gains a digit: 8 and 9 are shown as 9 and 10,
  // 98 and 99 as 99 and 100, 998 and 999 as 999 and 1000. Each list but the first starts past page
  // 0, and each ends on the last page.
  const std::vector<Case> cases = {{12, {0, 8, 9, 11}}, {120, {8, 9, 98, 99, 119}}, {1200, {9, 99, 998, 999, 1199}}};
  for (const Language language : {Language::EnUs, Language::ElGr, Language::DeDe, Language::JaJp}) {
    for (const Case& c : cases) {
      HeadlessUi ui;
      UiApp fixture;
      fixture.app.prefs.language = language;
      // Fills every page exactly, so the page count in the label is the one the case names: 12
      // pages of eight take 96 entries.
      fixture.app.snapshot.activity = transfers(static_cast<int>(c.pages * desktop::kActivityPageSize));
      // Starts afresh for each language and page count. Next may sit elsewhere for 1200 pages than
      // for 12, but must not move among the pages of one list.
      std::optional<float> left;
      for (const std::uint64_t page : c.shown) {
        fixture.app.prefs.activity_page = page;
        ui.in_window([&] { show_activity_page(fixture.app); });
        const std::string label = fmt::format("{}/{}", page + 1, c.pages);
        const TraceItem* shown = ui.trace.find(TraceKind::Text, label);
        ASSERT_NE(shown, nullptr) << label;
        const std::vector<TraceItem> buttons = ui.trace.of_kind(TraceKind::Button);
        const auto next = std::find_if(buttons.begin(), buttons.end(), [&](const TraceItem& b) {
          return b.label == desktop::translate(language, "Next", "Επόμενη");
        });
        ASSERT_NE(next, buttons.end()) << label;
        EXPECT_GT(next->min.x, shown->max.x) << label << ": the label runs under Next";
        if (!left) left = next->min.x;
        // Compared exactly, without a tolerance: the button's place must not depend on the width
        // of the current label at all. The first page shown sets the reference.
        EXPECT_EQ(next->min.x, *left) << label << " of " << c.pages << " pages: Next moved";
      }
    }
  }
}

TEST(ActivityPage, NothingListedShowsThePlaceholderAndAnInertPager) {
  for (const Language language : {Language::EnUs, Language::ElGr}) {
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.prefs.language = language;
    fixture.app.snapshot.activity = transfers(3);
    // The list holds three transfers and the filter hides them all, so the page has to judge
    // emptiness by the filtered list. The stored page 4 then has nothing to point at and falls
    // back to 0.
    fixture.app.prefs.activity_type_filter = ActivityTypeFilter::Mining;
    fixture.app.prefs.activity_page = 4;
    ui.in_window([&] { show_activity_page(fixture.app); });
    EXPECT_EQ(fixture.app.prefs.activity_page, 0U);
    // An empty list reads as page 0 of 1, unlike a single filled page, which reads "1/1".
    EXPECT_TRUE(ui.trace.has_text("0/1"));
    const std::string previous(desktop::translate(language, "Previous", "Προηγούμενη"));
    const std::string next(desktop::translate(language, "Next", "Επόμενη"));
    EXPECT_FALSE(button(ui.trace, previous).enabled);
    EXPECT_FALSE(button(ui.trace, next).enabled);
    EXPECT_TRUE(notes(ui.trace).empty());
    const bool greek = language == Language::ElGr;
    // Comparing with the language flag checks both directions: each text appears in its own
    // language and is absent in the other.
    EXPECT_EQ(ui.trace.has_text("No address activity for the current filters yet."), !greek);
    EXPECT_EQ(ui.trace.has_text("Δεν υπάρχει activity για τα τρέχοντα φίλτρα."), greek);
    EXPECT_EQ(ui.trace.has_text("Public activity for the selected payout/default address. No private key is required."),
              !greek);
  }
}

// Before the activity was made it reads as loading, not as none.
TEST(ActivityPage, ActivityStillLoadingSaysSo) {
  HeadlessUi ui;
  UiApp fixture;
  // No entries are set, so the flag alone has to decide between the loading text and the one for
  // an empty list.
  fixture.app.snapshot.activity_loading = true;
  ui.in_window([&] { show_activity_page(fixture.app); });
  EXPECT_TRUE(ui.trace.has_text("loading..."));
  EXPECT_FALSE(ui.trace.has_text("No address activity for the current filters yet."));
}

TEST(ActivityPage, APagerClickShowsOnTheNextFrame) {
  HeadlessUi ui;
  UiApp fixture;
  fixture.app.snapshot.activity = transfers(17);
  // The click is placed before the frame that is to receive it, and takes effect when the button
  // with that label is drawn.
  ui.trace.click("Next");
  ui.in_window([&] { show_activity_page(fixture.app); });
  EXPECT_EQ(fixture.app.prefs.activity_page, 1U);
  EXPECT_TRUE(fixture.app.flags.prefs_dirty);
  EXPECT_EQ(notes(ui.trace), note_range(0, 8));  // chosen before the click
  ui.in_window([&] { show_activity_page(fixture.app); });
  EXPECT_EQ(notes(ui.trace), note_range(8, 16));
  EXPECT_TRUE(ui.trace.has_text("2/3"));

  // Cleared by hand, so that the next click has to raise it again for the check to pass.
  fixture.app.flags.prefs_dirty = false;
  ui.trace.click("Previous");
  ui.in_window([&] { show_activity_page(fixture.app); });
  EXPECT_EQ(fixture.app.prefs.activity_page, 0U);
  EXPECT_TRUE(fixture.app.flags.prefs_dirty);

  // A disabled button ignores the click.
  fixture.app.flags.prefs_dirty = false;
  ui.trace.click("Previous");
  ui.in_window([&] { show_activity_page(fixture.app); });
  EXPECT_EQ(fixture.app.prefs.activity_page, 0U);
  EXPECT_FALSE(fixture.app.flags.prefs_dirty);
}

TEST(ActivityPage, AFilterChoiceReturnsToTheFirstPageInTheSameFrame) {
  HeadlessUi ui;
  UiApp fixture;
  std::vector<ActivityEntry> entries = transfers(20);
  // The two mining entries lie on different pages of the unfiltered list, so finding both shows
  // that the filter works on all the entries and not on one page of them.
  entries[3] = make_entry(3, "Mining", "Immature");
  entries[15] = make_entry(15, "Mining", "Matured");
  fixture.app.snapshot.activity = entries;
  fixture.app.prefs.activity_page = 2;
  ui.trace.click("Mining");
  // The popup has to be opened inside the window, because its id is derived from the current
  // window's ids. Its options are drawn, and can take the click, only while it is open.
  ui.in_window([&] {
    open_combo("##activity-type");
    show_activity_page(fixture.app);
  });
  EXPECT_EQ(fixture.app.prefs.activity_type_filter, ActivityTypeFilter::Mining);
  EXPECT_EQ(fixture.app.prefs.activity_page, 0U);
  EXPECT_TRUE(fixture.app.flags.prefs_dirty);
  // The filter is applied before the entries are chosen, so this frame already shows the filtered
  // list, whereas a pager click shows one frame later.
  EXPECT_EQ(notes(ui.trace), (std::vector<std::string>{"note 3", "note 15"}));
  EXPECT_TRUE(ui.trace.has_text("1/1"));
  const auto combos = ui.trace.of_kind(TraceKind::Combo);
  ASSERT_EQ(combos.size(), 2U);
  EXPECT_EQ(combos[0].detail, "All");  // the preview of the frame's start

  // The status combo lists its five values; choosing the current one changes nothing.
  fixture.app.flags.prefs_dirty = false;
  fixture.app.prefs.activity_page = 0;
  // Only the status popup is opened in this frame, so the click meets its "All", the value already
  // set. The type filter keeps Mining, as the last check of its preview confirms.
  ui.trace.click("All");
  ui.in_window([&] {
    open_combo("##activity-status");
    show_activity_page(fixture.app);
  });
  std::vector<std::string> options;
  for (const TraceItem& item : ui.trace.of_kind(TraceKind::Selectable)) options.push_back(item.label);
  EXPECT_EQ(options, (std::vector<std::string>{"All", "Mempool", "Confirmed", "Immature", "Matured"}));
  // The option in force is the one marked as selected, here the first.
  EXPECT_TRUE(ui.trace.of_kind(TraceKind::Selectable)[0].value);
  EXPECT_FALSE(fixture.app.flags.prefs_dirty);
  EXPECT_EQ(ui.trace.of_kind(TraceKind::Combo)[0].detail, "Mining");
}

TEST(ActivityPage, EntryRowsInOrder) {
  HeadlessUi ui;
  UiApp fixture;
  ActivityEntry paid = make_entry(1);
  paid.kind = "KNS Registration";
  paid.direction = "Outgoing";
  paid.amount = "-1.5 DAX";
  paid.fee = "0.0001 DAX";
  paid.kns_name = "shop.dax";
  paid.height = 7;
  paid.confirmations = 2;
  paid.counterparty = "shop.dax";
  ActivityEntry pending = make_entry(2, "Transfer", "Mempool");
  // A transaction still in the mempool is in no block, so it has no height, and its detail line
  // begins with "mempool" where the other has "#7".
  pending.height.reset();
  pending.confirmations = 0;
  // U+202E makes the text after it run from right to left, so this name would look like
  // "evilexe.png" on screen. The page has to draw the replacement character U+FFFD in its place.
  pending.counterparty =
      "evil\xE2\x80\xAE"
      "gnp.exe";  // a right-to-left override
  fixture.app.snapshot.activity = {paid, pending};
  // The id 5 is there to pick this icon out of the images drawn. The texture is 32 pixels wide and
  // is expected to be drawn at 16.
  fixture.app.images.icons["kns"] = desktop::TextureHandle{5, 32, 32};
  ui.in_window([&] { show_activity_page(fixture.app); });

  const std::vector<std::string> texts = ui.trace.texts_in("test");
  // Gives the position of the first text equal to `text` in drawing order. A missing text is
  // reported here and yields the position past the end, so the order checks can still run.
  const auto at = [&](const std::string& text) {
    const auto it = std::find(texts.begin(), texts.end(), text);
    EXPECT_NE(it, texts.end()) << text;
    return it - texts.begin();
  };
  const auto header = at(std::string("KNS Registration") + kDot + "Confirmed" + kDot + "Outgoing");
  const auto amount = at("-1.5 DAX");
  const auto fee = at("fee 0.0001 DAX");
  // The txid is shortened to its first ten and last eight digits out of 64.
  const auto txid = at("0000000000...00000001");
  const auto detail = at(std::string("#7") + kDot + "2 confirmation(s)" + kDot + "shop.dax");
  const auto kns = at("KNS: shop.dax");
  const auto note = at("note 1");
  EXPECT_LT(header, amount);
  EXPECT_LT(amount, fee);
  EXPECT_LT(fee, txid);
  EXPECT_LT(txid, detail);
  EXPECT_LT(detail, kns);
  EXPECT_LT(kns, note);
  std::optional<TraceItem> kns_icon;
  for (const TraceItem& item : ui.trace.of_kind(TraceKind::Image)) {
    if (item.texture == 5) kns_icon = item;
  }
  ASSERT_TRUE(kns_icon.has_value());
  EXPECT_EQ(kns_icon->width, 16.0F);

  // The mempool entry: no height, no fee part, no KNS line, the override made harmless.
  EXPECT_FALSE(ui.trace.has_text("fee 0 DAX"));
  // Without this flag the loop would pass unnoticed if no line began with "mempool".
  bool found_detail = false;
  for (const std::string& text : texts) {
    if (!text.starts_with("mempool")) continue;
    found_detail = true;
    EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos);
    EXPECT_EQ(text, std::string("mempool") + kDot + "0 confirmation(s)" + kDot + "evil\xEF\xBF\xBDgnp.exe");
  }
  EXPECT_TRUE(found_detail);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("KNS: "); }), 1);
}

TEST(ActivityPage, TheSyncRowShowsOnlyWhileASyncRuns) {
  for (const bool running : {false, true}) {
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.flags.sync_running = running;
    // Set in both rounds, so the row's absence in the first one comes from the flag and not from
    // an empty message.
    fixture.app.messages.status = "Syncing wallet balances and chain state...";
    ui.in_window([&] { show_activity_page(fixture.app); });
    EXPECT_EQ(ui.trace.has_text("Syncing wallet balances and chain state..."), running);
    // The spinner keeps the frames coming.
    EXPECT_EQ(!fixture.fakes.window.repaints.empty(), running);
    EXPECT_NE(ui.trace.find(TraceKind::Button, "Sync"), nullptr);
  }
}

TEST(ActivityPage, TranslatedCaptions) {
  HeadlessUi ui;
  UiApp fixture;
  fixture.app.prefs.language = Language::FrFr;
  fixture.app.snapshot.activity = transfers(9);
  ui.in_window([&] { show_activity_page(fixture.app); });
  for (const char* caption : {"Address Activity", "Type", "Status"}) {
    EXPECT_TRUE(ui.trace.has_text(desktop::translate(Language::FrFr, caption, ""))) << caption;
  }
  for (const char* caption : {"Previous", "Next"}) {
    EXPECT_NE(ui.trace.find(TraceKind::Button, desktop::translate(Language::FrFr, caption, "")), nullptr) << caption;
  }
  // Guards the checks above: they compare the page with translate's own result, so they would also
  // pass if it handed the English caption back.
  EXPECT_NE(desktop::translate(Language::FrFr, "Previous", ""), "Previous");
  // "Sync" and the entry texts stay English.
  EXPECT_NE(ui.trace.find(TraceKind::Button, "Sync"), nullptr);
  EXPECT_TRUE(ui.trace.has_text(std::string("Transfer") + kDot + "Confirmed" + kDot + "Incoming"));
}

}  // namespace
}  // namespace dax::test
