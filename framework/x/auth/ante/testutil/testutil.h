// Test support for the ante chain, never linked into the node: a bank stub
// over a store, an in-memory fee-allowance keeper, keys, a context over the
// accounts and bank stores, and signed transactions.
//
// The stub bank keeps one 8-byte big-endian amount per (address, denom):
// "stake" under the address bytes alone (the layout of the engine
// fixture's "bank" store, so its sends and the fees meet), any other denom
// under the address bytes, "/" and the denom.
#ifndef FRAMEWORK_X_AUTH_ANTE_TESTUTIL_TESTUTIL_H_
#define FRAMEWORK_X_AUTH_ANTE_TESTUTIL_TESTUTIL_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/baseapp/testutil/fixture.h"
#include "framework/crypto/keys/keys.h"
#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/keeper/keeper.h"

namespace framework::x::auth::ante::testutil {

namespace sdk = ::framework::types;
using SignMode = sdk::tx::signing::SignMode;

inline constexpr char kChainID[] = "ante-chain";

// A key and its account address.
struct TestKey {
  crypto::keys::PrivKeyPtr Priv;  // null for keys that cannot sign here
  std::shared_ptr<const sdk::PubKey> Pub;
  AccAddress Address;
  std::string Text;  // bech32
};
// A secp256k1 key from a seed byte (the default), or another signing type.
TestKey NewTestKey(char seed, std::string_view type = crypto::keys::kSecp256k1);
// A key without a private half (multisig keys and the like).
TestKey KeyOf(std::shared_ptr<const sdk::PubKey> pub);

class StubBank final : public BankKeeper {
 public:
  StubBank(std::shared_ptr<const AccountKeeper> ak, sdk::StoreKeyRef key)
      : ak_(std::move(ak)), key_(std::move(key)) {}
  errors::Error IsSendEnabledCoins(const Context& ctx, const sdk::Coins& coins) const override;
  errors::Error SendCoins(const Context& ctx, const AccAddress& from, const AccAddress& to,
                          const sdk::Coins& coins) const override;
  // An unknown module aborts (ErrUnknownAddress "module account %s does not
  // exist"), as the bank does.
  errors::Error SendCoinsFromAccountToModule(const Context& ctx, const AccAddress& sender, std::string_view module,
                                             const sdk::Coins& coins) const override;
  // For a bank made before its store is mounted; set once, before use.
  void SetKey(sdk::StoreKeyRef key) { key_ = std::move(key); }
  uint64_t Balance(const Context& ctx, const AccAddress& addr, std::string_view denom = "stake") const;
  void SetBalance(const Context& ctx, const AccAddress& addr, uint64_t amount, std::string_view denom = "stake") const;

 private:
  std::shared_ptr<const AccountKeeper> ak_;
  sdk::StoreKeyRef key_;
};

// Allowances in memory: a grant covers fees up to its limit, used up when
// it reaches zero.
class FakeFeegrantKeeper final : public FeegrantKeeper {
 public:
  void Grant(const AccAddress& granter, const AccAddress& grantee, sdk::Coins limit);
  errors::Error UseGrantedFees(const Context& ctx, const AccAddress& granter, const AccAddress& grantee,
                               const sdk::Coins& fee, const std::vector<MsgPtr>& msgs) const override;

 private:
  mutable std::map<std::pair<core::Bytes, core::Bytes>, sdk::Coins> grants_;
};

// One signer of a transaction.
struct SignerPlan {
  TestKey Key;
  uint64_t AccountNumber = 0;
  uint64_t Sequence = 0;
  SignMode Mode = halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT;
  bool CarryKey = true;  // the signer info carries the public key
  bool Sign = true;      // false: an empty signature
  std::string ChainID = kChainID;

