// Where a worker hands a transaction it has just stored in "chain.json", so
// that memory which would only see it on its next reload of the file has it
// at once. The embedded node is one; a worker holds its own share of it.
#pragma once

#include "chain/records.hpp"
#include "config/node_config.hpp"

namespace dax::desktop {

class TransactionSink {
 public:
  TransactionSink() = default;
  TransactionSink(const TransactionSink&) = delete;
  TransactionSink& operator=(const TransactionSink&) = delete;
  virtual ~TransactionSink() = default;

  // Takes `tx`, already stored under `config`'s data directory. Called once
  // the storage hold of that save has ended; a refusal is left to the
  // reload of the file.
  virtual void take_transaction(const NodeConfig& config, const Transaction& tx) const = 0;
};

}  // namespace dax::desktop
