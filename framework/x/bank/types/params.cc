/*
 * Builds and checks the bank parameters and their send-enabled entries, keeping no state.
 */
#include "framework/x/bank/types/params.h"

#include "framework/types/coin.h"
#include "framework/x/bank/types/keys.h"

namespace framework::x::bank::types {

Params DefaultParams() {
  Params p;
  p.set_default_send_enabled(DefaultDefaultSendEnabled);
  return p;
}

errors::Error ValidateParams(const Params& p) {
  // The count alone decides: a single well-formed entry is refused as well, and
  // default_send_enabled is not looked at.
  if (p.send_enabled_size() > 0) return errors::New("use of send_enabled in params is no longer supported");
  return {};
}

errors::Error ValidateSendEnabled(const SendEnabled& se) { return framework::types::ValidateDenom(se.denom()); }

SendEnabled NewSendEnabled(std::string denom, bool enabled) {
  SendEnabled se;
  se.set_denom(std::move(denom));
  se.set_enabled(enabled);
  return se;
}

}  // namespace framework::x::bank::types