  SignerPlan& InMode(SignMode m) { return Mode = m, *this; }
  SignerPlan& WithoutKey() { return CarryKey = false, *this; }
  SignerPlan& Unsigned() { return Sign = false, *this; }
  SignerPlan& OnChain(std::string id) { return ChainID = std::move(id), *this; }
};
inline SignerPlan Signer(TestKey key, uint64_t account_number, uint64_t sequence = 0) {
  SignerPlan s;
  s.Key = std::move(key);
  s.AccountNumber = account_number;
  s.Sequence = sequence;
  return s;
}

struct TxPlan {
  std::vector<MsgPtr> Msgs;  // empty: one send of 1stake from the first signer to itself
  uint64_t Gas = 200000;
  sdk::Coins Fee;
  std::string Memo;
  std::vector<SignerPlan> Signers;
  uint64_t TimeoutHeight = 0;
  std::optional<sdk::Time> Timeout;
  bool Unordered = false;
  core::Bytes Granter;
  core::Bytes Payer;

  TxPlan& WithMsgs(std::vector<MsgPtr> m) { return Msgs = std::move(m), *this; }
  TxPlan& WithGas(uint64_t g) { return Gas = g, *this; }
  TxPlan& WithFee(sdk::Coins f) { return Fee = std::move(f), *this; }
  TxPlan& WithMemo(std::string m) { return Memo = std::move(m), *this; }
  TxPlan& SignedBy(SignerPlan s) { return Signers.push_back(std::move(s)), *this; }
  TxPlan& WithTimeoutHeight(uint64_t h) { return TimeoutHeight = h, *this; }
  TxPlan& WithTimeout(sdk::Time t) { return Timeout = t, *this; }
  TxPlan& AsUnordered() { return Unordered = true, *this; }
  TxPlan& WithGranter(core::Bytes g) { return Granter = std::move(g), *this; }
  TxPlan& WithPayer(core::Bytes p) { return Payer = std::move(p), *this; }
};

struct EnvOptions {
  bool Unordered = false;
  Params AuthParams = types::DefaultParams();
};

// The accounts keeper and the stub bank over one in-memory multistore that
// every context shares, with a transaction configuration to sign with.
class Env {
 public:
  explicit Env(EnvOptions o = {});

  // A context at a height (block time 1700000000 + height seconds); check
  // mode when `check`.
  Context Ctx(int64_t height = 1, bool check = false) const;
  // Ctx with the transaction's bytes and an event manager of its own.
  Context TxCtx(const Tx& tx, int64_t height = 1, bool check = false) const;
  // Stores an account for the key (with its public key when asked) and a
  // balance of "stake"; returns it as stored.
  AccountPtr AddAccount(const TestKey& key, uint64_t balance = 1000000, bool with_key = false) const;
  AccountPtr Account(const AccAddress& addr) const { return Keeper->GetAccount(Ctx(), addr); }

  // Builds and signs (direct mode unless a signer asks otherwise).
  std::shared_ptr<Tx> NewTx(TxPlan plan) const;
  core::Bytes Encode(const Tx& tx) const;

  std::shared_ptr<codec::types::InterfaceRegistry> Registry;
  std::shared_ptr<tx::TxConfig> TxConfig;
  sdk::StoreKeyRef AccKey = store::types::NewKVStoreKey("acc");
  sdk::StoreKeyRef BankKey = store::types::NewKVStoreKey("bank");
  std::shared_ptr<keeper::AccountKeeper> Keeper;
  std::shared_ptr<AccountKeeper> AK;
  std::shared_ptr<StubBank> Bank;
  std::shared_ptr<FakeFeegrantKeeper> Feegrant = std::make_shared<FakeFeegrantKeeper>();

 private:
  std::shared_ptr<store::types::MultiStore> root_;
};

// An infinite meter that also adds up the charges by descriptor.
class RecordingGasMeter final : public store::types::GasMeter {
 public:
  void ConsumeGas(store::types::Gas amount, std::string_view descriptor) override {
    inner_->ConsumeGas(amount, descriptor);
    by_[std::string(descriptor)] += amount;
  }
  store::types::Gas GasConsumed() const override { return inner_->GasConsumed(); }
  store::types::Gas GasConsumedToLimit() const override { return inner_->GasConsumedToLimit(); }
  store::types::Gas GasRemaining() const override { return inner_->GasRemaining(); }
  bool IsOutOfGas() const override { return inner_->IsOutOfGas(); }
  bool IsPastLimit() const override { return inner_->IsPastLimit(); }
  store::types::Gas Limit() const override { return inner_->Limit(); }
  void RefundGas(store::types::Gas amount, std::string_view descriptor) override {
    inner_->RefundGas(amount, descriptor);
  }
  std::string String() const override { return inner_->String(); }
  // What the charges with this descriptor add up to.
  store::types::Gas By(std::string_view descriptor) const {
    auto it = by_.find(std::string(descriptor));
    return it == by_.end() ? 0 : it->second;
  }
  const std::map<std::string, store::types::Gas>& Charges() const { return by_; }

