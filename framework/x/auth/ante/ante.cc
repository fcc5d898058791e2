#include "framework/x/auth/ante/ante.h"

#include "framework/types/errors.h"

namespace framework::x::auth::ante {

errors::Result<types::AnteHandler> NewAnteHandler(HandlerOptions options) {
  if (!options.AccountKeeper) return errors::Fail(types::ErrLogic.Wrap("account keeper is required for ante builder"));
  if (!options.BankKeeper) return errors::Fail(types::ErrLogic.Wrap("bank keeper is required for ante builder"));
  if (!options.SignModeHandler) {
    return errors::Fail(types::ErrLogic.Wrap("sign mode handler is required for ante builder"));
  }
  // The decorators come with the account module. Until then the chain
  // refuses every transaction rather than let one through unchecked.
  return types::AnteHandler([](types::Context, types::Tx&, bool) {
    return types::HandlerResult{types::Context(), types::ErrNotSupported.Wrap("the ante decorators are not part of this build")};
  });
}

}  // namespace framework::x::auth::ante
