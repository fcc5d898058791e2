/*
 * Keeps fee allowances in two maps that move together: the grant under its address pair, and an
 * expiry queue entry when the grant has an expiration. Granting writes the queue entry and then
 * the grant, revoking deletes both, and pruning walks the queue up to the block time to find what
 * to delete. Spending loads the allowance, lets it judge the fee, then rewrites or revokes it.
 * Writes made before a failing step are not undone here, so a caller needs a Context branch it can
 * drop on error.
 */
#include "framework/x/feegrant/keeper/keeper.h"

#include "collections/collections.h"
#include "collections/errors.h"
#include "framework/codec/collections.h"
#include "framework/errors/panic.h"
#include "framework/types/collections.h"
#include "framework/types/errors.h"
#include "framework/types/events.h"
#include "framework/x/feegrant/keys.h"

namespace framework::x::feegrant::keeper {

using framework::types::ErrInvalidRequest;
using framework::types::ErrUnauthorized;

// The statics are built on the first call, and C++ makes that initialization thread-safe. The
// length byte marks where the first address ends: two 20-byte addresses give a key part of 21 + 21
// = 42 bytes. A different codec would no longer find grants already stored.
const collections::PairKeyCodec<AccAddress, AccAddress>& GrantKeyCodec() {
  static const auto lp = framework::types::LengthPrefixedAddressKey(framework::types::AccAddressKey);
  static const auto c = collections::NewPairKeyCodec(lp, lp);
  return c;
}

// With the time in front, due entries lie together at the start of the queue, so pruning never has
// to read the later ones.
const collections::TripleKeyCodec<Time, AccAddress, AccAddress>& QueueKeyCodec() {
  static const auto lp = framework::types::LengthPrefixedAddressKey(framework::types::AccAddressKey);
  static const auto c = collections::NewTripleKeyCodec(framework::types::TimeKey, lp, lp);
  return c;
}

namespace {

void Emit(const Context& ctx, const char* type, std::string granter, std::string grantee) {
  ctx.EventManager()->EmitEvent(
      framework::types::NewEvent(type, {{"granter", std::move(granter)}, {"grantee", std::move(grantee)}}));
}

}  // namespace

Keeper::Keeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
               std::shared_ptr<const AccountKeeper> authKeeper)
    : cdc_(std::move(cdc)), storeService_(std::move(storeService)), authKeeper_(std::move(authKeeper)) {
  // Both maps are declared ahead of cdc_ and storeService_ in the class, so they are
  // default-constructed first and get filled here, once those members hold their values. The
  // parameters have been moved from by now; use the members.
  auto sb = collections::NewSchemaBuilder(storeService_);
  FeeAllowance = collections::NewMap(sb, collections::Prefix(FeeAllowanceKeyPrefix), "allowances", GrantKeyCodec(),
                                     framework::codec::CollValue<Grant>(cdc_));
  FeeAllowanceQueue = collections::NewMap(sb, collections::Prefix(FeeAllowanceQueueKeyPrefix), "allowances_queue",
                                          QueueKeyCodec(), collections::BoolValue);
}

Keeper NewKeeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                 std::shared_ptr<const AccountKeeper> authKeeper) {
  return Keeper(std::move(cdc), std::move(storeService), std::move(authKeeper));
}

// The receiver stays as it was, so the result must be kept. A copy of the keeper taken earlier,
// such as the one inside a MsgServer, does not gain the bank keeper.
Keeper Keeper::SetBankKeeper(std::shared_ptr<const BankKeeper> bk) const {
  Keeper k = *this;
  k.bankKeeper_ = std::move(bk);
  return k;
}

std::shared_ptr<core::Logger> Keeper::Logger(const Context& ctx) const {
  return ctx.Logger()->With({{"module", "x/feegrant"}});
}

