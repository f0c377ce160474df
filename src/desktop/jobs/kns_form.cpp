/*
 * Runs the name-registration form: opening fills in defaults and prices the typed name, the
 * preview turns a name into a price text or an error text, and the click hands trimmed copies of
 * the fields to a worker. Opening and submitting share the form and its result channel, which is
 * how a registration still awaiting its report is picked up again instead of being started twice.
 */
#include "jobs/kns_form.hpp"

#include <cstdint>
#include <utility>

#include "chain/amount.hpp"
#include "core/paths.hpp"
#include "jobs/kns_worker.hpp"
#include "jobs/tx_form.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "names/kns_name.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

constexpr const char* kKnsProgress = "Creating, signing, syncing, and relaying KNS registration...";

// The name is normalised first because the price is computed from its canonical form. The
// configuration is loaded on each call, so a changed label limit applies at the next preview.
Result<std::string> price_text(const ProcessHost& process, std::string_view config_path, std::string_view name) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path));
  const std::string canonical = DAX_TRY(normalize_kns_name(name, config.kns.max_label_chars));
  const std::uint64_t price = DAX_TRY(kns_price(config, canonical));
  return DAX_TRY(coin_text_checked(price)) + " DAX";
}

}  // namespace

void open_kns_window(DesktopApp& app) {
  open_tx_form(app.kns, app.channels.kns, kKnsProgress, *app.platform.process, app.prefs.config_path);
  if (trim_unicode(app.kns.target).empty())
    app.kns.target = app.snapshot.default_address.empty() ? app.prefs.payout_address : app.snapshot.default_address;
  update_kns_price_preview(app.kns, *app.platform.process, app.prefs.config_path);
}

std::string kns_price_preview_text(const ProcessHost& process, std::string_view config_path, std::string_view name) {
  const std::string_view trimmed = trim_unicode(name);
  // Returning here keeps an empty field from loading the configuration or showing its errors.
  if (trimmed.empty()) return "-";
  auto text = price_text(process, config_path, trimmed);
  if (!text.ok()) return "error: " + text.error().chain();
  return std::move(text).value();
}

void update_kns_price_preview(KnsForm& form, const ProcessHost& process, std::string_view config_path) {
  form.price_text = kns_price_preview_text(process, config_path, form.name);
}

void submit_kns_registration(DesktopApp& app) {
  // Must precede begin_tx_submission: true means an earlier registration has yet to report, and no
  // second job may start.
  if (follow_unreported_result(app.kns, app.channels.kns, kKnsProgress)) return;
  KnsJob job{begin_tx_submission(app.kns, app.channels.kns, kKnsProgress),
             app.prefs.config_path,
             std::string(trim_unicode(app.kns.name)),
             std::string(trim_unicode(app.kns.target)),
             std::string(trim_unicode(app.kns.fee)),
             app.jobs_stop,
             node_transaction_sink(app)};
  spawn_tx_worker(app.platform, "dax-kns", std::move(job), &run_kns_registration_job);
}

}  // namespace dax::desktop
