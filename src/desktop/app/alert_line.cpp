/*
 * Times the alert line by comparing its text with the last one seen, and holds the start's alert
 * in front of later ones until its own time is up.
 */
#include "app/alert_line.hpp"

namespace dax::desktop {

namespace {

void keep_start_alert_in_front(Messages& m, TimePoint now) {
  if (!m.start_alert) return;
  if (!m.start_alert_since) m.start_alert_since = now;
  if (now - *m.start_alert_since >= kAlertShownAtLeast) {
    m.start_alert.reset();
    return;
  }
  // Without this test the start's text would be prepended again on each look, as the joined text
  // still differs from it.
  if (m.alert && m.alert->starts_with(*m.start_alert)) return;
  m.alert = m.alert ? *m.start_alert + " " + *m.alert : *m.start_alert;
}

}  // namespace

void note_alert(DesktopApp& app, TimePoint now) {
  keep_start_alert_in_front(app.messages, now);
  if (app.messages.alert == app.messages.alert_seen) return;
  app.messages.alert_seen = app.messages.alert;
  app.messages.alert_seen_at = now;
}

void clear_alert_once_read(DesktopApp& app, TimePoint now) {
  note_alert(app, now);
  if (!app.messages.alert || now - app.messages.alert_seen_at < kAlertShownAtLeast) return;
  app.messages.alert.reset();
  app.messages.alert_seen.reset();
}

}  // namespace dax::desktop