 private:
  std::shared_ptr<store::types::GasMeter> inner_ = store::types::NewInfiniteGasMeter();
  std::map<std::string, store::types::Gas> by_;
};

// One decorator with a terminator as its next handler.
inline HandlerResult RunDecorator(const AnteDecorator& d, const Context& ctx, Tx& tx, bool simulate = false) {
  return d.AnteHandle(Context(ctx), tx, simulate, [](Context c, Tx&, bool) { return HandlerResult{std::move(c), {}}; });
}

// A transaction as the plan gives it, signed.
std::shared_ptr<Tx> BuildTx(const tx::TxConfig& config, TxPlan plan);

// Signs every signer of `tx` (its signer infos as `signers` give them) over
// the sign bytes of each signer's mode.
void SignTx(const tx::TxConfig& config, Tx& tx, const std::vector<SignerPlan>& signers);

// The keeper an application fixture uses: the "acc" store under `key`, a
// "fee_collector" module account, "halvoro" addresses.
std::shared_ptr<keeper::AccountKeeper> NewKeeper(sdk::StoreKeyRef key, bool unordered = false);

struct AppOptions {
  bool Unordered = false;
  std::string MinGasPrices;  // the node's setting, e.g. "0.025stake"
  int64_t MaxGas = -1;       // the block parameters' gas limit
  int Filler = 0;            // genesis accounts besides the keys (FillerAddress)
  SigVerifyOptions SigVerify;
};
// The i-th filler account's address.
AccAddress FillerAddress(int i);

// The engine fixture (its "bank" store, sends and dogs) with the ante chain
// over the accounts keeper (store "acc") and the stub bank on that "bank"
// store.
class AnteApp {
 public:
  explicit AnteApp(AppOptions o = {});

  baseapp::BaseApp& App() { return fx_->App(); }
  baseapp::testutil::Fixture& Fixture() { return *fx_; }
  // InitChain (the default auth parameters, an account and a balance of
  // "stake" per key), an empty block 1 and its commit.
  void Genesis(const std::vector<TestKey>& keys, uint64_t balance = 1000000);
  // A plan's signer at the account's committed number and sequence, on the
  // fixture's chain id.
  SignerPlan SignerOf(const TestKey& key) const;
  // A send from `from` to `to`, signed by `from` as it stands now.
  core::Bytes Send(const TestKey& from, const std::string& to, uint64_t amount, TxPlan plan = {}) const;
  core::Bytes Encode(const TxPlan& plan) const;
  // Committed state.
  Context Committed() const;
  AccountPtr Account(const AccAddress& addr) const { return Keeper->GetAccount(Committed(), addr); }
  uint64_t Balance(const AccAddress& addr) const { return Bank->Balance(Committed(), addr); }
  AccAddress FeeCollector() const { return *Keeper->GetModuleAddress("fee_collector"); }

  std::shared_ptr<tx::TxConfig> TxConfig;
  sdk::StoreKeyRef AccKey = store::types::NewKVStoreKey("acc");
  std::shared_ptr<keeper::AccountKeeper> Keeper;
  std::shared_ptr<AccountKeeper> AK;
  std::shared_ptr<StubBank> Bank;
  std::shared_ptr<FakeFeegrantKeeper> Feegrant = std::make_shared<FakeFeegrantKeeper>();

 private:
  AppOptions options_;
  std::vector<TestKey> genesis_;
  uint64_t genesisBalance_ = 0;
  std::unique_ptr<baseapp::testutil::Fixture> fx_;
};

}  // namespace framework::x::auth::ante::testutil

#endif  // FRAMEWORK_X_AUTH_ANTE_TESTUTIL_TESTUTIL_H_
