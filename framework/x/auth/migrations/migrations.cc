/*
 * Carries out the two store upgrades as plain functions on the keeper's collections, returning the
 * first error to the caller.
 */
#include "framework/x/auth/migrations/migrations.h"

namespace framework::x::auth::migrations {

errors::Error Migrate5to6(const ::framework::types::Context& ctx, const keeper::AccountKeeper& k) {
  if (auto counter = k.AccountNumber.Peek(ctx); !counter) return counter.error();
  return k.AccountNumber.AsItem().Remove(ctx);
}

errors::Error Migrate6to7(const ::framework::types::Context& ctx, const keeper::AccountKeeper& k) {
  auto params = k.Params.Get(ctx);
  if (!params) return params.error();
  params->SigVerifyCostMlDsa65 = kMlDsa65CostFromVersion7;
  if (auto err = params->Validate()) return err;
  // Set writes the whole record, so the other parameters keep the values read above.
  return k.Params.Set(ctx, *params);
}

}  // namespace framework::x::auth::migrations
