// The ante chain: the checks and charges every transaction passes before its
// messages run (fees, memo, size gas, signatures, sequences, nonces).
//
// NewAnteHandler links twelve decorators in a fixed order:
//   0 SetUpContextDecorator        gas meter, block gas limit, out of gas
//   1 RejectExtensionOptionsDecorator
//   2 ValidateBasicDecorator
//   3 TxTimeoutHeightDecorator
//   4 ValidateMemoDecorator
//   5 ConsumeTxSizeGasDecorator    size gas, simulated signature estimate
//   6 DeductFeeDecorator           minimum gas prices, fee grants, priority
//   7 SetPubKeyDecorator           missing keys stored, "tx" events
//   8 ValidateSigCountDecorator
//   9 SigGasConsumeDecorator       gas per signature by key type
//  10 SigVerificationDecorator     sequences, unordered nonces, signatures
//  11 IncrementSequenceDecorator
//
// A failing decorator ends the chain and hands back, with its error, the
// context it received, except where noted below: the set-up decorator hands
// back its own (with the transaction's gas meter), and the decorators that
// cannot list the signers hand back the zero Context. The engine reports the
// gas of whichever meter that context carries.
//
// The keepers are seen through the narrow interfaces below. Decorators are
// immutable once built, so one chain may serve several callers at a time,
// each with its own context and branch.
#ifndef FRAMEWORK_X_AUTH_ANTE_ANTE_H_
#define FRAMEWORK_X_AUTH_ANTE_ANTE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/codec/types/any.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/store/types/gas.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/types/handler.h"
#include "framework/types/time.h"
#include "framework/types/tx/signing/signature.h"
// Before the module's own types: these headers name the framework's types
// as plain `types`.
#include "framework/x/auth/signing/sig_cache.h"
#include "framework/x/auth/tx/builder.h"
#include "framework/x/auth/tx/config.h"
#include "framework/x/auth/types/account.h"
#include "framework/x/auth/types/params.h"
#include "framework/x/tx/signing/context.h"
#include "framework/x/tx/signing/handler.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::x::auth::keeper {
class AccountKeeper;
}  // namespace framework::x::auth::keeper

