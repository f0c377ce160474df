// The "Send DAX" window's content drawn headless over a funded wallet.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <string>
#include <vector>

#include "jobs/send_form.hpp"
#include "support/app_views.hpp"
#include "support/funded_app.hpp"
#include "support/headless_ui.hpp"
#include "ui/panels.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"

namespace dax::test {
namespace {

using desktop::SendState;
using desktop::ui::TraceItem;
using desktop::ui::TraceKind;

// Draws the send window's content headless and checks two things after each frame: what was drawn,
// read from ui.trace, and what became of app().send. A test fills the form fields, queues a click
// by its label on ui.trace, then calls draw(), so a click has to be queued before the frame that
// should receive it. The trace describes the latest frame, which is why a change of state made by
// a click is followed by a second draw() before the new buttons are looked for. Workers wait in
// the fake thread queue until a test runs them, so an empty queue shows that no send was started.
constexpr const char* kEditingNote =
    "The transaction will be signed locally, added to your mempool, relayed to peers, then tracked until confirmed.";
constexpr const char* kNoKeyNotice = "Send is disabled because this DAX Doza has no local private key wallet.";
constexpr const char* kProgress = "Creating, signing, syncing, and relaying transaction...";

// Packed to ImU32 because trace items hold their colour in that form, which lets the tests compare
// for equality.
ImU32 orange() { return ImGui::ColorConvertFloat4ToU32(desktop::rgb_colour(255, 170, 90)); }

// Keeps the order of the trace, so comparing the result with a list checks the order of the
// widgets and that there are no extra ones.
std::vector<std::string> labels_of(const desktop::ui::DrawTrace& trace, TraceKind kind) {
  std::vector<std::string> labels;
  for (const TraceItem& item : trace.of_kind(kind)) labels.push_back(item.label);
  return labels;
}

// ImGui derives a combo's popup id by hashing "##ComboPopup" with the combo's own id as the seed.
// Opening that id makes the combo show its list in the same frame without a mouse click. GetID
// depends on the current window and id stack, so the call has to stand where the combo itself will
// be drawn.
void open_combo(const char* id) { ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, ImGui::GetID(id))); }

// Each test gets a fresh fixture with one wallet key and an open window. The constructor doesn't
// set send.state, and several tests rely on its default being Editing.
class SendWindow : public ::testing::Test {
 protected:
  SendWindow() {
    app().snapshot.network = "regtest";
    app().snapshot.spendable = "12.5";
    app().snapshot.mur_balance = "3";
    app().snapshot.wallet_key_count = 1;
    app().send.open = true;
  }
  desktop::DesktopApp& app() { return *f.app; }
  // One frame of the window's content; gives whether it asked to close.
  bool draw() {
    // Starts false on each call, so a true result comes from this frame alone.
    bool close = false;
    ui.in_window([&] { send_window_frame(app(), close); });
    return close;
  }
  // Inputs are numbered in drawing order, with the amount at 1 and the fee at 2. A missing index
  // throws from at() instead of reading past the end.
  TraceItem input(std::size_t index) { return inputs().at(index); }
  std::vector<TraceItem> inputs() { return ui.trace.of_kind(TraceKind::Input); }

  FundedApp f;
  HeadlessUi ui;
};

TEST_F(SendWindow, EditingShowsTheFormWithItsFieldsAndButtons) {
  app().send.recipient = "";
  app().send.amount = "1.5";
  app().send.fee = "0.0001";
  EXPECT_FALSE(draw());
  // The network line is put together from the snapshot values that the constructor sets:
  // "regtest", "12.5" and "3".
  for (const char* text : {"Wallet transfer", "Network: regtest - Spendable: 12.5 DAX | 3 MUR", "Recipient address",
                           "Asset", "Amount DAX", "Fee asset", "Fee DAX", kEditingNote})
    EXPECT_TRUE(ui.trace.has_text(text)) << text;
  EXPECT_FALSE(ui.trace.has_text(kNoKeyNotice));
  EXPECT_EQ(labels_of(ui.trace, TraceKind::Button), (std::vector<std::string>{"Scan", "Send", "Cancel"}));
  // Stops the test here if the count is wrong, because the lines below read inputs by index.
  ASSERT_EQ(inputs().size(), 3U);
  EXPECT_EQ(input(1).detail, "1.5");
  EXPECT_EQ(input(2).detail, "0.0001");
  for (const TraceItem& item : inputs()) EXPECT_TRUE(item.enabled);
  const auto combos = ui.trace.of_kind(TraceKind::Combo);
  ASSERT_EQ(combos.size(), 2U);
  // The payment asset is drawn first and the fee asset second; both start as DAX.
  EXPECT_EQ(combos[0].detail, "DAX");
  EXPECT_EQ(combos[1].detail, "DAX");
  // Nothing typed: no preview line.
  for (const std::string& text : ui.trace.texts_in("test"))
    EXPECT_EQ(text.rfind("Resolved address", 0), std::string::npos);
}

