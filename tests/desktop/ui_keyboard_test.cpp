// The views used by keyboard alone: Tab and Shift+Tab reach every control of
// a window in drawing order, buttons included; Enter or Space presses the
// focused button; Enter in a text field does nothing more than end the edit;
// Escape closes the window in front as its close button does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/view_intents.hpp"
#include "support/app_views.hpp"
#include "support/headless_ui.hpp"
#include "ui/frame_ui.hpp"
#include "ui/trace.hpp"

namespace dax::test {
namespace {

using desktop::SendState;
using desktop::ViewIntent;
using desktop::ViewIntents;
using desktop::ui::TraceItem;
using desktop::ui::TraceKind;

// The focused control of the last frame: a button by its label, a field by
// its place among the fields of its window ("field 0"); empty when none.
std::string focused(const desktop::ui::DrawTrace& trace) {
  int field = 0;
  std::string window;
  for (const TraceItem& item : trace.items()) {
    if (item.kind == TraceKind::Input) {
      if (item.window != window) field = 0;
      window = item.window;
    }
    if (item.focused) {
      if (item.kind == TraceKind::Input) return "field " + std::to_string(field);
      return item.label;
    }
    if (item.kind == TraceKind::Input) ++field;
  }
  return {};
}

bool asked(const ViewIntents& intents, ViewIntent intent) {
  return std::ranges::find(intents.asked, intent) != intents.asked.end();
}

struct KeyboardApp {
  HeadlessUi ui;
  UiApp fixture;
  desktop::DesktopApp& app = fixture.app;
  desktop::UiState state;
  KeyboardApp() {
    app.prefs.setup_complete = true;
    app.snapshot.wallet_key_count = 1;
  }
  void frame() {
    ui.frame([&] { desktop::frame_ui(app, state); });
  }
  // A key in one frame, then a frame for what it started.
  std::string press(ImGuiKey key, bool shift = false) {
    ui.press(key, shift);
    frame();
    frame();
    return focused(ui.trace);
  }
};

TEST(Keyboard, TabWalksTheSendWindowButtonsIncludedAndShiftTabWalksBack) {
  KeyboardApp k;
  k.app.send.open = true;
  k.frame();
  k.frame();
  EXPECT_EQ(focused(k.ui.trace), "");
  const std::vector<std::string> forward = {"field 0", "Scan", "field 1", "field 2", "Send", "Cancel", "field 0"};
  for (const std::string& expected : forward) EXPECT_EQ(k.press(ImGuiKey_Tab), expected);
  for (const char* expected : {"Cancel", "Send", "field 2"}) EXPECT_EQ(k.press(ImGuiKey_Tab, true), expected);
  // A field reached by Tab takes the keys typed.
  k.press(ImGuiKey_Tab, true);
  k.press(ImGuiKey_Tab, true);
  EXPECT_EQ(k.press(ImGuiKey_Tab, true), "field 0");
  k.ui.io().AddInputCharacter('d');
  k.ui.io().AddInputCharacter('x');
  k.frame();
  EXPECT_EQ(k.app.send.recipient, "dx");
  EXPECT_TRUE(k.app.send.open);
}

// Enter and Space press the focused button, once; a pointer that took
// another control takes the focus along without pressing anything.
TEST(Keyboard, EnterOrSpacePressesTheFocusedButtonAndEnterInAFieldSendsNothing) {
  HeadlessUi ui;
  UiApp fixture;
  desktop::DesktopApp& app = fixture.app;
  app.snapshot.wallet_key_count = 1;
  app.send.open = true;
  ViewIntents intents;
  bool close = false;
  const auto draw = [&] {
    close = false;
    ui.in_window([&] { intents = desktop::send_window_view(app.send, tx_window_input(app), close); });
  };
  const auto press = [&](ImGuiKey key, bool shift = false) {
    ui.press(key, shift);
    draw();
    const ViewIntents first = intents;
    const bool closed = close;
    draw();
    intents.asked.insert(intents.asked.begin(), first.asked.begin(), first.asked.end());
    close = close || closed;
  };
  draw();
  draw();
  press(ImGuiKey_Tab);
  ASSERT_EQ(focused(ui.trace), "field 0");
  for (const char c : std::string("dax1abc")) ui.io().AddInputCharacter(c);
  draw();
  for (const ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter, ImGuiKey_Enter}) {
    press(key);
    EXPECT_TRUE(intents.asked.empty()) << "Enter in the recipient field";
    EXPECT_FALSE(close);
    EXPECT_EQ(focused(ui.trace), "field 0") << "Enter moved the focus";
    EXPECT_EQ(app.send.recipient, "dax1abc");
  }
  // Field 0, Scan, field 1, field 2, Send.
  for (int i = 0; i < 4; ++i) press(ImGuiKey_Tab);
  ASSERT_EQ(focused(ui.trace), "Send");
  for (const ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_Space, ImGuiKey_KeyPadEnter}) {
    press(key);
    EXPECT_EQ(std::ranges::count(intents.asked, ViewIntent::SubmitSend), 1) << key;
    EXPECT_FALSE(close);
  }
  draw();
  EXPECT_FALSE(asked(intents, ViewIntent::SubmitSend)) << "a key held is one press";
  press(ImGuiKey_Tab);
  ASSERT_EQ(focused(ui.trace), "Cancel");
  press(ImGuiKey_Space);
  EXPECT_TRUE(close);
  EXPECT_TRUE(intents.asked.empty());
  press(ImGuiKey_Tab, true);
  press(ImGuiKey_Tab, true);
  press(ImGuiKey_Tab, true);
  press(ImGuiKey_Tab, true);
  ASSERT_EQ(focused(ui.trace), "Scan");
  press(ImGuiKey_Enter);
  EXPECT_TRUE(asked(intents, ViewIntent::ScanRecipient));
}

