// The slashing keeper over one in-memory multistore holding the account,
// bank, staking and slashing stores, with the real staking keeper behind
// the slashing view of it.
#ifndef FRAMEWORK_X_SLASHING_KEEPER_TESTUTIL_TEST_H_
#define FRAMEWORK_X_SLASHING_KEEPER_TESTUTIL_TEST_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/x/slashing/keeper/keeper.h"
#include "framework/x/slashing/types/keys.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::slashing::keeper::testutil {

namespace sk = ::framework::x::staking::keeper;
namespace st = ::framework::x::staking::types;
using sk::testutil::Addr;
using sk::testutil::PanicText;

// Stands between slashing and the real staking keeper and passes calls straight through, so tests
// see real staking behaviour. Only SlashWithInfractionReason adds something: it logs its arguments
// and can be made to fail. The interface methods are const, which is why the log is mutable.
class Staking final : public slt::StakingKeeper {
 public:
  explicit Staking(std::shared_ptr<const sk::Keeper> k) : k_(std::move(k)) {}
  const x::tx::signing::AddressCodec& ConsensusAddressCodec() const override { return k_->ConsensusAddressCodec(); }
  errors::Result<slt::DelegationIPtr> Delegation(const Context& ctx, BytesView del, BytesView val) const override {
    return k_->Delegation(ctx, del, val);
  }
  errors::Result<std::vector<st::Validator>> GetAllValidators(const Context& ctx) const override {
    return k_->GetAllValidators(ctx);
  }
  errors::Result<bool> IsValidatorJailed(const Context& ctx, BytesView cons) const override {
    return k_->IsValidatorJailed(ctx, cons);
  }
  errors::Error IterateValidators(const Context& ctx,
                                  const std::function<bool(int64_t, const st::ValidatorI&)>& cb) const override {
    return k_->IterateValidators(ctx, cb);
  }
  errors::Error Jail(const Context& ctx, BytesView cons) const override { return k_->Jail(ctx, cons); }
  errors::Result<uint32_t> MaxValidators(const Context& ctx) const override { return k_->MaxValidators(ctx); }
  // The plain slash is neither logged nor affected by failSlash. The slashing keeper's own Slash
  // does not come this way, as it calls SlashWithInfractionReason.
  errors::Result<math::Int> Slash(const Context& ctx, BytesView cons, int64_t height, int64_t power,
                                  const LegacyDec& fraction) const override {
    return k_->Slash(ctx, cons, height, power, fraction);
  }
  errors::Result<math::Int> SlashWithInfractionReason(const Context& ctx, BytesView cons, int64_t height,
                                                      int64_t power, const LegacyDec& fraction,
                                                      slt::Infraction infraction) const override {
    // Logged before the failure check, so a refused slash appears in the list too.
    slashes.push_back({height, power, fraction.String(), infraction});
    if (failSlash) return errors::Fail(failSlash);
    return k_->SlashWithInfractionReason(ctx, cons, height, power, fraction, infraction);
  }
  errors::Error Unjail(const Context& ctx, BytesView cons) const override { return k_->Unjail(ctx, cons); }
  std::pair<slt::ValidatorIPtr, errors::Error> Validator(const Context& ctx, BytesView val) const override {
    return k_->Validator(ctx, val);
  }
  const x::tx::signing::AddressCodec& ValidatorAddressCodec() const override { return k_->ValidatorAddressCodec(); }
  std::pair<slt::ValidatorIPtr, errors::Error> ValidatorByConsAddr(const Context& ctx, BytesView cons) const override {
    return k_->ValidatorByConsAddr(ctx, cons);
  }

  // The fraction is kept as text, so an expected value can be compared as a string.
  struct SlashCall {
    int64_t height, power;
    std::string fraction;
    slt::Infraction infraction;
  };
  // What slashing asked staking for, in order.
  mutable std::vector<SlashCall> slashes;
  // When set, every slash fails with it before staking is asked.
  errors::Error failSlash;

 private:
  std::shared_ptr<const sk::Keeper> k_;
};

