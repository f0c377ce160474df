#include "consensus/mempool.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "asset/mur.hpp"
#include "chain/serialize.hpp"
#include "chain/signature_batch.hpp"
#include "consensus/chain_cache.hpp"
#include "consensus/validation_internal.hpp"
#include "names/kns_registry.hpp"
#include "util/parallel.hpp"

namespace dax {
namespace {

// The chain's outputs and those of the pool's transactions (`txids` names
// them in pool order), which a payment given back to the pool by a switch of
// branch may spend behind its parent. Read only; pool outputs are indexed as
// they are first asked for, so the pool may grow under the view.
class PoolOutputsView final : public UtxoView {
 public:
  PoolOutputsView(const UtxoView& chain, const std::vector<Transaction>& pool, const std::vector<Hash256>& txids,
                  std::uint32_t height)
      : chain_(chain), pool_(pool), txids_(txids), height_(height) {}

  [[nodiscard]] const CoinRecord* find(const OutPoint& outpoint) const override {
    if (const CoinRecord* coin = chain_.find(outpoint)) return coin;
    if (auto made = made_.find(outpoint); made != made_.end()) return &made->second;
    for (; indexed_ < txids_.size(); ++indexed_) positions_.emplace(txids_[indexed_], indexed_);
    const auto at = positions_.find(outpoint.txid);
    if (at == positions_.end()) return nullptr;
    const std::vector<TxOut>& outputs = pool_[at->second].outputs;
    if (outpoint.vout >= outputs.size()) return nullptr;
    return &made_.emplace(outpoint, CoinRecord{outputs[outpoint.vout], height_, false}).first->second;
  }
  bool erase(const OutPoint&) override { return false; }
  bool insert(const OutPoint&, CoinRecord) override { return false; }

  // Whether an input of `tx` spends an output of the pool.
  [[nodiscard]] bool spends_pool_output(const Transaction& tx) const {
    return std::any_of(tx.inputs.begin(), tx.inputs.end(), [&](const TxIn& in) {
      return chain_.find(in.previous_output) == nullptr && find(in.previous_output) != nullptr;
    });
  }

 private:
  const UtxoView& chain_;
  const std::vector<Transaction>& pool_;
  const std::vector<Hash256>& txids_;
  std::uint32_t height_;
  mutable std::size_t indexed_ = 0;
  mutable std::unordered_map<Hash256, std::size_t, Hash256Hasher> positions_;
  mutable std::unordered_map<OutPoint, CoinRecord, OutPointHasher> made_;
};

// The chain's ledger with the pool's transfers applied, built once per pool
// and chain and then advanced admission by admission. Pending transactions
// that fail leave nothing half-applied; their MUR fees go to nobody here.
MurLedger& pool_ledger(ChainCache& cache, const ChainState& state, const std::vector<Hash256>& pool_txids,
                       std::uint32_t height, const NodeConfig& config) {
  if (cache.pool && cache.pool->txids == pool_txids) return cache.pool->ledger;
  PoolLedger pool{pool_txids, cache.derived.ledger.value()};
  const ConstUtxoMapView chain(state.utxos);
  const PoolOutputsView utxos(chain, state.mempool, pool_txids, height);
  for (const Transaction& pending : state.mempool)
    (void)validate_mur_transfers_atomic(pending, pool.ledger, utxos, height, config, std::nullopt);
  cache.pool = std::move(pool);
  return cache.pool->ledger;
}

// What the admission rules ask of the pool a transaction is offered to.
class PoolSide {
 public:
  virtual ~PoolSide() = default;
  [[nodiscard]] virtual bool holds(const Hash256& txid) = 0;
  // The fee of the input checks, against the outputs the transaction may spend.
  virtual Result<std::uint64_t> check_inputs(const Transaction& tx) = 0;
  [[nodiscard]] virtual const UtxoView& outputs() const = 0;
  // The chain's derived data; asked for only once the inputs passed.
  virtual ChainDerived& derived() = 0;
  virtual MurLedger& ledger() = 0;
  [[nodiscard]] virtual bool spent(const OutPoint& outpoint) = 0;
  virtual void take(const Transaction& tx, const Hash256& txid) = 0;
};

// The admission rules in their order, the first failure deciding; on
// success the transaction is appended to the pool.
Result<Hash256> admit(ChainState& state, Transaction tx, const Hash256& txid, PoolSide& pool,
                      std::uint32_t spend_height, const NodeConfig& config) {
  if (state.mempool.size() >= config.mempool.max_transactions) return Error("mempool full");
  if (pool.holds(txid)) return Error("duplicate mempool tx");
  const std::uint64_t fee = DAX_TRY(pool.check_inputs(tx));
  ChainDerived& derived = pool.derived();
  if (!derived.ledger.ok()) return derived.ledger.error();
  MurLedger& ledger = pool.ledger();
  // Taken back unless the transaction is admitted.
  MurLedgerUndo mur_changes;
  auto refuse = [&](Error error) -> Result<Hash256> {
    mur_changes.restore(ledger);
    return error;
  };
  auto mur_fee = validate_mur_transfers(tx, ledger, pool.outputs(), spend_height, config, std::nullopt, mur_changes);
  if (!mur_fee.ok()) return refuse(std::move(mur_fee).error());
  if (mur_fee.value() == 0 && fee < config.mempool.min_relay_fee_atoms) return refuse(Error("fee below min relay fee"));
  for (const TxIn& in : tx.inputs)
    if (pool.spent(in.previous_output)) return refuse(Error("mempool double spend"));
  if (!derived.registry.ok()) return refuse(derived.registry.error());
  Status names = check_kns_mempool_tx(tx, derived.registry.value(), spend_height, config);
  if (!names.ok()) return refuse(std::move(names).error());
  // A coinbase-shaped transaction passes the checks above when the minimum
  // fee is 0, yet no block can ever hold it; it would block every template.
  if (is_coinbase(tx)) return refuse(Error("coinbase transaction not allowed in mempool"));

  pool.take(tx, txid);
  state.mempool.push_back(std::move(tx));
  return txid;
}

std::uint32_t next_spend_height(const ChainState& state) {
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, state.blocks.size()));
}

