// Signature checks collected while a chain is validated, verified later in
// parallel. All failures read the same ("signature verification failed"), so
// only whether any pending check fails matters, not which.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "chain/records.hpp"
#include "util/bytes.hpp"

namespace dax {

struct PendingSignature {
  const Transaction* tx = nullptr;  // must outlive the batch's verification
  std::size_t input_index = 0;
  std::array<std::uint8_t, 25> script_pubkey{};  // the spent pay-to-key-hash script
  ByteView public_key;
  ByteView signature;
};

// Verifies one check now: digest, key and DER parsing, ECDSA.
bool verify_pending_signature(const PendingSignature& check);

class SignatureBatch {
 public:
  void add(const PendingSignature& check) { pending_.push_back(check); }
  [[nodiscard]] std::size_t size() const { return pending_.size(); }
  // Verifies every pending check across cores and clears the batch; true when
  // all of them verify.
  bool verify_all();

 private:
  std::vector<PendingSignature> pending_;
};

// One full batch verified on a worker thread while the caller connects the
// blocks that fill the next, so the cores are not idle while blocks connect.
// Its checks must outlive it or `finish`, whichever comes first.
class OverlappedSignatureBatch {
 public:
  OverlappedSignatureBatch() = default;
  OverlappedSignatureBatch(const OverlappedSignatureBatch&) = delete;
  OverlappedSignatureBatch& operator=(const OverlappedSignatureBatch&) = delete;
  ~OverlappedSignatureBatch() { (void)finish(); }

  // Waits for the batch in flight, then takes `batch`'s checks (leaving it
  // empty) and starts verifying them; false when the one waited for failed,
  // and then nothing is started.
  bool hand_off(SignatureBatch& batch);
  // Waits for the batch in flight; true when every check handed off so far
  // verified.
  bool finish();

 private:
  SignatureBatch in_flight_;
  std::optional<std::thread> worker_;
  bool in_flight_ok_ = true;
};

}  // namespace dax
