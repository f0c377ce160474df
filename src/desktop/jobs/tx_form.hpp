// The steps the payment and the registration forms share over their
// `TxForm`: opening, following a result still to come, failing, and starting
// the worker whose one result the frame takes. Window thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/desktop_app.hpp"
#include "core/platform.hpp"

namespace dax::desktop {

// Submitting, Pending and Confirmed: the form is read-only.
bool send_state_busy(SendState state);

// Shows the form with its txid and relay count emptied: Editing with no
// message, or Submitting with `progress` while `results` is still open. An
// empty or "0" fee becomes the configured minimum relay fee.
void open_tx_form(TxForm& form, const std::optional<Receiver<TxResult>>& results, std::string_view progress,
                  const ProcessHost& process, std::string_view config_path);

// While `results` is open the earlier worker has not reported, and its
// result must not be dropped: the form shows it as Submitting with
// `progress`. Gives whether it did.
bool follow_unreported_result(TxForm& form, const std::optional<Receiver<TxResult>>& results,
                              std::string_view progress);

// The form moves to Failed with `text`.
void fail_tx_form(TxForm& form, std::string text);

// Opens `results`, moves the form to Submitting with `progress` (txid and
// relay count emptied) and gives the worker's end of the channel.
Sender<TxResult> begin_tx_submission(TxForm& form, std::optional<Receiver<TxResult>>& results,
                                     std::string_view progress);

// Runs `run(process, job)` on a thread of its own; the thread holds the
// process seam's shared ownership and the job.
template <typename Job>
void spawn_tx_worker(Platform& platform, std::string_view name, Job job, void (*run)(const ProcessHost&, Job)) {
  platform.threads.spawn(
      name, [process = platform.process, job = std::move(job), run]() mutable { run(*process, std::move(job)); });
}

}  // namespace dax::desktop
