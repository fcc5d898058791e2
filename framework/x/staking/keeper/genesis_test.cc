// Staking genesis: import into an empty store against the pools, export in
// key order, and the byte-identical round trip through the JSON form.
#include <gtest/gtest.h>

#include "framework/crypto/keys/keys.h"
#include "framework/x/staking/keeper/ops_testutil_test.h"
#include "framework/x/staking/types/time_proto.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::M;
using testutil::OpsFixture;
using testutil::PanicText;
using Names = std::vector<std::string>;

st::PubKeyPtr Key(char c) { return crypto::keys::NewPubKey(crypto::keys::kEd25519, Bytes(32, c)); }

// A chain with delegations, an unbonding, a redelegation and a pending key
// rotation with its history, exported.
st::GenesisState BusyExport(OpsFixture& f) {
  f.Val('a', 0, st::Unbonded);
  f.Val('b', 0, st::Unbonded);
  f.Val('c', 0, st::Unbonded);
  f.FundAcc('d', 60 * M);
  f.FundAcc('e', 9 * M);
  for (auto [del, val, amt] : {std::tuple{'d', 'a', 30}, std::tuple{'d', 'b', 20}, std::tuple{'e', 'c', 9}}) {
    if (!f.keeper->Delegate(f.ctx, OpsFixture::Acc(del), math::NewInt(amt * M), st::Unbonded, f.Get(val), true)) {
      throw errors::Panic(std::string("delegate"));
    }
  }
  if (!f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx)) throw errors::Panic(std::string("set update"));
  if (!f.keeper->Undelegate(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(5 * M))) {
    throw errors::Panic(std::string("undelegate"));
  }
  if (!f.keeper->BeginRedelegation(f.ctx, f.Acc('d'), Addr('b'), Addr('c'), math::LegacyNewDec(4 * M))) {
    throw errors::Panic(std::string("redelegate"));
  }
  st::ConsensusKeyRotationHistory h;
  h.set_validator_address(f.ValText(Addr('a')));
  h.set_old_consensus_address(f.consCodec->BytesToString(f.Get('a').GetConsAddr().value()).value());
  st::TimeToProto(f.Plus(100), h.mutable_maturity_time());
  st::TimeToProto(f.Plus(200), h.mutable_evidence_expiry_time());
  h.set_evidence_expiry_height(40);
  st::PendingConsensusKeyRotation p;
  p.set_validator_address(f.ValText(Addr('a')));
  const auto any = codec::types::NewAnyWithValue(
      std::shared_ptr<const google::protobuf::Message>(Key('z'), Key('z')->AsMessage()));
  codec::ToProtoAny(*any, p.mutable_new_pubkey());
  p.set_apply_height(12);
  if (auto err = f.keeper->ImportConsKeyRotations(f.ctx, {h}, {p})) throw errors::Panic(err);
  return f.keeper->ExportGenesis(f.ctx);
}

// A fresh store whose pools the bank's genesis filled as in `from`.
struct GenFixture : OpsFixture {
  void PoolsAs(OpsFixture& from) {
    for (auto pool : {BondedPoolName, NotBondedPoolName}) {
      if (const int64_t n = from.Pool(pool); n > 0) Fund(pool, n);
    }
  }
  std::string Json(const st::GenesisState& gs) const { return cdc.MarshalJSON(&gs).value(); }
  st::GenesisState FromJson(const std::string& json) const {
    st::GenesisState gs;
    if (auto err = cdc.UnmarshalJSON(json, &gs)) throw errors::Panic(err);
    if (auto err = st::UnpackInterfaces(gs, *registry)) throw errors::Panic(err);
    return gs;
  }
};

