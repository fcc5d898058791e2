// The keeper's construction checks, the hooks installation, its logger,
// and the agreement of every primary record with its index entries after a
// seeded random run of store operations.
#include "framework/x/staking/keeper/keeper.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;
using testutil::PanicText;

// Module addresses for the listed names only.
class SomePools final : public AccountKeeper {
 public:
  // Every query goes to `real`; the name filter touches the module address lookup and nothing
  // else, so the rest of the keeper's construction sees the fixture's accounts.
  SomePools(std::set<std::string, std::less<>> names, std::shared_ptr<const AccountKeeper> real)
      : names_(std::move(names)), real_(std::move(real)) {}
  const x::tx::signing::AddressCodec& AddressCodec() const override { return real_->AddressCodec(); }
  bank::types::AccountPtr GetAccount(const Context& c, const AccAddress& a) const override { return real_->GetAccount(c, a); }
  bank::types::ModuleAccountPtr GetModuleAccount(const Context& c, std::string_view n) const override {
    return real_->GetModuleAccount(c, n);
  }
  std::optional<AccAddress> GetModuleAddress(std::string_view n) const override {
    // A name outside the set reads as a module without an address. The Keeper constructor reports
    // that as an unset module account, so a smaller set stops it at an earlier pool.
    if (!names_.contains(n)) return std::nullopt;
    return real_->GetModuleAddress(n);
  }
  void IterateAccounts(const Context& c, const std::function<bool(const bank::types::AccountPtr&)>& cb) const override {
    real_->IterateAccounts(c, cb);
  }
  void SetModuleAccount(const Context& c, const bank::types::ModuleAccountPtr& a) const override {
    real_->SetModuleAccount(c, a);
  }

 private:
  std::set<std::string, std::less<>> names_;
  std::shared_ptr<const AccountKeeper> real_;
};

// Most cases carry several faults at once, and the expected text tells which check fires first.
// With no pools, an empty authority and null codecs, the bonded pool is the one reported; each
// later case mends one more argument.
TEST(StakingKeeper, NewKeeperChecksInOrder) {
  Fixture f;
  // Builds a throwaway keeper from the given parts and returns its panic text. `pools` comes in by
  // value, so the move below leaves `all` intact for the following cases.
  auto build = [&](std::set<std::string, std::less<>> pools, std::string authority,
                   std::shared_ptr<const AddressCodec> val, std::shared_ptr<const AddressCodec> cons) {
    return PanicText([&] {
      Keeper k(f.cdc, runtime::services::NewKVStoreService(f.stakingKey),
               std::make_shared<SomePools>(std::move(pools), f.accounts), f.bank, authority, val, cons);
    });
  };
  const std::set<std::string, std::less<>> all = {"bonded_tokens_pool", "not_bonded_tokens_pool",
                                                  "key_rotation_fee_pool"};
  EXPECT_EQ(build({}, "", nullptr, nullptr), "bonded_tokens_pool module account has not been set");
  EXPECT_EQ(build({"bonded_tokens_pool"}, "", nullptr, nullptr),
            "not_bonded_tokens_pool module account has not been set");
  EXPECT_EQ(build({"bonded_tokens_pool", "not_bonded_tokens_pool"}, "", nullptr, nullptr),
            "key_rotation_fee_pool module account has not been set");
  // Both codecs are still null here, so getting the authority text shows that the authority is
  // checked ahead of them.
  EXPECT_EQ(build(all, "halvorovaloper1xyz", nullptr, nullptr), "authority is not a valid acc address");
  EXPECT_EQ(build(all, testutil::kAuthority, nullptr, f.consCodec), "validator and/or consensus address codec are nil");
  EXPECT_EQ(build(all, testutil::kAuthority, f.valCodec, nullptr), "validator and/or consensus address codec are nil");
  // The control case: with every argument in order the same builder runs through, so the texts
  // above come from the swapped arguments and not from the fixture.
  EXPECT_EQ(build(all, testutil::kAuthority, f.valCodec, f.consCodec), "no panic");
  EXPECT_EQ(f.keeper->GetAuthority(), testutil::kAuthority);
}

