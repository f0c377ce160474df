/*
 * Hashes outpoints with a per-process salt and gives access to coin maps, directly or through an
 * overlay. The overlay records created coins in `added_` and removed base coins in `spent_`, so
 * its base stays unchanged while checks run. Commit replays removals, then additions, and moves
 * the coins out, so it must be the overlay's last use.
 */
#include "chain/utxo.hpp"

#include <openssl/rand.h>

#include <cstdlib>

namespace dax {
namespace {

// Txids are hash outputs, but a per-process salt keeps bucket placement out of
// a peer's control all the same.
std::uint64_t process_salt() {
  // Drawn once and then fixed: a salt that changed would leave entries already in a map
  // unfindable.
  static const std::uint64_t salt = [] {
    std::uint64_t s = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&s), sizeof s) != 1) std::abort();
    return s;
  }();
  return salt;
}

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

}  // namespace

std::size_t OutPointHasher::operator()(const OutPoint& p) const noexcept {
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, p.txid.data(), 8);
  std::memcpy(&b, p.txid.data() + 8, 8);
  // Outputs of one transaction share the first term; `vout` separates them in the second.
  return static_cast<std::size_t>(mix(a ^ process_salt()) ^ mix(b + p.vout));
}

const CoinRecord* UtxoMapView::find(const OutPoint& outpoint) const {
  auto it = map_.find(outpoint);
  return it == map_.end() ? nullptr : &it->second;
}

bool UtxoMapView::erase(const OutPoint& outpoint) { return map_.erase(outpoint) == 1; }

bool UtxoMapView::insert(const OutPoint& outpoint, CoinRecord coin) {
  return map_.emplace(outpoint, std::move(coin)).second;
}

const CoinRecord* ConstUtxoMapView::find(const OutPoint& outpoint) const {
  auto it = map_.find(outpoint);
  return it == map_.end() ? nullptr : &it->second;
}

const CoinRecord* UtxoOverlay::find(const OutPoint& outpoint) const {
  auto added = added_.find(outpoint);
  if (added != added_.end()) return &added->second;
  // Checked after `added_`, because an outpoint spent from the base and created again is in both.
  if (spent_.count(outpoint) != 0) return nullptr;
  return base_.find(outpoint);
}

bool UtxoOverlay::erase(const OutPoint& outpoint) {
  if (added_.erase(outpoint) == 1) {
    // An entry created over a spent base entry leaves the base entry spent.
    return true;
  }
  if (spent_.count(outpoint) != 0) return false;
  if (base_.find(outpoint) == nullptr) return false;
  // Only outpoints present in the base get here, which `size_over` relies on: base 10, 2 spent, 3
  // added gives 11.
  spent_.insert(outpoint);
  return true;
}

bool UtxoOverlay::insert(const OutPoint& outpoint, CoinRecord coin) {
  if (find(outpoint) != nullptr) return false;
  added_.emplace(outpoint, std::move(coin));
  return true;
}

void UtxoOverlay::commit(UtxoMap& target) && {
  for (const auto& outpoint : spent_) target.erase(outpoint);
  for (auto& [outpoint, coin] : added_) target.insert_or_assign(outpoint, std::move(coin));
}

void UtxoOverlay::commit(UtxoView& target, SpentCoins* spent) && {
  for (const auto& outpoint : spent_) {
    if (spent != nullptr) {
      // Copied before the erase, which may invalidate the pointer.
      const CoinRecord* coin = target.find(outpoint);
      if (coin != nullptr) spent->emplace_back(outpoint, *coin);
    }
    target.erase(outpoint);
  }
  // An entry added over a spent base entry was erased just above.
  for (auto& [outpoint, coin] : added_) target.insert(outpoint, std::move(coin));
}

}  // namespace dax
