/*
 * Turns a command's context and flags into a Factory, and a Factory into unsigned or
 * simulation-ready transactions. NewFactoryCLI reads the flags through FlagReader and stops at the
 * first bad value. Prepare then fills in the account number and sequence, BuildUnsignedTx checks
 * the settings against each other and fills a builder, and BuildSimTx adds an empty signature and
 * encodes the result. Building asks no node, so online Prepare has to come first, or a zero
 * sequence ends up in the simulated transaction. These methods leave the factory they are called
 * on unchanged; Prepare returns a copy.
 */
#include "framework/client/tx/factory.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "framework/cli/settings.h"
#include "framework/client/flags/flags.h"
#include "framework/crypto/hd/bip39.h"
#include "framework/crypto/keys/keys.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/math/legacy_dec.h"
#include "framework/x/auth/types/account_retriever.h"

namespace framework::client::tx {

namespace sg = types::tx::signing;

// The match is exact and case-sensitive. An unknown text is no error here: NewFactoryCLI stores
// the unspecified mode and goes on.
SignMode SignModeFromString(std::string_view text) {
  if (text == "direct") return SignMode::SIGN_MODE_DIRECT;
  if (text == "direct-aux") return SignMode::SIGN_MODE_DIRECT_AUX;
  if (text == "lodex-json") return SignMode::SIGN_MODE_LEGACY_LODEX_JSON;
  if (text == "eip-191") return SignMode::SIGN_MODE_EIP_191;
  return SignMode::SIGN_MODE_UNSPECIFIED;
}

namespace {

// The factory's flags, bound by name.
constexpr std::string_view kFactoryFlags[] = {
    flags::kFlagAccountNumber, flags::kFlagSequence, flags::kFlagGasAdjustment, flags::kFlagNote,
    flags::kFlagTimeoutDuration, flags::kFlagTimeoutHeight, flags::kFlagUnordered, flags::kFlagGas,
    flags::kFlagFees, flags::kFlagGasPrices};
// Positions in the list also index flags_ and envNames(). Without a settings reader, a flag
// missing from the list makes index() throw.
constexpr size_t kFactoryFlagCount = std::size(kFactoryFlags);

// A flag's text as the settings reader resolves it: given on the command
// line, else the environment or the configuration file, else the flag's
// default. A context without a reader of its own would get a fresh one that
// holds nothing but these flags and the environment (PREFIX_KEY, the
// program's name as prefix, a set but empty variable counting as set); those
// two are asked directly, in the same order, without building it.
class FlagReader {
 public:
  FlagReader(const Context& ctx, const cli::FlagSet& flags) : reader_(ctx.ConfigReader.get()) {
    for (size_t i = 0; i < kFactoryFlagCount; ++i) {
      cli::Flag* f = flags.Lookup(kFactoryFlags[i]);
      // Binding gives the reader the command-line value and the default. A flag the command does
      // not define stays unbound, and its slot in flags_ stays null.
      if (reader_ != nullptr && f != nullptr) reader_->BindFlag(kFactoryFlags[i], f);
      flags_[i] = f;
    }
    // One walk of the environment for the variables' common start: almost
    // always none is set, and each lookup would walk it again.
    if (reader_ == nullptr) {
      const std::string_view start = commonStart();
      // With no common start there is nothing to search for, and anyEnv_ keeps its initial true,
      // so Text still asks for each variable.
      if (!start.empty()) {
        anyEnv_ = false;
        for (char** e = environ; e != nullptr && *e != nullptr && !anyEnv_; ++e) {
          // The first character is compared before strncmp is called, which drops most variables
          // cheaply. A hit only means that some variable shares the start; getenv in Text decides
          // whether it is the right one.
          anyEnv_ = (*e)[0] == start[0] && std::strncmp(*e, start.data(), start.size()) == 0;
        }
      }
    }
  }

  std::string Text(std::string_view name) const {
    if (reader_ != nullptr) return reader_->GetString(name);
    const size_t i = index(name);
    const cli::Flag* f = flags_[i];
    // Changed means given on the command line, which wins even when the value equals the default.
    if (f != nullptr && f->Changed) return f->Value->String();
    if (anyEnv_) {
      // A variable that is set but empty returns here and hides the flag's default; settingUint
      // and settingFloat then read the empty text as zero.
      if (const char* v = std::getenv(envNames()[i].c_str())) return std::string(v);
    }
    return f != nullptr ? f->Value->String() : std::string();
  }