// An errors::Error converts to true when it holds a failure, so EXPECT_FALSE on a hook call means
// that the event succeeded.
TEST(StakingKeeper, HooksInstalledOnceAndEmptyBefore) {
  Fixture f;
  // Before installation every event succeeds.
  EXPECT_FALSE(f.keeper->Hooks().AfterUnbondingInitiated(f.ctx, 1));
  EXPECT_FALSE(f.keeper->Hooks().BeforeDelegationRemoved(f.ctx, "d", "v"));
  auto rec = std::make_shared<testutil::RecHooks>();
  f.keeper->SetHooks(rec);
  EXPECT_FALSE(f.keeper->Hooks().AfterUnbondingInitiated(f.ctx, 7));
  // The whole event list is compared, so the event must arrive exactly once and the two calls made
  // before installation must not show up.
  EXPECT_EQ(rec->events, std::vector<std::string>{"AfterUnbondingInitiated(7)"});
  // The second set of hooks is a different object and is refused all the same: what counts is that
  // hooks are already installed.
  EXPECT_EQ(PanicText([&] { f.keeper->SetHooks(std::make_shared<testutil::RecHooks>()); }),
            "cannot set validator hooks twice");
}

TEST(StakingKeeper, LoggerNamesTheModule) {
  Fixture f;
  f.keeper->Logger(f.ctx)->Info("hello");
  // An ASSERT, because the next line indexes the first entry and must not run on an empty list.
  ASSERT_EQ(f.logger->Lines().size(), 1u);
  EXPECT_EQ(f.logger->Lines()[0].fields.at("module"), "x/staking");
}

// Splits a key into its length-prefixed parts after the prefix byte; the
// last part of a 0x71 key has no length byte.
std::vector<Bytes> Parts(BytesView key, size_t lp_parts) {
  // With two parts, the key [prefix, 2, 'a', 'b', 1, 'x'] gives "ab" from i = 1, moves i to 4,
  // gives "x" and ends at i = 6, the key's size, so no tail is added.
  std::vector<Bytes> out;
  size_t i = 1;
  for (size_t n = 0; n < lp_parts; ++n) {
    // Through unsigned char, since a plain char may be signed and a length above 127 would then
    // turn into a huge size_t.
    const size_t len = static_cast<unsigned char>(key[i]);
    out.emplace_back(key.substr(i + 1, len));
    i += 1 + len;
  }
  if (i < key.size()) out.emplace_back(key.substr(i));
  return out;
}

// Every primary record has its index entries and every index entry its
// record.
void ExpectIndexesAgree(const Fixture& f, int step) {
  // The expected index keys are derived from the primary keys alone and compared as whole sets
  // with what the store holds. Equality therefore catches both a missing index entry and one left
  // behind after its record was removed.
  std::set<Bytes> want71, want33, want35, want36;
  for (const auto& k : f.Keys(st::DelegationKey)) {
    auto p = Parts(k, 2);
    // The index turns the pair around: the validator goes into the prefix and the delegator
    // follows as bare bytes, without a length byte.
    want71.insert(st::GetDelegationsByValPrefixKey(p[1]) + p[0]);
  }
  for (const auto& k : f.Keys(st::UnbondingDelegationKey)) {
    auto p = Parts(k, 2);
    want33.insert(st::GetUBDByValIndexKey(p[0], p[1]));
  }
  for (const auto& k : f.Keys(st::RedelegationKey)) {
    auto p = Parts(k, 3);
    want35.insert(st::GetREDByValSrcIndexKey(p[0], p[1], p[2]));
    want36.insert(st::GetREDByValDstIndexKey(p[0], p[1], p[2]));
  }
  auto have = [&](BytesView prefix) {
    auto keys = f.Keys(prefix);
    return std::set<Bytes>(keys.begin(), keys.end());
  };
  EXPECT_EQ(have(st::DelegationByValIndexKey), want71) << "step " << step;
  EXPECT_EQ(have(st::UnbondingDelegationByValIndexKey), want33) << "step " << step;
  EXPECT_EQ(have(st::RedelegationByValSrcIndexKey), want35) << "step " << step;
  EXPECT_EQ(have(st::RedelegationByValDstIndexKey), want36) << "step " << step;
}

