#include "framework/client/tx/factory.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "framework/client/flags/flags.h"
#include "framework/client/keys/keys.h"
#include "framework/crypto/hd/bip39.h"
#include "framework/crypto/keys/keys.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/types/errors.h"
#include "framework/types/msg.h"
#include <unistd.h>
#include "framework/math/legacy_dec.h"
#include "framework/types/result_proto.h"
#include "framework/x/auth/signing/verify.h"
#include "framework/x/auth/types/account_retriever.h"

namespace framework::client::tx {

namespace sg = types::tx::signing;

SignMode SignModeFromString(std::string_view text) {
  if (text == "direct") return SignMode::SIGN_MODE_DIRECT;
  if (text == "direct-aux") return SignMode::SIGN_MODE_DIRECT_AUX;
  if (text == "lodex-json") return SignMode::SIGN_MODE_LEGACY_LODEX_JSON;
  if (text == "eip-191") return SignMode::SIGN_MODE_EIP_191;
  return SignMode::SIGN_MODE_UNSPECIFIED;
}

namespace {

std::string flagText(const cli::FlagSet& flags, std::string_view name) {
  const cli::Flag* f = flags.Lookup(name);
  return f ? f->Value->String() : std::string();
}

errors::Result<uint64_t> readUint(const cli::FlagSet& flags, std::string_view name) {
  if (!flags.Lookup(name)) return uint64_t{0};
  return flags.GetUint(name);
}

std::ostream& outputOf(const Context& ctx) { return ctx.Output ? *ctx.Output : std::cout; }

}  // namespace

errors::Result<Factory> NewFactoryCLI(const Context& ctx, const cli::FlagSet& flags) {
  Factory f;
  f.signMode_ = SignModeFromString(ctx.SignModeStr);
  if (ctx.Offline) {
    const cli::Flag* an = flags.Lookup(flags::kFlagAccountNumber);
    const cli::Flag* sq = flags.Lookup(flags::kFlagSequence);
    if (!an || !sq || !an->Changed || !sq->Changed) {
      return errors::Fail(errors::New("account-number and sequence must be set in offline mode"));
    }
    auto a = flags.GetUint(flags::kFlagAccountNumber);
    if (!a) return errors::Fail(a.error());
    auto s = flags.GetUint(flags::kFlagSequence);
    if (!s) return errors::Fail(s.error());
    f.accountNumber_ = *a;
    f.sequence_ = *s;
  }
  if (const std::string adj = flagText(flags, flags::kFlagGasAdjustment); !adj.empty()) {
    f.gasAdjustment_ = std::strtod(adj.c_str(), nullptr);
  }
  f.memo_ = flagText(flags, flags::kFlagNote);
  if (flags.Lookup(flags::kFlagTimeoutDuration)) {
    auto d = flags.GetDuration(flags::kFlagTimeoutDuration);
    if (!d) return errors::Fail(d.error());
    if (d->count() > 0) {
      f.timeoutNanos_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch() + *d)
                            .count();
    }
  }
  auto th = readUint(flags, flags::kFlagTimeoutHeight);
  if (!th) return errors::Fail(th.error());
  f.timeoutHeight_ = *th;
  if (flags.Lookup(flags::kFlagUnordered)) f.unordered_ = flags.GetBool(flags::kFlagUnordered).value_or(false);
  auto gas = flags::ParseGasSetting(flagText(flags, flags::kFlagGas));
  if (!gas) return errors::Fail(gas.error());
  f.simulateAndExecute_ = gas->Simulate;
  f.gas_ = gas->Gas;
  f.keybase_ = ctx.Keyring;
  f.txConfig_ = ctx.TxConfig;
  f.chainID_ = ctx.ChainID;
  f.fromName_ = ctx.FromName;
  f.offline_ = ctx.Offline;
  f.generateOnly_ = ctx.GenerateOnly;
  f.feeGranter_ = ctx.FeeGranter;
  f.feePayer_ = ctx.FeePayer;
  auto fees = types::ParseCoinsNormalized(flagText(flags, flags::kFlagFees));
  if (!fees) return errors::Fail(fees.error());
  f.fees_ = std::move(*fees);
  auto prices = types::ParseDecCoins(flagText(flags, flags::kFlagGasPrices));
  if (!prices) return errors::Fail(prices.error());
  f.gasPrices_ = std::move(*prices);
  return f;
}