  // As cli::Settings::GetBool reads the text.
  bool Bool(std::string_view name) const {
    if (reader_ != nullptr) return reader_->GetBool(name);
    std::string v = Text(name);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF. Text outside the four words below, such as "on" or nothing, is false and not
    // an error.
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v == "true" || v == "1" || v == "t" || v == "yes";
  }

 private:
  static size_t index(std::string_view name) {
    const auto* it = std::find(std::begin(kFactoryFlags), std::end(kFactoryFlags), name);
    // The names come from this code and not from the user, so an unlisted one is a programming
    // mistake and throws instead of returning an error.
    if (it == std::end(kFactoryFlags)) throw errors::Panic(errors::Newf("factory flag {} is not bound", name));
    return static_cast<size_t>(it - std::begin(kFactoryFlags));
  }

  // The variables a fresh reader would ask, named once: the prefix is the
  // program's own name.
  static const std::array<std::string, kFactoryFlagCount>& envNames() {
    static const std::array<std::string, kFactoryFlagCount> names = [] {
      // The names are taken from a real reader's EnvName, so this shortcut follows the same
      // spelling rule as the reader it replaces.
      const auto fresh = Context().WithConfigReader("").ConfigReader;
      std::array<std::string, kFactoryFlagCount> out;
      for (size_t i = 0; i < kFactoryFlagCount; ++i) out[i] = fresh->EnvName(kFactoryFlags[i]);
      return out;
    }();
    return names;
  }

  // What every one of the variables' names starts with.
  static std::string_view commonStart() {
    static const std::string start = [] {
      const auto& names = envNames();
      // Starts as the first name and is cut down to what it shares with each next one:
      // DEMO_ACCOUNT_NUMBER and DEMO_SEQUENCE leave DEMO_.
      std::string out = names[0];
      for (const std::string& n : names) {
        size_t k = 0;
        while (k < out.size() && k < n.size() && out[k] == n[k]) ++k;
        out.resize(k);
      }
      return out;
    }();
    return start;
  }

  // Borrowed from the context, which must outlive this object. Null selects the direct lookup in
  // flags and environment.
  cli::Settings* reader_;
  std::array<const cli::Flag*, kFactoryFlagCount> flags_{};
  // False only after a full walk of the environment found no name with the common start; Text then
  // skips getenv.
  bool anyEnv_ = true;
};

errors::Result<uint64_t> settingUint(const FlagReader& reader, std::string_view name) {
  const std::string text = reader.Text(name);
  if (text.empty()) return uint64_t{0};
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Both conditions are needed. A value past 64 bits, such as 18446744073709551616, sets ec, while
  // "12a" parses as 12 and is caught because end stops at the letter. Signs and leading blanks are
  // refused too, as from_chars takes neither for unsigned types.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return errors::Fail(errors::Newf("invalid argument \"{}\" for \"--{}\" flag: invalid unsigned integer", text, name));
  }
  return v;
}

errors::Result<double> settingFloat(const FlagReader& reader, std::string_view name) {
  const std::string text = reader.Text(name);
  if (text.empty()) return 0.0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also reads hexadecimal numbers, so "0x1p3" would pass as 8; the letter search refuses
  // those. The end check refuses trailing text as in "1.5a".
  if (end != text.c_str() + text.size() || text.find_first_of("xXpP") != std::string::npos) {
    return errors::Fail(errors::Newf("invalid argument \"{}\" for \"--{}\" flag: invalid number", text, name));
  }
  return v;
}

// The account module's retriever, for factories made without one.
const client::AccountRetriever& defaultRetriever() {
  // One instance for the whole process, made on first use, so the returned reference stays valid.
  static const x::auth::types::AccountRetriever retriever;
  return retriever;
}

}  // namespace