// The seed is fixed and std::mt19937 yields the same sequence everywhere, so a failing step number
// can be reproduced. Three delegators and three validators give just 9 pairs, so 200 steps
// overwrite and remove existing records as well as adding new ones.
TEST(StakingKeeper, RandomStoreRunKeepsIndexesInStep) {
  Fixture f;
  std::mt19937 rng(108);
  // Addresses of two lengths, so that length bytes matter in the keys.
  const std::vector<Bytes> dels = {Addr('a'), Addr('b'), Addr('c', 32)};
  const std::vector<Bytes> vals = {Addr('x'), Addr('y'), Addr('z', 32)};
  auto pick = [&](const std::vector<Bytes>& v) { return v[rng() % v.size()]; };
  const core::Time t = core::Time::Unix(5000, 0);
  for (int step = 0; step < 200; ++step) {
    // All three addresses are drawn even when the chosen operation ignores `w`. Each step thus
    // takes four draws, and the operation picked in one step does not shift those of later steps.
    // `w` may equal `v`.
    const Bytes d = pick(dels), v = pick(vals), w = pick(vals);
    const std::string dt = f.AccText(d), vt = f.ValText(v), wt = f.ValText(w);
    errors::Error err;
    // Each of the three record kinds has one storing and one removing operation, all equally
    // likely.
    switch (rng() % 6) {
      case 0:
        err = f.keeper->SetDelegation(f.ctx, st::NewDelegation(dt, vt, math::LegacyNewDec(1 + step)));
        break;
      case 1:
        // The pair may not be stored at this point; the removal must still report success, as the
        // check after the switch applies to every operation.
        err = f.keeper->RemoveDelegation(f.ctx, st::NewDelegation(dt, vt, math::LegacyZeroDec()));
        break;
      case 2:
        err = f.keeper->SetUnbondingDelegation(
            f.ctx, st::NewUnbondingDelegation(d, v, step, t, math::NewInt(5), step + 1, *f.valCodec, *f.accCodec));
        break;
      case 3: {
        // Only the addresses are filled in, so the removal has to work from them alone.
        st::UnbondingDelegation u;
        u.DelegatorAddress = dt;
        u.ValidatorAddress = vt;
        err = f.keeper->RemoveUnbondingDelegation(f.ctx, u);
        break;
      }
      case 4:
        err = f.keeper->SetRedelegation(f.ctx, st::NewRedelegation(d, v, w, step, t, math::NewInt(3),
                                                                   math::LegacyNewDec(3), step + 1, *f.valCodec,
                                                                   *f.accCodec));
        break;
      default: {
        st::Redelegation r;
        r.DelegatorAddress = dt;
        r.ValidatorSrcAddress = vt;
        r.ValidatorDstAddress = wt;
        err = f.keeper->RemoveRedelegation(f.ctx, r);
        break;
      }
    }
    // Stops at the first failed operation, so the comparison does not run on a store whose last
    // step went wrong.
    ASSERT_FALSE(err) << "step " << step << ": " << err.Message();
    ExpectIndexesAgree(f, step);
  }
  // The run reached every kind of record.
  EXPECT_FALSE(f.Keys(st::DelegationKey).empty());
  // These look at the state after the last step and so depend on the seed and the order of draws.
  // Without them, a run that ended with no records of a kind could go unnoticed.
  EXPECT_FALSE(f.Keys(st::UnbondingDelegationKey).empty());
  EXPECT_FALSE(f.Keys(st::RedelegationKey).empty());
}

}  // namespace
}  // namespace framework::x::staking::keeper
