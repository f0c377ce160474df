// The "Register KNS name" window's content drawn headless over a funded wallet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/kns_form.hpp"
#include "support/app_views.hpp"
#include "support/funded_app.hpp"
#include "support/headless_ui.hpp"
#include "ui/panels.hpp"
#include "ui/trace.hpp"

namespace dax::test {
namespace {

using desktop::SendState;
using desktop::ui::TraceItem;
using desktop::ui::TraceKind;

// Draws the name registration form over a funded wallet and compares what the frame recorded with
// the form's state. A test fills app().kns and the snapshot, queues a click or typed characters
// where it needs them, and then calls draw(). The outcome is read from three places: the trace for
// texts, fields and buttons, app().kns for the form's state, and the fake threads' queue for work
// that was started. Input has to be queued before the frame that is to answer it.
constexpr const char* kEditingNote =
    "Names are permanent on the target address. Only latin letters a-z and digits 0-9 are accepted; max 32 label "
    "chars.";
constexpr const char* kProgress = "Creating, signing, syncing, and relaying KNS registration...";

std::vector<std::string> labels_of(const desktop::ui::DrawTrace& trace, TraceKind kind) {
  std::vector<std::string> labels;
  for (const TraceItem& item : trace.of_kind(kind)) labels.push_back(item.label);
  return labels;
}

class KnsWindow : public ::testing::Test {
 protected:
  KnsWindow() {
    app().snapshot.network = "regtest";
    app().snapshot.kns_name_count = 4;
    app().snapshot.kns_protocol_name = "protocol.dax";
    app().snapshot.kns_protocol_address = "dax1protocol";
    app().snapshot.wallet_key_count = 1;
    app().kns.open = true;
  }
  desktop::DesktopApp& app() { return *f.app; }
  // The flag starts false on each call, so a close asked for in one frame cannot show up in the
  // result of the next.
  bool draw() {
    bool close = false;
    ui.in_window([&] { kns_window_frame(app(), close); });
    return close;
  }
  std::vector<TraceItem> inputs() { return ui.trace.of_kind(TraceKind::Input); }

  // Declared before ui, so the app is built first and outlives the headless window on the way
  // down.
  FundedApp f;
  HeadlessUi ui;
};

TEST_F(KnsWindow, EditingShowsTheFormThePriceAndTheButtons) {
  app().kns.name = "shop";
  app().kns.target = payee_key().text;
  app().kns.fee = "0.0001";
  app().kns.price_text = "12 DAX";
  EXPECT_FALSE(draw());
  for (const char* text :
       {"Permanent .dax registration", "Network: regtest - Registered names: 4", "Name", "Target address", "Fee DAX",
        "Deterministic KNS price", "12 DAX", "Protocol: protocol.dax -> dax1protocol", kEditingNote})
    EXPECT_TRUE(ui.trace.has_text(text)) << text;
  // The whole list is compared, so an extra button or another drawing order fails as well as a
  // missing one.
  EXPECT_EQ(labels_of(ui.trace, TraceKind::Button), (std::vector<std::string>{"Register", "Cancel"}));
  EXPECT_TRUE(ui.trace.find(TraceKind::Button, "Register")->enabled);
  std::vector<std::string> values;
  for (const TraceItem& item : inputs()) {
    // A field's detail is the text it holds; the values come in drawing order: name, target, fee.
    values.push_back(item.detail);
    EXPECT_TRUE(item.enabled);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"shop", payee_key().text, "0.0001"}));
}

TEST_F(KnsWindow, EachStateShowsItsTextsAndButtons) {
  struct Case {
    SendState state;
    std::vector<std::string> texts;
    std::vector<std::string> buttons;
  };
  const std::string txid(64, 'b');
  // Editing has its own test above. Submitting expects no button at all, so nothing in the content
  // can close the window or start a second registration meanwhile.
  const std::vector<Case> cases = {
      {SendState::Submitting, {"working"}, {}},
      {SendState::Pending, {"Pending confirmation", txid, "working"}, {"Close"}},
      {SendState::Confirmed, {"Success", txid, "working"}, {"Close"}},
      {SendState::Failed, {"Failed", "working"}, {"Close", "Retry"}},
  };
  for (const Case& c : cases) {
    app().kns.state = c.state;
    // The id is set in every state, Submitting and Failed too, so its absence there is the view's
    // choice and not missing data.
    app().kns.txid = txid;
    app().kns.message = "working";
    draw();
    for (const std::string& text : c.texts) EXPECT_TRUE(ui.trace.has_text(text)) << text;
    EXPECT_EQ(labels_of(ui.trace, TraceKind::Button), c.buttons) << static_cast<int>(c.state);
    EXPECT_FALSE(ui.trace.has_text(kEditingNote));
    EXPECT_EQ(ui.trace.has_text(txid), c.state == SendState::Pending || c.state == SendState::Confirmed);
    // Confirmed counts as busy here: of these four states only Failed leaves the fields open for
    // editing.
    const bool busy = c.state != SendState::Failed;
    for (const TraceItem& item : inputs()) EXPECT_EQ(item.enabled, !busy) << static_cast<int>(c.state);
  }
}

