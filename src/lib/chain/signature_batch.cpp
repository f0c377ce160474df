#include "chain/signature_batch.hpp"

#include <atomic>

#include "chain/serialize.hpp"
#include "crypto/secp256k1.hpp"
#include "util/parallel.hpp"

namespace dax {

bool verify_pending_signature(const PendingSignature& check) {
  auto digest = signature_hash(*check.tx, check.input_index, ByteView(check.script_pubkey));
  if (!digest.ok()) return false;
  return verify_ecdsa_der(check.public_key, check.signature, digest.value());
}

bool SignatureBatch::verify_all() {
  std::atomic<bool> all_ok{true};
  parallel_for(
      pending_.size(),
      [&](std::size_t i) {
        if (!all_ok.load(std::memory_order_relaxed)) return;
        if (!verify_pending_signature(pending_[i])) all_ok.store(false, std::memory_order_relaxed);
      },
      32);
  pending_.clear();
  return all_ok.load();
}

bool OverlappedSignatureBatch::finish() {
  if (worker_) {
    worker_->join();
    worker_.reset();
  }
  return in_flight_ok_;
}

bool OverlappedSignatureBatch::hand_off(SignatureBatch& batch) {
  if (!finish()) return false;
  std::swap(in_flight_, batch);
  worker_.emplace([this] { in_flight_ok_ = in_flight_.verify_all(); });
  return true;
}

}  // namespace dax
