/*
 * Builds the handler that a transaction goes through as a chain of decorators, along with several
 * of these decorators and the helpers they use. A link gets the context, the transaction and the
 * next link; it either returns an error with a context, which ends the chain, or calls the next
 * one. The first decorator installs the gas meter that later ones charge and turns an out-of-gas
 * exception from them into an error result. The fee recipient's name is process-wide state, set
 * again whenever a handler is built.
 */
#include "framework/x/auth/ante/ante.h"

#include <atomic>
#include <mutex>
#include <set>

#include "framework/codec/legacy/legacy.h"
#include "framework/crypto/keys/keys.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/migrations/legacytx/stdtx.h"
#include "framework/x/auth/tx/builder.h"
#include "olvenar/types/params.pb.h"

namespace framework::x::auth::ante {

namespace sdk = ::framework::types;
using store::types::Gas;

namespace {

// The ante view over the module's keeper: the same operations, forwarded.
class KeeperView final : public AccountKeeper {
 public:
  explicit KeeperView(std::shared_ptr<const keeper::AccountKeeper> k) : k_(std::move(k)) {}
  const x::tx::signing::AddressCodec& AddressCodec() const override { return k_->AddressCodec(); }
  AccountPtr GetAccount(const Context& ctx, const AccAddress& addr) const override { return k_->GetAccount(ctx, addr); }
  std::optional<AccAddress> GetModuleAddress(std::string_view name) const override {
    return k_->GetModuleAddress(name);
  }
  Params GetParams(const Context& ctx) const override { return k_->GetParams(ctx); }
  errors::Error RemoveExpiredUnorderedNonces(const Context& ctx) const override {
    return k_->RemoveExpiredUnorderedNonces(ctx);
  }
  void SetAccount(const Context& ctx, const AccountPtr& acc) const override { k_->SetAccount(ctx, acc); }
  errors::Error TryAddUnorderedNonce(const Context& ctx, core::BytesView sender,
                                     const sdk::Time& timeout) const override {
    return k_->TryAddUnorderedNonce(ctx, sender, timeout);
  }
  bool UnorderedTransactionsEnabled() const override { return k_->UnorderedTransactionsEnabled(); }

