// The application-side mempool: the engine's own view of pending
// transactions, and the pool that keeps nothing.
#ifndef FRAMEWORK_TYPES_MEMPOOL_MEMPOOL_H_
#define FRAMEWORK_TYPES_MEMPOOL_MEMPOOL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/types/handler.h"

namespace framework::types::mempool {

struct InsertOption {
  uint64_t GasWanted = 0;  // the limit of the transaction's gas meter after the ante handler
};

struct PooledTx {
  std::shared_ptr<types::Tx> Tx;
  uint64_t GasWanted = 0;
};

class Iterator {
 public:
  virtual ~Iterator() = default;
  // The next position, or null at the end.
  virtual std::unique_ptr<Iterator> Next() = 0;
  virtual const PooledTx& Tx() const = 0;
};

class Mempool {
 public:
  virtual ~Mempool() = default;
  virtual int CountTx() = 0;
  virtual errors::Error Insert(const core::RequestContext& ctx, std::shared_ptr<types::Tx> tx, InsertOption opt) = 0;
  virtual errors::Error Remove(const types::Tx& tx) = 0;
  // The pooled transactions in selection order; null when there are none.
  virtual std::unique_ptr<Iterator> Select(const core::RequestContext& ctx, const std::vector<core::Bytes>& txs) = 0;
};

// Keeps nothing: every call succeeds and selects nothing.
class NoOpMempool final : public Mempool {
 public:
  int CountTx() override { return 0; }
  errors::Error Insert(const core::RequestContext&, std::shared_ptr<types::Tx>, InsertOption) override { return {}; }
  errors::Error Remove(const types::Tx&) override { return {}; }
  std::unique_ptr<Iterator> Select(const core::RequestContext&, const std::vector<core::Bytes>&) override {
    return nullptr;
  }
};

}  // namespace framework::types::mempool

#endif  // FRAMEWORK_TYPES_MEMPOOL_MEMPOOL_H_
