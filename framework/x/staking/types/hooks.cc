/*
 * Forwards staking events to the subscribed modules and builds the list that does so. An event
 * enters a MultiStakingHooks, whose Each walks the members in order until one fails; the members
 * made here are StakingHooksWrapper objects, which hand the same arguments on to the Hooks they
 * hold. OrderStakingHooks turns the table of offered wrappers into that member list after checking
 * that the order names each module exactly once. Apart from that, a strict-withdraw flag travels
 * in the Context, set and read through a key type private to this translation unit.
 */
#include "framework/x/staking/types/hooks.h"

#include <algorithm>
#include <any>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace framework::x::staking::types {

// ---- fan-out ----

errors::Error MultiStakingHooks::AfterDelegationModified(const HooksCtx& ctx, BytesView del, BytesView val) {
  // Capturing by reference works in all of these forwards because Each calls the lambda before it
  // returns and keeps no copy of it.
  return Each([&](StakingHooks& h) { return h.AfterDelegationModified(ctx, del, val); });
}
errors::Error MultiStakingHooks::AfterUnbondingInitiated(const HooksCtx& ctx, uint64_t id) {
  return Each([&](StakingHooks& h) { return h.AfterUnbondingInitiated(ctx, id); });
}
errors::Error MultiStakingHooks::AfterValidatorBeginUnbonding(const HooksCtx& ctx, BytesView cons, BytesView val) {
  // cons goes before val, and both are plain byte views, so a swapped pair would still compile and
  // reach every member.
  return Each([&](StakingHooks& h) { return h.AfterValidatorBeginUnbonding(ctx, cons, val); });
}
errors::Error MultiStakingHooks::AfterValidatorBonded(const HooksCtx& ctx, BytesView cons, BytesView val) {
  return Each([&](StakingHooks& h) { return h.AfterValidatorBonded(ctx, cons, val); });
}
errors::Error MultiStakingHooks::AfterValidatorConsKeyUpdated(const HooksCtx& ctx, BytesView old_cons,
                                                              BytesView new_cons, BytesView val) {
  // Three views of the same type in a row: old key's address, new key's address, then val. Only
  // the position tells them apart.
  return Each([&](StakingHooks& h) { return h.AfterValidatorConsKeyUpdated(ctx, old_cons, new_cons, val); });
}
errors::Error MultiStakingHooks::AfterValidatorCreated(const HooksCtx& ctx, BytesView val) {
  return Each([&](StakingHooks& h) { return h.AfterValidatorCreated(ctx, val); });
}
errors::Error MultiStakingHooks::AfterValidatorRemoved(const HooksCtx& ctx, BytesView cons, BytesView val) {
  return Each([&](StakingHooks& h) { return h.AfterValidatorRemoved(ctx, cons, val); });
}
errors::Error MultiStakingHooks::BeforeDelegationCreated(const HooksCtx& ctx, BytesView del, BytesView val) {
  return Each([&](StakingHooks& h) { return h.BeforeDelegationCreated(ctx, del, val); });
}
errors::Error MultiStakingHooks::BeforeDelegationRemoved(const HooksCtx& ctx, BytesView del, BytesView val) {
  return Each([&](StakingHooks& h) { return h.BeforeDelegationRemoved(ctx, del, val); });
}
errors::Error MultiStakingHooks::BeforeDelegationSharesModified(const HooksCtx& ctx, BytesView del, BytesView val) {
  return Each([&](StakingHooks& h) { return h.BeforeDelegationSharesModified(ctx, del, val); });
}
errors::Error MultiStakingHooks::BeforeValidatorModified(const HooksCtx& ctx, BytesView val) {
  return Each([&](StakingHooks& h) { return h.BeforeValidatorModified(ctx, val); });
}
errors::Error MultiStakingHooks::BeforeValidatorSlashed(const HooksCtx& ctx, BytesView val,
                                                        const math::LegacyDec& fraction) {
  return Each([&](StakingHooks& h) { return h.BeforeValidatorSlashed(ctx, val, fraction); });
}

// ---- wrapper ----

