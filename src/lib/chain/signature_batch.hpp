// Signature checks collected while a chain is validated, verified later in
// parallel. All failures read the same ("signature verification failed"), so
// only whether any pending check fails matters, not which.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "chain/records.hpp"
#include "crypto/secp256k1.hpp"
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

// Verifies checks one after another on one thread, keeping the keys it
// parsed last: a wallet's coins mostly belong to a few keys, and parsing a
// key costs about a seventh of a verification.
class SignatureVerifier {
 public:
  bool verify(const PendingSignature& check);

 private:
  struct KnownKey {
    Bytes bytes;
    std::optional<ParsedPublicKey> parsed;  // empty: the bytes do not parse
  };
  const std::optional<ParsedPublicKey>& parsed_key(ByteView public_key);

  std::array<KnownKey, 64> known_{};
};

class SignatureBatch {
 public:
  void add(const PendingSignature& check) { pending_.push_back(check); }
  [[nodiscard]] std::size_t size() const { return pending_.size(); }
  // Verifies every pending check across cores and clears the batch; true when
  // all of them verify.
  bool verify_all();

 private:
  friend class OverlappedSignatureBatch;
  std::vector<PendingSignature> pending_;
};

// One full batch verified by worker threads (hardware threads minus one, at
// least one, started with the first batch large enough to need them) while
// the caller connects the blocks that fill the next; a caller that waits
// verifies beside them. Its checks must outlive it or `finish`, whichever
// comes first.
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
  // Waits for the batch in flight and joins the workers; true when every
  // check handed off so far verified.
  bool finish();

 private:
  void start_workers();
  void stop_workers();
  void work();
  // Verifies unclaimed checks of `checks`, the batch in flight, until none is left.
  void verify_chunks(std::span<const PendingSignature> checks, SignatureVerifier& verifier);
  void wait_for_in_flight();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable workers_idle_;
  // Changed by the caller only while no worker is busy, under the lock.
  std::vector<PendingSignature> in_flight_;
  std::uint64_t generation_ = 0;  // counts the batches started
  std::size_t busy_ = 0;          // workers verifying the batch in flight
  bool stopping_ = false;
  std::atomic<std::size_t> next_{0};  // the first check of `in_flight_` not yet claimed
  std::atomic<bool> in_flight_ok_{true};
  SignatureVerifier caller_verifier_;  // the calling thread's
  std::vector<std::thread> workers_;
};

}  // namespace dax