TEST(StakingGenesis, ExportImportExportIsByteIdentical) {
  OpsFixture chain;
  const st::GenesisState exported = BusyExport(chain);
  ASSERT_TRUE(exported.exported());
  ASSERT_EQ(exported.unbonding_delegations_size(), 1);
  ASSERT_EQ(exported.redelegations_size(), 1);
  ASSERT_EQ(exported.delegations_size(), 4);
  ASSERT_EQ(exported.last_validator_powers_size(), 3);
  ASSERT_EQ(exported.pending_consensus_key_rotations_size(), 1);
  // Queued for 12, after the last block 10: announced at 11, applied at 13.
  EXPECT_EQ(exported.pending_consensus_key_rotations(0).apply_height(), 13);
  ASSERT_EQ(exported.consensus_key_rotation_history_size(), 1);

  GenFixture fresh;
  fresh.PoolsAs(chain);
  const std::string json = fresh.Json(exported);
  const auto updates = fresh.keeper->InitGenesis(fresh.ctx.WithBlockHeight(11), fresh.FromJson(json));
  // The recorded last powers, no hooks.
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_TRUE(fresh.rec->events.empty());
  const std::string again = fresh.Json(fresh.keeper->ExportGenesis(fresh.ctx));
  EXPECT_EQ(again, json);
  // Every index and queue rebuilt: the stores hold the same keys, bar the
  // unbonding-id counter and index, which genesis does not carry, and the
  // apply queue, whose height moved for the restarted chain.
  std::vector<Bytes> want;
  for (const auto& k : chain.Keys()) {
    const char p = k[0];
    if (p != st::UnbondingIDKey[0] && p != st::UnbondingIndexKey[0] && p != st::UnbondingTypeKey[0] &&
        p != st::ValidatorUpdatesKey[0] && p != st::ConsKeyRotationApplyQueueKey[0]) {
      want.push_back(k);
    }
  }
  std::vector<Bytes> got;
  for (const auto& k : fresh.Keys()) {
    if (k[0] != st::ValidatorUpdatesKey[0] && k[0] != st::ConsKeyRotationApplyQueueKey[0]) got.push_back(k);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(fresh.Keys(st::ConsKeyRotationApplyQueueKey),
            std::vector<Bytes>{st::GetConsKeyRotationApplyQueueKey(13, Addr('a'))});
}

TEST(StakingGenesis, PoolsMustHoldWhatTheRecordsSay) {
  OpsFixture chain;
  const st::GenesisState exported = BusyExport(chain);
  const int64_t bonded = chain.Pool(BondedPoolName), not_bonded = chain.Pool(NotBondedPoolName);
  ASSERT_EQ(bonded, 54 * M);      // a 25, b 16, c 9+4: the redelegated tokens count once
  ASSERT_EQ(not_bonded, 5 * M);   // the unbonding entry
  struct Row {
    std::string name;
    int64_t bonded, not_bonded;
    std::string other;  // a coin of another denomination in the bonded pool
    std::string panic;
  };
  for (const Row& r : std::vector<Row>{
           {"exact", bonded, not_bonded, "", "no panic"},
           {"bonded one token short", bonded - 1, not_bonded, "",
            "bonded pool balance is different from bonded coins: 53999999stake <-> 54000000stake"},
           {"bonded with another denomination", bonded, not_bonded, "uatom",
            "bonded pool balance is different from bonded coins: 54000000stake,1uatom <-> 54000000stake"},
           {"not bonded one token over", bonded, not_bonded + 1, "",
            "not bonded pool balance is different from not bonded coins: 5000001stake <-> 5000000stake"},
       }) {
    SCOPED_TRACE(r.name);
    GenFixture f;
    f.Fund(BondedPoolName, r.bonded);
    f.Fund(NotBondedPoolName, r.not_bonded);
    if (!r.other.empty()) {
      const Coins c{framework::types::NewInt64Coin(r.other, 1)};
      ASSERT_FALSE(f.bank->Base().MintCoins(f.ctx, "mint", c));
      ASSERT_FALSE(f.bank->Base().SendCoinsFromModuleToModule(f.ctx, "mint", BondedPoolName, c));
    }
    EXPECT_EQ(PanicText([&] { (void)f.keeper->InitGenesis(f.ctx, exported); }), r.panic);
  }
  // A pool account that cannot be had, in the order the checks ask.
  for (std::string_view pool : {BondedPoolName, NotBondedPoolName, KeyRotationFeePoolName}) {
    GenFixture f;
    f.Fund(BondedPoolName, bonded);
    f.Fund(NotBondedPoolName, not_bonded);
    f.accounts->missing.insert(std::string(pool));
    EXPECT_EQ(PanicText([&] { (void)f.keeper->InitGenesis(f.ctx, exported); }),
              fmt::format("{} module account has not been set", pool));
  }
  // Nothing bonded and empty pools: both coin sets are empty.
  GenFixture empty;
  st::GenesisState bare;
  *bare.mutable_params() = DefaultParams();
  EXPECT_TRUE(empty.keeper->InitGenesis(empty.ctx, bare).empty());
}

TEST(StakingGenesis, AFreshStateRunsTheHooksAtHeightZeroAndComputesTheSet) {
  OpsFixture chain;
  st::GenesisState gs = BusyExport(chain);
  gs.set_exported(false);
  GenFixture f;
  f.PoolsAs(chain);
  std::vector<int64_t> heights;
  f.rec->on_event = [&](const Context& c) { heights.push_back(c.BlockHeight()); };
  const auto updates = f.keeper->InitGenesis(f.ctx.WithBlockHeight(7), gs);
  const Names pair{"BeforeDelegationCreated", "AfterDelegationModified"};
  Names want(3, "AfterValidatorCreated");
  for (int i = 0; i < gs.delegations_size(); ++i) want.insert(want.end(), pair.begin(), pair.end());
  EXPECT_EQ(f.rec->Names(), want);
  EXPECT_EQ(heights, std::vector<int64_t>(want.size(), 0));
  // A full computation of the set, as the chain itself would make it at
  // the import's height 0, where the pending rotation is not yet announced.
  const auto computed = chain.keeper->ApplyAndReturnValidatorSetUpdates(chain.ctx.WithBlockHeight(0)).value();
  ASSERT_EQ(updates.size(), computed.size());
  for (size_t i = 0; i < updates.size(); ++i) {
    EXPECT_EQ(updates[i].SerializeAsString(), computed[i].SerializeAsString()) << i;
  }
}

TEST(StakingGenesis, ExportedStatesTakeTheRecordedSet) {
  OpsFixture chain;
  st::GenesisState gs = BusyExport(chain);
  // Powers the tokens would not give, in an order of their own.
  gs.mutable_last_validator_powers()->SwapElements(0, 2);
  gs.mutable_last_validator_powers(0)->set_power(77);
  GenFixture f;
  f.PoolsAs(chain);
  // The pending rotation of 'a' applies at 13: its new key from 13 on.
  for (auto [initial, key_of_a] : {std::pair{12, 'a'}, std::pair{13, 'z'}}) {
    SCOPED_TRACE(initial);
    GenFixture g;
    g.PoolsAs(chain);
    const auto updates = g.keeper->InitGenesis(g.ctx.WithBlockHeight(initial), gs);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0].power(), 77);
    EXPECT_EQ(updates[0].pub_key().ed25519(), Bytes(32, 'c'));
    EXPECT_EQ(updates[2].pub_key().ed25519(), Bytes(32, key_of_a));
    EXPECT_TRUE(g.rec->events.empty());
  }

  gs.mutable_last_validator_powers(1)->set_address(f.ValText(Addr('q')));
  EXPECT_EQ(PanicText([&] { (void)f.keeper->InitGenesis(f.ctx, gs); }),
            fmt::format("validator {} not found", f.ValText(Addr('q'))));
}

