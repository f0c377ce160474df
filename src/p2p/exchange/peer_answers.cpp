/*
 * Keeps a count of unanswered requests for each kind of answer, plus the state of the latest ping,
 * to tell when a peer is done. sent() raises a count and opens the round, received() lowers it or
 * matches a pong, and ping() closes the round with a fresh nonce. answered() then needs both the
 * pong and all counts at zero.
 */
#include "p2p/exchange/peer_answers.hpp"

#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <variant>

#include <openssl/rand.h>

namespace dax::p2p {
namespace {

// These values index awaited_, so each must stay below kAnswerKinds, and a request and its answer
// must map to the same one.
constexpr std::size_t kHeadersAnswer = 0;
constexpr std::size_t kChainAnswer = 1;
constexpr std::size_t kMempoolAnswer = 2;
constexpr std::size_t kAddrAnswer = 3;
constexpr std::size_t kPeerListAnswer = 4;

template <typename T, typename... Of>
constexpr bool is_one_of = (std::is_same_v<T, Of> || ...);

// The answer a request waits for.
std::optional<std::size_t> awaited_answer(const WireMessage& message) {
  return std::visit(
      [](const auto& m) -> std::optional<std::size_t> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, wire::GetHeaders>) return kHeadersAnswer;
        if constexpr (std::is_same_v<T, wire::GetChain>) return kChainAnswer;
        if constexpr (std::is_same_v<T, wire::GetMempool>) return kMempoolAnswer;
        if constexpr (std::is_same_v<T, wire::GetAddr>) return kAddrAnswer;
        if constexpr (std::is_same_v<T, wire::GetPeerList>) return kPeerListAnswer;
        return std::nullopt;
      },
      message);
}

// The kind of answer a message is.
std::optional<std::size_t> answer_kind(const WireMessage& message) {
  return std::visit(
      [](const auto& m) -> std::optional<std::size_t> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, wire::Headers>) return kHeadersAnswer;
        if constexpr (std::is_same_v<T, wire::Chain>) return kChainAnswer;
        if constexpr (std::is_same_v<T, wire::Mempool>) return kMempoolAnswer;
        if constexpr (std::is_same_v<T, wire::Addr>) return kAddrAnswer;
        if constexpr (std::is_same_v<T, wire::PeerList>) return kPeerListAnswer;
        return std::nullopt;
      },
      message);
}

// What tells the peer of a chain it may ask for.
bool may_draw_requests(const WireMessage& message) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        // Ping is in neither this list nor the requests, so noting a sent ping does not open the
        // round it has just closed.
        return is_one_of<T, wire::Version, wire::Inv, wire::Headers, wire::Chain, wire::Block>;
      },
      message);
}

}  // namespace

PeerAnswers::PeerAnswers(std::uint64_t first_nonce) : next_nonce_(first_nonce) {}

std::uint64_t PeerAnswers::random_nonce() {
  std::uint64_t nonce = 0;
  // Without random bytes the process ends rather than go on with a predictable nonce of 0.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&nonce), sizeof nonce) != 1) std::abort();
  return nonce;
}

void PeerAnswers::sent(const WireMessage& message) {
  if (const auto kind = awaited_answer(message)) {
    ++awaited_[*kind];
    round_open_ = true;
  } else if (may_draw_requests(message)) {
    round_open_ = true;
  }
}

void PeerAnswers::received(const WireMessage& message) {
  if (const auto* pong = std::get_if<wire::Pong>(&message)) {
    // Only the latest nonce counts: after pings 7 and 8, a pong for 7 changes nothing.
    if (latest_ping_ && pong->nonce == *latest_ping_) latest_pong_ = true;
    return;
  }
  if (const auto kind = answer_kind(message)) {
    std::uint64_t& awaited = awaited_[*kind];
    // An answer nobody asked for leaves the count at 0; the unsigned value would otherwise wrap
    // and answered() would stay false.
    if (awaited > 0) --awaited;
  }
}

std::optional<wire::Ping> PeerAnswers::round_ping() {
  if (!round_open_) return std::nullopt;
  return ping();
}

wire::Ping PeerAnswers::ping() {
  round_open_ = false;
  latest_ping_ = next_nonce_++;
  // A pong already received belongs to an earlier ping, so answered() is false again until the new
  // one is matched.
  latest_pong_ = false;
  return wire::Ping{*latest_ping_};
}

bool PeerAnswers::answered() const {
  return latest_pong_ && std::all_of(awaited_.begin(), awaited_.end(), [](std::uint64_t n) { return n == 0; });
}

}  // namespace dax::p2p