errors::Error StakingHooksWrapper::AfterDelegationModified(const HooksCtx& ctx, BytesView del, BytesView val) {
  // Hooks is dereferenced directly here and in the forwards below, so a wrapper must have been
  // given its hooks before an event reaches it; the default constructor leaves the pointer null.
  return Hooks->AfterDelegationModified(ctx, del, val);
}
errors::Error StakingHooksWrapper::AfterUnbondingInitiated(const HooksCtx& ctx, uint64_t id) {
  return Hooks->AfterUnbondingInitiated(ctx, id);
}
errors::Error StakingHooksWrapper::AfterValidatorBeginUnbonding(const HooksCtx& ctx, BytesView cons, BytesView val) {
  return Hooks->AfterValidatorBeginUnbonding(ctx, cons, val);
}
errors::Error StakingHooksWrapper::AfterValidatorBonded(const HooksCtx& ctx, BytesView cons, BytesView val) {
  return Hooks->AfterValidatorBonded(ctx, cons, val);
}
errors::Error StakingHooksWrapper::AfterValidatorConsKeyUpdated(const HooksCtx& ctx, BytesView old_cons,
                                                                BytesView new_cons, BytesView val) {
  return Hooks->AfterValidatorConsKeyUpdated(ctx, old_cons, new_cons, val);
}
errors::Error StakingHooksWrapper::AfterValidatorCreated(const HooksCtx& ctx, BytesView val) {
  return Hooks->AfterValidatorCreated(ctx, val);
}
errors::Error StakingHooksWrapper::AfterValidatorRemoved(const HooksCtx& ctx, BytesView cons, BytesView val) {
  return Hooks->AfterValidatorRemoved(ctx, cons, val);
}
errors::Error StakingHooksWrapper::BeforeDelegationCreated(const HooksCtx& ctx, BytesView del, BytesView val) {
  return Hooks->BeforeDelegationCreated(ctx, del, val);
}
errors::Error StakingHooksWrapper::BeforeDelegationRemoved(const HooksCtx& ctx, BytesView del, BytesView val) {
  return Hooks->BeforeDelegationRemoved(ctx, del, val);
}
errors::Error StakingHooksWrapper::BeforeDelegationSharesModified(const HooksCtx& ctx, BytesView del, BytesView val) {
  return Hooks->BeforeDelegationSharesModified(ctx, del, val);
}
errors::Error StakingHooksWrapper::BeforeValidatorModified(const HooksCtx& ctx, BytesView val) {
  return Hooks->BeforeValidatorModified(ctx, val);
}
errors::Error StakingHooksWrapper::BeforeValidatorSlashed(const HooksCtx& ctx, BytesView val,
                                                          const math::LegacyDec& fraction) {
  return Hooks->BeforeValidatorSlashed(ctx, val, fraction);
}

// ---- ordering ----

errors::Result<std::shared_ptr<MultiStakingHooks>> OrderStakingHooks(const StakingHooksTable& table,
                                                                     const std::vector<std::string>& hooks_order) {
  // The sorted names serve twice: as the default order and as the module list in the length error.
  std::vector<std::string> names;
  names.reserve(table.size());
  for (const auto& [name, _] : table) names.push_back(name);  // the map keeps them sorted
  // Both branches are lvalues, so the reference binds to one of the two vectors without copying
  // it.
  const std::vector<std::string>& order = hooks_order.empty() ? names : hooks_order;
  // Equal length, no repeats and every name found together prove that the order is a permutation
  // of the table. With modules a and b, [b] fails here, [a a] fails as a duplicate at the second
  // a, and [a c] fails at the lookup of c.
  if (order.size() != table.size()) {
    return errors::Fail(errors::New(fmt::format("len(hooks_order: [{}]) != len(hooks modules: [{}])", fmt::join(order, " "),
                                   fmt::join(names, " "))));
  }
  std::vector<StakingHooksPtr> members;
  members.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& name = order[i];
    // A repeated name would pass the length check, run that module's hooks
    // twice and leave another module's never called.
    if (std::find(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(i), name) !=
        order.begin() + static_cast<std::ptrdiff_t>(i)) {
      return errors::Fail(errors::New(fmt::format("duplicate module {} in hooks_order", name)));
    }
    // The lookup runs in the same pass as the duplicate check, so the first bad position decides
    // the error: an unknown name given twice is reported as not found, not as a duplicate.
    auto it = table.find(name);
    if (it == table.end()) return errors::Fail(errors::New(fmt::format("can't find staking hooks for module {}", name)));
    // The member is a copy of the table's wrapper. Both share the module's hooks object through
    // the shared pointer, so the result does not depend on the table staying alive.
    members.push_back(std::make_shared<StakingHooksWrapper>(it->second));
  }
  // Reached with no members only when the table and the given order are both empty, since a
  // non-empty order against an empty table fails the length check. The result is a success holding
  // a null pointer, so callers test for the error and for null separately.
  if (members.empty()) return std::shared_ptr<MultiStakingHooks>();
  return std::make_shared<MultiStakingHooks>(std::move(members));
}

// ---- strict withdraw ----

namespace {
// A key kind nobody else can name.
struct StrictWithdrawKey {
  // The key carries no data and any two instances are equal, so the one built for reading matches
  // the one built for setting.
  friend bool operator==(const StrictWithdrawKey&, const StrictWithdrawKey&) { return true; }
};
}  // namespace

// The flag is in the returned Context, which is the one to pass on; ctx is taken as const.
HooksCtx WithStrictWithdraw(const HooksCtx& ctx) { return ctx.WithValue(StrictWithdrawKey{}, true); }

bool IsStrictWithdraw(const HooksCtx& ctx) {
  // The value stays in a local because the pointer from any_cast points into it. The pointer form
  // yields null for an empty any or another type, where the reference form would throw, so a
  // Context without the flag reads as false.
  const std::any v = ctx.Value(StrictWithdrawKey{});
  const bool* b = std::any_cast<bool>(&v);
  return b != nullptr && *b;
}

}  // namespace framework::x::staking::types
