// The shared widgets and the preference widgets, drawn headless.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <string>
#include <vector>

#include "support/app_views.hpp"
#include "support/headless_ui.hpp"
#include "ui/fonts.hpp"
#include "ui/prefs_widgets.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/widgets.hpp"

namespace dax::test {
namespace {

using desktop::TextureHandle;
using desktop::ui::TraceItem;
using desktop::ui::TraceKind;

// Draws the shared widgets one at a time and checks the texts, images, colours and clicks that the
// trace recorded, along with the values that the widgets return or write. A typical case creates a
// HeadlessUi and a UiApp, puts texture handles into the app's images to stand for loaded icons,
// queues clicks by caption, and draws the widget inside a window. The HeadlessUi has to exist
// before a theme is applied or a font is asked for. Most loops build both anew for each case, so
// no theme, icon or click carries over. Colours are packed to ImU32 because the trace holds them
// in that form.
ImU32 colour_of(ImVec4 colour) { return ImGui::ColorConvertFloat4ToU32(colour); }

// Gives the texture ids in drawing order, so a comparison checks which pictures appeared and in
// what sequence; an empty list means that the widget drew text alone.
std::vector<std::uint64_t> image_ids(const desktop::ui::DrawTrace& trace) {
  std::vector<std::uint64_t> ids;
  for (const TraceItem& item : trace.of_kind(TraceKind::Image)) ids.push_back(item.texture);
  return ids;
}

TEST(IconButton, ShowsTheThemesIconOrTheTextAloneAndReportsClicks) {
  struct Case {
    const char* what;
    bool dark;
    bool plain;
    bool white;
    std::vector<std::uint64_t> images;
  };
  // Id 1 is the plain icon and id 2 the white one. With both loaded, dark takes 2 and light takes
  // 1; dark with only the plain one falls back to 1.
  const std::vector<Case> cases = {
      {"dark, both variants", true, true, true, {2}},
      {"light, both variants", false, true, true, {1}},
      {"dark, plain only", true, true, false, {1}},
      {"no icon files", true, false, false, {}},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    // Applied after the HeadlessUi is created, since the theme goes into that context's style.
    desktop::apply_theme(c.dark ? desktop::Theme::Dark : desktop::Theme::Light);
    UiApp fixture;
    if (c.plain) fixture.app.images.icons["send"] = TextureHandle{1, 32, 32};
    if (c.white) fixture.app.images.icons["send-white"] = TextureHandle{2, 32, 32};
    bool clicked = false;
    // The caption alone names the button, so the same click works with an icon or without one.
    ui.trace.click("Send DAX");
    ui.in_window([&] { clicked = desktop::icon_button(fixture.app.images, "send", "Send DAX"); });
    EXPECT_TRUE(clicked) << c.what;
    EXPECT_EQ(image_ids(ui.trace), c.images) << c.what;
    const TraceItem* button = ui.trace.find(TraceKind::Button, "Send DAX");
    ASSERT_NE(button, nullptr) << c.what;
    EXPECT_TRUE(button->clicked);
    // The textures are 32 pixels wide, so 16 must be the widget's own drawing size.
    for (const TraceItem& image : ui.trace.of_kind(TraceKind::Image)) EXPECT_EQ(image.width, 16.0F);
  }
}

TEST(IconButton, DisabledButtonsIgnoreClicksAndTogglesShowTheirState) {
  HeadlessUi ui;
  UiApp fixture;
  // The two flags start at the opposite of the expected results, so each call has to set its own.
  bool disabled_clicked = true;
  bool toggle_clicked = false;
  ui.trace.click("Start");
  ui.trace.click("Web map");
  ui.in_window([&] {
    disabled_clicked = desktop::icon_button_enabled(fixture.app.images, false, "start-mining", "Start");
    toggle_clicked = desktop::icon_toggle(fixture.app.images, true, "web-map", "Web map");
  });
  EXPECT_FALSE(disabled_clicked);
  EXPECT_TRUE(toggle_clicked);
  ASSERT_NE(ui.trace.find(TraceKind::Button, "Start"), nullptr);
  EXPECT_FALSE(ui.trace.find(TraceKind::Button, "Start")->enabled);
  // The recorded value is the state passed in, here true. The click is reported through the return
  // value, and the state is left for the caller to change.
  EXPECT_TRUE(ui.trace.find(TraceKind::Button, "Web map")->value);
}

desktop::PeerListEntry peer(bool reachable, bool live) {
  desktop::PeerListEntry entry;
  entry.addr = "127.0.0.1:1";
  entry.reachable = reachable;
  entry.global_live = live;
  return entry;
}

TEST(PeerStateLabel, NamesTheBestStateInItsColourBesideADot) {
  struct Case {
    bool reachable;
    bool live;
    const char* label;
    // Function pointers, so the colours are fetched while the case's HeadlessUi exists and not
    // when the table is built.
    ImVec4 (*label_colour)();
    ImVec4 (*dot_colour)();
  };
  // Being reachable outranks being live, so {true, true} reads " direct". The dot has no colour of
  // its own for direct: it shows the online colour, and only the word differs.
  const std::vector<Case> cases = {
      {true, true, " direct", desktop::direct_colour, desktop::online_colour},
      {true, false, " direct", desktop::direct_colour, desktop::online_colour},
      {false, true, " online", desktop::online_colour, desktop::online_colour},
      {false, false, " offline", desktop::offline_colour, desktop::offline_colour},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    UiApp fixture;
    ui.in_window([&] { desktop::show_peer_state_label(fixture.app.images, peer(c.reachable, c.live)); });
    const std::vector<TraceItem> texts = ui.trace.of_kind(TraceKind::Text);
    // With no pictures loaded the dot is drawn as a character, which makes two texts: the dot,
    // then the word.
    ASSERT_EQ(texts.size(), 2U) << c.label;
    EXPECT_EQ(texts[0].label, "●");
    EXPECT_EQ(texts[0].colour, colour_of(c.dot_colour())) << c.label;
    EXPECT_EQ(texts[1].label, c.label);
    EXPECT_EQ(texts[1].colour, colour_of(c.label_colour())) << c.label;
  }
}

TEST(PeerStateLabel, UsesTheDotPicturesWhenLoaded) {
  HeadlessUi ui;
  UiApp fixture;
  fixture.app.images.online_icon = TextureHandle{7, 14, 14};
  fixture.app.images.offline_icon = TextureHandle{8, 14, 14};
  ui.in_window([&] {
    desktop::show_peer_state_label(fixture.app.images, peer(false, true));
    desktop::show_peer_state_label(fixture.app.images, peer(false, false));
  });
  // The live peer gets picture 7 and the unreachable, non-live one picture 8, in the order in
  // which they were drawn.
  EXPECT_EQ(image_ids(ui.trace), (std::vector<std::uint64_t>{7, 8}));
  EXPECT_FALSE(ui.trace.has_text("●"));
  EXPECT_EQ(ui.trace.of_kind(TraceKind::Image)[0].width, 14.0F);
}

TEST(IconRows, DrawTheirIconAtTheirSizeAndTheTextWithoutIt) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain pointer, which gives the three row widgets
    // one common signature.
    void (*draw)(const desktop::DesktopApp&);
    float size;
  };
  const std::vector<Case> cases = {
      {"heading", [](const desktop::DesktopApp& app) { desktop::icon_heading(app.images, "kns", "Names"); }, 16.0F},
      {"label row", [](const desktop::DesktopApp& app) { desktop::icon_label_row(app.images, "kns", "Names"); }, 22.0F},
      {"value row", [](const desktop::DesktopApp& app) { desktop::icon_value_row(app.images, "kns", "Names"); }, 15.0F},
  };
  for (const Case& c : cases) {
    for (const bool with_icon : {true, false}) {
      HeadlessUi ui;
      UiApp fixture;
      // At 64 pixels the texture is larger than any of the three expected sizes, so the width
      // checked below is the one that the widget chose.
      if (with_icon) fixture.app.images.icons["kns"] = TextureHandle{5, 64, 64};
      ui.in_window([&] { c.draw(fixture.app); });
      EXPECT_TRUE(ui.trace.has_text("Names")) << c.what;
      const std::vector<TraceItem> images = ui.trace.of_kind(TraceKind::Image);
      // Guards the indexed read below and shows that a missing icon leaves no empty image behind.
      ASSERT_EQ(images.size(), with_icon ? 1U : 0U) << c.what;
      if (with_icon) {
        EXPECT_EQ(images[0].width, c.size) << c.what;
      }
    }
  }
}