errors::Result<Grant> Keeper::GetGrant(const Context& ctx, const AccAddress& granter, const AccAddress& grantee) const {
  // The parameters come granter first but the key is grantee first. Both halves have the same
  // type, so the compiler would not catch a swap.
  return FeeAllowance.Get(ctx, GrantKey(grantee, granter));
}

errors::Result<AllowancePtr> Keeper::GetAllowance(const Context& ctx, const AccAddress& granter,
                                                  const AccAddress& grantee) const {
  auto g = GetGrant(ctx, granter, grantee);
  if (!g) return errors::Fail(g.error());
  // The qualified name picks the free function that unpacks the allowance from a Grant;
  // unqualified, the member GetGrant would hide it.
  return feegrant::GetGrant(*g);
}

errors::Error Keeper::GrantAllowance(const Context& ctx, const AccAddress& granter, const AccAddress& grantee,
                                     const FeeAllowanceI& allowance) const {
  if (GetAllowance(ctx, granter, grantee)) return ErrInvalidRequest.Wrap("fee allowance already exists");
  if (!authKeeper_->HasAccount(ctx, grantee)) {
    // Without a bank keeper nothing is blocked. A grantee that already has an account never
    // reaches this check.
    if (bankKeeper_ && bankKeeper_->BlockedAddr(grantee)) {
      return ErrUnauthorized.Wrapf("{} is not allowed to receive funds", grantee.String());
    }
    authKeeper_->CreateAccount(ctx, grantee);
  }
  auto exp = allowance.ExpiresAt();
  if (!exp) return exp.error();
  // ExpiresAt gives a result holding an optional: *exp asks whether there is an expiration, **exp
  // is the time. The comparison is strict: at block time 100 an expiration of 99 is refused and
  // 100 is accepted.
  if (*exp && **exp < ctx.BlockTime()) return ErrInvalidRequest.Wrap("expiration is before current block time");
  if (*exp) {
    if (auto err = FeeAllowanceQueue.Set(ctx, QueueKey(**exp, grantee, granter), true)) return err;
  }
  auto grant = NewGrant(granter, grantee, allowance);
  if (!grant) return grant.error();
  if (auto err = FeeAllowance.Set(ctx, GrantKey(grantee, granter), *grant)) return err;
  Emit(ctx, "set_feegrant", grant->granter(), grant->grantee());
  return {};
}

errors::Error Keeper::UpdateAllowance(const Context& ctx, const AccAddress& granter, const AccAddress& grantee,
                                      const FeeAllowanceI& allowance) const {
  // The old grant is loaded just to prove it exists, so an update cannot create one. Its queue
  // entry remains keyed by the expiration it was granted with.
  auto old = GetGrant(ctx, granter, grantee);
  if (!old) return old.error();
  auto grant = NewGrant(granter, grantee, allowance);
  if (!grant) return grant.error();
  if (auto err = FeeAllowance.Set(ctx, GrantKey(grantee, granter), *grant)) return err;
  Emit(ctx, "update_feegrant", grant->granter(), grant->grantee());
  return {};
}

errors::Error Keeper::RevokeAllowance(const Context& ctx, const AccAddress& granter, const AccAddress& grantee) const {
  // The allowance has to be read before the removal, since its expiration is part of the queue key
  // deleted below.
  auto a = GetAllowance(ctx, granter, grantee);
  if (!a) return a.error();
  if (auto err = FeeAllowance.Remove(ctx, GrantKey(grantee, granter))) return err;
  auto exp = (*a)->ExpiresAt();
  if (!exp) return exp.error();
  if (*exp) {
    if (auto err = FeeAllowanceQueue.Remove(ctx, QueueKey(**exp, grantee, granter))) return err;
  }
  Emit(ctx, "revoke_feegrant", granter.String(), grantee.String());
  return {};
}

