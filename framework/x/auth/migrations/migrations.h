// The accounts module's store migrations: 5 to 6 drops the old
// account-number counter (numbers are derived by hashing now), 6 to 7 sets
// the ML-DSA-65 signature cost. Each writes only after every check passed.
#ifndef FRAMEWORK_X_AUTH_MIGRATIONS_MIGRATIONS_H_
#define FRAMEWORK_X_AUTH_MIGRATIONS_MIGRATIONS_H_

#include "framework/codec/service.h"
#include "framework/errors/result.h"
#include "framework/types/context.h"
#include "framework/x/auth/keeper/keeper.h"

namespace framework::x::auth::migrations {

inline constexpr uint64_t kMlDsa65CostFromVersion7 = 750;

// Reads the counter only to learn that it can be read (a read error ends
// the migration), then deletes it; an absent counter is no error.
errors::Error Migrate5to6(const ::framework::types::Context& ctx, const keeper::AccountKeeper& k);
// The stored parameters (not found is an error) with the ML-DSA-65 cost set
// to 750, validated, then written back.
errors::Error Migrate6to7(const ::framework::types::Context& ctx, const keeper::AccountKeeper& k);

// The migrations over a copy of the keeper; the query registrar is kept for
// migrations that read through the module's queries.
class Migrator {
 public:
  Migrator(keeper::AccountKeeper k, codec::ServiceRegistrar& queryServer) : k_(std::move(k)), queryServer_(&queryServer) {}
  errors::Error Migrate5to6(const ::framework::types::Context& ctx) const { return migrations::Migrate5to6(ctx, k_); }
  errors::Error Migrate6to7(const ::framework::types::Context& ctx) const { return migrations::Migrate6to7(ctx, k_); }

 private:
  keeper::AccountKeeper k_;
  [[maybe_unused]] codec::ServiceRegistrar* queryServer_;
};

}  // namespace framework::x::auth::migrations

#endif  // FRAMEWORK_X_AUTH_MIGRATIONS_MIGRATIONS_H_