namespace framework::x::auth::ante {

using Context = ::framework::types::Context;
using Tx = ::framework::types::Tx;
using AccAddress = ::framework::types::AccAddress;
using MsgPtr = std::shared_ptr<const google::protobuf::Message>;
using ::framework::types::AnteHandler;
using ::framework::types::HandlerResult;
using types::AccountPtr;
using types::Params;
using SignatureV2 = ::framework::types::tx::signing::SignatureV2;
using SignatureDataPtr = ::framework::types::tx::signing::SignatureDataPtr;

// ---- keeper views -------------------------------------------------------------

// The account keeper as the ante chain sees it.
class AccountKeeper {
 public:
  virtual ~AccountKeeper() = default;
  virtual const x::tx::signing::AddressCodec& AddressCodec() const = 0;
  // Null when there is no account at the address.
  virtual AccountPtr GetAccount(const Context& ctx, const AccAddress& addr) const = 0;
  virtual std::optional<AccAddress> GetModuleAddress(std::string_view name) const = 0;
  virtual Params GetParams(const Context& ctx) const = 0;
  // Not used by the chain (the module's pre-block step prunes with it).
  virtual errors::Error RemoveExpiredUnorderedNonces(const Context& ctx) const = 0;
  virtual void SetAccount(const Context& ctx, const AccountPtr& acc) const = 0;
  virtual errors::Error TryAddUnorderedNonce(const Context& ctx, core::BytesView sender,
                                             const ::framework::types::Time& timeout) const = 0;
  virtual bool UnorderedTransactionsEnabled() const = 0;
};

// The ante view of the accounts module's own keeper.
std::shared_ptr<AccountKeeper> NewAccountKeeperView(std::shared_ptr<const keeper::AccountKeeper> keeper);

// The bank keeper as the ante chain sees it (fees use only the last).
class BankKeeper {
 public:
  virtual ~BankKeeper() = default;
  virtual errors::Error IsSendEnabledCoins(const Context& ctx, const ::framework::types::Coins& coins) const = 0;
  virtual errors::Error SendCoins(const Context& ctx, const AccAddress& from, const AccAddress& to,
                                  const ::framework::types::Coins& coins) const = 0;
  virtual errors::Error SendCoinsFromAccountToModule(const Context& ctx, const AccAddress& sender,
                                                     std::string_view module,
                                                     const ::framework::types::Coins& coins) const = 0;
};

// The fee-allowance keeper as the ante chain sees it.
class FeegrantKeeper {
 public:
  virtual ~FeegrantKeeper() = default;
  virtual errors::Error UseGrantedFees(const Context& ctx, const AccAddress& granter, const AccAddress& grantee,
                                       const ::framework::types::Coins& fee,
                                       const std::vector<MsgPtr>& msgs) const = 0;
};

// ---- options ------------------------------------------------------------------

// Whether an extension option of a transaction body is accepted.
using ExtensionOptionChecker = std::function<bool(const codec::types::Any& option)>;
// The fee a transaction must pay and its priority, or why it pays too little.
using TxFeeChecker = std::function<errors::Result<std::pair<::framework::types::Coins, int64_t>>(
    const Context& ctx, Tx& tx)>;
// Charges the gas of verifying one signature.
using SignatureVerificationGasConsumer = std::function<errors::Error(
    store::types::GasMeter& meter, const SignatureV2& sig, const Params& params)>;

// The signature-verification decorator's settings.
struct SigVerifyOptions {
  // How far beyond the block time an unordered transaction's timeout may lie.
  int64_t MaxTxTimeoutDurationNanos = 600000000000;  // 10 minutes
  // Charged once per unordered transaction, as "unordered tx".
  uint64_t UnorderedTxGasCost = 2240;
};

class SignaturePreverifier;

struct HandlerOptions {
  std::shared_ptr<ante::AccountKeeper> AccountKeeper;
  std::shared_ptr<ante::BankKeeper> BankKeeper;
  ante::ExtensionOptionChecker ExtensionOptionChecker;  // unset: every extension option refused
  std::shared_ptr<ante::FeegrantKeeper> FeegrantKeeper;  // may be absent: fee grants disabled
  std::shared_ptr<const x::tx::signing::HandlerMap> SignModeHandler;
  ante::SignatureVerificationGasConsumer SigGasConsumer;  // unset: DefaultSigVerificationGasConsumer
  ante::TxFeeChecker TxFeeChecker;                      // unset: the validator's minimum gas prices
  ante::SigVerifyOptions SigVerifyOptions;
  // Set: the signature decorator verifies through its cache and teaches it
  // the signers it verified (SignaturePreverifier).
  std::shared_ptr<SignaturePreverifier> Preverifier;
};

// The chain as one handler. Refuses missing parts with the internal logic
// error wrapped as "account keeper is required for ante builder", "bank
// keeper is required for ante builder" or "sign mode handler is required for
// ante builder". Sets FeeRecipientModule to "fee_collector".
errors::Result<AnteHandler> NewAnteHandler(HandlerOptions options);

// ---- linking --------------------------------------------------------------------

class AnteDecorator {
 public:
  virtual ~AnteDecorator() = default;
  // Fails, or calls `next` exactly once and returns what it returns. The
  // context is the expiring one of the link that calls it.
  virtual HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const = 0;
};
using AnteDecoratorPtr = std::shared_ptr<const AnteDecorator>;

// Handler i runs decorator i with handler i + 1 as its next; the last
// handler returns the context it is given.
AnteHandler ChainAnteDecorators(std::vector<AnteDecoratorPtr> decorators);

// ---- process-wide values ----------------------------------------------------------

// The module account fees are paid into. Read and written atomically: other
// engines in the process (tests, state sync) may build chains meanwhile.
std::string FeeRecipientModule();
void SetFeeRecipientModule(std::string name);

// The placeholder key of simulate mode: a fixed, valid compressed secp256k1
// point, made once.
const std::shared_ptr<const ::framework::types::PubKey>& SimSecp256k1Pubkey();
// The placeholder signature of the simulate-mode size estimate: 64 zeros.
inline constexpr std::string_view kSimSecp256k1Sig{"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                                                   "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                                                   64};

// Raw bytes as a log line can carry them: printable ASCII as is, every other
// byte as \xNN (results are stored as protobuf strings, valid UTF-8 only).
std::string EscapeBytes(core::BytesView b);

// ---- transaction-level decorators ----------------------------------------------------

class SetUpContextDecorator final : public AnteDecorator {
 public:
  HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const override;
};

class RejectExtensionOptionsDecorator final : public AnteDecorator {
 public:
  // An unset checker refuses every option.
  explicit RejectExtensionOptionsDecorator(ExtensionOptionChecker checker = {});
  HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const override;

