// The fee-allowance keeper: one Grant per (granter, grantee) and the expiry
// queue that finds the expired ones.
//
//   0x00 "allowances"        (grantee, granter) -> Grant (protobuf)
//   0x01 "allowances_queue"  (expiration, grantee, granter) -> 0x01
//
// Both addresses carry their length byte, the last one too; keys order by
// grantee first, queue keys by expiration first. A grant with an expiration
// has exactly one queue entry; one without has none.
//
// A Keeper is a value: copies share the store service, the codec and the
// collections, and read or write only through the Context of each call. It
// has no locks; it runs on the state machine's thread or on a query's own
// read-only branch.
#ifndef FRAMEWORK_X_FEEGRANT_KEEPER_KEEPER_H_
#define FRAMEWORK_X_FEEGRANT_KEEPER_KEEPER_H_

#include <functional>
#include <memory>
#include <vector>

#include "collections/map.h"
#include "collections/pair.h"
#include "collections/schema.h"
#include "core/store/store.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/logger.h"
#include "framework/x/feegrant/expected_keepers.h"
#include "framework/x/feegrant/grant.h"

namespace framework::x::feegrant::keeper {

using GrantKey = collections::Pair<AccAddress, AccAddress>;             // (grantee, granter)
using QueueKey = collections::Triple<Time, AccAddress, AccAddress>;     // (expiration, grantee, granter)

class Keeper {
 public:
  // The two collections are declared on a schema builder that is never
  // finished, so Schema() stays empty. No bank keeper yet.
  Keeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
         std::shared_ptr<const AccountKeeper> authKeeper);

  // A copy with the bank keeper set.
  Keeper SetBankKeeper(std::shared_ptr<const BankKeeper> bk) const;
  // The context's logger with "module" = "x/feegrant".
  std::shared_ptr<core::Logger> Logger(const Context& ctx) const;

  // In order: an existing grant ("fee allowance already exists"); a grantee
  // without account is created, unless the bank blocks it ("%s is not
  // allowed to receive funds"); an expiration before the block time
  // ("expiration is before current block time"); the queue entry, the
  // grant, "set_feegrant".
  errors::Error GrantAllowance(const Context& ctx, const AccAddress& granter, const AccAddress& grantee,
                               const FeeAllowanceI& allowance) const;
  // Rewrites an existing grant with the allowance's state; the queue stays.
  // Emits "update_feegrant".
  errors::Error UpdateAllowance(const Context& ctx, const AccAddress& granter, const AccAddress& grantee,
                                const FeeAllowanceI& allowance) const;
  // Removes the grant and its queue entry; emits "revoke_feegrant".
  errors::Error RevokeAllowance(const Context& ctx, const AccAddress& granter, const AccAddress& grantee) const;
  // The stored allowance, or the collection's not-found error.
  errors::Result<AllowancePtr> GetAllowance(const Context& ctx, const AccAddress& granter,
                                            const AccAddress& grantee) const;
  errors::Result<Grant> GetGrant(const Context& ctx, const AccAddress& granter, const AccAddress& grantee) const;
  // Every grant in key order until cb says stop.
  errors::Error IterateAllFeeAllowances(const Context& ctx, const std::function<bool(const Grant&)>& cb) const;

  // The granter pays the grantee's fee: Accept, then "use_feegrant" and
  // "update_feegrant" for a partial use, or "revoke_feegrant" and
  // "use_feegrant" for a used-up allowance. A failed removal of a used-up
  // allowance fails the fee: the grant must not stay to pay again.
  errors::Error UseGrantedFees(const Context& ctx, const AccAddress& granter, const AccAddress& grantee,
                               const Coins& fee, const std::vector<MsgPtr>& msgs) const;

  // Removes the grants whose queue entries are due at the block time (that
  // instant included), lowest keys first, at most `limit` (none when <= 0);
  // grants during the walk, queue entries after it. No event.
  errors::Error RemoveExpiredAllowances(const Context& ctx, int limit) const;

  // Each grant through GrantAllowance, in order; the first error stops.
  // A self-grant is imported as it is: no fee deduction ever uses one.
  errors::Error InitGenesis(const Context& ctx, const GenesisState& gs) const;
  errors::Result<GenesisState> ExportGenesis(const Context& ctx) const;

  const codec::ProtoCodec& Codec() const { return cdc_; }
  const std::shared_ptr<const ::core::store::KVStoreService>& StoreService() const { return storeService_; }
  const AccountKeeper& AuthKeeper() const { return *authKeeper_; }
  const collections::Schema& Schema() const { return schema_; }

  collections::Map<GrantKey, Grant> FeeAllowance;
  collections::Map<QueueKey, bool> FeeAllowanceQueue;

 private:
  codec::ProtoCodec cdc_;
  std::shared_ptr<const ::core::store::KVStoreService> storeService_;
  std::shared_ptr<const AccountKeeper> authKeeper_;
  std::shared_ptr<const BankKeeper> bankKeeper_;
  collections::Schema schema_;
};

Keeper NewKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                 std::shared_ptr<const AccountKeeper> authKeeper);

// The key codecs of the two collections.
const collections::PairKeyCodec<AccAddress, AccAddress>& GrantKeyCodec();
const collections::TripleKeyCodec<Time, AccAddress, AccAddress>& QueueKeyCodec();

}  // namespace framework::x::feegrant::keeper

#endif  // FRAMEWORK_X_FEEGRANT_KEEPER_KEEPER_H_