errors::Result<Factory> NewFactoryCLI(const Context& ctx, const cli::FlagSet& flags) {
  const FlagReader reader(ctx, flags);

  Factory f;
  f.signMode_ = SignModeFromString(ctx.SignModeStr);
  if (ctx.Offline) {
    const cli::Flag* an = flags.Lookup(flags::kFlagAccountNumber);
    const cli::Flag* sq = flags.Lookup(flags::kFlagSequence);
    // Only Changed counts: a value from the environment does not satisfy this, while a 0 given on
    // the command line does.
    if (!an || !sq || !an->Changed || !sq->Changed) {
      return errors::Fail(errors::New("account-number and sequence must be set in offline mode"));
    }
    auto a = settingUint(reader, flags::kFlagAccountNumber);
    if (!a) return errors::Fail(a.error());
    auto s = settingUint(reader, flags::kFlagSequence);
    if (!s) return errors::Fail(s.error());
    // The two flags are read only offline. Online the fields stay 0 for Prepare to fill, unless a
    // With* call sets them first.
    f.accountNumber_ = *a;
    f.sequence_ = *s;
  }
  auto adj = settingFloat(reader, flags::kFlagGasAdjustment);
  if (!adj) return errors::Fail(adj.error());
  f.gasAdjustment_ = *adj;
  f.memo_ = reader.Text(flags::kFlagNote);
  if (const std::string span = reader.Text(flags::kFlagTimeoutDuration); !span.empty()) {
    auto d = cli::ParseDuration(span);
    if (!d) return errors::Fail(d.error());
    if (d->count() > 0) {
      // The span becomes a fixed point in time here, so time spent later, at the prompt for
      // instance, uses it up. A zero or negative span leaves 0, which means no timeout.
      f.timeoutNanos_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch() + *d)
                            .count();
    }
  }
  auto th = settingUint(reader, flags::kFlagTimeoutHeight);
  if (!th) return errors::Fail(th.error());
  f.timeoutHeight_ = *th;
  f.unordered_ = reader.Bool(flags::kFlagUnordered);
  auto gas = flags::ParseGasSetting(reader.Text(flags::kFlagGas));
  if (!gas) return errors::Fail(gas.error());
  // "auto" gives Simulate true and a limit of 0, to be replaced by the estimate; a number gives
  // false and that number.
  f.simulateAndExecute_ = gas->Simulate;
  f.gas_ = gas->Gas;
  f.keybase_ = ctx.Keyring;
  f.txConfig_ = ctx.TxConfig;
  f.accountRetriever_ = ctx.AccountRetriever;
  f.chainID_ = ctx.ChainID;
  f.fromName_ = ctx.FromName;
  f.offline_ = ctx.Offline;
  f.generateOnly_ = ctx.GenerateOnly;
  f.feeGranter_ = ctx.FeeGranter;
  f.feePayer_ = ctx.FeePayer;
  // Wrapped only when set: a lambda around an empty hook would itself count as set, and
  // PreprocessTx would call it. The hook is captured by value, so the factory does not depend on
  // ctx living on.
  if (ctx.PreprocessTxHook) {
    f.preprocessTxHook_ = [hook = ctx.PreprocessTxHook](const std::string& chain, crypto::keyring::KeyType type,
                                                       TxBuilder& b) { return hook(chain, type, b); };
  }
  auto fees = types::ParseCoinsNormalized(reader.Text(flags::kFlagFees));
  if (!fees) return errors::Fail(fees.error());
  f.fees_ = std::move(*fees);
  // Fees and gas prices may both be read here; BuildUnsignedTx refuses the combination.
  auto prices = types::ParseDecCoins(reader.Text(flags::kFlagGasPrices));
  if (!prices) return errors::Fail(prices.error());
  f.gasPrices_ = std::move(*prices);
  return f;
}

errors::Result<Factory> Factory::Prepare(const Context& ctx) const {
  // Stands before the offline return so that offline factories are checked too.
  if (unordered_ && sequence_ > 0) {
    return errors::Fail(errors::New("unordered transactions must not have sequence values set"));
  }
  if (offline_) return *this;
  Factory f = *this;
  const client::AccountRetriever& retriever = accountRetriever_ ? *accountRetriever_ : defaultRetriever();
  // Asked even when number and sequence are both known, so an unknown sender fails here.
  if (auto err = retriever.EnsureExists(ctx, ctx.FromAddress)) return errors::Fail(err);
  // Zero means not set. An account whose true number or sequence is 0 costs a query and gets the
  // same 0 back. An unordered factory has sequence 0 and so always queries; the sequence in the
  // answer is dropped below.
  if (f.accountNumber_ == 0 || f.sequence_ == 0) {
    auto ns = retriever.GetAccountNumberSequence(ctx, ctx.FromAddress);
    if (!ns) return errors::Fail(ns.error());
    if (f.accountNumber_ == 0) f.accountNumber_ = ns->first;
    if (f.sequence_ == 0 && !f.unordered_) f.sequence_ = ns->second;
  }
  return f;
}