TEST(IconRows, APanelHeadingWiderThanItsPanelWraps) {
  // The Greek heading of the live chain panel in a panel at the window's minimum size.
  const std::string heading = "Ζωντανά δεδομένα αλυσίδας";
  // A window 290 wide, too narrow for the heading on one line.
  HeadlessUi ui(ImVec2(290.0F, 400.0F));
  UiApp fixture;
  fixture.app.images.icons["live"] = TextureHandle{5, 64, 64};
  ui.in_window([&] { desktop::icon_label_row(fixture.app.images, "live", heading); });
  // Found by the full heading, since wrapping keeps the text as a single item with one enclosing
  // rectangle.
  const TraceItem* text = ui.trace.find(TraceKind::Text, heading);
  ASSERT_NE(text, nullptr);
  EXPECT_LE(text->max.x, 290.0F);
  // The limit of 1.5 lies between the height of one line and that of two, so small differences in
  // measurement don't matter.
  EXPECT_GT(text->max.y - text->min.y, 1.5F * ImGui::GetTextLineHeight());  // two lines
}

TEST(KeyValueRows, FillTwoCellsOfATableAndMakePeerTextSafe) {
  HeadlessUi ui;
  UiApp fixture;
  fixture.app.snapshot.mur_balance = "7";
  int columns_seen = 0;
  ui.in_window([&] {
    // ASSERT inside a lambda returns from the lambda only. If the table can't begin, the rows and
    // EndTable are skipped, as ImGui requires, and columns_seen stays 0 for the check below.
    ASSERT_TRUE(ImGui::BeginTable("grid", 2));
    // The value carries an escape byte, as text received from a peer might; the row must not draw
    // it unchanged.
    desktop::key_value_row(fixture.app.images, "network", "Network", "regtest\x1b[31m");
    desktop::key_value_row_widget(fixture.app.images, fixture.app.snapshot, "spendable", "Spendable", "12.5");
    columns_seen = ImGui::TableGetColumnCount();
    ImGui::EndTable();
  });
  EXPECT_EQ(columns_seen, 2);
  EXPECT_TRUE(ui.trace.has_text("Network"));
  EXPECT_FALSE(ui.trace.has_text("regtest\x1b[31m"));
  // The caller passes the bare "12.5". The widget adds the unit and takes the MUR amount from the
  // snapshot.
  EXPECT_TRUE(ui.trace.has_text("12.5 DAX"));
  EXPECT_TRUE(ui.trace.has_text("7 MUR"));
}