 private:
  ExtensionOptionChecker checker_;
};

class ValidateBasicDecorator final : public AnteDecorator {
 public:
  HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const override;
};

class TxTimeoutHeightDecorator final : public AnteDecorator {
 public:
  HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const override;
};

class ValidateMemoDecorator final : public AnteDecorator {
 public:
  explicit ValidateMemoDecorator(std::shared_ptr<const AccountKeeper> ak) : ak_(std::move(ak)) {}
  HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const override;

 private:
  std::shared_ptr<const AccountKeeper> ak_;
};

class ConsumeTxSizeGasDecorator final : public AnteDecorator {
 public:
  explicit ConsumeTxSizeGasDecorator(std::shared_ptr<const AccountKeeper> ak) : ak_(std::move(ak)) {}
  HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const override;

 private:
  std::shared_ptr<const AccountKeeper> ak_;
};

// Absent; a single signature without bytes; a multisignature without
// sub-signatures or with an incomplete one.
bool IsIncompleteSignature(const SignatureDataPtr& data);

// ---- fees ------------------------------------------------------------------------------

class DeductFeeDecorator final : public AnteDecorator {
 public:
  // An unset fee checker is CheckTxFeeWithValidatorMinGasPrices; the fee
  // recipient is "fee_collector".
  DeductFeeDecorator(std::shared_ptr<const AccountKeeper> ak, std::shared_ptr<const BankKeeper> bk,
                     std::shared_ptr<const FeegrantKeeper> fk, TxFeeChecker checker);
  HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const override;
  // A copy paying `name`, which also becomes FeeRecipientModule; an empty
  // name aborts "fee recipient module name cannot be empty".
  DeductFeeDecorator WithFeeRecipientModule(std::string name) const;

 private:
  errors::Error checkDeductFee(const Context& ctx, Tx& tx, const ::framework::types::Coins& fee) const;

  std::shared_ptr<const AccountKeeper> accountKeeper_;
  std::shared_ptr<const BankKeeper> bankKeeper_;
  std::shared_ptr<const FeegrantKeeper> feegrantKeeper_;
  TxFeeChecker txFeeChecker_;
  std::string feeRecipientModule_ = "fee_collector";
};

// Moves the fees from the account to FeeRecipientModule.
errors::Error DeductFees(const BankKeeper& bank, const Context& ctx, const types::AccountI& acc,
                         const ::framework::types::Coins& fees);
// The default fee checker: the node's minimum gas prices in check and
// re-check modes, the priority always. At gas 0 with a fee it aborts with
// "Division by zero" (a recovered Panic).
errors::Result<std::pair<::framework::types::Coins, int64_t>> CheckTxFeeWithValidatorMinGasPrices(const Context& ctx,
                                                                                                 Tx& tx);
// The smallest per-coin amount / gas after the last coin whose quotient is 0.
int64_t GetTxPriority(const ::framework::types::Coins& fee, int64_t gas);

// ---- signature decorators -----------------------------------------------------------------

class SetPubKeyDecorator final : public AnteDecorator {
 public:
  explicit SetPubKeyDecorator(std::shared_ptr<const AccountKeeper> ak) : ak_(std::move(ak)) {}
  HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const override;

 private:
  std::shared_ptr<const AccountKeeper> ak_;
};

class ValidateSigCountDecorator final : public AnteDecorator {
 public:
  explicit ValidateSigCountDecorator(std::shared_ptr<const AccountKeeper> ak) : ak_(std::move(ak)) {}
  HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const override;

 private:
  std::shared_ptr<const AccountKeeper> ak_;
};

class SigGasConsumeDecorator final : public AnteDecorator {
 public:
  // An unset consumer is DefaultSigVerificationGasConsumer.
  SigGasConsumeDecorator(std::shared_ptr<const AccountKeeper> ak, SignatureVerificationGasConsumer consumer);
  HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const override;

