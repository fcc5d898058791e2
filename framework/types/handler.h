// The function types through which the application engine decodes, encodes,
// checks and post-processes transactions.
#ifndef FRAMEWORK_TYPES_HANDLER_H_
#define FRAMEWORK_TYPES_HANDLER_H_

#include <functional>
#include <memory>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/context.h"

namespace framework::x::auth::tx {
class Wrapper;
}  // namespace framework::x::auth::tx

namespace framework::types {

// Every decoded transaction is the one transaction wrapper.
using Tx = x::auth::tx::Wrapper;

using TxDecoder = std::function<errors::Result<std::shared_ptr<Tx>>(core::BytesView)>;
using TxEncoder = std::function<errors::Result<core::Bytes>(const Tx&)>;
// What an ante or post handler leaves: the context to go on with (the zero
// Context: the caller's stays) and its error. Both come back together: a
// failing ante handler still hands over the gas meter it installed, whose
// limit and consumption the transaction reports.
struct HandlerResult {
  Context Ctx;
  errors::Error Err;
};
// The checks before a transaction's messages run.
using AnteHandler = std::function<HandlerResult(Context ctx, Tx& tx, bool simulate)>;
// What runs after the messages, told whether they succeeded.
using PostHandler = std::function<HandlerResult(Context ctx, Tx& tx, bool simulate, bool success)>;

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_HANDLER_H_
