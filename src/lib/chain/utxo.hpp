// The set of unspent outputs, and an overlay that validation works on so that
// a failed check never changes the caller's map and nothing is copied whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chain/records.hpp"
#include "util/error.hpp"

namespace dax {

struct OutPointHasher {
  std::size_t operator()(const OutPoint& p) const noexcept;
};

using UtxoMap = std::unordered_map<OutPoint, CoinRecord, OutPointHasher>;
// Coins taken out of a set, with what they held, so they can be put back.
using SpentCoins = std::vector<std::pair<OutPoint, CoinRecord>>;

// Read and change access to unspent outputs; validation code takes this so it
// runs the same on a whole map and on an overlay.
class UtxoView {
 public:
  virtual ~UtxoView() = default;
  [[nodiscard]] virtual const CoinRecord* find(const OutPoint& outpoint) const = 0;
  // False when the outpoint is not there.
  virtual bool erase(const OutPoint& outpoint) = 0;
  // False when the outpoint is already there.
  virtual bool insert(const OutPoint& outpoint, CoinRecord coin) = 0;
};

// A view straight onto a map: changes go to the map.
class UtxoMapView final : public UtxoView {
 public:
  explicit UtxoMapView(UtxoMap& map) : map_(map) {}
  [[nodiscard]] const CoinRecord* find(const OutPoint& outpoint) const override;
  bool erase(const OutPoint& outpoint) override;
  bool insert(const OutPoint& outpoint, CoinRecord coin) override;

 private:
  UtxoMap& map_;
};

// Changes layered over a base view that stays untouched until `commit`.
class UtxoOverlay final : public UtxoView {
 public:
  explicit UtxoOverlay(const UtxoView& base) : base_(base) {}
  [[nodiscard]] const CoinRecord* find(const OutPoint& outpoint) const override;
  bool erase(const OutPoint& outpoint) override;
  bool insert(const OutPoint& outpoint, CoinRecord coin) override;
  // Applies the layered changes to `target` (the map behind the base).
  void commit(UtxoMap& target) &&;
  // The same onto the view behind the base, which may itself be an overlay;
  // with `spent`, the base entries removed are appended to it first.
  void commit(UtxoView& target, SpentCoins* spent) &&;
  // The number of entries seen through the overlay, over a base of `base_size`.
  [[nodiscard]] std::size_t size_over(std::size_t base_size) const { return base_size - spent_.size() + added_.size(); }

 private:
  const UtxoView& base_;
  UtxoMap added_;
  std::unordered_set<OutPoint, OutPointHasher> spent_;  // base entries removed
};

// A read-only view of a const map (erase and insert refuse).
class ConstUtxoMapView final : public UtxoView {
 public:
  explicit ConstUtxoMapView(const UtxoMap& map) : map_(map) {}
  [[nodiscard]] const CoinRecord* find(const OutPoint& outpoint) const override;
  bool erase(const OutPoint&) override { return false; }
  bool insert(const OutPoint&, CoinRecord) override { return false; }

 private:
  const UtxoMap& map_;
};

}  // namespace dax