 private:
  std::shared_ptr<const AccountKeeper> ak_;
  SignatureVerificationGasConsumer sigGasConsumer_;
};

// The signer's account, or ErrUnknownAddress "account %s does not exist".
errors::Result<AccountPtr> GetSignerAcc(const Context& ctx, const AccountKeeper& ak, const AccAddress& addr);
// 0 for no key, the members' sum for a multisig key, else 1.
uint64_t CountSubKeys(const std::shared_ptr<const ::framework::types::PubKey>& key);
// Gas by key type: ed25519, ML-DSA-65, secp256r1 (half the secp256k1 cost),
// secp256k1, multisig keys by their signing members.
errors::Error DefaultSigVerificationGasConsumer(store::types::GasMeter& meter, const SignatureV2& sig,
                                                const Params& params);
errors::Error ConsumeMultisignatureVerificationGas(store::types::GasMeter& meter,
                                                   const ::framework::types::tx::signing::MultiSignatureData& sig,
                                                   const ::framework::types::PubKey& multisig_key,
                                                   const Params& params, uint64_t sequence);
// The signature bytes of the data, depth first, each multisignature followed
// by the encoding of its aggregate; plain errors past the depth or breadth.
errors::Result<std::vector<core::Bytes>> FlattenSignatures(const SignatureDataPtr& data, int depth = 0,
                                                           int max_depth = 2, int max_breadth = 32);

// ---- verification and sequences -------------------------------------------------------------

// What a signature's verification needs of its signer's account (address,
// account number, key, chain), learned where the signature verification
// decorator verified one, so that a later transaction of the same signer
// can have its signatures verified before the engine's lock, into the
// cache that the decorator then reads. Only a guess: a verification made
// from a stale fact (another key, account number or chain) fills no entry
// the decorator looks up, and a failed one fills none. Thread-safe.
class SignaturePreverifier {
 public:
  SignaturePreverifier(std::shared_ptr<const x::tx::signing::HandlerMap> handlers,
                       std::shared_ptr<signing::SigCache> cache);
  // `signer` is the signer's address bytes; `data`'s sequence is not kept.
  void Learn(const core::Bytes& signer, const x::tx::signing::SignerData& data,
             std::shared_ptr<const ::framework::types::PubKey> key);
  // Verifies into the cache each signature of `tx` whose signer it knows.
  void Prepare(Tx& tx) const;
  const std::shared_ptr<signing::SigCache>& Cache() const { return cache_; }

 private:
  struct Facts {
    x::tx::signing::SignerData data;
    std::shared_ptr<const ::framework::types::PubKey> key;
  };
  // Enough for every account that sends in a while; past it, start again.
  static constexpr size_t kMaxSigners = 100000;
  const std::shared_ptr<const x::tx::signing::HandlerMap> handlers_;
  const std::shared_ptr<signing::SigCache> cache_;
  mutable std::mutex mu_;
  std::unordered_map<core::Bytes, Facts> facts_;  // guarded by mu_
};

class SigVerificationDecorator final : public AnteDecorator {
 public:
  HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const override;

  std::shared_ptr<const AccountKeeper> ak;
  std::shared_ptr<const x::tx::signing::HandlerMap> signModeHandler;
  int64_t maxTxTimeoutDuration = 600000000000;
  uint64_t unorderedTxGasCost = 2240;
  // Signatures that verified here (10000 of them), shared by the copies of
  // this decorator: the mempool's check and the block's execution run one
  // chain, so a transaction's signature is verified once.
  std::shared_ptr<signing::SigCache> sigCache;
  // Absent: nothing is learned. Shares sigCache.
  std::shared_ptr<SignaturePreverifier> preverifier;

 private:
  errors::Error verifyUnorderedNonce(const Context& ctx, Tx& tx) const;
};
using SigVerificationDecoratorOption = std::function<void(SigVerificationDecorator&)>;
// The defaults, then the options in order.
SigVerificationDecorator NewSigVerificationDecorator(std::shared_ptr<const AccountKeeper> ak,
                                                     std::shared_ptr<const x::tx::signing::HandlerMap> handlers,
                                                     const std::vector<SigVerificationDecoratorOption>& options = {});
// The options of a SigVerifyOptions record.
std::vector<SigVerificationDecoratorOption> SigVerifyOptionList(const SigVerifyOptions& o);

class IncrementSequenceDecorator final : public AnteDecorator {
 public:
  explicit IncrementSequenceDecorator(std::shared_ptr<const AccountKeeper> ak) : ak_(std::move(ak)) {}
  HandlerResult AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const override;

 private:
  std::shared_ptr<const AccountKeeper> ak_;
};

// True for legacy Lodex JSON single signatures and multisignatures made only
// of them.
bool OnlyLegacyLodexSigners(const SignatureDataPtr& data);

}  // namespace framework::x::auth::ante

#endif  // FRAMEWORK_X_AUTH_ANTE_ANTE_H_
