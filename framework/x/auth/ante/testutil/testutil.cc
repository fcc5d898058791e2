/*
 * Builds and runs signed test transactions against the ante chain, at two levels. Env gives bare
 * contexts over in-memory stores for testing single decorators, while AnteApp puts the whole chain
 * into an engine fixture and must have Genesis called before its accounts can be read or used.
 * Both create their account keeper through NewKeeper and share the stub bank, which keeps balances
 * in whichever store its key names. A TxPlan passes through BuildTx, then SignTx, then the
 * encoder. Setup failures throw a Panic, so a broken fixture stops the test at once.
 */
#include "framework/x/auth/ante/testutil/testutil.h"

#include "framework/core/request_context.h"
#include "framework/errors/panic.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/errors.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/signing/verify.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/codec.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"
#include "testpb/testpb.pb.h"

namespace framework::x::auth::ante::testutil {

namespace tsig = sdk::tx::signing;

namespace {

// Fills from the last byte backwards, so the result is 8 bytes for any value: 258 becomes six zero
// bytes, then 01 02.
std::string BigEndian(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
  return out;
}

// An empty view yields 0, which is how a missing store entry reads as a zero balance. The unsigned
// loop variable keeps bytes of 0x80 and above from being sign-extended into the sum.
uint64_t FromBigEndian(std::string_view b) {
  uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

core::Bytes BalanceKey(const AccAddress& addr, std::string_view denom) {
  core::Bytes k = addr.Bytes();
  if (denom != "stake") k.append("/").append(denom);
  return k;
}

// Turns an error result into a Panic and moves the value out otherwise, so move-only values work
// too.
template <typename T>
T Must(errors::Result<T> r) {
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}

}  // namespace

// The key material is the seed character repeated 32 times, so tests that need distinct accounts
// of one type must use distinct seeds.
TestKey NewTestKey(char seed, std::string_view type) {
  TestKey k;
  k.Priv = crypto::keys::NewPrivKey(type, core::Bytes(32, seed));
  if (!k.Priv) throw errors::Panic("no test key of type " + std::string(type));
  k.Pub = k.Priv->PubKey();
  k.Address = AccAddress(k.Pub->Address());
  k.Text = k.Address.String();
  return k;
}

// Priv stays null, which makes SignTx leave this signer's signature empty. The public key itself
// must not be null, as its address is taken here.
TestKey KeyOf(std::shared_ptr<const sdk::PubKey> pub) {
  TestKey k;
  k.Pub = std::move(pub);
  k.Address = AccAddress(k.Pub->Address());
  k.Text = k.Address.String();
  return k;
}

// ---- stub bank ---------------------------------------------------------------------

errors::Error StubBank::IsSendEnabledCoins(const Context&, const sdk::Coins&) const { return {}; }

// Works through the coins one denom at a time, writing as it goes. An error on a later coin
// returns with the earlier ones already written to this context's store, so whether they persist
// is up to the caller's context.
errors::Error StubBank::SendCoins(const Context& ctx, const AccAddress& from, const AccAddress& to,
                                  const sdk::Coins& coins) const {
  if (errors::Error err = coins.Validate()) return sdk::ErrInvalidCoins.Wrap(coins.String());
  auto store = ctx.KVStore(key_);
  for (const sdk::Coin& c : coins) {
    const uint64_t have = FromBigEndian(store->Get(BalanceKey(from, c.Denom)).value_or(""));
    // An amount too large for 64 bits is clamped to the maximum, so it fails the check below for
    // any balance under that maximum instead of wrapping to a small number.
    const uint64_t want = c.Amount.IsUint64() ? c.Amount.Uint64() : UINT64_MAX;
    if (have < want) {
      return sdk::ErrInsufficientFunds.Wrapf("spendable balance {}{} is smaller than {}", have, c.Denom, c.String());
    }
    store->Set(BalanceKey(from, c.Denom), BigEndian(have - want));
    // The recipient is read after the sender is written, which keeps a send to oneself neutral:
    // with 100 and a send of 30, 70 is stored, 70 is read back and 100 is stored again.
    const uint64_t theirs = FromBigEndian(store->Get(BalanceKey(to, c.Denom)).value_or(""));
    store->Set(BalanceKey(to, c.Denom), BigEndian(theirs + want));
  }
  return {};
}

errors::Error StubBank::SendCoinsFromAccountToModule(const Context& ctx, const AccAddress& sender,
                                                     std::string_view module, const sdk::Coins& coins) const {
  auto to = ak_->GetModuleAddress(module);
  if (!to) throw errors::Panic(sdk::ErrUnknownAddress.Wrapf("module account {} does not exist", module));
  return SendCoins(ctx, sender, *to, coins);
}

uint64_t StubBank::Balance(const Context& ctx, const AccAddress& addr, std::string_view denom) const {
  return FromBigEndian(ctx.KVStore(key_)->Get(BalanceKey(addr, denom)).value_or(""));
}

void StubBank::SetBalance(const Context& ctx, const AccAddress& addr, uint64_t amount, std::string_view denom) const {
  ctx.KVStore(key_)->Set(BalanceKey(addr, denom), BigEndian(amount));
}

// ---- fee allowances ------------------------------------------------------------------

void FakeFeegrantKeeper::Grant(const AccAddress& granter, const AccAddress& grantee, sdk::Coins limit) {
  // Assignment replaces an earlier limit for the same pair; limits do not add up. The granter
  // comes first in the key.
  grants_[{granter.Bytes(), grantee.Bytes()}] = std::move(limit);
}

// Allowances live in this object and not in the context's store, so dropping a context does not
// give a spent allowance back. With a limit of 100stake, a fee of 40 leaves 60, a further fee of
// 70 is refused and leaves the 60 untouched, and a fee of 60 then removes the grant, after which
// the pair is reported as not found. The messages are ignored.
errors::Error FakeFeegrantKeeper::UseGrantedFees(const Context& ctx, const AccAddress& granter,
                                                 const AccAddress& grantee, const sdk::Coins& fee,
                                                 const std::vector<MsgPtr>&) const {
  auto it = grants_.find({granter.Bytes(), grantee.Bytes()});
  if (it == grants_.end()) return errors::Wrap(sdk::ErrNotFound, "fee-grant not found");
  auto [left, negative] = it->second.SafeSub(fee);
  if (negative) return errors::Wrap(sdk::ErrInsufficientFunds, "fee limit exceeded");
  if (left.IsZero()) {
    grants_.erase(it);
  } else {
    it->second = std::move(left);
  }
  ctx.EventManager()->EmitEvent(
      sdk::NewEvent("use_feegrant", {{"granter", granter.String()}, {"grantee", grantee.String()}}));
  return {};
}

// ---- environment --------------------------------------------------------------------------

std::shared_ptr<keeper::AccountKeeper> NewKeeper(sdk::StoreKeyRef key, bool unordered) {
  // The auth interfaces are registered on top of the testing ones before the codec is made, since
  // the keeper's codec resolves account types through this registry.
  auto reg = sdk::tx::testing::NewRegistry();
  types::RegisterInterfaces(*reg);
  return std::make_shared<keeper::AccountKeeper>(
      codec::ProtoCodec(reg), runtime::services::NewKVStoreService(std::move(key)), types::ProtoBaseAccount,
      keeper::PermissionMap{{"fee_collector", {}}}, std::make_shared<tx::Bech32AddressCodec>("halvoro"), "halvoro",
      "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu",
      std::vector<keeper::InitOption>{keeper::WithUnorderedTransactions(unordered)});
}

Env::Env(EnvOptions o) {
  Registry = sdk::tx::testing::NewRegistry();
  types::RegisterInterfaces(*Registry);
  TxConfig = Must(tx::NewTxConfigWithOptions(codec::ProtoCodec(Registry), {}));
  // The multistore must exist before the SetParams call below, because Ctx() builds its context on
  // root_.
  root_ = store::cachemulti::NewStore(store::cachemulti::StoreMap{
      {AccKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {BankKey, store::dbadapter::NewStore(store::db::NewMemDB())}});
  Keeper = NewKeeper(AccKey, o.Unordered);
  AK = NewAccountKeeperView(Keeper);
  Bank = std::make_shared<StubBank>(AK, BankKey);
  if (errors::Error err = Keeper->SetParams(Ctx(), o.AuthParams)) throw errors::Panic(err);
}

Context Env::Ctx(int64_t height, bool check) const {
  olvenar::types::Header h;
  h.set_height(height);
  h.set_chain_id(kChainID);
  h.mutable_time()->set_seconds(1700000000 + height);
  return sdk::NewContext(root_, h, check, core::NewNopLogger()).WithChainID(kChainID);
}

// The bytes are encoded at the time of the call, so a transaction signed or changed afterwards
// needs a new context.
Context Env::TxCtx(const Tx& tx, int64_t height, bool check) const {
  return Ctx(height, check).WithTxBytes(Encode(tx)).WithEventManager(std::make_shared<sdk::EventManager>());
}

AccountPtr Env::AddAccount(const TestKey& key, uint64_t balance, bool with_key) const {
  const Context ctx = Ctx();
  AccountPtr acc = Keeper->NewAccountWithAddress(ctx, key.Address);
  if (with_key) {
    // The key has to be set before SetAccount, which stores the account as it is at that point.
    if (errors::Error err = acc->SetPubKey(key.Pub)) throw errors::Panic(err);
  }
  Keeper->SetAccount(ctx, acc);
  Bank->SetBalance(ctx, key.Address, balance);
  return Keeper->GetAccount(ctx, key.Address);
}

std::shared_ptr<Tx> Env::NewTx(TxPlan plan) const { return BuildTx(*TxConfig, std::move(plan)); }

std::shared_ptr<Tx> BuildTx(const tx::TxConfig& config, TxPlan plan) {
  std::unique_ptr<tx::Wrapper> b = config.NewTxBuilder();
  // The default message needs a sender, so a plan with neither messages nor signers keeps its
  // empty message list.
  if (plan.Msgs.empty() && !plan.Signers.empty()) {
    const std::string& from = plan.Signers.front().Key.Text;
    plan.Msgs.push_back(sdk::tx::testing::Send(from.c_str(), from.c_str(), "1"));
  }
  if (errors::Error err = b->SetMsgs(plan.Msgs)) throw errors::Panic(err);
  b->SetGasLimit(plan.Gas);
  b->SetFeeAmount(plan.Fee);
  b->SetMemo(plan.Memo);
  b->SetTimeoutHeight(plan.TimeoutHeight);
  if (plan.Timeout) b->SetTimeoutTimestamp(plan.Timeout->UnixSeconds(), plan.Timeout->Nanosecond());
  b->SetUnordered(plan.Unordered);
  if (!plan.Granter.empty()) b->SetFeeGranter(plan.Granter);
  if (!plan.Payer.empty()) b->SetFeePayer(plan.Payer);
  auto out = std::shared_ptr<Tx>(std::move(b));
  // Signing comes last because the sign bytes cover the messages, fee, memo and timeouts set
  // above; a change after this would invalidate the signatures.
  SignTx(config, *out, plan.Signers);
  return out;
}

core::Bytes Env::Encode(const Tx& t) const { return Must(TxConfig->GetTxEncoder()(t)); }

// Works in two passes: the first installs signer infos with empty signatures, the second computes
// the real ones over that transaction. The transaction is not altered during the loop, so the
// order of signing does not affect what each signer signs. An empty list leaves it untouched.
void SignTx(const tx::TxConfig& config, Tx& t, const std::vector<SignerPlan>& signers) {
  if (signers.empty()) return;
  // The signer infos first: they are part of the signed bytes.
  std::vector<tsig::SignatureV2> sigs;
  for (const SignerPlan& s : signers) {
    // A null key here omits the public key from the signer info; the signer data below still
    // receives it.
    sigs.push_back({s.CarryKey ? s.Key.Pub : nullptr, std::make_shared<tsig::SingleSignatureData>(s.Mode, ""),
                    s.Sequence});
  }
  if (errors::Error err = t.SetSignatures(sigs)) throw errors::Panic(err);
  for (size_t i = 0; i < signers.size(); ++i) {
    const SignerPlan& s = signers[i];
    // A skipped signer keeps the empty signature from the first pass, so positions in sigs still
    // match those in signers.
    if (!s.Sign || !s.Key.Priv) continue;
    // Chain id, account number and sequence come from the plan and are not checked against state,
    // which lets a test sign with deliberately wrong values.
    signing::SignerData data{s.Key.Text, s.ChainID, s.AccountNumber, s.Sequence, s.Key.Pub};
    core::Bytes bytes = Must(signing::GetSignBytesAdapter(*core::Background(), config.SignModeHandler(), s.Mode, data,
                                                          &t, "tx"));
    sigs[i].Data = std::make_shared<tsig::SingleSignatureData>(s.Mode, Must(s.Key.Priv->Sign(bytes)));
  }
  if (errors::Error err = t.SetSignatures(sigs)) throw errors::Panic(err);
}

// Sixteen fixed bytes plus the low four bytes of the index make a 20-byte address, distinct for
// each index. Index 258 ends in 00 00 01 02.
AccAddress FillerAddress(int i) {
  core::Bytes b(16, '\x42');
  b += BigEndian(static_cast<uint64_t>(i)).substr(4);
  return AccAddress(b);
}

// ---- the application fixture ------------------------------------------------------------

AnteApp::AnteApp(AppOptions o) : options_(std::move(o)) {
  auto reg = sdk::tx::testing::NewRegistry();
  types::RegisterInterfaces(*reg);
  // Signs and verifies; the fixture's own configuration decodes.
  TxConfig = Must(tx::NewTxConfigWithOptions(codec::ProtoCodec(reg), {}));
  Keeper = NewKeeper(AccKey, options_.Unordered);
  AK = NewAccountKeeperView(Keeper);
  // The bank store's key belongs to the fixture, which is created further down, so the stub starts
  // without one.
  Bank = std::make_shared<StubBank>(AK, nullptr);
  baseapp::testutil::FixtureOptions fo;
  if (!options_.MinGasPrices.empty()) fo.WithOption(baseapp::SetMinGasPrices(options_.MinGasPrices));
  // The callbacks capture this, so the AnteApp must stay at the same address for as long as its
  // application is in use.
  fo.WithConfigure([this](baseapp::BaseApp& app) {
    app.MountStores({AccKey});
    app.SetInitChainer([this](sdk::Context ctx, const olvenar::aci::RequestInitChain&)
                           -> errors::Result<olvenar::aci::ResponseInitChain> {
      if (errors::Error err = Keeper->SetParams(ctx, types::DefaultParams())) return errors::Fail(err);
      // Read when InitChain runs, not when the callback is installed, so it sees the keys that
      // Genesis has stored by then.
      for (const TestKey& k : genesis_) {
        Keeper->SetAccount(ctx, Keeper->NewAccountWithAddress(ctx, k.Address));
        Bank->SetBalance(ctx, k.Address, genesisBalance_);
      }
      for (int i = 0; i < options_.Filler; ++i) {
        Keeper->SetAccount(ctx, Keeper->NewAccountWithAddress(ctx, FillerAddress(i)));
        Bank->SetBalance(ctx, FillerAddress(i), genesisBalance_);
      }
      return olvenar::aci::ResponseInitChain();
    });
    HandlerOptions h;
    h.AccountKeeper = AK;
    h.BankKeeper = Bank;
    h.FeegrantKeeper = Feegrant;
    // This aliasing pointer refers to the handler map inside TxConfig but shares ownership of
    // TxConfig itself, so the map lives as long as the ante handler needs it.
    h.SignModeHandler = std::shared_ptr<const x::tx::signing::HandlerMap>(TxConfig, &TxConfig->SignModeHandler());
    h.SigVerifyOptions = options_.SigVerify;
    auto ante = NewAnteHandler(std::move(h));
    if (!ante) throw errors::Panic(ante.error());
    app.SetAnteHandler(std::move(*ante));
  });
  fx_ = std::make_unique<baseapp::testutil::Fixture>(std::move(fo));
  // The ante handler's options hold this same stub, so the key set here reaches it as well. It
  // must be in place before InitChain writes balances.
  Bank->SetKey(fx_->BankKey);
}

void AnteApp::Genesis(const std::vector<TestKey>& keys, uint64_t balance) {
  // Both fields must be set before InitChain, whose callback reads them.
  genesis_ = keys;
  genesisBalance_ = balance;
  olvenar::aci::RequestInitChain req = fx_->InitChainRequest(1);
  req.mutable_consensus_params()->mutable_block()->set_max_gas(options_.MaxGas);
  if (auto r = App().InitChain(req); !r) throw errors::Panic(r.error());
  // Genesis state becomes visible to Committed() with the commit that follows this block, which is
  // why setup does not stop at InitChain.
  if (auto r = App().FinalizeBlock(baseapp::testutil::Fixture::Block(1, {})); !r) throw errors::Panic(r.error());
  if (auto r = App().Commit(); !r) throw errors::Panic(r.error());
}

Context AnteApp::Committed() const {
  olvenar::types::Header h;
  h.set_chain_id(baseapp::testutil::kChainID);
  return fx_->App().NewUncachedContext(false, h);
}

// Takes number and sequence from committed state, with zeros for an account that does not exist.
// Two transactions prepared before the next commit therefore get the same sequence, say 3 and 3;
// the second needs its Sequence raised by hand to follow the first in one block.
SignerPlan AnteApp::SignerOf(const TestKey& key) const {
  AccountPtr acc = Account(key.Address);
  SignerPlan s = Signer(key, acc ? acc->GetAccountNumber() : 0, acc ? acc->GetSequence() : 0);
  s.ChainID = baseapp::testutil::kChainID;
  return s;
}

core::Bytes AnteApp::Encode(const TxPlan& plan) const {
  return Must(TxConfig->GetTxEncoder()(*BuildTx(*TxConfig, plan)));
}

// The plan's messages are replaced by the one send, while its gas, fee and other settings are
// kept. Signers already in the plan take precedence over the default one, so a test can supply an
// altered signer.
core::Bytes AnteApp::Send(const TestKey& from, const std::string& to, uint64_t amount, TxPlan plan) const {
  plan.Msgs = {baseapp::testutil::Fixture::Send(from.Text, to, amount)};
  if (plan.Signers.empty()) plan.Signers.push_back(SignerOf(from));
  return Encode(plan);
}

}  // namespace framework::x::auth::ante::testutil