errors::Result<Factory> Factory::Prepare(const Context& ctx) const {
  if (unordered_ && sequence_ > 0) {
    return errors::Fail(errors::New("unordered transactions must not have sequence values set"));
  }
  if (offline_) return *this;
  Factory f = *this;
  const x::auth::types::AccountRetriever retriever;
  if (auto err = retriever.EnsureExists(ctx, ctx.FromAddress)) return errors::Fail(err);
  if (f.accountNumber_ == 0 || f.sequence_ == 0) {
    auto ns = retriever.GetAccountNumberSequence(ctx, ctx.FromAddress);
    if (!ns) return errors::Fail(ns.error());
    if (f.accountNumber_ == 0) f.accountNumber_ = ns->first;
    if (f.sequence_ == 0 && !f.unordered_) f.sequence_ = ns->second;
  }
  return f;
}

errors::Result<std::unique_ptr<TxBuilder>> Factory::BuildUnsignedTx(const std::vector<MsgPtr>& msgs) const {
  if (offline_ && generateOnly_) {
    if (!chainID_.empty()) {
      return errors::Fail(errors::New("chain ID cannot be used when offline and generate-only flags are set"));
    }
  } else if (chainID_.empty()) {
    return errors::Fail(errors::New("chain ID required but not specified"));
  }
  types::Coins fees = fees_;
  const bool any_price = std::any_of(gasPrices_.begin(), gasPrices_.end(), [](const auto& p) { return !p.IsZero(); });
  if (any_price) {
    if (!fees.IsZero()) return errors::Fail(errors::New("cannot provide both fees and gas prices"));
    // Exact for every 64-bit limit: the limit goes in as a big integer.
    const math::LegacyDec limit = math::LegacyNewDecFromIntWithPrec(math::NewIntFromUint64(gas_), 0);
    std::vector<types::Coin> coins;
    for (const auto& p : gasPrices_) {
      coins.push_back(types::NewCoin(p.Denom, p.Amount.Mul(limit).Ceil().TruncateInt()));
    }
    fees = types::Coins(std::move(coins));
  }
  if (!memo_.empty()) {
    std::string lower = memo_;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!crypto::hd::ValidateMnemonic(lower)) {
      return errors::Fail(errors::New("cannot provide a valid mnemonic seed in the memo field"));
    }
  }
  if (!txConfig_) return errors::Fail(errors::New("no transaction configuration is set"));
  std::unique_ptr<TxBuilder> b = txConfig_->NewTxBuilder();
  if (auto err = b->SetMsgs(msgs)) return errors::Fail(err);
  b->SetMemo(memo_);
  b->SetFeeAmount(fees);
  b->SetGasLimit(gas_);
  b->SetFeeGranter(feeGranter_.Bytes());
  b->SetFeePayer(feePayer_.Bytes());
  b->SetTimeoutHeight(timeoutHeight_);
  if (timeoutNanos_ > 0) {
    b->SetTimeoutTimestamp(timeoutNanos_ / 1000000000, static_cast<int32_t>(timeoutNanos_ % 1000000000));
  }
  b->SetUnordered(unordered_);
  b->SetExtensionOptions(extOptions_);
  return b;
}

errors::Result<std::shared_ptr<const types::PubKey>> Factory::getSimPK() const {
  std::shared_ptr<const types::PubKey> pk = crypto::keys::NewPubKey(crypto::keys::kSecp256k1, {});
  if (simulateAndExecute_ && keybase_) {
    auto r = keybase_->Key(fromName_);
    if (!r) return errors::Fail(r.error());
    if (!r->PubKey) {
      return errors::Fail(
          errors::New("cannot build signature for simulation, failed to convert proto Any to public key"));
    }
    pk = r->PubKey;
  }
  return pk;
}