// Each panel and window: one turn of Tab reaches every enabled button it draws.
TEST(Keyboard, TabReachesEveryEnabledButtonOfEachPanelAndWindow) {
  struct Case {
    const char* what;
    std::function<void(desktop::DesktopApp&)> draw;
  };
  const std::vector<Case> cases = {
      {"send",
       [](desktop::DesktopApp& a) {
         bool close = false;
         send_window_frame(a, close);
       }},
      {"names",
       [](desktop::DesktopApp& a) {
         bool close = false;
         kns_window_frame(a, close);
       }},
      {"mining controls and settings", [](desktop::DesktopApp& a) { mining_controls_panel(a); }},
      {"updates",
       [](desktop::DesktopApp& a) {
         bool close = false;
         show_updates_window(a, close);
       }},
      {"activity", [](desktop::DesktopApp& a) { show_activity_page(a); }},
      {"header", [](desktop::DesktopApp& a) { show_header_bar(a); }},
  };
  for (const Case& c : cases) {
    HeadlessUi ui(ImVec2(1220.0F, 2400.0F));
    UiApp fixture;
    desktop::DesktopApp& app = fixture.app;
    app.snapshot.wallet_key_count = 1;
    const auto draw = [&] { ui.in_window([&] { c.draw(app); }); };
    draw();
    draw();
    std::vector<std::string> buttons;
    for (const TraceItem& item : ui.trace.of_kind(TraceKind::Button)) {
      if (item.enabled) buttons.push_back(item.label);
    }
    ASSERT_FALSE(buttons.empty()) << c.what;
    std::vector<std::string> reached;
    std::string first;
    for (int i = 0; i < 200; ++i) {
      ui.press(ImGuiKey_Tab);
      draw();
      draw();
      // The focused item by its place in the frame's trace.
      const auto& items = ui.trace.items();
      const auto at = std::ranges::find_if(items, [](const TraceItem& drawn) { return drawn.focused; });
      ASSERT_NE(at, items.end()) << c.what << ": Tab reached nothing";
      const TraceItem* item = &*at;
      const std::string key = std::to_string(at - items.begin());
      if (key == first) break;
      if (first.empty()) first = key;
      if (item->kind == TraceKind::Button) reached.push_back(item->label);
    }
    std::ranges::sort(buttons);
    std::ranges::sort(reached);
    EXPECT_EQ(reached, buttons) << c.what;
  }
}

// The window in front closes, a pending payment goes on, the text being
// typed stays; with no window open Escape does nothing.
TEST(Keyboard, EscapeClosesTheWindowInFrontAsItsCloseButtonDoes) {
  KeyboardApp k;
  k.app.send.open = true;
  k.app.send.state = SendState::Pending;
  k.app.send.txid = "ab12";
  k.app.send.recipient = "dax1payee";
  k.frame();
  k.app.kns.open = true;
  k.frame();
  k.frame();
  k.press(ImGuiKey_Escape);
  EXPECT_FALSE(k.app.kns.open) << "the names window was in front";
  EXPECT_TRUE(k.app.send.open);
  k.press(ImGuiKey_Escape);
  EXPECT_FALSE(k.app.send.open);
  EXPECT_EQ(k.app.send.state, SendState::Pending);
  EXPECT_EQ(k.app.send.txid, "ab12");
  EXPECT_EQ(k.app.send.recipient, "dax1payee");
  k.press(ImGuiKey_Escape);
  EXPECT_TRUE(k.app.prefs.setup_complete);

  // Escape while a field is being typed in: the text typed stays.
  k.app.send.state = SendState::Editing;
  k.app.send.recipient.clear();
  k.app.send.open = true;
  k.frame();
  k.frame();
  ASSERT_EQ(k.press(ImGuiKey_Tab), "field 0");
  k.ui.io().AddInputCharacter('q');
  k.frame();
  ASSERT_EQ(k.app.send.recipient, "q");
  k.press(ImGuiKey_Escape);
  EXPECT_FALSE(k.app.send.open);
  EXPECT_EQ(k.app.send.recipient, "q");
}

}  // namespace
}  // namespace dax::test
