/*
 * Creates each sentinel error once for the whole program and builds the texts of the typed errors
 * from the numbers they carry.
 */
#include "engine/mempool/errors.h"

#include <fmt/format.h>

namespace engine::mempool {

const Error ErrTxInCache = framework::errors::New("tx already exists in cache");
const Error ErrTxNotFound = framework::errors::New("transaction not found in mempool");
const Error ErrRecheckFull =
    framework::errors::New("mempool is still rechecking after a new committed block, so it is considered as full");
const Error ErrEmptyTx = framework::errors::New("tx is empty");
const Error ErrSeenTx = framework::errors::New("tx already seen");
const Error ErrNotAllowed = framework::errors::New("not allowed with `nop` mempool");

std::string ErrTxTooLarge::Message() const {
  // A Max of 4 and an Actual of 5 give "Tx too large. Max size is 4, but got 5".
  return fmt::format("Tx too large. Max size is {}, but got {}", Max, Actual);
}

std::string ErrMempoolIsFull::Message() const {
  // Each current value goes before its limit; all four are int64_t, so a swapped pair would still
  // compile.
  return fmt::format("mempool is full: number of txs {} (max: {}), total txs bytes {} (max: {})", NumTxs, MaxTxs,
                     TxsBytes, MaxTxsBytes);
}

}  // namespace engine::mempool