TEST(StakingGenesis, FatalRecords) {
  OpsFixture chain;
  const st::GenesisState base = BusyExport(chain);
  struct Row {
    std::string name;
    std::function<void(st::GenesisState&)> change;
    std::string panic_prefix;
  };
  for (const Row& r : std::vector<Row>{
           {"unspecified status", [](st::GenesisState& g) { g.mutable_validators(1)->set_status(st::Unspecified); },
            "invalid validator status"},
           {"delegator address", [](st::GenesisState& g) { g.mutable_delegations(0)->set_delegator_address("nope"); },
            "invalid delegator address: "},
       }) {
    SCOPED_TRACE(r.name);
    st::GenesisState gs = base;
    gs.set_exported(false);
    r.change(gs);
    GenFixture f;
    f.PoolsAs(chain);
    EXPECT_EQ(PanicText([&] { (void)f.keeper->InitGenesis(f.ctx, gs); }).rfind(r.panic_prefix, 0), 0u);
  }
  // The unspecified validator's own records and creation hook came first.
  st::GenesisState gs = base;
  gs.set_exported(false);
  gs.mutable_validators(0)->set_status(st::Unspecified);
  GenFixture f;
  (void)PanicText([&] { (void)f.keeper->InitGenesis(f.ctx, gs); });
  EXPECT_EQ(f.rec->Names(), Names{"AfterValidatorCreated"});
  EXPECT_TRUE(f.Has('a'));

  // A store without parameters exports empty ones, marked exported.
  GenFixture bare;
  bare.ctx.MultiStore()->GetKVStore(bare.stakingKey)->Delete(st::ParamsKey);
  const st::GenesisState out = bare.keeper->ExportGenesis(bare.ctx);
  EXPECT_TRUE(out.exported());
  EXPECT_EQ(out.params().bond_denom(), "");
  EXPECT_EQ(out.last_total_power(), "0");
}

}  // namespace
}  // namespace framework::x::staking::keeper
