// Fuzz entry for the desktop's settings file and its update check's inputs:
// what reads writes and reads back alike, a manifest reads trimmed, and the
// version order is an order whatever the texts.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_targets.hpp"
#include "model/gui_prefs.hpp"
#include "updater/manifest.hpp"
#include "updater/response_json.hpp"
#include "updater/versions.hpp"
#include "util/text.hpp"

namespace dax::fuzz {
namespace {

// Aborts rather than using assert, so the checks also hold in builds that define NDEBUG.
void require_desktop(bool condition) {
  if (!condition) std::abort();
}

// Rejected text ends the run quietly; only accepted settings must survive being written and parsed
// again. Both parses get the same defaults, so a difference between the two results can't come
// from there.
void settings(std::string_view text) {
  const desktop::GuiPrefs defaults = desktop::default_gui_prefs(desktop::PrefsDefaultsSource{});
  Result<desktop::GuiPrefs> read = desktop::parse_gui_prefs_text(text, defaults);
  if (!read.ok()) return;
  const desktop::GuiPrefs& prefs = read.value();
  const std::uint64_t interval = desktop::sync_interval_secs(prefs);
  require_desktop(interval >= desktop::kSyncIntervalMinSecs && interval <= desktop::kSyncIntervalMaxSecs);
  const std::string written = desktop::gui_prefs_text(prefs);
  Result<desktop::GuiPrefs> back = desktop::parse_gui_prefs_text(written, defaults);
  require_desktop(back.ok() && back.value() == prefs);
}

bool trimmed(std::string_view text) { return trim_unicode(text) == text; }

void manifest(std::string_view body) {
  Result<json::Value> document = desktop::parse_response_json(body);
  if (!document.ok()) return;
  const desktop::UpdateManifest read = desktop::read_update_manifest(document.value());
  // Pointers avoid copying the strings; they stay valid because read outlives the loop.
  for (const std::string* member :
       {&read.version, &read.url, &read.sha256, &read.published_at, &read.channel, &read.network})
    require_desktop(trimmed(*member));
  // This holds in one direction only: a manifest that passes the check has a version and a URL,
  // but having both does not mean it passes.
  if (desktop::check_update_manifest(read).ok()) require_desktop(!read.version.empty() && !read.url.empty());
  (void)desktop::is_manifest_address(read.url);
  (void)desktop::compare_versions(read.version, "1.2.0");
}

// Comparing 0 with an ordering swaps less and greater and leaves equal as it is, which is what
// exchanging the operands must do.
std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

void versions(std::string_view text) {
  std::vector<std::string_view> lines;
  // The cap bounds the triple loop below to 8 * 8 * 8 = 512 rounds. Empty text still gives one
  // empty line, and "a\n" gives "a" and an empty line.
  while (lines.size() < 8) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  for (std::string_view a : lines) {
    require_desktop(desktop::compare_versions(a, a) == std::strong_ordering::equal);
    for (std::string_view b : lines) {
      const std::strong_ordering ab = desktop::compare_versions(a, b);
      require_desktop(ab == reversed(desktop::compare_versions(b, a)));
      for (std::string_view c : lines) {
        const std::strong_ordering bc = desktop::compare_versions(b, c);
        // Transitivity, for less, equal and greater alike: if a < b and b < c, then a < c. Mixed
        // pairs such as a < b and b > c say nothing about a and c, so they are passed over.
        if (ab == bc) require_desktop(desktop::compare_versions(a, c) == ab);
      }
    }
  }
}

}  // namespace

void desktop_files(const std::uint8_t* data, std::size_t size) {
  // Without a selector byte, size - 1 below would wrap round to a huge length.
  if (size == 0) return;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder maps every byte to a reader: 5 gives 2, so the text is compared as versions.
  switch (data[0] % 3) {
    case 0: settings(text); break;
    case 1: manifest(text); break;
    default: versions(text); break;
  }
}

const std::vector<NamedTarget>& desktop_targets() {
  static const std::vector<NamedTarget> targets = {{"desktop_files", desktop_files}};
  return targets;
}

}  // namespace dax::fuzz