errors::Result<core::Bytes> Factory::BuildSimTx(const std::vector<MsgPtr>& msgs) const {
  auto b = BuildUnsignedTx(msgs);
  if (!b) return errors::Fail(b.error());
  auto pk = getSimPK();
  if (!pk) return errors::Fail(pk.error());
  sg::SignatureDataPtr data;
  if (const auto* multi = dynamic_cast<const crypto::multisig::LegacyLodexPubKey*>(pk->get())) {
    auto m = std::make_shared<sg::MultiSignatureData>();
    for (uint32_t i = 0; i < multi->GetThreshold(); ++i) {
      m->Signatures.push_back(std::make_shared<sg::SingleSignatureData>(signMode_, core::Bytes{}));
    }
    data = std::move(m);
  } else {
    data = std::make_shared<sg::SingleSignatureData>(signMode_, core::Bytes{});
  }
  if (auto err = (*b)->SetSignatures({sg::SignatureV2{*pk, data, sequence_}})) return errors::Fail(err);
  if (!txConfig_->GetTxEncoder()) return errors::Fail(errors::New("cannot simulate tx: tx encoder is nil"));
  return txConfig_->GetTxEncoder()(**b);
}

errors::Error Factory::PreprocessTx(const std::string& key_name, TxBuilder& builder) const {
  if (!preprocessTxHook_) return {};
  if (!keybase_) return errors::New("error retrieving key from keyring: no keyring is set");
  auto r = keybase_->Key(key_name);
  if (!r) return errors::Wrap(r.error(), "error retrieving key from keyring");
  return preprocessTxHook_(chainID_, r->Type, builder);
}

int CountDirectSigners(const sg::SignatureDataPtr& data) {
  if (const auto* s = dynamic_cast<const sg::SingleSignatureData*>(data.get())) {
    return s->SignMode == SignMode::SIGN_MODE_DIRECT ? 1 : 0;
  }
  int n = 0;
  if (const auto* m = dynamic_cast<const sg::MultiSignatureData*>(data.get())) {
    for (const auto& d : m->Signatures) n += CountDirectSigners(d);
  }
  return n;
}

namespace {

errors::Error checkMultipleSigners(const TxBuilder& tx) {
  auto sigs = tx.GetSignaturesV2();
  if (!sigs) return sigs.error();
  int direct = 0;
  for (const auto& s : *sigs) {
    direct += CountDirectSigners(s.Data);
    if (direct > 1) return types::ErrNotSupported.Wrap("txs signed with CLI can have maximum 1 DIRECT signer");
  }
  return {};
}

}  // namespace

errors::Error Sign(const core::RequestContextRef& ctx, const Factory& factory, const std::string& name,
                   TxBuilder& builder, bool overwrite) {
  if (!factory.Keybase()) return errors::New("keybase must be set prior to signing a transaction");
  if (!factory.TxConfig()) return errors::New("no transaction configuration is set");
  const x::auth::tx::TxConfig& cfg = *factory.TxConfig();
  SignMode mode = factory.GetSignMode();
  if (mode == SignMode::SIGN_MODE_UNSPECIFIED) {
    auto m = x::auth::signing::APISignModeToInternal(cfg.SignModeHandler().DefaultMode());
    if (!m) return m.error();
    mode = *m;
  }
  auto record = factory.Keybase()->Key(name);
  if (!record) return record.error();
  if (!record->PubKey) return errors::Newf("unable to read the public key of key {}", name);
  const std::shared_ptr<const types::PubKey> pub = record->PubKey;
  x::auth::signing::SignerData signer;
  signer.Address = types::AccAddress(pub->Address()).String();
  signer.ChainID = factory.ChainID();
  signer.AccountNumber = factory.AccountNumber();
  signer.Sequence = factory.Sequence();
  signer.PubKey = pub;
  std::vector<sg::SignatureV2> previous;
  if (!overwrite) {
    auto sigs = builder.GetSignaturesV2();
    if (!sigs) return sigs.error();
    previous = std::move(*sigs);
  }
  auto with = [&](sg::SignatureV2 sig) {
    std::vector<sg::SignatureV2> all = overwrite ? std::vector<sg::SignatureV2>{} : previous;
    all.push_back(std::move(sig));
    return builder.SetSignatures(all);
  };
  if (auto err = with({pub, std::make_shared<sg::SingleSignatureData>(mode, core::Bytes{}), factory.Sequence()})) {
    return err;
  }
  if (auto err = checkMultipleSigners(builder)) return err;
  auto bytes = x::auth::signing::GetSignBytesAdapter(ctx ? *ctx : *core::Background(), cfg.SignModeHandler(), mode,
                                                     signer, &builder, "*tx.wrapper");
  if (!bytes) return bytes.error();
  auto priv = crypto::keyring::ExtractPrivKey(*record);
  if (!priv) return priv.error();
  auto sig = (*priv)->Sign(*bytes);
  if (!sig) return sig.error();
  if (auto err = with({pub, std::make_shared<sg::SingleSignatureData>(mode, std::move(*sig)), factory.Sequence()})) {
    return errors::Wrap(err, "unable to set signatures on payload");
  }
  return factory.PreprocessTx(name, builder);
}

