// The ante chain: the checks and charges every transaction passes before its
// messages run (fees, memo, size gas, signatures, sequences, nonces).
//
// The keepers are seen through the narrow interfaces below; the account and
// bank modules implement them.
#ifndef FRAMEWORK_X_AUTH_ANTE_ANTE_H_
#define FRAMEWORK_X_AUTH_ANTE_ANTE_H_

#include <functional>
#include <memory>

#include "framework/codec/types/any.h"
#include "framework/errors/result.h"
#include "framework/store/types/gas.h"
#include "framework/types/coin.h"
#include "framework/types/handler.h"
#include "framework/types/tx/signing/signature.h"
#include "framework/x/tx/signing/handler.h"

namespace framework::x::auth::ante {

// The account keeper as the ante chain sees it.
class AccountKeeper {
 public:
  virtual ~AccountKeeper() = default;
};

// The bank keeper as the ante chain sees it.
class BankKeeper {
 public:
  virtual ~BankKeeper() = default;
};

// The fee-allowance keeper as the ante chain sees it.
class FeegrantKeeper {
 public:
  virtual ~FeegrantKeeper() = default;
};

// Whether an extension option of a transaction body is accepted.
using ExtensionOptionChecker = std::function<bool(const codec::types::Any& option)>;
// The fee a transaction must pay and its priority, or why it pays too little.
using TxFeeChecker = std::function<errors::Result<std::pair<types::Coins, int64_t>>(const types::Context& ctx,
                                                                                    types::Tx& tx)>;
// Charges the gas of verifying one signature.
using SignatureVerificationGasConsumer =
    std::function<errors::Error(store::types::GasMeter& meter, const types::tx::signing::SignatureV2& sig)>;

struct SigVerifyOptions {
  bool UnorderedTxGasCostSet = false;
  uint64_t UnorderedTxGasCost = 0;
};

struct HandlerOptions {
  std::shared_ptr<ante::AccountKeeper> AccountKeeper;
  std::shared_ptr<ante::BankKeeper> BankKeeper;
  ante::ExtensionOptionChecker ExtensionOptionChecker;  // unset: every extension option refused
  std::shared_ptr<ante::FeegrantKeeper> FeegrantKeeper;  // may be absent
  std::shared_ptr<const x::tx::signing::HandlerMap> SignModeHandler;
  ante::SignatureVerificationGasConsumer SigGasConsumer;  // unset: the default consumer by key type
  ante::TxFeeChecker TxFeeChecker;                      // unset: the validator's minimum gas prices
  ante::SigVerifyOptions SigVerifyOptions;
};

// The chain as one handler. Refuses missing parts with the internal logic
// error wrapped as "account keeper is required for ante builder", "bank
// keeper is required for ante builder" or "sign mode handler is required for
// ante builder".
errors::Result<types::AnteHandler> NewAnteHandler(HandlerOptions options);

}  // namespace framework::x::auth::ante

#endif  // FRAMEWORK_X_AUTH_ANTE_ANTE_H_