TEST(ResultBadges, ShowTheirWordInTheirColour) {
  HeadlessUi ui;
  UiApp fixture;
  ui.in_window([&] {
    desktop::show_success_badge(fixture.app.images);
    desktop::show_failed_badge(fixture.app.images);
  });
  ASSERT_NE(ui.trace.find(TraceKind::Text, "Success"), nullptr);
  EXPECT_EQ(ui.trace.find(TraceKind::Text, "Success")->colour, colour_of(desktop::online_colour()));
  EXPECT_EQ(ui.trace.find(TraceKind::Text, "Failed")->colour, colour_of(desktop::failure_colour()));
}

TEST(ResultButtons, CloseRequestsClosingAndRetryStartsAgain) {
  struct Case {
    const char* click;
    bool close_request;
    desktop::SendState state;
    // The expected content of both txid and message, since the two are kept or cleared together.
    const char* texts;
  };
  // Both rows start from Failed. Close sets the flag and touches nothing else; Retry leaves the
  // flag alone, returns to Editing and clears both texts.
  const std::vector<Case> cases = {
      {"Close", true, desktop::SendState::Failed, "kept"},
      {"Retry", false, desktop::SendState::Editing, ""},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    bool close_request = false;
    desktop::SendState state = desktop::SendState::Failed;
    std::string txid = "kept";
    std::string message = "kept";
    ui.trace.click(c.click);
    ui.in_window([&] { desktop::show_result_buttons(close_request, state, txid, message); });
    EXPECT_EQ(close_request, c.close_request) << c.click;
    EXPECT_EQ(state, c.state) << c.click;
    EXPECT_EQ(txid, c.texts) << c.click;
    EXPECT_EQ(message, c.texts) << c.click;
  }
}

