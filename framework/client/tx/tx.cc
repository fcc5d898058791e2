/*
 * Checks the messages in order, then passes them to the one process-wide handler, which the setter
 * swaps.
 */
#include "framework/client/tx/tx.h"

#include <utility>

#include "framework/types/msg.h"

namespace framework::client::tx {

namespace {
// A function-local static is built on first use, so a handler can be installed even during static
// initialisation.
GenerateOrBroadcastHandler& Handler() {
  static GenerateOrBroadcastHandler h;
  return h;
}
}  // namespace

GenerateOrBroadcastHandler SetGenerateOrBroadcastHandler(GenerateOrBroadcastHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

errors::Error GenerateOrBroadcastTxCLI(const Context& ctx, cli::FlagSet& flags, const std::vector<MsgPtr>& msgs) {
  for (const MsgPtr& m : msgs) {
    if (!m) return errors::New("a transaction message is absent");
    if (const auto* check = types::HasValidateBasic(*m)) {
      if (auto err = (*check)(*m)) return err;
    }
  }
  // Tested after the messages, so an invalid message is reported even with no handler installed.
  if (!Handler()) return errors::New("generating or broadcasting transactions is not available in this build");
  return Handler()(ctx, flags, msgs);
}

}  // namespace framework::client::tx
