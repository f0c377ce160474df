#include "chain/signature_batch.hpp"

#include <algorithm>
#include <system_error>

#include "chain/serialize.hpp"
#include "util/parallel.hpp"

namespace dax {
namespace {

// Checks taken at a time by one verifier: small, so a batch's tail, where
// threads run out of work, is short.
constexpr std::size_t kChunk = 8;
// Fewer checks than this are not worth waking threads for.
constexpr std::size_t kWorthWorkers = 64;

std::size_t worker_count() {
  const std::size_t cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

}  // namespace

bool verify_pending_signature(const PendingSignature& check) {
  auto digest = signature_hash(*check.tx, check.input_index, ByteView(check.script_pubkey));
  if (!digest.ok()) return false;
  return verify_ecdsa_der(check.public_key, check.signature, digest.value());
}

const std::optional<ParsedPublicKey>& SignatureVerifier::parsed_key(ByteView public_key) {
  // A key's bytes after the first are a coordinate, as good as random.
  std::size_t slot = 0;
  for (std::size_t i = 1; i < std::min<std::size_t>(public_key.size(), 3); ++i) slot = slot * 256 + public_key[i];
  KnownKey& known = known_[slot % known_.size()];
  if (known.bytes.empty() || !std::ranges::equal(public_key, known.bytes)) {
    known.parsed = parse_public_key(public_key);
    known.bytes.assign(public_key.begin(), public_key.end());
  }
  return known.parsed;
}

bool SignatureVerifier::verify(const PendingSignature& check) {
  auto digest = signature_hash(*check.tx, check.input_index, ByteView(check.script_pubkey));
  if (!digest.ok()) return false;
  if (check.public_key.empty()) return false;
  const std::optional<ParsedPublicKey>& key = parsed_key(check.public_key);
  return key && verify_ecdsa_der(*key, check.signature, digest.value());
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
  wait_for_in_flight();
  stop_workers();
  return in_flight_ok_.load();
}

bool OverlappedSignatureBatch::hand_off(SignatureBatch& batch) {
  wait_for_in_flight();
  if (!in_flight_ok_.load()) return false;
  if (workers_.empty() && batch.size() < kWorthWorkers) {
    for (const PendingSignature& check : batch.pending_) {
      if (!caller_verifier_.verify(check)) {
        in_flight_ok_.store(false);
        break;
      }
    }
    batch.pending_.clear();
    return true;
  }
  if (workers_.empty()) start_workers();
  {
    std::unique_lock lock(mutex_);
    // A worker woken late for the last batch may still hold it.
    workers_idle_.wait(lock, [&] { return busy_ == 0; });
    std::swap(in_flight_, batch.pending_);
    next_.store(0);
    ++generation_;
  }
  work_ready_.notify_all();
  return true;
}

void OverlappedSignatureBatch::start_workers() {
  const std::size_t count = worker_count();
  workers_.reserve(count);
  // With fewer workers than wanted (none, even) the batches still get
  // verified: the caller verifies whatever is left when it waits.
  try {
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
  }
}

void OverlappedSignatureBatch::stop_workers() {
  if (workers_.empty()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  const std::lock_guard lock(mutex_);
  stopping_ = false;
}

void OverlappedSignatureBatch::work() {
  SignatureVerifier verifier;
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    const std::span<const PendingSignature> checks(in_flight_);
    ++busy_;
    lock.unlock();
    verify_chunks(checks, verifier);
    lock.lock();
    if (--busy_ == 0) workers_idle_.notify_all();
  }
}

void OverlappedSignatureBatch::verify_chunks(std::span<const PendingSignature> checks, SignatureVerifier& verifier) {
  for (;;) {
    const std::size_t begin = next_.fetch_add(kChunk, std::memory_order_relaxed);
    if (begin >= checks.size()) return;
    const std::size_t end = std::min(checks.size(), begin + kChunk);
    for (std::size_t i = begin; i < end && in_flight_ok_.load(std::memory_order_relaxed); ++i)
      if (!verifier.verify(checks[i])) in_flight_ok_.store(false, std::memory_order_relaxed);
  }
}

void OverlappedSignatureBatch::wait_for_in_flight() {
  verify_chunks(in_flight_, caller_verifier_);
  std::unique_lock lock(mutex_);
  // Every check is claimed now, so idle workers have verified them all.
  workers_idle_.wait(lock, [&] { return busy_ == 0; });
  in_flight_.clear();
}

}  // namespace dax