errors::Error PrintUnsignedTx(const Factory& factory_in, const Context& ctx, const std::vector<MsgPtr>& msgs) {
  Factory factory = factory_in;
  if (factory.SimulateAndExecute()) {
    if (ctx.Offline) return errors::New("cannot estimate gas in offline mode");
    // Estimating needs the node's simulation service, which this client
    // does not reach yet.
    return errors::New("gas estimation is not available in this build");
  }
  auto b = factory.BuildUnsignedTx(msgs);
  if (!b) return b.error();
  if (!factory.TxConfig()->GetTxJSONEncoder()) return errors::New("cannot print unsigned tx: tx json encoder is nil");
  auto json = factory.TxConfig()->GetTxJSONEncoder()(**b);
  if (!json) return json.error();
  std::ostream& out = outputOf(ctx);
  out.write(json->data(), static_cast<std::streamsize>(json->size()));
  out << "\n";
  out.flush();
  if (!out) return errors::New("failed to print unsigned tx: write error");
  return {};
}

errors::Error BroadcastTx(const Context& ctx, const Factory& factory_in, const std::vector<MsgPtr>& msgs) {
  auto prepared = factory_in.Prepare(ctx);
  if (!prepared) return prepared.error();
  Factory factory = *prepared;
  if (factory.SimulateAndExecute() || ctx.Simulate) {
    if (ctx.Offline) return errors::New("cannot estimate gas in offline mode");
    return errors::New("gas estimation is not available in this build");
  }
  auto b = factory.BuildUnsignedTx(msgs);
  if (!b) return b.error();
  if (!ctx.SkipConfirm) {
    const auto& enc = factory.TxConfig()->GetTxJSONEncoder();
    if (!enc) return errors::New("failed to encode transaction: tx json encoder is nil");
    auto json = enc(**b);
    if (!json) return errors::Wrap(json.error(), "failed to encode transaction");
    std::ostream& out = outputOf(ctx);
    out.write(json->data(), static_cast<std::streamsize>(json->size()));
    out << "\n";
    std::istream& in = ctx.Input ? *ctx.Input : std::cin;
    auto yes = keys::GetConfirmation("confirm transaction before signing and broadcasting", in, std::cerr,
                                     ::isatty(0) != 0);
    if (!yes) {
      std::cerr << "error: " << yes.error().Message() << "\ncanceled transaction\n";
      return yes.error();
    }
    if (!*yes) {
      std::cerr << "canceled transaction\n";
      return {};
    }
  }
  if (auto err = Sign(ctx.CallContext(), factory, ctx.FromName, **b, true)) return err;
  auto bytes = ctx.TxConfig->GetTxEncoder()(**b);
  if (!bytes) return bytes.error();
  auto res = ctx.BroadcastTx(*bytes);
  if (!res) return res.error();
  const auto proto = types::TxResponseToProto(*res);
  auto json = ctx.Codec.MarshalJSON(&proto);
  if (!json) return json.error();
  outputOf(ctx) << *json << "\n";
  return {};
}

errors::Error GenerateOrBroadcastTxWithFactory(const Context& ctx, const Factory& factory,
                                               const std::vector<MsgPtr>& msgs) {
  for (const MsgPtr& m : msgs) {
    if (!m) return errors::New("a transaction message is absent");
    if (const auto* check = types::HasValidateBasic(*m)) {
      if (auto err = (*check)(*m)) return err;
    }
  }
  if (ctx.IsAux) return errors::New("auxiliary signer data is not available in this build");
  if (ctx.GenerateOnly) return PrintUnsignedTx(factory, ctx, msgs);
  return BroadcastTx(ctx, factory, msgs);
}

void InstallFactoryHandler() {
  SetGenerateOrBroadcastHandler([](const Context& ctx, cli::FlagSet& flags, const std::vector<MsgPtr>& msgs) {
    auto f = NewFactoryCLI(ctx, flags);
    if (!f) return f.error();
    return GenerateOrBroadcastTxWithFactory(ctx, *f, msgs);
  });
}

}  // namespace framework::client::tx
