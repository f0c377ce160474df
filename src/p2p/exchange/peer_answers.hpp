// Whether a peer has answered everything a one-shot exchange sent it.
//
// A peer handles one connection's messages in order, so the pong of a ping
// sent after a round of messages comes after everything that round drew from
// the peer. An exchange notes each message it sends and each it receives;
// after each round (the opening, the handling of one received message) it
// sends the ping round_ping() gives, if any. It is answered once the pong of
// its latest ping has come and every request has had its answer; a pong with
// another nonce, or one that comes before the answers, ends nothing early.
//
// A round needs a ping when it sent a request (get_headers, get_chain,
// get_mempool, get_addr, get_peer_list) or something the peer may follow up
// with requests of its own (version, inv, headers, a chain page, a block).
// Not thread-safe: one per connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "p2p/wire/wire_message.hpp"

namespace dax::p2p {

class PeerAnswers {
 public:
  // Nonces count up from `first_nonce`, so no two pings of one exchange share one.
  explicit PeerAnswers(std::uint64_t first_nonce = random_nonce());

  // A message that went out to the peer in full.
  void sent(const WireMessage& message);
  // A message from the peer.
  void received(const WireMessage& message);

  // The ping that ends the round, when the round needs one; the round is
  // closed either way. The caller sends it (and notes it with sent()).
  [[nodiscard]] std::optional<wire::Ping> round_ping();
  // A ping that closes the round whatever it sent.
  [[nodiscard]] wire::Ping ping();

  // The pong of the latest ping has come and no request waits for its answer.
  // False while no ping has gone out.
  [[nodiscard]] bool answered() const;

  static std::uint64_t random_nonce();

 private:
  // Requests by the kind of their answer: headers, chain, mempool, addr, peer_list.
  static constexpr std::size_t kAnswerKinds = 5;

  std::uint64_t next_nonce_;
  std::array<std::uint64_t, kAnswerKinds> awaited_{};
  bool round_open_ = false;
  std::optional<std::uint64_t> latest_ping_;
  bool latest_pong_ = false;
};

}  // namespace dax::p2p
