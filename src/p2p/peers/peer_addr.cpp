/*
 * Brings address texts into one form and checks them as host and port. learned_peer_addr joins the
 * two steps: it normalises first and then checks, since the check expects no scheme or surrounding
 * space.
 */
#include "p2p/peers/peer_addr.hpp"

#include "platform/net.hpp"
#include "util/text.hpp"

namespace dax::p2p {
namespace {

constexpr std::string_view kTcpScheme = "tcp://";
constexpr std::size_t kMaxAddrBytes = 255;
constexpr std::size_t kMaxLabelBytes = 63;

bool is_label_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_host_name(std::string_view host) {
  if (host.empty()) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      // A dot must follow a non-empty label, which rules out ".a" and "a..b"; the final return
      // rules out "a.".
      if (label == 0) return false;
      label = 0;
    } else if (is_label_byte(c)) {
      if (++label > kMaxLabelBytes) return false;
    } else {
      return false;
    }
  }
  return label > 0;
}

bool is_all_digits_and_dots(std::string_view host) {
  for (char c : host)
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  return true;
}

}  // namespace

std::string normalize_peer_addr(std::string_view text) {
  std::string_view s = trim_unicode(text);
  while (s.substr(0, kTcpScheme.size()) == kTcpScheme) s.remove_prefix(kTcpScheme.size());
  return std::string(s);
}

bool is_well_formed_peer_addr(std::string_view addr) {
  if (addr.empty() || addr.size() > kMaxAddrBytes) return false;
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:7000"
  // splits into "[::1]" and "7000".
  std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view port = addr.substr(colon + 1);
  // At most five digits keep the value within 99999, so the sum below cannot overflow.
  if (port.empty() || port.size() > 5 || port[0] == '0') return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;

  std::string_view host = addr.substr(0, colon);
  if (host.empty()) return false;
  if (host.front() == '[') return platform::parse_socket_addr(addr).has_value() && host.back() == ']';
  // A host of digits and dots is meant as an IPv4 address and must be one.
  if (is_all_digits_and_dots(host)) return platform::parse_socket_addr(addr).has_value();
  return is_host_name(host);
}

std::optional<std::string> learned_peer_addr(std::string_view received) {
  std::string addr = normalize_peer_addr(received);
  if (!is_well_formed_peer_addr(addr)) return std::nullopt;
  return addr;
}

}  // namespace dax::p2p
