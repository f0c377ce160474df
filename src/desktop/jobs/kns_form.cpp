#include "jobs/kns_form.hpp"

#include <cstdint>
#include <utility>

#include "chain/amount.hpp"
#include "core/paths.hpp"
#include "jobs/kns_worker.hpp"
#include "jobs/wallet_snapshot_build.hpp"
#include "names/kns_name.hpp"
#include "util/text.hpp"

namespace dax::desktop {
namespace {

constexpr const char* kKnsProgress = "Creating, signing, syncing, and relaying KNS registration...";

Result<std::string> price_text(const ProcessHost& process, std::string_view config_path, std::string_view name) {
  const NodeConfig config = DAX_TRY(load_app_config(process, config_path));
  const std::string canonical = DAX_TRY(normalize_kns_name(name, config.kns.max_label_chars));
  const std::uint64_t price = DAX_TRY(kns_price(config, canonical));
  return DAX_TRY(coin_text_checked(price)) + " DAX";
}

}  // namespace

void open_kns_window(DesktopApp& app) {
  app.kns.open = true;
  app.kns.txid.clear();
  app.kns.relayed_peers = 0;
  if (app.channels.kns) {
    // Its result is still to come: follow it rather than offer a second registration.
    app.kns.state = SendState::Submitting;
    app.kns.message = kKnsProgress;
  } else {
    app.kns.state = SendState::Editing;
    app.kns.message.clear();
  }
  if (trim_unicode(app.kns.target).empty())
    app.kns.target = app.snapshot.default_address.empty() ? app.prefs.payout_address : app.snapshot.default_address;
  const std::string_view fee = trim_unicode(app.kns.fee);
  if (fee.empty() || fee == "0")
    app.kns.fee = default_fee_text(*app.platform.process, app.prefs.config_path).value_or(kDefaultFeeText);
  update_kns_price_preview(app);
}

std::string kns_price_preview_text(const ProcessHost& process, std::string_view config_path, std::string_view name) {
  const std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return "-";
  auto text = price_text(process, config_path, trimmed);
  if (!text.ok()) return "error: " + text.error().chain();
  return std::move(text).value();
}

void update_kns_price_preview(DesktopApp& app) {
  app.kns.price_text = kns_price_preview_text(*app.platform.process, app.prefs.config_path, app.kns.name);
}

void submit_kns_registration(DesktopApp& app) {
  if (app.channels.kns) {
    // An earlier registration has not reported yet; its result must not be dropped.
    app.kns.state = SendState::Submitting;
    app.kns.message = kKnsProgress;
    return;
  }
  auto [tx, rx] = make_channel<TxResult>();
  KnsJob job{std::move(tx),
             app.prefs.config_path,
             std::string(trim_unicode(app.kns.name)),
             std::string(trim_unicode(app.kns.target)),
             std::string(trim_unicode(app.kns.fee)),
             app.jobs_stop};
  app.channels.kns.emplace(std::move(rx));
  app.kns.state = SendState::Submitting;
  app.kns.message = kKnsProgress;
  app.kns.txid.clear();
  app.platform.threads.spawn([process = app.platform.process, job = std::move(job)]() mutable {
    run_kns_registration_job(*process, std::move(job));
  });
}

}  // namespace dax::desktop