errors::Error Keeper::UseGrantedFees(const Context& ctx, const AccAddress& granter, const AccAddress& grantee,
                                     const Coins& fee, const std::vector<MsgPtr>& msgs) const {
  auto a = GetAllowance(ctx, granter, grantee);
  if (!a) return a.error();
  // Accept changes the loaded allowance in memory; nothing is stored until UpdateAllowance. With a
  // limit of 10, a fee of 4 leaves 6 to be written back, while a fee of 11 returns an error and
  // the stored 10 stays.
  AcceptResult r = (*a)->Accept(ctx, fee, msgs);
  if (r.Remove) {
    // Revoking loads the stored allowance again, so the queue key comes from the stored expiration
    // and not from the copy Accept worked on. Remove and Err can both be set, as for an expired
    // allowance: the removal is done, then the error is returned.
    if (auto err = RevokeAllowance(ctx, granter, grantee)) return err;
    if (r.Err) return r.Err;
    Emit(ctx, "use_feegrant", granter.String(), grantee.String());
    return {};
  }
  if (r.Err) return r.Err;
  Emit(ctx, "use_feegrant", granter.String(), grantee.String());
  return UpdateAllowance(ctx, granter, grantee, **a);
}

errors::Error Keeper::RemoveExpiredAllowances(const Context& ctx, int limit) const {
  const auto range = collections::NewPrefixUntilTripleRange<Time, AccAddress, AccAddress>(ctx.BlockTime());
  std::vector<QueueKey> done;
  int count = 0;
  auto err = FeeAllowanceQueue.Walk(ctx, &range, [&](const QueueKey& k, bool) -> errors::Result<bool> {
    // The queue key is (expiration, grantee, granter), so K2 and K3 are already in grant key
    // order.
    if (auto e = FeeAllowance.Remove(ctx, GrantKey(k.K2(), k.K3()))) return errors::Fail(e);
    // Deleting the entry here would change the map being walked, so the keys are collected and
    // removed after the walk.
    done.push_back(k);
    ++count;
    // Counting comes before the comparison: with 80 due and a limit of 75 the walk stops at the
    // 75th and leaves 5. A limit of 0 or less never equals the count, so every due entry goes.
    return count == limit;
  });
  if (err && !errors::Is(err, collections::ErrInvalidIterator)) return err;
  for (const auto& k : done) {
    if (auto e = FeeAllowanceQueue.Remove(ctx, k)) return e;
  }
  return {};
}

errors::Error Keeper::IterateAllFeeAllowances(const Context& ctx, const std::function<bool(const Grant&)>& cb) const {
  auto err = FeeAllowance.Walk(ctx, nullptr, [&](const GrantKey&, const Grant& g) -> errors::Result<bool> {
    return cb(g);
  });
  // An invalid iterator is taken as nothing to visit, not as a failure.
  if (err && errors::Is(err, collections::ErrInvalidIterator)) return {};
  return err;
}

errors::Error Keeper::InitGenesis(const Context& ctx, const GenesisState& gs) const {
  const auto& ac = authKeeper_->AddressCodec();
  for (const auto& g : gs.allowances()) {
    auto granter = ac.StringToBytes(g.granter());
    if (!granter) return granter.error();
    auto grantee = ac.StringToBytes(g.grantee());
    if (!grantee) return grantee.error();
    auto a = feegrant::GetGrant(g);
    if (!a) return a.error();
    // Going through GrantAllowance rebuilds the queue, which the export leaves out, and creates
    // missing accounts. It also applies the same refusals: a repeated pair or an expiration before
    // the block time fails the import.
    if (auto err = GrantAllowance(ctx, AccAddress(std::move(*granter)), AccAddress(std::move(*grantee)), **a)) {
      return err;
    }
  }
  return {};
}

errors::Result<GenesisState> Keeper::ExportGenesis(const Context& ctx) const {
  GenesisState gs;
  auto err = IterateAllFeeAllowances(ctx, [&](const Grant& g) {
    *gs.add_allowances() = g;
    // False keeps the walk going, so the export holds every grant, in key order.
    return false;
  });
  if (err) return errors::Fail(err);
  return gs;
}

}  // namespace framework::x::feegrant::keeper