TEST(ThemeSelector, ListsTheThemesInOrderAndSetsTheChosenOne) {
  struct Case {
    desktop::Theme before;
    const char* selected;
    const char* click;
    desktop::Theme after;
    bool changed;
  };
  // The last row clicks the theme that is already set: the click lands, but changed must be false
  // because nothing differs.
  const std::vector<Case> cases = {
      {desktop::Theme::Dark, "Dark", "Light", desktop::Theme::Light, true},
      {desktop::Theme::Light, "Light", "System", desktop::Theme::System, true},
      {desktop::Theme::System, "System", "Dark", desktop::Theme::Dark, true},
      {desktop::Theme::Dark, "Dark", "Dark", desktop::Theme::Dark, false},
  };
  desktop::IconMap icons{{"dark-white", TextureHandle{5, 64, 64}}, {"light-white", TextureHandle{6, 64, 64}}};
  for (const Case& c : cases) {
    HeadlessUi ui;  // the toolkit's dark style: the white variants
    desktop::Theme theme = c.before;
    // This first frame has no click, so the entries show the state before any change; the second
    // frame then receives the click.
    ui.in_window([&] { desktop::show_theme_selector(icons, theme); });
    const std::vector<TraceItem> entries = ui.trace.of_kind(TraceKind::Selectable);
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].label, "Dark");
    EXPECT_EQ(entries[1].label, "Light");
    EXPECT_EQ(entries[2].label, "System");
    // Dark and Light have pictures, drawn in the order of their entries; System has none in this
    // map.
    EXPECT_EQ(image_ids(ui.trace), (std::vector<std::uint64_t>{5, 6}));
    EXPECT_EQ(ui.trace.of_kind(TraceKind::Image)[0].width, 16.0F);
    for (const TraceItem& entry : entries) EXPECT_EQ(entry.value, entry.label == c.selected) << entry.label;
    bool changed = false;
    ui.trace.click(c.click);
    ui.in_window([&] { changed = desktop::show_theme_selector(icons, theme); });
    EXPECT_EQ(theme, c.after) << c.click;
    EXPECT_EQ(changed, c.changed) << c.click;
  }

  // Without the icon files the marks that the fonts hold stay as text.
  HeadlessUi ui;
  desktop::Theme theme = desktop::Theme::Light;
  ui.in_window([&] { desktop::show_theme_selector({}, theme); });
  const std::vector<TraceItem> entries = ui.trace.of_kind(TraceKind::Selectable);
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0].label, "Dark");
  // Light is given a sun character in front of its name when the picture is missing, while Dark is
  // left with its name alone.
  EXPECT_EQ(entries[1].label, "\u2600 Light");
  EXPECT_TRUE(ui.trace.of_kind(TraceKind::Image).empty());
}

