// Text that came from a peer, made safe to print on a terminal or in a log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dax::p2p {

inline constexpr std::size_t kMaxPrintedPeerText = 512;

// `text` with control characters (C0, DEL and C1) and bytes that are not UTF-8
// escaped ("\n", "\t", "\r", "\\", "\u{1b}", "\x{ff}" for a stray byte), cut
// to at most `max_bytes` bytes of output with "..." marking the cut. Only for
// printing: what is sent to a peer stays unescaped.
std::string printable_peer_text(std::string_view text, std::size_t max_bytes = kMaxPrintedPeerText);

}  // namespace dax::p2p