errors::Result<std::unique_ptr<TxBuilder>> Factory::BuildUnsignedTx(const std::vector<MsgPtr>& msgs) const {
  // The chain ID is only checked for presence and not written into the builder.
  if (offline_ && generateOnly_) {
    if (!chainID_.empty()) {
      return errors::Fail(errors::New("chain ID cannot be used when offline and generate-only flags are set"));
    }
  } else if (chainID_.empty()) {
    return errors::Fail(errors::New("chain ID required but not specified"));
  }
  types::Coins fees = fees_;
  // Prices that are all zero count as none, so an explicit fee stands beside them.
  const bool any_price = std::any_of(gasPrices_.begin(), gasPrices_.end(), [](const auto& p) { return !p.IsZero(); });
  if (any_price) {
    if (!fees.IsZero()) return errors::Fail(errors::New("cannot provide both fees and gas prices"));
    // Exact for every 64-bit limit: the limit goes in as a big integer.
    const math::LegacyDec limit = math::LegacyNewDecFromIntWithPrec(math::NewIntFromUint64(gas_), 0);
    std::vector<types::Coin> coins;
    for (const auto& p : gasPrices_) {
      // Each coin is rounded up: 0.025 × 200001 = 5000.025 gives 5001. With automatic gas, gas_ is
      // 0 until the estimate is set, and a fee built before that is zero.
      coins.push_back(types::NewCoin(p.Denom, p.Amount.Mul(limit).Ceil().TruncateInt()));
    }
    fees = types::Coins(std::move(coins));
  }
  if (!memo_.empty()) {
    // The check runs on a lowercase copy, so capitals do not hide a seed phrase; the builder gets
    // the memo as typed. Memos are public on the chain, so a valid phrase there would give away
    // the key.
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
    // Split into seconds and the rest: 90500000000 gives 90 and 500000000. The rest is below 10^9
    // and fits 32 bits.
    b->SetTimeoutTimestamp(timeoutNanos_ / 1000000000, static_cast<int32_t>(timeoutNanos_ % 1000000000));
  }
  b->SetUnordered(unordered_);
  b->SetExtensionOptions(extOptions_);
  return b;
}

errors::Result<std::shared_ptr<const types::PubKey>> Factory::getSimPK() const {
  std::shared_ptr<const types::PubKey> pk = crypto::keys::NewPubKey(crypto::keys::kSecp256k1, {});
  // The keyring is consulted only for automatic gas. Otherwise the key stays an empty secp256k1
  // one, and a dry run works without any stored key.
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
    // One empty entry for each signature the threshold asks for, not for each member: a 2-of-3 key
    // gets two.
    for (uint32_t i = 0; i < multi->GetThreshold(); ++i) {
      m->Signatures.push_back(std::make_shared<sg::SingleSignatureData>(signMode_, core::Bytes{}));
    }
    data = std::move(m);
  } else {
    data = std::make_shared<sg::SingleSignatureData>(signMode_, core::Bytes{});
  }
  if (auto err = (*b)->SetSignatures({sg::SignatureV2{*pk, data, sequence_}})) return errors::Fail(err);
  // txConfig_ cannot be null here, since BuildUnsignedTx has already refused that.
  if (!txConfig_->GetTxEncoder()) return errors::Fail(errors::New("cannot simulate tx: tx encoder is nil"));
  return txConfig_->GetTxEncoder()(**b);
}

errors::Error Factory::PreprocessTx(const std::string& key_name, TxBuilder& builder) const {
  // Without a hook this succeeds before the keyring is touched, so no keyring is needed.
  if (!preprocessTxHook_) return {};
  if (!keybase_) return errors::New("error retrieving key from keyring: no keyring is set");
  auto r = keybase_->Key(key_name);
  if (!r) return errors::Wrap(r.error(), "error retrieving key from keyring");
  // The hook gets the builder by reference, so its changes land in the caller's transaction.
  return preprocessTxHook_(chainID_, r->Type, builder);
}

}  // namespace framework::client::tx
