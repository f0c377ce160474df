// The states and results of the Send and name-registration windows.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace dax::desktop {

// The fee a form starts with and falls back to when the config names none.
inline constexpr const char* kDefaultFeeText = "0.00001";

enum class SendState : std::uint8_t { Editing, Submitting, Pending, Confirmed, Failed };

// A payment or registration admitted locally and offered to peers.
struct TxSubmitted {
  std::string txid;
  std::uint64_t mempool_size = 0;
  std::uint64_t relayed_peers = 0;
};

// A worker's one message: the submission or a failure text.
using TxResult = std::variant<TxSubmitted, std::string>;

// A transaction's place in the local chain state.
struct TxPending {};
struct TxConfirmed {
  std::uint32_t height = 0;
  std::uint32_t confirmations = 0;
};
struct TxNotFound {};
using TxStatus = std::variant<TxPending, TxConfirmed, TxNotFound>;

}  // namespace dax::desktop