TEST_F(SendWindow, WithoutKeysSendIsDisabledAndExplained) {
  app().snapshot.wallet_key_count = 0;
  // Recipient and amount are filled in, so an empty form can't be the reason why the send doesn't
  // start.
  app().send.recipient = payee_key().text;
  app().send.amount = "1";
  ui.trace.click("Send");
  draw();
  const TraceItem* send = ui.trace.find(TraceKind::Button, "Send");
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->enabled);
  const TraceItem* notice = ui.trace.find(TraceKind::Text, kNoKeyNotice);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->colour, orange());
  EXPECT_EQ(app().send.state, SendState::Editing);
  EXPECT_TRUE(f.fakes.threads.queued.empty());
}

TEST_F(SendWindow, EachStateShowsItsTextsAndButtons) {
  struct Case {
    SendState state;
    std::vector<std::string> texts;
    std::vector<std::string> buttons;  // after "Scan"
  };
  const std::string txid(64, 'a');
  const std::vector<Case> cases = {
      {SendState::Submitting, {"working"}, {"Cancel view"}},
      {SendState::Pending, {"Pending confirmation", txid, "working"}, {"Close"}},
      {SendState::Confirmed, {"Success", txid, "working"}, {"Close"}},
      {SendState::Failed, {"Failed", "working"}, {"Close", "Retry"}},
  };
  for (const Case& c : cases) {
    app().send.state = c.state;
    // The id is set for all four states, so the last check of the loop shows that Submitting and
    // Failed hide an id that is present.
    app().send.txid = txid;
    app().send.message = "working";
    draw();
    for (const std::string& text : c.texts) EXPECT_TRUE(ui.trace.has_text(text)) << text;
    std::vector<std::string> buttons = {"Scan"};
    buttons.insert(buttons.end(), c.buttons.begin(), c.buttons.end());
    EXPECT_EQ(labels_of(ui.trace, TraceKind::Button), buttons) << static_cast<int>(c.state);
    EXPECT_FALSE(ui.trace.has_text(kEditingNote));
    // Busy states keep the form read-only; a failed one can be edited for the retry.
    const bool busy = c.state != SendState::Failed;
    // Failed is the one state here with busy false, so it alone must leave Scan and the inputs
    // enabled.
    EXPECT_EQ(ui.trace.find(TraceKind::Button, "Scan")->enabled, !busy);
    for (const TraceItem& item : inputs()) EXPECT_EQ(item.enabled, !busy) << static_cast<int>(c.state);
    EXPECT_EQ(ui.trace.has_text(txid), c.state == SendState::Pending || c.state == SendState::Confirmed);
  }
}

// Closing only sets the flag that draw() returns. "Cancel view" during Submitting, for example,
// leaves the state at Submitting: the view goes away, the send isn't undone.
TEST_F(SendWindow, CloseButtonsAskToCloseAndLeaveTheStateAlone) {
  struct Case {
    SendState state;
    const char* button;
  };
  const std::vector<Case> cases = {{SendState::Editing, "Cancel"},
                                   {SendState::Submitting, "Cancel view"},
                                   {SendState::Pending, "Close"},
                                   {SendState::Confirmed, "Close"},
                                   {SendState::Failed, "Close"}};
  for (const Case& c : cases) {
    app().send.state = c.state;
    // A marker that the Retry reset would clear, so finding it afterwards shows that closing took
    // a different path.
    app().send.message = "kept";
    ui.trace.click(c.button);
    EXPECT_TRUE(draw()) << c.button;
    EXPECT_EQ(app().send.state, c.state);
    EXPECT_EQ(app().send.message, "kept");
  }
  EXPECT_TRUE(f.fakes.threads.queued.empty());
}