// A transaction from a peer, a command or a file: its inputs must be outputs
// of the chain itself.
class OfferedToPool final : public PoolSide {
 public:
  OfferedToPool(ChainState& state, const NodeConfig& config)
      : state_(state), config_(config), height_(next_spend_height(state)), chain_(state.utxos) {}

  bool holds(const Hash256& txid) override {
    txids_.reserve(state_.mempool.size() + 1);
    for (const Transaction& pooled : state_.mempool) {
      txids_.push_back(transaction_id(pooled));
      if (txids_.back() == txid) return true;
    }
    return false;
  }
  Result<std::uint64_t> check_inputs(const Transaction& tx) override {
    return check_transaction_inputs(tx, chain_, height_, config_.consensus.max_money_atoms,
                                    config_.consensus.coinbase_maturity);
  }
  [[nodiscard]] const UtxoView& outputs() const override { return chain_; }
  ChainDerived& derived() override {
    cache_ = &refreshed_chain_cache(state_, config_);
    return cache_->derived;
  }
  MurLedger& ledger() override { return pool_ledger(*cache_, state_, txids_, height_, config_); }
  bool spent(const OutPoint& outpoint) override {
    if (!spends_known_) {
      for (const Transaction& pooled : state_.mempool)
        for (const TxIn& in : pooled.inputs) spends_.insert(in.previous_output);
      spends_known_ = true;
    }
    return spends_.contains(outpoint);
  }
  void take(const Transaction&, const Hash256& txid) override {
    cache_->pool->txids.push_back(txid);
    cache_->verified_signatures.insert(txid);
  }

 private:
  ChainState& state_;
  const NodeConfig& config_;
  std::uint32_t height_;
  ConstUtxoMapView chain_;
  ChainCache* cache_ = nullptr;
  std::vector<Hash256> txids_;
  std::unordered_set<OutPoint, OutPointHasher> spends_;
  bool spends_known_ = false;
};

}  // namespace

Result<Hash256> accept_to_mempool(ChainState& state, Transaction tx, const NodeConfig& config) {
  if (state.mempool.size() >= config.mempool.max_transactions) return Error("mempool full");
  const Hash256 txid = transaction_id(tx);
  OfferedToPool pool(state, config);
  return admit(state, std::move(tx), txid, pool, next_spend_height(state), config);
}

namespace {

// One offered transaction as the checks against the chain alone found it.
struct Offer {
  Hash256 txid{};
  std::uint64_t fee = 0;
  bool passes = false;
  SignatureBatch signatures;  // not yet known to verify
};

// The input checks of every offer, signatures verified only where no earlier
// check of the same transaction did.
std::vector<Offer> check_offered_inputs(const std::vector<Transaction>& offered, const ConstUtxoMapView& utxos,
                                        std::uint32_t spend_height, const TxidSet& verified, const NodeConfig& config) {
  std::vector<Offer> offers(offered.size());
  std::vector<std::size_t> unverified;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    Offer& offer = offers[i];
    offer.txid = transaction_id(offered[i]);
    auto fee = check_transaction_inputs_with(offered[i], utxos, spend_height, config.consensus.max_money_atoms,
                                             config.consensus.coinbase_maturity, &offer.signatures);
    if (!fee.ok()) continue;
    offer.fee = fee.value();
    offer.passes = true;
    if (verified.contains(offer.txid)) continue;
    if (offer.signatures.size() > 0) unverified.push_back(i);
  }
  parallel_for(unverified.size(), [&](std::size_t k) {
    Offer& offer = offers[unverified[k]];
    offer.passes = offer.signatures.verify_all();
  });
  return offers;
}

