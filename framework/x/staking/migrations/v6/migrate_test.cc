/*
 * Exercises the version 5 to 6 migration in two ways: a table of stored parameters goes through
 * the fixture's keeper and Migrator, and a fake ParamsKeeper injects read and write failures. The
 * table checks the error and the exact parameters left in the store. The fake counts writes, which
 * shows how far Migrate got before it stopped. Both start from Version5.
 */
#include "framework/x/staking/migrations/v6/migrate.h"

#include <gtest/gtest.h>

#include "framework/x/staking/keeper/migrations.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::migrations::v6 {
namespace {

namespace kt = ::framework::x::staking::keeper::testutil;
using types::Params;

// Parameters as a version 5 store kept them: no key rotation fee.
Params Version5(const std::string& bond = "stake") {
  Params p = keeper::DefaultParams();
  p.set_bond_denom(bond);
  p.set_max_validators(42);
  p.clear_key_rotation_fee();
  return p;
}

TEST(StakingMigrationV6, Cases) {
  struct Case {
    std::string name;
    std::optional<Params> stored;  // nothing stored when absent
    std::string error;             // part of the error, empty for success
    // Read for successful cases; failing ones are compared with the stored input instead.
    std::string fee_denom, fee_amount;  // the stored fee afterwards
  };
  Params other_denom = Version5();
  other_denom.mutable_key_rotation_fee()->set_denom("other");
  other_denom.mutable_key_rotation_fee()->set_amount("5");
  Params own = Version5();
  own.mutable_key_rotation_fee()->set_denom("stake");
  own.mutable_key_rotation_fee()->set_amount("7");
  Params denom_only = Version5();
  denom_only.mutable_key_rotation_fee()->set_denom("stake");
  Params amount_only = Version5();
  amount_only.mutable_key_rotation_fee()->set_amount("9");
  Params empty_fee = Version5();
  // Calling the mutable accessor is enough to mark the message present, so this case reaches the
  // second half of the absent test in Migrate.
  empty_fee.mutable_key_rotation_fee();  // present but with neither part
  // In the denomination only case the fee is "stake" with an empty amount. One part is set, so
  // Migrate does not fill in the default, and validation rejects the fee as it stands.
  const std::vector<Case> cases = {
      {"absent fee", Version5(), "", "stake", "1000000"},
      {"empty fee message", empty_fee, "", "stake", "1000000"},
      {"absent fee, other bond denomination", Version5("ustake"), "", "ustake", "1000000"},
      {"set fee kept", own, "", "stake", "7"},
      {"set fee of another denomination", other_denom, "key rotation fee", "other", "5"},
      {"denomination only kept", denom_only, "key rotation fee", "stake", ""},
      {"amount only kept", amount_only, "invalid denom", "", "9"},
      {"nothing stored", std::nullopt, "unbonding time", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store starts without parameters so that the last case really finds nothing there.
    kt::Fixture f(/*with_params=*/false);
    if (c.stored) {
      ASSERT_FALSE(f.keeper->SetParams(f.ctx, *c.stored));
    }
    const auto err = keeper::Migrator(f.keeper).Migrate5to6(f.ctx);
    auto after = f.keeper->GetParams(f.ctx);
    // Reading succeeds even when nothing was stored and yields an empty Params, which the failure
    // branch below relies on.
    ASSERT_TRUE(after.has_value());
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
      // The expectation is the input with the fee alone replaced, so comparing the serialized
      // forms also proves that no other parameter changed.
      Params want = *c.stored;
      want.mutable_key_rotation_fee()->set_denom(c.fee_denom);
      want.mutable_key_rotation_fee()->set_amount(c.fee_amount);
      EXPECT_EQ(after->SerializeAsString(), want.SerializeAsString()) << after->ShortDebugString();
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Message().find(c.error), std::string::npos) << err.Message();
      // Nothing stored on failure.
      EXPECT_EQ(after->SerializeAsString(), c.stored ? c.stored->SerializeAsString() : Params().SerializeAsString());
    }
  }
}

class FakeParams final : public ParamsKeeper {
 public:
  errors::Result<Params> GetParams(const framework::types::Context&) const override {
    if (readError) return errors::Fail(readError);
    return stored;
  }
  errors::Error SetParams(const framework::types::Context&, const Params& p) const override {
    // Counted before the failure check, so a refused write still shows up as 1. The members are
    // mutable because the interface methods are const.
    ++writes;
    if (writeError) return writeError;
    stored = p;
    return {};
  }
  mutable Params stored = Version5();
  mutable int writes = 0;
  errors::Error readError, writeError;
};

TEST(StakingMigrationV6, StoreErrorsComeBackUnchanged) {
  kt::Fixture f;
  const auto& ctx = f.ctx;
  FakeParams unreadable;
  unreadable.readError = errors::New("disk on fire");
  auto err = Migrate(ctx, unreadable);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "disk on fire");
  EXPECT_EQ(unreadable.writes, 0);

  FakeParams unwritable;
  unwritable.writeError = errors::New("read-only");
  // The default fake parameters pass validation once the fee is filled, so this run gets as far as
  // the write.
  err = Migrate(ctx, unwritable);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "read-only");
  EXPECT_EQ(unwritable.writes, 1);
}

}  // namespace
}  // namespace framework::x::staking::migrations::v6
