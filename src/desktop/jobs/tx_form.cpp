/*
 * Moves a form between its states around one optional receiver: while it is held, a worker still
 * owes its result, so opening the form follows that worker instead of returning to editing.
 */
#include "jobs/tx_form.hpp"

#include "jobs/wallet_snapshot_build.hpp"
#include "util/text.hpp"

namespace dax::desktop {

bool send_state_busy(SendState state) {
  return state == SendState::Submitting || state == SendState::Pending || state == SendState::Confirmed;
}

void open_tx_form(TxForm& form, const std::optional<Receiver<TxResult>>& results, std::string_view progress,
                  const ProcessHost& process, std::string_view config_path) {
  form.open = true;
  form.txid.clear();
  form.relayed_peers = 0;
  if (!follow_unreported_result(form, results, progress)) {
    form.state = SendState::Editing;
    form.message.clear();
  }
  const std::string_view fee = trim_unicode(form.fee);
  // A fee typed earlier is kept. The comparison is on text, so "0.0" stays as typed.
  if (fee.empty() || fee == "0") form.fee = default_fee_text(process, config_path).value_or(kDefaultFeeText);
}

bool follow_unreported_result(TxForm& form, const std::optional<Receiver<TxResult>>& results,
                              std::string_view progress) {
  if (!results) return false;
  form.state = SendState::Submitting;
  form.message = progress;
  return true;
}

void fail_tx_form(TxForm& form, std::string text) {
  form.state = SendState::Failed;
  form.message = std::move(text);
}

Sender<TxResult> begin_tx_submission(TxForm& form, std::optional<Receiver<TxResult>>& results,
                                     std::string_view progress) {
  auto [tx, rx] = make_channel<TxResult>();
  // This replaces any receiver still held, and an earlier worker's result would go with it, so
  // callers take that result before they begin another submission.
  results.emplace(std::move(rx));
  form.state = SendState::Submitting;
  form.message = progress;
  form.txid.clear();
  form.relayed_peers = 0;
  return std::move(tx);
}

}  // namespace dax::desktop