 private:
  std::shared_ptr<const keeper::AccountKeeper> k_;
};

// The linked chain: handler i runs decorator i with handler i + 1 next.
struct Chain {
  std::vector<AnteDecoratorPtr> decorators;
  std::vector<AnteHandler> handlers;
};

// The fee recipient: a pointer to an interned name, swapped atomically.
// Names are never freed (a process writes a handful), so a reader's copy
// never meets a freed string.
struct FeeRecipientValue {
  std::mutex mu;  // guards names
  std::set<std::string, std::less<>> names{"fee_collector"};
  // Relies on names being declared first, as members are initialized in that order. A set keeps
  // its elements in place on insertion, so this pointer stays valid.
  std::atomic<const std::string*> current{&*names.begin()};
};

FeeRecipientValue& FeeRecipient() {
  // Allocated without a matching delete, so the value can still be read while other static objects
  // are destroyed at exit.
  static FeeRecipientValue* v = new FeeRecipientValue();
  return *v;
}

// a × b as gas; a product past 64 bits is the meter's overflow signal, never
// a wrapped charge.
Gas GasProduct(Gas a, Gas b, std::string_view descriptor) {
  Gas out = 0;
  // For example, 2^63 times 2 overflows 64 bits and throws with the descriptor, where a plain
  // product would wrap to 0 and charge nothing.
  if (__builtin_mul_overflow(a, b, &out)) throw errors::ErrorGasOverflow(std::string(descriptor));
  return out;
}

}  // namespace

std::shared_ptr<AccountKeeper> NewAccountKeeperView(std::shared_ptr<const keeper::AccountKeeper> keeper) {
  return std::make_shared<KeeperView>(std::move(keeper));
}

// ---- process-wide values ---------------------------------------------------------

std::string FeeRecipientModule() { return *FeeRecipient().current.load(std::memory_order_acquire); }

void SetFeeRecipientModule(std::string name) {
  FeeRecipientValue& v = FeeRecipient();
  std::lock_guard<std::mutex> lock(v.mu);
  // insert answers with the existing element when the name is already there, so setting the same
  // name again adds nothing. The release store pairs with the acquire load in FeeRecipientModule,
  // which lets readers go without the lock.
  const std::string* interned = &*v.names.insert(std::move(name)).first;
  v.current.store(interned, std::memory_order_release);
}

const std::shared_ptr<const sdk::PubKey>& SimSecp256k1Pubkey() {
  // The curve's generator point, compressed.
  static const std::shared_ptr<const sdk::PubKey> key = crypto::keys::NewPubKey(
      crypto::keys::kSecp256k1,
      core::Bytes("\x02\x79\xbe\x66\x7e\xf9\xdc\xbb\xac\x55\xa0\x62\x95\xce\x87\x0b\x07\x02\x9b\xfc\xdb\x2d\xce\x28\xd9"
                  "\x59\xf2\x81\x5b\x16\xf8\x17\x98",
                  33));
  return key;
}

std::string EscapeBytes(core::BytesView b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size());
  for (unsigned char c : b) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// ---- linking ---------------------------------------------------------------------------

AnteHandler ChainAnteDecorators(std::vector<AnteDecoratorPtr> decorators) {
  auto chain = std::make_shared<Chain>();
  chain->decorators = std::move(decorators);
  const size_t n = chain->decorators.size();
  // One slot more than there are decorators holds the end of the chain; with no decorators, that
  // slot is the whole chain.
  chain->handlers.resize(n + 1);
  // Capturing the shared pointer in links that the chain itself stores would form a cycle and keep
  // the chain from being freed.
  Chain* raw = chain.get();
  for (size_t i = 0; i < n; ++i) {
    // The links take the context as the std::function hands it on, an
    // rvalue: one move per decorator instead of two.
    chain->handlers[i] = [raw, i](Context&& ctx, Tx& tx, bool simulate) {
      return raw->decorators[i]->AnteHandle(std::move(ctx), tx, simulate, raw->handlers[i + 1]);
    };
  }
  chain->handlers[n] = [](Context&& ctx, Tx&, bool) { return HandlerResult{std::move(ctx), {}}; };
  // The returned handler owns the chain; the links only point into it.
  return [chain](Context&& ctx, Tx& tx, bool simulate) { return chain->handlers[0](std::move(ctx), tx, simulate); };
}

errors::Result<AnteHandler> NewAnteHandler(HandlerOptions options) {
  if (!options.AccountKeeper) return errors::Fail(sdk::ErrLogic.Wrap("account keeper is required for ante builder"));
  if (!options.BankKeeper) return errors::Fail(sdk::ErrLogic.Wrap("bank keeper is required for ante builder"));
  if (!options.SignModeHandler) {
    return errors::Fail(sdk::ErrLogic.Wrap("sign mode handler is required for ante builder"));
  }
  // Runs after the checks, so a build that fails on them leaves the name alone. Past them the name
  // goes back to fee_collector, so another name has to be set after the handler is built.
  SetFeeRecipientModule("fee_collector");
  std::shared_ptr<const AccountKeeper> ak = options.AccountKeeper;
  auto verify = std::make_shared<SigVerificationDecorator>(
      NewSigVerificationDecorator(ak, options.SignModeHandler, SigVerifyOptionList(options.SigVerifyOptions)));
  if (options.Preverifier) {
    verify->sigCache = options.Preverifier->Cache();
    verify->preverifier = options.Preverifier;
  }
  // The listed order is the order of running. SetUpContextDecorator must stay first:
  // ConsumeTxSizeGasDecorator charges the meter it installs, and its try block catches out-of-gas
  // just for what runs after it.
  return ChainAnteDecorators({
      std::make_shared<SetUpContextDecorator>(),
      std::make_shared<RejectExtensionOptionsDecorator>(options.ExtensionOptionChecker),
      std::make_shared<ValidateBasicDecorator>(),
      std::make_shared<TxTimeoutHeightDecorator>(),
      std::make_shared<ValidateMemoDecorator>(ak),
      std::make_shared<ConsumeTxSizeGasDecorator>(ak),
      std::make_shared<DeductFeeDecorator>(ak, options.BankKeeper, options.FeegrantKeeper, options.TxFeeChecker),
      std::make_shared<SetPubKeyDecorator>(ak),
      std::make_shared<ValidateSigCountDecorator>(ak),
      std::make_shared<SigGasConsumeDecorator>(ak, options.SigGasConsumer),
      std::move(verify),
      std::make_shared<IncrementSequenceDecorator>(ak),
  });
}

// ---- transaction-level decorators ---------------------------------------------------------

HandlerResult SetUpContextDecorator::AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const {
  const uint64_t gas = tx.GetGas();
  // The context with the new meter is made once for the chain; a failure
  // hands back the same one, made again from `ctx` and the meter.
  const std::shared_ptr<store::types::GasMeter> meter =
      simulate || ctx.BlockHeight() == 0 ? store::types::NewInfiniteGasMeter() : store::types::NewGasMeter(gas);
  const olvenar::types::ConsensusParams& cp = *ctx.ConsensusParams();
  // Testing max_gas above 0 first keeps a negative value from becoming a huge limit in the cast,
  // and lets 0 or less mean no block limit.
  if (cp.has_block() && cp.block().max_gas() > 0 && gas > static_cast<uint64_t>(cp.block().max_gas())) {
    return {std::move(ctx).WithGasMeter(meter),
            sdk::ErrInvalidGasLimit.Wrapf("tx gas limit {} exceeds block max gas {}", gas, cp.block().max_gas())};
  }
  try {
    // ctx is not moved here, since the catch block still needs it. The meter is shared, so
    // GasConsumed there includes what later decorators charged up to the exception.
    return next(ctx.WithGasMeter(meter), tx, simulate);
  } catch (const errors::ErrorOutOfGas& e) {
    return {std::move(ctx).WithGasMeter(meter),
            sdk::ErrOutOfGas.Wrapf("out of gas in location: {}; gasWanted: {}, gasUsed: {}", e.descriptor(), gas,
                                   meter->GasConsumed())};
  }
}

// Without a checker, the default refuses every option, so a transaction with any extension option
// fails and one with none passes.
RejectExtensionOptionsDecorator::RejectExtensionOptionsDecorator(ExtensionOptionChecker checker)
    : checker_(checker ? std::move(checker) : ExtensionOptionChecker([](const codec::types::Any&) { return false; })) {}

HandlerResult RejectExtensionOptionsDecorator::AnteHandle(Context&& ctx, Tx& tx, bool simulate,
                                                          const AnteHandler& next) const {
  for (const google::protobuf::Any& opt : tx.GetExtensionOptions()) {
    codec::types::Any any;
    any.TypeUrl = opt.type_url();
    any.Value = opt.value();
    if (!checker_(any)) return {ctx, sdk::ErrUnknownExtensionOptions};
  }
  return next(std::move(ctx), tx, simulate);
}

HandlerResult ValidateBasicDecorator::AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const {
  // A recheck skips this test: ValidateBasic takes no context, so its answer does not depend on
  // the state that has moved on since.
  if (!ctx.IsReCheckTx()) {
    if (errors::Error err = tx.ValidateBasic()) return {ctx, err};
  }
  return next(std::move(ctx), tx, simulate);
}

HandlerResult TxTimeoutHeightDecorator::AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const {
  const uint64_t timeout_height = tx.GetTimeoutHeight();
  const auto height = static_cast<uint64_t>(ctx.BlockHeight());
  // The timeout height is the last one allowed: with 10, block 10 passes and block 11 fails. 0
  // means no limit.
  if (timeout_height > 0 && height > timeout_height) {
    return {ctx, sdk::ErrTxTimeoutHeight.Wrapf("block height: {}, timeout height: {}", height, timeout_height)};
  }
  if (auto ts = tx.GetTimeoutTimeStamp()) {
    const sdk::Time timeout = sdk::Time::Unix(ts->first, ts->second);
    const sdk::Time block_time = ctx.BlockTime();
    // A zero time, or one whose seconds are 0, sets no limit; a timeout equal to the block time
    // still passes.
    if (!timeout.IsZero() && timeout.UnixSeconds() != 0 && timeout < block_time) {
      return {ctx, sdk::ErrTxTimeout.Wrapf("block time: {}, timeout timestamp: {}", block_time.String(),
                                           timeout.String())};
    }
  }
  return next(std::move(ctx), tx, simulate);
}

HandlerResult ValidateMemoDecorator::AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const {
  const std::string& memo = tx.GetMemo();
  if (!memo.empty()) {
    const Params params = ak_->GetParams(ctx);
    if (memo.size() > params.MaxMemoCharacters) {
      return {ctx, sdk::ErrMemoTooLarge.Wrapf("maximum number of characters is {} but received {} characters",
                                              params.MaxMemoCharacters, memo.size())};
    }
  }
  return next(std::move(ctx), tx, simulate);
}

// Missing data or an empty single signature is incomplete; so is a multisignature that has no
// members or, checked recursively, an incomplete one among them. Data of any other kind counts as
// complete.
bool IsIncompleteSignature(const SignatureDataPtr& data) {
  if (!data) return true;
  if (auto* single = dynamic_cast<const sdk::tx::signing::SingleSignatureData*>(data.get())) {
    return single->Signature.empty();
  }
  if (auto* multi = dynamic_cast<const sdk::tx::signing::MultiSignatureData*>(data.get())) {
    if (multi->Signatures.empty()) return true;
    for (const SignatureDataPtr& s : multi->Signatures) {
      if (IsIncompleteSignature(s)) return true;
    }
  }
  return false;
}

HandlerResult ConsumeTxSizeGasDecorator::AnteHandle(Context&& ctx, Tx& tx, bool simulate,
                                                    const AnteHandler& next) const {
  const Params params = ak_->GetParams(ctx);
  // Charges for the raw bytes first: at a cost of 10 per byte, 250 bytes take 2500 gas.
  ctx.GasMeter()->ConsumeGas(GasProduct(params.TxSizeCostPerByte, ctx.TxBytes().size(), "txSize"), "txSize");
  if (simulate) {
    auto sigs = tx.GetSignaturesV2();
    if (!sigs) return {ctx, sigs.error()};
    auto signers = tx.GetSigners();
    if (!signers) return {Context(), signers.error()};
    // A simulated transaction may lack signatures, which would make the size charge too low, so an
    // estimated one is charged per signer without a complete signature. Signers are matched to
    // signatures by position; a signer past the end of the list counts as unsigned.
    for (size_t i = 0; i < signers->size(); ++i) {
      if (i < sigs->size() && !IsIncompleteSignature((*sigs)[i].Data)) continue;
      std::shared_ptr<const sdk::PubKey> key;
      if (AccountPtr acc = ak_->GetAccount(ctx, AccAddress((*signers)[i]))) key = acc->GetPubKey();
      // An account that is missing or has no key yet is priced with a fixed secp256k1 key in its
      // place.
      if (!key) key = SimSecp256k1Pubkey();
      migrations::legacytx::StdSignature sig;
      sig.PubKey = key;
      sig.Signature = core::Bytes(kSimSecp256k1Sig);
      Gas cost = codec::legacy::Cdc().MustMarshal(sig).size() + 6;
      // A multisignature key can bring several signatures, so the estimate is multiplied by
      // TxSigLimit: a cost of 110 with a limit of 7 gives 770 bytes, or 7700 gas at 10 per byte.
      if (dynamic_cast<const crypto::multisig::LegacyLodexPubKey*>(key.get()) != nullptr) {
        cost = GasProduct(cost, params.TxSigLimit, "txSize");
      }
      ctx.GasMeter()->ConsumeGas(GasProduct(params.TxSizeCostPerByte, cost, "txSize"), "txSize");
    }
  }
  return next(std::move(ctx), tx, simulate);
}

}  // namespace framework::x::auth::ante