// The pool being refilled, in one pass over the offers whose input checks
// ran beforehand. An offer that spends an output of one admitted before it
// is checked against the chain and those outputs together, and its MUR
// transfers, like any offer's, against the ledger with the transfers
// admitted before it: a chain of payments given back by a switch of branch
// comes back whole, each behind the one it spends from.
class RefilledPool final : public PoolSide {
 public:
  RefilledPool(ChainState& state, ChainCache& cache, const TxidSet& verified, const NodeConfig& config)
      : cache_(cache),
        verified_(verified),
        config_(config),
        height_(next_spend_height(state)),
        chain_(state.utxos),
        pool_{{}, cache.derived.ledger.value()},
        pool_outputs_(chain_, state.mempool, pool_.txids, height_) {}

  // Whether the offer passes with the admitted outputs, checked at once.
  bool spends_admitted_output(const Transaction& tx, Offer& offer) {
    if (!pool_outputs_.spends_pool_output(tx)) return false;
    SignatureBatch signatures;
    auto fee = check_transaction_inputs_with(tx, pool_outputs_, height_, config_.consensus.max_money_atoms,
                                             config_.consensus.coinbase_maturity, &signatures);
    if (!fee.ok() || (!verified_.contains(offer.txid) && !signatures.verify_all())) return false;
    offer.fee = fee.value();
    offer.passes = true;
    return true;
  }

  // Only the input checks done beforehand for `offer` are taken.
  void next(const Offer& offer, bool behind_parent) {
    offer_ = &offer;
    outputs_ = behind_parent ? static_cast<const UtxoView*>(&pool_outputs_) : &chain_;
  }

  bool holds(const Hash256& txid) override { return admitted_.contains(txid); }
  Result<std::uint64_t> check_inputs(const Transaction&) override { return offer_->fee; }
  [[nodiscard]] const UtxoView& outputs() const override { return *outputs_; }
  ChainDerived& derived() override { return cache_.derived; }
  MurLedger& ledger() override { return pool_.ledger; }
  bool spent(const OutPoint& outpoint) override { return spends_.contains(outpoint); }
  void take(const Transaction& tx, const Hash256& txid) override {
    for (const TxIn& in : tx.inputs) spends_.insert(in.previous_output);
    admitted_.insert(txid);
    pool_.txids.push_back(txid);
  }

  void finish() && {
    cache_.verified_signatures = std::move(admitted_);
    cache_.pool = std::move(pool_);
  }

 private:
  ChainCache& cache_;
  const TxidSet& verified_;
  const NodeConfig& config_;
  std::uint32_t height_;
  ConstUtxoMapView chain_;
  PoolLedger pool_;
  PoolOutputsView pool_outputs_;
  TxidSet admitted_;
  std::unordered_set<OutPoint, OutPointHasher> spends_;
  const Offer* offer_ = nullptr;
  const UtxoView* outputs_ = nullptr;
};

}  // namespace

void refill_mempool(ChainState& state, std::vector<Transaction> offered, const NodeConfig& config) {
  state.mempool.clear();
  ChainCache& cache = refreshed_chain_cache(state, config);
  cache.pool.reset();
  if (offered.empty()) {
    cache.verified_signatures.clear();
    return;
  }
  const std::uint32_t spend_height = next_spend_height(state);
  std::vector<Offer> offers =
      check_offered_inputs(offered, ConstUtxoMapView(state.utxos), spend_height, cache.verified_signatures, config);
  // Without a registry or a ledger no transaction passes.
  if (!cache.derived.registry.ok() || !cache.derived.ledger.ok()) {
    cache.verified_signatures.clear();
    return;
  }
  const TxidSet verified = std::move(cache.verified_signatures);
  RefilledPool pool(state, cache, verified, config);
  for (std::size_t i = 0; i < offered.size(); ++i) {
    Transaction& tx = offered[i];
    Offer& offer = offers[i];
    const bool behind_parent = !offer.passes && pool.spends_admitted_output(tx, offer);
    if (!offer.passes) continue;
    pool.next(offer, behind_parent);
    (void)admit(state, std::move(tx), offer.txid, pool, spend_height, config);
  }
  std::move(pool).finish();
}

}  // namespace dax
