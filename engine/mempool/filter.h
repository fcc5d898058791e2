// The check of a mempool message's bytes before it is decoded: walks the
// encoding (olvenar.mempool.Message, its Txs, their entries) without
// allocating, and refuses empty transactions, oversized ones and batches
// past their budget. Fields of other numbers are passed over; several Txs
// fields share one tally.
#ifndef ENGINE_MEMPOOL_FILTER_H_
#define ENGINE_MEMPOOL_FILTER_H_

#include <cstdint>
#include <string_view>

#include "framework/errors/errors.h"

namespace engine::mempool {

// The mempool channel, shared by the list and the application-side reactors.
inline constexpr uint8_t MempoolChannel = 0x30;

inline constexpr int32_t fieldMessageTxs = 1;
inline constexpr int32_t fieldTxsEntry = 1;

// The encoded size of one transaction as an entry of a repeated bytes
// field (a block's transaction list, a Txs batch): tag, length, bytes.
int64_t txEncodedSize(size_t len);

// The encoded size of a Message holding one transaction of `max_tx_bytes`
// bytes: the receive capacity that lets one maximal transaction through.
int64_t maxMsgSizeForTx(int64_t max_tx_bytes);

// maxTxBytes <= 0: no size limit per transaction. The batch budget is the
// larger of the two limits (raw transaction bytes only); <= 0: none.
framework::errors::Error filterMempoolMsgBytes(std::string_view msg, int64_t maxTxBytes, int64_t maxBatchBytes);

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_FILTER_H_
