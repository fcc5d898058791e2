/*
 * Runs the parameter migration from version 5 to 6, giving the v6 code a small adapter that
 * forwards parameter reads and writes to the keeper.
 */
#include "framework/x/staking/keeper/migrations.h"

#include "framework/x/staking/migrations/v6/migrate.h"

namespace framework::x::staking::keeper {

namespace {

class ParamsOf final : public migrations::v6::ParamsKeeper {
 public:
  explicit ParamsOf(const Keeper& k) : k_(k) {}
  errors::Result<Params> GetParams(const Context& ctx) const override { return k_.GetParams(ctx); }
  errors::Error SetParams(const Context& ctx, const Params& p) const override { return k_.SetParams(ctx, p); }

 private:
  // Borrowed: the adapter is a temporary that lives for one Migrate call.
  const Keeper& k_;
};

}  // namespace

errors::Error Migrator::Migrate5to6(const Context& ctx) const {
  return migrations::v6::Migrate(ctx, ParamsOf(*keeper_));
}

}  // namespace framework::x::staking::keeper