TEST_F(SendWindow, RetryReturnsToEditingWithTheFormKept) {
  app().send.state = SendState::Failed;
  app().send.txid = "abc";
  app().send.message = "insufficient spendable balance";
  app().send.recipient = "someone.dax";
  app().send.amount = "7";
  ui.trace.click("Retry");
  // Retry keeps the window open, so no close request may come back.
  EXPECT_FALSE(draw());
  EXPECT_EQ(app().send.state, SendState::Editing);
  EXPECT_EQ(app().send.txid, "");
  EXPECT_EQ(app().send.message, "");
  EXPECT_EQ(app().send.recipient, "someone.dax");
  EXPECT_EQ(app().send.amount, "7");
  // The click changed the state while its own frame was being drawn, so the Send button is looked
  // for in the next one.
  draw();
  EXPECT_NE(ui.trace.find(TraceKind::Button, "Send"), nullptr);
}

TEST_F(SendWindow, ABadFormFailsOnSendWithoutStartingAWorker) {
  struct Case {
    std::string recipient, amount, fee, expected;
  };
  // Each row spoils a single field: the amount isn't a number, the fee is zero, or the name isn't
  // registered.
  const std::vector<Case> cases = {
      {payee_key().text, "abc", "0.0001", "invalid amount: invalid digit found in string"},
      {payee_key().text, "1", "0", "fee must be greater than 0"},
      {"nobody.dax", "1", "0.0001", "KNS name not found: nobody.dax"},
  };
  for (const Case& c : cases) {
    // The rows share one app and the previous row left it Failed, a state without a Send button,
    // so the state has to go back to Editing before the next click.
    app().send.state = SendState::Editing;
    app().send.recipient = c.recipient;
    app().send.amount = c.amount;
    app().send.fee = c.fee;
    ui.trace.click("Send");
    draw();
    EXPECT_EQ(app().send.state, SendState::Failed) << c.expected;
    EXPECT_EQ(app().send.message, c.expected);
    draw();
    EXPECT_TRUE(ui.trace.has_text("Failed"));
    EXPECT_TRUE(ui.trace.has_text(c.expected));
  }
  // All three errors were found within the frame of the click: no job was queued and no result
  // channel was opened.
  EXPECT_TRUE(f.fakes.threads.queued.empty());
  EXPECT_FALSE(app().channels.send.has_value());
}

TEST_F(SendWindow, AGoodFormMovesToSubmittingWithOneWorker) {
  app().send.recipient = payee_key().text;
  app().send.amount = "2";
  app().send.fee = "0.0001";
  ui.trace.click("Send");
  // The queued worker is never run in this test, so the window stays in Submitting and can be
  // inspected.
  draw();
  EXPECT_EQ(app().send.state, SendState::Submitting);
  EXPECT_EQ(app().send.message, kProgress);
  EXPECT_TRUE(app().channels.send.has_value());
  EXPECT_EQ(f.fakes.threads.queued.size(), 1U);
  draw();
  EXPECT_TRUE(ui.trace.has_text(kProgress));
  EXPECT_NE(ui.trace.find(TraceKind::Button, "Cancel view"), nullptr);
  // With Send gone, the form can't be submitted a second time while the first is under way.
  EXPECT_EQ(ui.trace.find(TraceKind::Button, "Send"), nullptr);
}

TEST_F(SendWindow, AssetDecidesCaptionsAndTheFeeAsset) {
  struct Case {
    std::string asset, fee_asset;
    const char* amount_caption;
    const char* fee_caption;
    const char* fee_asset_after;
  };
  const std::vector<Case> cases = {
      {"DAX", "DAX", "Amount DAX", "Fee DAX", "DAX"},
      {"DAX", "MUR", "Amount DAX", "Fee DAX", "DAX"},  // a DAX payment never keeps a MUR fee
      {"MUR", "DAX", "Amount MUR", "Fee DAX", "DAX"},
      {"MUR", "MUR", "Amount MUR", "Fee MUR", "MUR"},
      {"mur", "MUR", "Amount MUR", "Fee MUR", "MUR"},
  };
  for (const Case& c : cases) {
    app().send.asset = c.asset;
    app().send.fee_asset = c.fee_asset;
    // Drawing alone corrects fee_asset, without a click. In the second row MUR goes in, and after
    // one frame the field holds DAX and the caption reads "Fee DAX". The lower-case "mur" row
    // shows that the asset is matched without regard to case.
    draw();
    EXPECT_TRUE(ui.trace.has_text(c.amount_caption)) << c.asset << "/" << c.fee_asset;
    EXPECT_TRUE(ui.trace.has_text(c.fee_caption)) << c.asset << "/" << c.fee_asset;
    EXPECT_EQ(app().send.fee_asset, c.fee_asset_after);
  }
}

