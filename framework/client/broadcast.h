// Broadcasting transaction bytes: the mempool rejections that are answers,
// not failures.
#ifndef FRAMEWORK_CLIENT_BROADCAST_H_
#define FRAMEWORK_CLIENT_BROADCAST_H_

#include <optional>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/result.h"

namespace framework::client {

// A broadcast error the node's mempool gave for a known reason, as the
// response of that reason: its text, lower-cased, holding "tx already
// exists in cache" gives ErrTxInMempoolCache's code and codespace, "mempool
// is full" ErrMempoolIsFull's, "tx too large" ErrTxTooLarge's (the first that
// holds, in this order), with the transaction's hash (SHA-256, 64 upper-case
// hex digits) and no other field. No error, or any other: none.
std::optional<types::TxResponse> CheckZarvError(const errors::Error& err, core::BytesView tx);

}  // namespace framework::client

#endif  // FRAMEWORK_CLIENT_BROADCAST_H_
