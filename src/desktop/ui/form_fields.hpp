// Pieces the payment and name-registration forms share: a text field with a
// hint that can be greyed out, the strong, small and warning texts, what the
// two windows read besides their form, and the rows and lines they both draw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/view_intents.hpp"
#include "core/desktop_app.hpp"
#include "core/platform.hpp"
#include "model/wallet_snapshot.hpp"

namespace dax::desktop::ui {

// The width the next field takes when none is given: the rest of the row.
inline constexpr float kRestOfRow = -1.0F;

// A single-line field showing `hint` while empty; disabled it is greyed out
// and ignores input. Returns whether the text changed this frame.
bool form_input(std::string_view id, std::string_view hint, std::string* value, bool enabled, float width = kRestOfRow);

void strong_text(std::string_view value);
// Wrapped, in the small font.
void small_text(std::string_view value);
// Wrapped, in orange.
void warning_text(std::string_view value);
ImVec4 warning_colour();

// What the payment and registration windows read besides their own form.
struct TxWindowInput {
  const WalletSnapshot& snapshot;
  const AppImages& images;
  WindowHost& window;  // asked for frames while a spinner turns
  // The previews read the configuration and "chain.json".
  const ProcessHost& process;
  std::string_view config_path;
};

// What a click in a form window asks of the frame this time.
enum class FormClick : std::uint8_t { None, Submit, Close, ScanRecipient };

// The click as it is handed on: Submit asks `submit`, a scan asks for the
// camera window, Close sets `close_request`.
ViewIntents form_click_intents(FormClick click, ViewIntent submit, bool& close_request);

// The coin's icon and "{caption} MUR" or "{caption} DAX", then its field.
void coin_field_row(const AppImages& images, bool mur, std::string_view caption, std::string_view id,
                    std::string& value, bool enabled);

// `action` with its icon (enabled only when `enabled`), then "Cancel".
FormClick submit_and_cancel_buttons(const AppImages& images, bool enabled, std::string_view icon,
                                    std::string_view action);

// A turning spinner with the form's progress text beside it.
void progress_line(WindowHost& window, std::string_view message);

enum class PendingHeading : std::uint8_t { Plain, Strong };

// The lines of a form that went out: Pending (the spinner and heading, txid,
// message, "Close"), Confirmed (the badge, txid, message, "Close") and Failed
// (the badge, message, "Close" and "Retry"). Draws nothing in other states.
FormClick show_tx_outcome(TxForm& form, const AppImages& images, WindowHost& window, PendingHeading heading);

}  // namespace dax::desktop::ui