TEST_F(SendWindow, CombosWriteTheChosenAsset) {
  ui.trace.click("MUR");
  // The popup must be opened inside the window and in the same frame as the combo, so this test
  // calls the frame function itself instead of using draw().
  ui.in_window([&] {
    open_combo("##send_asset");
    bool close = false;
    send_window_frame(app(), close);
  });
  EXPECT_EQ(app().send.asset, "MUR");
  EXPECT_EQ(labels_of(ui.trace, TraceKind::Selectable), (std::vector<std::string>{"DAX", "MUR"}));

  // This half depends on the first: the asset is now MUR, which permits a MUR fee. With DAX as the
  // asset, the frame would put the fee asset back to DAX.
  ui.trace.click("MUR");
  ui.in_window([&] {
    open_combo("##send_fee_asset");
    bool close = false;
    send_window_frame(app(), close);
  });
  EXPECT_EQ(app().send.fee_asset, "MUR");
  // The fee list has MUR first, the reverse of the asset list. Exactly two entries also means that
  // the asset list is no longer open.
  EXPECT_EQ(labels_of(ui.trace, TraceKind::Selectable), (std::vector<std::string>{"MUR", "DAX"}));
}

TEST_F(SendWindow, ThePreviewFollowsTheTypedRecipient) {
  // The spaces around the key must not matter: the resolved address checked below has none.
  app().send.recipient = " " + payee_key().text + " ";
  // The frame logic asks the preview worker; the next frame draws its answer.
  const auto resolve = [&] {
    // The first step queues the lookup, run_all carries it out on this thread, and the second step
    // collects the answer. Without the second step the result would stay undelivered.
    desktop::recipient_preview_step(app());
    f.fakes.threads.run_all();
    desktop::recipient_preview_step(app());
  };
  // Drawing doesn't resolve anything by itself, so the line is still absent.
  draw();
  EXPECT_FALSE(ui.trace.has_text("Resolved address: " + payee_key().text));
  resolve();
  draw();
  const std::string resolved = "Resolved address: " + payee_key().text;
  EXPECT_TRUE(ui.trace.has_text(resolved));
  EXPECT_EQ(app().send.recipient_address, payee_key().text);

  app().send.recipient = payee_key().text + "x";
  resolve();
  draw();
  // A failed lookup clears the address found earlier, so a stale one can't stay beside the new
  // text.
  EXPECT_EQ(app().send.recipient_address, "");
  bool warned = false;
  for (const TraceItem& item : ui.trace.of_kind(TraceKind::Text)) {
    // Only the fixed beginning is compared, since the reason follows it; rfind with position 0
    // matches at the start of the text or not at all.
    if (item.label.rfind("Address / KNS warning: ", 0) == 0) {
      warned = true;
      EXPECT_EQ(item.colour, orange());
    }
  }
  EXPECT_TRUE(warned);

  // A busy window shows the stored result and resolves nothing.
  app().send.recipient_address = payee_key().text;
  // The recipient field still holds the bad text, so the resolved line can only come from the
  // stored recipient_address.
  app().send.state = SendState::Pending;
  draw();
  EXPECT_TRUE(ui.trace.has_text(resolved));
  EXPECT_EQ(app().send.recipient_address, payee_key().text);
}

TEST_F(SendWindow, ScanOpensTheQrWindowKeepingKnownCameras) {
  app().camera.devices = {"Front", "Back"};
  app().camera.selected = 1;
  ui.trace.click("Scan");
  draw();
  EXPECT_TRUE(app().camera.open);
  EXPECT_EQ(app().camera.devices, (std::vector<std::string>{"Front", "Back"}));
  // Index 1 is "Back"; opening the window must not reset the choice to the first camera.
  EXPECT_EQ(app().camera.selected, 1U);

  // Closed again by hand, so the flag would show if the disabled button still reacted in the
  // Submitting state.
  app().camera.open = false;
  app().send.state = SendState::Submitting;
  ui.trace.click("Scan");
  draw();
  EXPECT_FALSE(app().camera.open);
}

}  // namespace
}  // namespace dax::test