// A complete set of keepers for one test. Members are initialized in the order they are declared,
// and most use earlier ones: keys before the multistore, the multistore before the context, codecs
// before the keepers, staking before its view. Moving a declaration can make another member read
// something not yet built.
struct Fixture {
  // Each key is used twice: to mount a store here and to open it in a keeper's store service. Both
  // uses must share the same key object.
  store::types::StoreKeyRef accKey = store::types::NewKVStoreKey("acc");
  std::shared_ptr<store::types::KVStoreKey> bankKey = store::types::NewKVStoreKey("bank");
  std::shared_ptr<store::types::KVStoreKey> stakingKey = store::types::NewKVStoreKey("staking");
  std::shared_ptr<store::types::KVStoreKey> slashingKey = store::types::NewKVStoreKey("slashing");
  // Each fixture gets fresh in-memory databases, so tests share no state.
  std::shared_ptr<store::cachemulti::Store> root = store::cachemulti::NewStore(store::cachemulti::StoreMap{
      {accKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {bankKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {stakingKey, store::dbadapter::NewStore(store::db::NewMemDB())},
      {slashingKey, store::dbadapter::NewStore(store::db::NewMemDB())}});
  // The context works on a cached branch of the multistore, and nothing in the fixture writes that
  // branch back to root. Tests count on the starting block time of 1000 s and height of 10.
  Context ctx = framework::types::NewContext(root->CacheMultiStore(), olvenar::types::Header(), false,
                                             core::NewNopLogger())
                    .WithBlockTime(core::Time::Unix(1000, 0))
                    .WithBlockHeight(10);
  std::shared_ptr<codec::types::InterfaceRegistry> registry = auth::testing::NewAuthRegistry();
  codec::ProtoCodec cdc{registry};
  // The three codecs differ only in their prefix. The same address bytes therefore have three text
  // forms, and tests pass the form of one kind where another is expected to provoke an address
  // error.
  std::shared_ptr<const x::tx::signing::AddressCodec> accCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro");
  std::shared_ptr<const x::tx::signing::AddressCodec> valCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovaloper");
  std::shared_ptr<const x::tx::signing::AddressCodec> consCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovalcons");
  std::shared_ptr<const auth::keeper::AccountKeeper> auth = std::make_shared<auth::keeper::AccountKeeper>(
      cdc, runtime::services::NewKVStoreService(accKey), auth::types::ProtoBaseAccount, sk::testutil::Fixture::Perms(),
      accCodec, "halvoro", sk::testutil::kAuthority);
  // Bank and staking both reach accounts through this one adapter, so they see the same accounts.
  std::shared_ptr<bank::accounts::AuthAccountKeeper> bankAccounts = bank::accounts::NewAuthAccountKeeper(auth);
  std::shared_ptr<sk::testutil::Bank> bank = std::make_shared<sk::testutil::Bank>(bank::keeper::NewBaseKeeper(
      codec::ProtoCodec(), runtime::services::NewKVStoreService(bankKey), bankAccounts,
      std::make_shared<bank::keeper::BlockedAddrs>(), sk::testutil::kAuthority, core::NewNopLogger()));
  std::shared_ptr<sk::Keeper> staking = std::make_shared<sk::Keeper>(
      cdc, runtime::services::NewKVStoreService(stakingKey), std::make_shared<sk::testutil::Accounts>(bankAccounts),
      bank, sk::testutil::kAuthority, valCodec, consCodec);
  // Tests prepare state through `staking` directly. Only what the slashing keeper asks for passes
  // through this view and gets logged.
  std::shared_ptr<Staking> stakingView = std::make_shared<Staking>(staking);
  // The keeper shares the view with the fixture, so setting failSlash later in a test takes effect
  // on its next slash.
  Keeper keeper{cdc, runtime::services::NewKVStoreService(slashingKey), stakingView, sk::testutil::kAuthority};

  Fixture() {
    // Runs once all members exist. A constructor cannot return an error, so a failed setup throws
    // and ends the test at once.
    if (auto err = staking->SetParams(ctx, sk::DefaultParams())) throw errors::Panic(err);
    if (auto err = keeper.SetParams(ctx, slt::DefaultParams())) throw errors::Panic(err);
  }

  // Opens the store through the context, so it sees what the keeper has written. Tests also use it
  // to plant broken records that the keeper would not write.
  std::shared_ptr<store::types::KVStore> Slashing() const { return ctx.MultiStore()->GetKVStore(slashingKey); }
  // Every (key, value) of the slashing store under `prefix`, in order.
  std::vector<std::pair<Bytes, Bytes>> Entries(BytesView prefix = "") const {
    std::vector<std::pair<Bytes, Bytes>> out;
    auto s = Slashing();
    // Walks the whole store and filters by key. The default empty prefix matches everything, so
    // two results can be compared to prove that nothing at all has changed.
    for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
      if (it->Key().starts_with(prefix)) out.emplace_back(Bytes(it->Key()), Bytes(*it->Value()));
    }
    return out;
  }
  // A bonded validator of operator Addr(c) with `power` units of tokens, its
  // tokens in the bonded pool; returns its consensus address.
  // The consensus key is built from `key` (default: `c`).
  Bytes BondedVal(char c, int64_t power, char key = 0) {
    // The public key is 32 copies of one character, so the consensus address is the same on every
    // run. A separate `key` changes that address while the operator stays the same.
    auto v = st::NewValidator(valCodec->BytesToString(Addr(c)).value(),
                              crypto::keys::NewPubKey(crypto::keys::kEd25519, Bytes(32, key ? key : c)),
                              st::NewDescription(std::string("v") + c, "", "", "", ""))
                 .value();
    // Shares equal tokens, which fixes the rate at one token per share: a power of 10 gives 10 * M
    // of each.
    v.Tokens = math::NewInt(power * sk::testutil::M);
    v.DelegatorShares = math::LegacyNewDec(power * sk::testutil::M);
    v.Status = st::Bonded;
    // The validator is stored along with its entries by consensus address and by power, so staking
    // can find it by each route. All three writes run before the first error is looked at.
    for (auto err : {staking->SetValidator(ctx, v), staking->SetValidatorByConsAddr(ctx, v),
                     staking->SetValidatorByPowerIndex(ctx, v)}) {
      if (err) throw errors::Panic(err);
    }
    const framework::types::Coins coins{framework::types::NewInt64Coin("stake", power * sk::testutil::M)};
    // A bonded validator's tokens must be matched by real coins in the pool, since a slash burns
    // them from there.
    if (auto err = bank->Base().MintCoins(ctx, "mint", coins)) throw errors::Panic(err);
    if (auto err = bank->Base().SendCoinsFromModuleToModule(ctx, "mint", "bonded_tokens_pool", coins)) {
      throw errors::Panic(err);
    }
    // No signing record exists at this point. A test that needs one calls Bonded with this
    // address.
    return v.GetConsAddr().value();
  }
  // value() throws if there is no such validator, so a wrong letter fails the test right away.
  st::Validator Val(char c) const { return staking->GetValidator(ctx, Addr(c)).value(); }
  // A fresh record as bonding writes it.
  void Bonded(BytesView cons, int64_t start) {
    ValidatorSigningInfo i;
    i.set_address(ConsText(cons));
    i.set_start_height(start);
    // Marks the field as present with the epoch as its value, which means no jail term is running.
    i.mutable_jailed_until();
    if (auto err = keeper.SetValidatorSigningInfo(ctx, cons, i)) throw errors::Panic(err);
  }
  // Throws when the record is missing or broken; tests of those cases call the keeper directly.
  ValidatorSigningInfo Info(BytesView cons) const { return keeper.GetValidatorSigningInfo(ctx, cons).value(); }
  // One vote at height h.
  errors::Error Vote(BytesView cons, int64_t h, int32_t flag, int64_t power = 100) {
    // The new height stays in the fixture's context after the call, so whatever runs next sees
    // height h. Block time does not move with it.
    ctx = ctx.WithBlockHeight(h);
    return keeper.HandleValidatorSignature(ctx, cons, power, flag);
  }
  std::string ConsText(BytesView a) const { return consCodec->BytesToString(a).value(); }
};

}  // namespace framework::x::slashing::keeper::testutil

#endif  // FRAMEWORK_X_SLASHING_KEEPER_TESTUTIL_TEST_H_
