#include "app/alert_line.hpp"

namespace dax::desktop {

void note_alert(DesktopApp& app, TimePoint now) {
  if (app.alert == app.alert_seen) return;
  app.alert_seen = app.alert;
  app.alert_seen_at = now;
}

void clear_alert_once_read(DesktopApp& app, TimePoint now) {
  note_alert(app, now);
  if (!app.alert || now - app.alert_seen_at < kAlertShownAtLeast) return;
  app.alert.reset();
  app.alert_seen.reset();
}

}  // namespace dax::desktop
