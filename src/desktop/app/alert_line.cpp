#include "app/alert_line.hpp"

namespace dax::desktop {

void note_alert(DesktopApp& app, TimePoint now) {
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