TEST_F(KnsWindow, ResultButtonsCloseOrReturnToEditing) {
  struct Case {
    SendState state;
    const char* button;
    bool closes;
    SendState after;
  };
  const std::vector<Case> cases = {
      {SendState::Editing, "Cancel", true, SendState::Editing},
      {SendState::Pending, "Close", true, SendState::Pending},
      {SendState::Confirmed, "Close", true, SendState::Confirmed},
      {SendState::Failed, "Close", true, SendState::Failed},
      {SendState::Failed, "Retry", false, SendState::Editing},
  };
  for (const Case& c : cases) {
    app().kns.state = c.state;
    app().kns.txid = "abc";
    app().kns.message = "KNS name already registered";
    app().kns.name = "shop";
    // Queued ahead of the frame, because the view answers the click while it draws the button.
    ui.trace.click(c.button);
    EXPECT_EQ(draw(), c.closes) << c.button;
    EXPECT_EQ(app().kns.state, c.after);
    // Only the Retry row changes state, Failed to Editing. It must drop the old id and message but
    // keep the name, so the user need not type it again; the closing rows leave everything as it
    // was.
    const bool emptied = c.after != c.state;
    EXPECT_EQ(app().kns.txid.empty(), emptied);
    EXPECT_EQ(app().kns.message.empty(), emptied);
    EXPECT_EQ(app().kns.name, "shop");
  }
  // Retry too only returns to the form; a new registration needs another press of Register.
  EXPECT_TRUE(f.fakes.threads.queued.empty());
}

TEST_F(KnsWindow, RegisterStartsOneWorkerWithoutCheckingTheForm) {
  // An empty fee is the worker's to report.
  app().kns.name = "shop";
  app().kns.target = payee_key().text;
  app().kns.fee = "";
  ui.trace.click("Register");
  draw();
  // The job sits in the queue without having run, so the form is still Submitting when the second
  // frame is drawn.
  EXPECT_EQ(app().kns.state, SendState::Submitting);
  EXPECT_EQ(app().kns.message, kProgress);
  EXPECT_TRUE(app().channels.kns.has_value());
  EXPECT_EQ(f.fakes.threads.queued.size(), 1U);
  draw();
  EXPECT_TRUE(ui.trace.has_text(kProgress));
  EXPECT_TRUE(ui.trace.of_kind(TraceKind::Button).empty());
}

TEST_F(KnsWindow, WithoutKeysRegisterIsDisabled) {
  app().snapshot.wallet_key_count = 0;
  // The click is queued although the button is disabled; the unchanged state and the empty queue
  // show that it had no effect.
  ui.trace.click("Register");
  draw();
  EXPECT_FALSE(ui.trace.find(TraceKind::Button, "Register")->enabled);
  EXPECT_EQ(app().kns.state, SendState::Editing);
  EXPECT_TRUE(f.fakes.threads.queued.empty());
}

TEST_F(KnsWindow, TypingANameRecomputesThePrice) {
  app().kns.name = "";
  app().kns.price_text = "-";
  ui.in_window([&] {
    // The request applies to the next widget drawn, which is the form's first field, the name.
    ImGui::SetKeyboardFocusHere();
    bool close = false;
    kns_window_frame(app(), close);
  });
  draw();  // the focus request takes effect
  ui.io().AddInputCharactersUTF8("ab");
  draw();
  EXPECT_EQ(app().kns.name, "ab");
  // The expected price comes from the same preview function, so a changed price needs no edit
  // here. The check for " DAX" below keeps the test from passing when both sides hold a text
  // without a price.
  EXPECT_EQ(app().kns.price_text, desktop::kns_price_preview_text(f.fakes.process, app().prefs.config_path, "ab"));
  EXPECT_NE(app().kns.price_text.find(" DAX"), std::string::npos) << app().kns.price_text;
  draw();
  EXPECT_TRUE(ui.trace.has_text(app().kns.price_text));
}

}  // namespace
}  // namespace dax::test
