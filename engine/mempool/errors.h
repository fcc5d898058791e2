// The mempools' error values. The sentinels are compared by identity
// (framework::errors::Is, also through wrapping); the typed ones by kind
// (framework::errors::As). The wrappers unwrap to their Err.
#ifndef ENGINE_MEMPOOL_ERRORS_H_
#define ENGINE_MEMPOOL_ERRORS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "framework/errors/errors.h"

namespace engine::mempool {

using framework::errors::Error;

extern const Error ErrTxInCache;    // "tx already exists in cache"
extern const Error ErrTxNotFound;   // "transaction not found in mempool"
extern const Error ErrRecheckFull;  // "mempool is still rechecking after a new committed block, so it is considered as full"
extern const Error ErrEmptyTx;      // "tx is empty"
extern const Error ErrSeenTx;       // "tx already seen"
extern const Error ErrNotAllowed;   // "not allowed with `nop` mempool"

// "Tx too large. Max size is %d, but got %d"
class ErrTxTooLarge final : public framework::errors::ErrorValue {
 public:
  ErrTxTooLarge(int64_t max, int64_t actual) : Max(max), Actual(actual) {}
  static Error Make(int64_t max, int64_t actual) { return Error(std::make_shared<ErrTxTooLarge>(max, actual)); }
  std::string Message() const override;
  const int64_t Max;
  const int64_t Actual;
};

// "mempool is full: number of txs %d (max: %d), total txs bytes %d (max: %d)"
class ErrMempoolIsFull final : public framework::errors::ErrorValue {
 public:
  ErrMempoolIsFull(int64_t num_txs, int64_t max_txs, int64_t txs_bytes, int64_t max_txs_bytes)
      : NumTxs(num_txs), MaxTxs(max_txs), TxsBytes(txs_bytes), MaxTxsBytes(max_txs_bytes) {}
  static Error Make(int64_t num_txs, int64_t max_txs, int64_t txs_bytes, int64_t max_txs_bytes) {
    return Error(std::make_shared<ErrMempoolIsFull>(num_txs, max_txs, txs_bytes, max_txs_bytes));
  }
  std::string Message() const override;
  const int64_t NumTxs;
  const int64_t MaxTxs;
  const int64_t TxsBytes;
  const int64_t MaxTxsBytes;
};

// A wrapper whose text is its prefix, ": " and the cause's text.
class wrappedMempoolError : public framework::errors::ErrorValue {
 public:
  wrappedMempoolError(const char* prefix, Error err) : Err(std::move(err)), prefix_(prefix) {}
  std::string Message() const override { return std::string(prefix_) + ": " + Err.Message(); }
  bool HasCause() const override { return true; }
  Error Cause() const override { return Err; }
  const Error Err;

 private:
  const char* prefix_;
};

// "tx pre check: %v"
class ErrPreCheck final : public wrappedMempoolError {
 public:
  explicit ErrPreCheck(Error err) : wrappedMempoolError("tx pre check", std::move(err)) {}
  static Error Make(Error err) { return Error(std::make_shared<ErrPreCheck>(std::move(err))); }
};

// "appConn mempool: %v"
class ErrAppConnMempool final : public wrappedMempoolError {
 public:
  explicit ErrAppConnMempool(Error err) : wrappedMempoolError("appConn mempool", std::move(err)) {}
  static Error Make(Error err) { return Error(std::make_shared<ErrAppConnMempool>(std::move(err))); }
};

// "flush appConn mempool: %v"
class ErrFlushAppConn final : public wrappedMempoolError {
 public:
  explicit ErrFlushAppConn(Error err) : wrappedMempoolError("flush appConn mempool", std::move(err)) {}
  static Error Make(Error err) { return Error(std::make_shared<ErrFlushAppConn>(std::move(err))); }
};

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_ERRORS_H_
