// The Send window's logic apart from its drawing: opening the form, the
// recipient preview under the recipient field, and the "Send" click that
// checks the form and starts the send worker. Window thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/desktop_app.hpp"
#include "core/platform.hpp"
#include "jobs/tx_form.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// The "Send" button of the panel: shows the window in Editing with its
// messages emptied, the configured minimum relay fee in an empty or "0" fee
// and "0" in an empty amount. While the previous payment's worker has not
// reported, the window shows that payment as Submitting instead.
void open_send_window(DesktopApp& app);

// What the window shows under the recipient field.
struct RecipientPreview {
  std::string text;
  bool warning = false;  // drawn in orange
  bool working = false;  // the typed text is being resolved: a spinner, no text
};

// The frame's step over the preview worker: takes its answer (the address
// for the text still typed goes to `recipient_address`), and while the form
// is editable asks it again when the typed text, the configuration or the
// chain's tip changed since it was last asked. The resolution loads the
// chain, so it never runs on the window thread.
void recipient_preview_step(DesktopApp& app);

// What the window shows under the recipient field from the worker's last
// answer, without loading anything: the warning for the text still typed, a
// spinner while it is being resolved, else the stored address.
std::optional<RecipientPreview> recipient_preview_shown(const SendForm& form, std::string_view config_path);

// The same resolved at once on the calling thread (it may load the chain):
// resolves a typed recipient while the form is editable, storing the result
// in `recipient_address` (emptied on failure); otherwise shows the last
// stored result. None: nothing to show.
std::optional<RecipientPreview> update_recipient_preview(SendForm& form, const ProcessHost& process,
                                                         std::string_view config_path);

// The last preview's answer with what it was resolved against: the
// configuration, the text and "chain.json" (size and modification time).
// One per Send form, shared by its preview workers, one at a time.
struct RecipientMemo;

// resolve_desktop_recipient, remembered in `memo` for the same
// configuration, text and "chain.json", so that typing does not reload the
// chain on every frame.
Result<std::string> resolve_recipient_for_preview(const ProcessHost& process, std::string_view config_path,
                                                  std::string_view recipient, RecipientMemo& memo);
// The form's memo, made on first use.
std::shared_ptr<RecipientMemo> recipient_memo(SendForm& form);

// The amount and fee checks by asset ("MUR" in any case, else DAX), the
// first failure as its text: "invalid MUR amount: {:#}", "invalid amount:
// {:#}", "invalid MUR fee: {:#}", "invalid DAX fee: {:#}", "invalid fee:
// {:#}", "amount must be greater than 0", "fee must be greater than 0".
Status check_send_amounts(std::string_view asset, std::string_view amount, std::string_view fee,
                          std::string_view fee_asset);

// The "Send" click: resolves the recipient and checks the amounts (a failure
// moves the window to Failed with its text), then starts the send worker and
// moves the window to Submitting.
void submit_send_form(DesktopApp& app);

}  // namespace dax::desktop