// Every character of every entry has a glyph in the app's font; one it lacks
// (or one beyond the toolkit's 16-bit characters, such as a moon emoji) is
// drawn as the replacement mark.
TEST(ThemeSelector, DrawsNoCharacterTheFontLacks) {
  HeadlessUi ui;
  const ImFont* body = desktop::ui::app_font(desktop::ui::FontRole::Body);
  ASSERT_NE(body, nullptr);
  // Drawn with no icons and with only the dark one, because an entry's text can depend on whether
  // its picture exists.
  for (const desktop::IconMap& icons : {desktop::IconMap{}, desktop::IconMap{{"dark", TextureHandle{1, 64, 64}}}}) {
    desktop::Theme theme = desktop::Theme::Dark;
    ui.in_window([&] { desktop::show_theme_selector(icons, theme); });
    for (const TraceItem& entry : ui.trace.of_kind(TraceKind::Selectable)) {
      for (const char* at = entry.label.c_str(); *at != 0;) {
        unsigned int codepoint = 0;
        // Moves on by the number of bytes that the character took, so the loop visits whole
        // characters and stops at the terminating zero.
        at += ImTextCharFromUtf8(&codepoint, at, nullptr);
        // The range is tested before the cast because ImWchar may hold only 16 bits: U+1F319 would
        // be cut to U+F319 and looked up as a different character. The invalid mark is excluded
        // first, since the font may well have a glyph for it.
        EXPECT_TRUE(codepoint != IM_UNICODE_CODEPOINT_INVALID && codepoint <= IM_UNICODE_CODEPOINT_MAX &&
                    body->FindGlyphNoFallback(static_cast<ImWchar>(codepoint)) != nullptr)
            << entry.label << ": U+" << std::hex << codepoint;
      }
    }
  }
}

