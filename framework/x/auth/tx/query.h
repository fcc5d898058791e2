// Looking up committed transactions through the client context's RPC client,
// by hash or by an event query, with their blocks' times. Used by the
// transaction service inside the node and by the query commands.
#ifndef FRAMEWORK_X_AUTH_TX_QUERY_H_
#define FRAMEWORK_X_AUTH_TX_QUERY_H_

#include <cstdint>
#include <string_view>

#include "framework/client/context.h"
#include "framework/errors/result.h"
#include "framework/types/result.h"

namespace framework::x::auth::tx {

// The transaction of a hexadecimal hash (either case), with proof. A bad
// hash and the node's errors are returned unchanged.
errors::Result<::framework::types::TxResponse> QueryTx(const ::framework::client::Context& client_ctx, std::string_view hash_hex);

// One page of the transactions matching `query`: a page below 1 is 1, a
// limit below 1 is 100; `order_by` goes to the node as it is. Costs one search
// and one block fetch per distinct height.
errors::Result<::framework::types::SearchTxsResult> QueryTxsByEvents(const ::framework::client::Context& client_ctx, int64_t page,
                                                        int64_t limit, std::string_view query,
                                                        std::string_view order_by);

}  // namespace framework::x::auth::tx

#endif  // FRAMEWORK_X_AUTH_TX_QUERY_H_
