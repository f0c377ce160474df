// Text formatters shared by the views: hash rates, large counts, long ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dax::desktop {

// "{:.2} GH/s", "{:.2} MH/s", "{:.2} kH/s" or "{:.0} H/s".
std::string format_hashrate(double rate);
// 1234567 -> "1,234,567".
std::string format_thousands(std::uint64_t value);
// Fewer than 19 characters: unchanged; else first 10, "...", last 8.
std::string shorten_middle(std::string_view text);
// An amount with its unit ("1,000,000.12345678 DAX", "5 MUR"): digits with
// group commas and at most one point, a space, then DAX or MUR. Such a text
// is never shortened on screen.
bool is_amount_text(std::string_view text);

// Text from peers or files made safe to draw: control, format and
// bidirectional-override characters replaced, invalid UTF-8 replaced, and at
// most `max_chars` characters kept ("…" marks a cut). Stored data is never
// changed; only what is drawn.
std::string display_text(std::string_view text, std::size_t max_chars = 256);

}  // namespace dax::desktop