TEST(LanguageSelector, OffersEveryLanguageWithItsFlagAndSetsTheChosenOne) {
  HeadlessUi ui;
  UiApp fixture;
  fixture.app.prefs.language = desktop::Language::EnUs;
  // The only flag loaded, so a single image must appear and the other seven entries must manage
  // with text.
  fixture.app.images.icons["flag-de-DE"] = TextureHandle{9, 24, 16};
  bool changed = false;
  ui.trace.click("Deutsch (de-DE)");
  ui.in_window(
      [&] { changed = desktop::show_language_selector(fixture.app.images.icons, fixture.app.prefs.language); });
  const std::vector<TraceItem> entries = ui.trace.of_kind(TraceKind::Selectable);
  ASSERT_EQ(entries.size(), 8U);
  EXPECT_EQ(entries[0].label, "English (en-US)");
  // English still shows as selected although the same frame changes the language: its entry is
  // drawn before the one that is clicked.
  EXPECT_TRUE(entries[0].value);
  EXPECT_EQ(entries[1].label, "Ελληνικά (el-GR)");
  EXPECT_EQ(entries[7].label, "한국어 (ko-KR)");
  EXPECT_EQ(image_ids(ui.trace), (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(ui.trace.of_kind(TraceKind::Image)[0].width, 16.0F);
  EXPECT_TRUE(changed);
  EXPECT_EQ(fixture.app.prefs.language, desktop::Language::DeDe);
}

TEST(ReloadRow, ShowsTheTranslatedCaptionBesideTheConfigField) {
  struct Case {
    desktop::Language language;
    const char* caption;
  };
  for (const Case c : {Case{desktop::Language::EnUs, "Reload"}, Case{desktop::Language::ElGr, "Επαναφόρτωση"}}) {
    HeadlessUi ui;
    UiApp fixture;
    fixture.app.prefs.language = c.language;
    fixture.app.prefs.config_path = "config/x.toml";
    ui.in_window([&] { show_reload_button(fixture.app); });
    EXPECT_NE(ui.trace.find(TraceKind::Button, c.caption), nullptr) << c.caption;
    // The field has no label of its own, so the trace lists it under an empty one.
    const TraceItem* field = ui.trace.find(TraceKind::Input, "");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->detail, "config/x.toml");
    // Showing the row isn't an edit, so it must not mark the preferences for saving.
    EXPECT_FALSE(fixture.app.flags.prefs_dirty);
  }
}

// A path typed half-way is neither used nor stored: the field takes effect
// when Enter ends the edit, or when the focus leaves it.
TEST(ReloadRow, TheConfigFieldTakesEffectWhenItsEditEnds) {
  constexpr int kEnterIndex = 13;
  const std::vector<const char*> cases = {"enter", "focus leaves"};
  // Copies each ending into a std::string so that the comparison with "enter" below is by content,
  // not by pointer.
  for (const std::string ending : cases) {
    SCOPED_TRACE(ending);
    HeadlessUi ui;
    // Tells ImGui which slot of KeysDown stands for Enter; the press below has to use the same
    // index.
    ui.io().KeyMap[ImGuiKey_Enter] = kEnterIndex;
    UiApp fixture;
    fixture.app.prefs.config_path = "config/x.toml";
    const auto draw = [&] { ui.in_window([&] { show_reload_button(fixture.app); }); };
    ui.in_window([&] {
      // Applies to the next widget drawn, so it has to come directly before the row.
      ImGui::SetKeyboardFocusHere();
      show_reload_button(fixture.app);
    });
    draw();  // the focus request takes effect, selecting the whole text
    // One piece per frame, as in real typing. The first replaces the selected text and the others
    // follow it, which gives "config/y.tom".
    for (const char* typed : {"config/", "y.", "tom"}) {
      ui.io().AddInputCharactersUTF8(typed);
      draw();
    }
    EXPECT_EQ(ui.trace.find(TraceKind::Input, "")->detail, "config/y.tom");
    // The field already shows the draft while the stored path is still the old one.
    EXPECT_EQ(fixture.app.prefs.config_path, "config/x.toml");
    EXPECT_FALSE(fixture.app.flags.prefs_dirty);

    if (ending == "enter") {
      ui.io().KeysDown[kEnterIndex] = true;
      draw();
      // Released before the next frame, so Enter counts as one press and isn't seen as held down.
      ui.io().KeysDown[kEnterIndex] = false;
    } else {
      // A click elsewhere takes the focus.
      ui.in_window([&] {
        // Takes the active state away before the field is drawn, so the field finds that its edit
        // has ended without Enter.
        ImGui::ClearActiveID();
        show_reload_button(fixture.app);
      });
    }
    // One more frame, so that both endings have been handled before the stored path is checked.
    draw();
    EXPECT_EQ(fixture.app.prefs.config_path, "config/y.tom");
    EXPECT_TRUE(fixture.app.flags.prefs_dirty);
    // The field shows the stored path again, not the draft.
    fixture.app.prefs.config_path = "config/other.toml";
    // If the draft outlived the edit, the field would still show "config/y.tom" here.
    draw();
    EXPECT_EQ(ui.trace.find(TraceKind::Input, "")->detail, "config/other.toml");
  }
}

TEST(SyncIntervalField, ShowsTheValueAndItsCaption) {
  HeadlessUi ui;
  std::uint64_t secs = 15;
  bool changed = false;
  // The field reports an edit through changed and not by a return value; a frame without typing
  // must leave it false.
  ui.in_window([&] { desktop::show_sync_interval_field(secs, changed); });
  EXPECT_TRUE(ui.trace.has_text("Sync interval seconds"));
  ASSERT_NE(ui.trace.find(TraceKind::Input, ""), nullptr);
  // The number is shown as plain digits; the unit appears only in the caption beside it.
  EXPECT_EQ(ui.trace.find(TraceKind::Input, "")->detail, "15");
  EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace dax::test
